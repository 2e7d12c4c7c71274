// A well-behaved module whose output falls from the note's level to 0 over RELEASE_SECONDS
// seconds (at the render's rate) after a note-off, and then rests and sleeps: a release of any
// length, for the host's rule of how long a render runs on past the music. With
// BLOCK_DELAY_MS, each block takes at least that long: a render slow enough for its progress.
#include "NoteLevel.h"
#include "se_sdk/SeModuleMain.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace {

class SlowRelease : public NoteLevelModule {
  public:
    explicit SlowRelease(SeHostCallback host) : NoteLevelModule(host) {
        InstallBlock(&SlowRelease::Render);
    }
    bool GetModuleProperties(SeModuleProperties *p) override {
        p->name = "Slow release";
        p->id = "test slow release";
        p->about = "";
        return true;
    }
    void OnMidiMessage(uint32_t clock, int32_t message, int16_t size) override {
        const float held = m_level;
        NoteLevelModule::OnMidiMessage(clock, message, size);
        m_left = 0;
        if (m_level == 0.0f && held > 0.0f) {
            m_left = static_cast<int64_t>(std::llround(RELEASE_SECONDS * GetSampleRate()));
            m_step = held / static_cast<float>(m_left);
            m_level = held;
        }
    }
    void Process(int32_t bufferOffset, int32_t sampleFrames) override {
        NoteLevelModule::Process(bufferOffset, sampleFrames);
        RestAndSleep();
    }
    void Render(int32_t bufferOffset, int32_t sampleFrames) {
#if defined(BLOCK_DELAY_MS)
        std::this_thread::sleep_for(std::chrono::milliseconds(BLOCK_DELAY_MS));
#endif
        for (int32_t i = 0; i < sampleFrames; ++i) {
            if (m_left > 0 && --m_left == 0)
                m_level = 0.0f;
            else if (m_left > 0)
                m_level = std::max(0.0f, m_level - m_step);
            m_out[bufferOffset + i] = m_level;
        }
    }

  private:
    int64_t m_left = 0; // samples of the release still to play
    float m_step = 0.0f;
};

} // namespace

SE_MODULE_MAIN(SlowRelease)
