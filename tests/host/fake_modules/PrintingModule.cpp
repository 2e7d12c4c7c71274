// A well-behaved module (its output is the last note-on's velocity, and it rests and sleeps
// after a note-off) that prints on its standard output, for showing that nothing a module
// prints changes the validator's verdicts or grows its memory. The build defines one of these
// (the fake's name in capitals):
//   FAKE_PRINTS_NOTHING           the others' silent twin
//   FAKE_PRINTS_64K_PER_BLOCK     64 KB at every block
//   FAKE_PRINTS_WITHOUT_NEWLINE   "dbg" at every block, never a line break
//   FAKE_PRINTS_THEN_ABORTS       a numbered line at every block, and at block 5000 a last line
//                                 and abort()
//   FAKE_CLOSES_STDOUT            closes its standard output's descriptor at its first block,
//                                 and prints "dbg" at each
#include "NoteLevel.h"
#include "se_sdk/SeModuleMain.h"

#include <cstdio>
#include <cstdlib>
#if defined(FAKE_CLOSES_STDOUT)
#if defined(_WIN32)
#include <io.h>
#define close _close
#else
#include <unistd.h>
#endif
#endif
#include <string>

namespace {

#if defined(FAKE_PRINTS_THEN_ABORTS)
int g_blocks = 0; // blocks rendered by every instance in this process
#endif

class PrintingModule : public NoteLevelModule {
  public:
    explicit PrintingModule(SeHostCallback host) : NoteLevelModule(host) {
        InstallBlock(&PrintingModule::Render);
    }
    bool GetModuleProperties(SeModuleProperties *p) override {
        p->name = "Printing";
        p->id = "test printing";
        p->about = "";
        return true;
    }
    void Process(int32_t bufferOffset, int32_t sampleFrames) override {
#if defined(FAKE_PRINTS_64K_PER_BLOCK)
        static const std::string text = [] {
            std::string lines(64 * 1024, '\n');
            for (size_t i = 0; i < lines.size(); ++i)
                if (i % 64 != 63)
                    lines[i] = static_cast<char>('a' + i % 26);
            return lines;
        }();
        std::fwrite(text.data(), 1, text.size(), stdout);
#elif defined(FAKE_PRINTS_WITHOUT_NEWLINE) || defined(FAKE_CLOSES_STDOUT)
#if defined(FAKE_CLOSES_STDOUT)
        static const bool closed = [] { // at the first block in the process
            std::fflush(stdout);
            return close(1) == 0;
        }();
        static_cast<void>(closed);
#endif
        std::printf("dbg");
#elif defined(FAKE_PRINTS_THEN_ABORTS)
        if (g_blocks == 5000) {
            std::printf("giving up at block %d\n", g_blocks);
            std::fflush(stdout);
            std::abort();
        }
        std::printf("block %d\n", g_blocks++);
#endif
        NoteLevelModule::Process(bufferOffset, sampleFrames);
        RestAndSleep();
    }
    void Render(int32_t bufferOffset, int32_t sampleFrames) {
        for (int32_t i = 0; i < sampleFrames; ++i)
            m_out[bufferOffset + i] = m_level;
    }
};

} // namespace

SE_MODULE_MAIN(PrintingModule)
