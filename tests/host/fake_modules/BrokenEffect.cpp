// A small audio effect on the framework (Signal in, Out = Signal × Level) with one deliberate
// fault, for showing that the validator catches it. The build defines one of these (the fake's
// name in capitals):
//   FAKE_EFFECT_READS_OUTSIDE_STRETCH  reads its input from index 0 of the buffer rather than
//                                      from bufferOffset: outside its stretch, where the host
//                                      has put no samples
//   FAKE_EFFECT_STATIC_WHILE_MOVING    reports its output Static at the start of every stretch
//                                      while its input moves, and keeps writing it
#include "se_sdk/SEModule_base.h"
#include "se_sdk/SeModuleMain.h"

namespace {

class BrokenEffect : public SEModule_base {
  public:
    explicit BrokenEffect(SeHostCallback host) : SEModule_base(host) {
        InstallBlock(&BrokenEffect::Render);
    }
    bool GetPinProperties(int32_t index, SePinProperties *p) override {
        const auto stream = static_cast<int32_t>(PinDataType::Stream);
        switch (index) {
        case 0:
            *p = {&m_in, 0, stream, "Signal", "0", p->hint};
            return true;
        case 1:
            *p = {&m_level, 0, static_cast<int32_t>(PinDataType::Float), "Level", "1", p->hint};
            return true;
        case 2:
            *p = {&m_out, 1, stream, "Out", "0", p->hint};
            return true;
        default:
            return false;
        }
    }
    void OnPinChanged(SEPin *) override {
        PinAt(2)->SendState(SampleClock(), static_cast<int32_t>(PinState::Streaming));
    }
    void Render(int32_t bufferOffset, int32_t sampleFrames) {
#if defined(FAKE_EFFECT_STATIC_WHILE_MOVING)
        if (PinAt(0)->GetPinState() == static_cast<int32_t>(PinState::Streaming))
            PinAt(2)->SendState(SampleClock(), static_cast<int32_t>(PinState::Static));
#endif
#if defined(FAKE_EFFECT_READS_OUTSIDE_STRETCH)
        const float *in = m_in; // the fault: the stretch starts at bufferOffset
#else
        const float *in = m_in + bufferOffset;
#endif
        // Always computed: the output never rests, so it never misreports a rest.
        for (int32_t i = 0; i < sampleFrames; ++i)
            m_out[bufferOffset + i] = in[i] * m_level;
    }

  private:
    float *m_in = nullptr;
    float *m_out = nullptr;
    float m_level = 1.0f;
};

} // namespace

SE_MODULE_MAIN(BrokenEffect)
