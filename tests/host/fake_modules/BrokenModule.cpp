// A small module on the framework with one deliberate fault, chosen by BROKEN_FAULT, for
// showing that the validator catches it:
//   1  writes one sample past the end of every stretch
//   2  restarts a ramp at every block, so the output depends on the block partition
//   3  reports its output Static and keeps changing it
#include "se_sdk/SEModule_base.h"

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
#if BROKEN_FAULT == 3
        PinAt(1)->SendState(clock, static_cast<int32_t>(PinState::Static));
#endif
    }
    void Process(int32_t bufferOffset, int32_t sampleFrames) override {
        m_block_start = true;
        SEModule_base::Process(bufferOffset, sampleFrames);
    }
    void Render(int32_t bufferOffset, int32_t sampleFrames) {
        for (int32_t i = 0; i < sampleFrames; ++i) {
            float value = m_level;
#if BROKEN_FAULT == 2
            if (m_block_start && i == 0)
                value += 0.5f;
#elif BROKEN_FAULT == 3
            m_phase += 0.001f;
            value += m_phase;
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
