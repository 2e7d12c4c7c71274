// A small module on the framework with one deliberate fault, chosen by BROKEN_FAULT, for
// showing that the validator catches it:
//   1  writes one sample past the end of every stretch
//   2  restarts a ramp at every block, so the output depends on the block partition
//   3  reports its output Static and keeps changing it
//   4  rests and sleeps after a note-off, but its Resume raises stale stamps 64 samples past
//      the host's clock, so a late event takes effect late
//   5  counts sample-rate changes between blocks in a variable shared by all instances, and
//      the count moves its output: the same session renders differently the second time
//   6  rests and sleeps like 4, and hangs in Resume
//   7  rests and sleeps like 4, and writes through a null pointer in Resume
#include "se_sdk/SEModule_base.h"

#if BROKEN_FAULT == 5
namespace {
int g_rate_changes = 0; // shared by every instance: the fault
}
#endif

namespace {

class BrokenModule : public SEModule_base {
  public:
    explicit BrokenModule(SeHostCallback host) : SEModule_base(host) {
        m_block_fn = static_cast<BlockFunction>(&BrokenModule::Render);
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
#if BROKEN_FAULT == 3
        PinAt(1)->SendState(clock, static_cast<int32_t>(PinState::Static));
#endif
    }
    void Process(int32_t bufferOffset, int32_t sampleFrames) override {
        m_block_start = true;
        SEModule_base::Process(bufferOffset, sampleFrames);
        m_rendered = true;
#if BROKEN_FAULT == 4 || BROKEN_FAULT >= 6
        // At rest: report Static once, then ask to sleep whenever nothing is queued.
        if (m_level == 0.0f && m_events == nullptr) {
            if (!m_static)
                PinAt(1)->SendState(SampleClock(), static_cast<int32_t>(PinState::Static));
            m_static = true;
            InvokeHost(static_cast<int32_t>(HostOp::RequestSleep), 0, 0, nullptr, 0.0f);
        }
#endif
    }
#if BROKEN_FAULT == 4
    void Resume() override {
        SEModule_base::Resume();
        for (SeEvent *e = m_events; e != nullptr; e = e->next)
            if (e->time_stamp == SampleClock())
                e->time_stamp += 64; // the wrong clock
    }
#endif
#if BROKEN_FAULT == 6
    void Resume() override {
        for (volatile bool forever = true; forever;) {
        }
    }
#elif BROKEN_FAULT == 7
    void Resume() override {
        volatile float *nowhere = nullptr;
        *nowhere = 1.0f;
    }
#endif
#if BROKEN_FAULT == 5
    void SetSampleRate(float sampleRate) override {
        if (m_rendered && sampleRate != GetSampleRate())
            ++g_rate_changes;
        SEModule_base::SetSampleRate(sampleRate);
    }
#endif
    void Render(int32_t bufferOffset, int32_t sampleFrames) {
        for (int32_t i = 0; i < sampleFrames; ++i) {
            float value = m_level;
#if BROKEN_FAULT == 2
            if (m_block_start && i == 0)
                value += 0.5f;
#elif BROKEN_FAULT == 3
            m_phase += 0.001f;
            value += m_phase;
#elif BROKEN_FAULT == 5
            value += static_cast<float>(g_rate_changes % 7) * 0.125f;
#endif
            m_out[bufferOffset + i] = value;
        }
#if BROKEN_FAULT == 1
        m_out[bufferOffset + sampleFrames] = m_level;
#endif
        m_block_start = false;
    }

  private:
    float *m_out = nullptr;
    float m_level = 0.0f;
    float m_phase = 0.0f;
    bool m_block_start = false;
    bool m_rendered = false; // a block has been rendered
    bool m_static = false;   // reported Static (fault 4)
};

} // namespace

extern "C" SE_EXPORT SeDescriptor *SE_CALL FakeMain(SeHostCallback host)
#if !defined(_WIN32)
    __asm__("main")
#endif
        ;

extern "C" SeDescriptor *SE_CALL FakeMain(SeHostCallback host) {
    return (new BrokenModule(host))->GetDescriptor();
}
