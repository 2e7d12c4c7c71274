// A generator on the framework (no input, one Stream output "Out") with one deliberate fault, for
// showing that the validator catches it. The build defines one of these (the fake's name in
// capitals):
//   FAKE_DECAYS_INTO_SUBNORMALS  from Open its output halves every 1458.3 samples from 2^-120,
//                                computed in double and stored as float: below 2^-126 from
//                                sample 8750 on, it holds subnormal values for 35,000 samples
//                                (to 2^-150, where the float rounds to 0), then reports Static
//                                and sleeps
//   FAKE_STICKS_IN_SUBNORMALS    from Open its output is a float multiplied every sample by the
//                                float e^(-1 / (0.5 s at the rate)): subnormal from about 44 s
//                                on, where the product stops falling (about 1.6e-41) and stays,
//                                never 0 and never at rest
//   FAKE_IGNORES_RATE_CHANGE     a saw at 441 Hz whose step is taken from the sample rate in
//                                Open (request 0, before the host sends the rate) and never
//                                again, so the rate a host sends after Open is ignored
//   FAKE_PHASE_FROM_CLOCK        a saw at 441 Hz whose phase is read from the host's sample
//                                clock, as if the clock started at 0: a host whose clock starts
//                                anywhere else hears another phase
#include "se_sdk/SEModule_base.h"
#include "se_sdk/SeModuleMain.h"

#include <cmath>

namespace {

constexpr int32_t kStatic = static_cast<int32_t>(PinState::Static);
constexpr int32_t kStreaming = static_cast<int32_t>(PinState::Streaming);

class BrokenGenerator : public SEModule_base {
  public:
    explicit BrokenGenerator(SeHostCallback host) : SEModule_base(host) {
        InstallBlock(&BrokenGenerator::Render);
    }
    bool GetPinProperties(int32_t index, SePinProperties *p) override {
        if (index != 0)
            return false;
        *p = {&m_out, 1, static_cast<int32_t>(PinDataType::Stream), "Out", "0", p->hint};
        return true;
    }
#if defined(FAKE_IGNORES_RATE_CHANGE)
    void Open() override {
        SEModule_base::Open();
        m_step = 441.0f / GetSampleRate(); // the fault: SetSampleRate is not followed
    }
#endif
    void Render(int32_t bufferOffset, int32_t sampleFrames) {
        float *out = m_out + bufferOffset;
#if defined(FAKE_DECAYS_INTO_SUBNORMALS)
        if (m_level == 0.0) {
            // A stretch of zeros is written; from the next one the output rests.
            Report(kStatic);
            InvokeHost(static_cast<int32_t>(HostOp::RequestSleep), 0, 0, nullptr, 0.0f);
            return;
        }
        Report(kStreaming);
        const double fall = std::exp2(-1.0 / 1458.3333333333333);
        for (int32_t i = 0; i < sampleFrames; ++i) {
            out[i] = static_cast<float>(m_level);
            m_level = out[i] == 0.0f ? 0.0 : m_level * fall;
        }
#elif defined(FAKE_STICKS_IN_SUBNORMALS)
        Report(kStreaming);
        const auto fall = static_cast<float>(std::exp(-1.0 / (0.5 * GetSampleRate())));
        for (int32_t i = 0; i < sampleFrames; ++i) {
            out[i] = m_sticky;
            m_sticky *= fall;
        }
#elif defined(FAKE_PHASE_FROM_CLOCK)
        Report(kStreaming);
        // The fault: a period of 100 samples counted from the clock's 0, not from Open.
        for (int32_t i = 0; i < sampleFrames; ++i) {
            const uint32_t sample = SampleClock() + static_cast<uint32_t>(i);
            out[i] = static_cast<float>(sample % 100u) / 50.0f - 1.0f;
        }
#else
        Report(kStreaming);
        for (int32_t i = 0; i < sampleFrames; ++i) {
            out[i] = 2.0f * m_phase - 1.0f;
            m_phase += m_step;
            if (m_phase >= 1.0f)
                m_phase -= 1.0f;
        }
#endif
    }

  private:
    void Report(int32_t state) {
        if (state != m_reported)
            PinAt(0)->SendState(SampleClock(), state);
        m_reported = state;
    }

    float *m_out = nullptr;
    int32_t m_reported = static_cast<int32_t>(PinState::Idle);
    double m_level = std::ldexp(1.0, -120);
    float m_sticky = 1.0f; // FAKE_STICKS_IN_SUBNORMALS
    float m_phase = 0.0f;
    float m_step = 0.0f;
};

} // namespace

SE_MODULE_MAIN(BrokenGenerator)
