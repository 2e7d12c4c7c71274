// A small module on the framework with one deliberate fault, for showing that the validator
// catches it. The build defines one of these (the fake's name in capitals):
//   FAKE_WRITES_PAST_STRETCH   writes one sample past the end of every stretch
//   FAKE_WRITES_AHEAD          writes the first sample of the next stretch at the end of this
//                              one, past it, and skips it in the next: the guard finding and the
//                              differences it causes
//   FAKE_WRITES_FROM_INDEX_0   writes its stretch from index 0 of the buffer, not from
//                              bufferOffset: outside the stretch wherever the offset is not 0
//   FAKE_DEPENDS_ON_PARTITION  restarts a ramp at every block, so the output depends on the
//                              block partition
//   FAKE_MOVES_WHILE_STATIC    reports its output Static and keeps changing it
//   FAKE_BROKEN_RESUME_CLOCK   rests and sleeps after a note-off, but its Resume raises stale
//                              stamps 64 samples past the host's clock, so a late event takes
//                              effect late
//   FAKE_SHARED_STATE          counts sample-rate changes between blocks in a variable shared by
//                              all instances, and the count moves its output: the same session
//                              renders differently the second time
//   FAKE_HANGS_IN_RESUME       rests and sleeps, and hangs in Resume
//   FAKE_HANGS_WITH_CHILD      the same, but first forks in Resume (not on Windows): the copy
//                              of its process hangs too, where no host waits for it
//   FAKE_CRASHES_IN_RESUME     rests and sleeps, and writes through a null pointer in Resume
//   FAKE_MOVES_NEVER_STREAMING plays its notes but reports no state, never Streaming: its
//                              output moves at every note unannounced (and it never sleeps)
//   FAKE_WRITES_INFINITY       writes +infinity where its level is above one half: the same in
//                              every render, so only `finite` fails (and +infinity equals itself,
//                              so a held output is no lie)
#include "NoteLevel.h"
#include "se_sdk/SeModuleMain.h"

#if defined(FAKE_BROKEN_RESUME_CLOCK) || defined(FAKE_HANGS_IN_RESUME) ||                          \
    defined(FAKE_CRASHES_IN_RESUME) || defined(FAKE_HANGS_WITH_CHILD)
#define RESTS_AND_SLEEPS 1
#endif

#if defined(FAKE_WRITES_INFINITY)
#include <limits>
#endif

#if defined(FAKE_HANGS_WITH_CHILD) && !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

#if defined(FAKE_SHARED_STATE)
int g_rate_changes = 0; // shared by every instance: the fault
#endif

class BrokenModule : public NoteLevelModule {
  public:
    explicit BrokenModule(SeHostCallback host) : NoteLevelModule(host) {
        InstallBlock(&BrokenModule::Render);
    }
#if defined(FAKE_MOVES_WHILE_STATIC)
    void OnMidiMessage(uint32_t clock, int32_t message, int16_t detail) override {
        NoteLevelModule::OnMidiMessage(clock, message, detail);
        PinAt(1)->SendState(clock, static_cast<int32_t>(PinState::Static));
    }
#elif defined(FAKE_MOVES_NEVER_STREAMING)
    void OnMidiMessage(uint32_t, int32_t message, int16_t) override {
        const auto word = static_cast<uint32_t>(message);
        if ((word & 0xF0u) == 0x90u && ((word >> 16) & 0xFFu) > 0)
            m_level = static_cast<float>((word >> 16) & 0x7Fu) / 127.0f;
        else if ((word & 0xF0u) == 0x80u || (word & 0xF0u) == 0x90u)
            m_level = 0.0f;
        // The fault: the level changes here, and no Streaming report says so.
    }
#endif
    void Process(int32_t bufferOffset, int32_t sampleFrames) override {
        m_block_start = true;
        NoteLevelModule::Process(bufferOffset, sampleFrames);
        m_rendered = true;
#if defined(RESTS_AND_SLEEPS)
        RestAndSleep();
#endif
    }
#if defined(FAKE_BROKEN_RESUME_CLOCK)
    void Resume() override {
        NoteLevelModule::Resume();
        // The fault this fake exists for: the framework's queue rewritten behind its back.
        for (const SeEvent *e = QueuedEvents(); e != nullptr; e = e->next)
            if (e->time_stamp == SampleClock())
                const_cast<SeEvent *>(e)->time_stamp += 64; // the wrong clock
    }
#elif defined(FAKE_HANGS_IN_RESUME)
    void Resume() override {
        for (volatile bool forever = true; forever;) {
        }
    }
#elif defined(FAKE_HANGS_WITH_CHILD)
    void Resume() override {
#if !defined(_WIN32)
        fork();
#endif
        for (volatile bool forever = true; forever;) {
        }
    }
#elif defined(FAKE_CRASHES_IN_RESUME)
    void Resume() override {
        volatile float *nowhere = nullptr;
        *nowhere = 1.0f;
    }
#endif
#if defined(FAKE_SHARED_STATE)
    void SetSampleRate(float sampleRate) override {
        if (m_rendered && sampleRate != GetSampleRate())
            ++g_rate_changes;
        NoteLevelModule::SetSampleRate(sampleRate);
    }
#endif
    void Render(int32_t bufferOffset, int32_t sampleFrames) {
        // The first sample was written by the block before, as this fake believes.
        for (int32_t i = m_skip_first ? 1 : 0; i < sampleFrames; ++i) {
            float value = m_level;
#if defined(FAKE_DEPENDS_ON_PARTITION)
            if (m_block_start && i == 0)
                value += 0.5f;
#elif defined(FAKE_MOVES_WHILE_STATIC)
            m_phase += 0.001f;
            value += m_phase;
#elif defined(FAKE_SHARED_STATE)
            value += static_cast<float>(g_rate_changes % 7) * 0.125f;
#elif defined(FAKE_WRITES_INFINITY)
            if (value > 0.5f)
                value = std::numeric_limits<float>::infinity();
#endif
#if defined(FAKE_WRITES_FROM_INDEX_0)
            m_out[i] = value; // the fault: the stretch starts at bufferOffset
#else
            m_out[bufferOffset + i] = value;
#endif
        }
#if defined(FAKE_WRITES_PAST_STRETCH)
        m_out[bufferOffset + sampleFrames] = m_level;
#elif defined(FAKE_WRITES_AHEAD)
        m_out[bufferOffset + sampleFrames] = m_level;
        m_skip_first = true;
#endif
        m_block_start = false;
    }

  private:
    float m_phase = 0.0f;
    bool m_skip_first = false; // FAKE_WRITES_AHEAD: the block before wrote this one's first
    bool m_block_start = false;
    bool m_rendered = false; // a block has been rendered
};

} // namespace

SE_MODULE_MAIN(BrokenModule)
