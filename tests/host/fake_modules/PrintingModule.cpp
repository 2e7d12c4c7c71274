// A well-behaved module (its output is the last note-on's velocity, and it rests and sleeps
// after a note-off) that prints on its standard output, chosen by PRINT_KIND, for showing that
// nothing a module prints changes the validator's verdicts or grows its memory:
//   0  nothing: the others' silent twin
//   1  64 KB at every block
//   2  "dbg" at every block, never a line break
//   3  a numbered line at every block, and at block 5000 a last line and abort()
//   4  closes its standard output's descriptor at its first block, and prints "dbg" at each
#include "se_sdk/SEModule_base.h"

#include <cstdio>
#include <cstdlib>
#if PRINT_KIND == 4
#if defined(_WIN32)
#include <io.h>
#define close _close
#else
#include <unistd.h>
#endif
#endif
#include <string>

namespace {

#if PRINT_KIND == 3
int g_blocks = 0; // blocks rendered by every instance in this process
#endif

class PrintingModule : public SEModule_base {
  public:
    explicit PrintingModule(SeHostCallback host) : SEModule_base(host) {
        m_block_fn = static_cast<BlockFunction>(&PrintingModule::Render);
    }
    bool GetModuleProperties(SeModuleProperties *p) override {
        p->name = "Printing";
        p->id = "test printing";
        p->about = "";
        return true;
    }
    bool GetPinProperties(int32_t index, SePinProperties *p) override {
        if (index == 0) {
            p->name = "MIDI In";
            p->direction = 0;
            p->datatype = static_cast<int32_t>(PinDataType::Midi);
            p->variable = nullptr;
            return true;
        }
        if (index == 1) {
            p->name = "Out";
            p->direction = 1;
            p->datatype = static_cast<int32_t>(PinDataType::Stream);
            p->variable = &m_out;
            return true;
        }
        return false;
    }
    void OnMidiMessage(uint32_t clock, int32_t message, int16_t) override {
        const auto word = static_cast<uint32_t>(message);
        if ((word & 0xF0u) == 0x90u && ((word >> 16) & 0xFFu) > 0)
            m_level = static_cast<float>((word >> 16) & 0x7Fu) / 127.0f;
        else if ((word & 0xF0u) == 0x80u || (word & 0xF0u) == 0x90u)
            m_level = 0.0f;
        PinAt(1)->SendState(clock, static_cast<int32_t>(PinState::Streaming));
        m_static = false;
    }
    void Process(int32_t bufferOffset, int32_t sampleFrames) override {
#if PRINT_KIND == 1
        static const std::string text = [] {
            std::string lines(64 * 1024, '\n');
            for (size_t i = 0; i < lines.size(); ++i)
                if (i % 64 != 63)
                    lines[i] = static_cast<char>('a' + i % 26);
            return lines;
        }();
        std::fwrite(text.data(), 1, text.size(), stdout);
#elif PRINT_KIND == 2 || PRINT_KIND == 4
#if PRINT_KIND == 4
        static const bool closed = [] { // at the first block in the process
            std::fflush(stdout);
            return close(1) == 0;
        }();
        static_cast<void>(closed);
#endif
        std::printf("dbg");
#elif PRINT_KIND == 3
        if (g_blocks == 5000) {
            std::printf("giving up at block %d\n", g_blocks);
            std::fflush(stdout);
            std::abort();
        }
        std::printf("block %d\n", g_blocks++);
#endif
        SEModule_base::Process(bufferOffset, sampleFrames);
        // At rest: report Static once, then ask to sleep whenever nothing is queued.
        if (m_level == 0.0f && m_events == nullptr) {
            if (!m_static)
                PinAt(1)->SendState(SampleClock(), static_cast<int32_t>(PinState::Static));
            m_static = true;
            InvokeHost(static_cast<int32_t>(HostOp::RequestSleep), 0, 0, nullptr, 0.0f);
        }
    }
    void Render(int32_t bufferOffset, int32_t sampleFrames) {
        for (int32_t i = 0; i < sampleFrames; ++i)
            m_out[bufferOffset + i] = m_level;
    }

  private:
    float *m_out = nullptr;
    float m_level = 0.0f;
    bool m_static = false; // reported Static since the last event
};

} // namespace

extern "C" SE_EXPORT SeDescriptor *SE_CALL FakeMain(SeHostCallback host)
#if !defined(_WIN32)
    __asm__("main")
#endif
        ;

extern "C" SeDescriptor *SE_CALL FakeMain(SeHostCallback host) {
    return (new PrintingModule(host))->GetDescriptor();
}
