// Generators (one Stream output "Out", reported Streaming from the first block) that a host's
// every request reaches but that heed one of them wrongly, for showing that the validator
// catches it. The build defines one of these (the fake's name in capitals):
//   FAKE_RATE_READ_AT_FIRST_BLOCK  a saw at 441 Hz; no SetSampleRate override: its step is taken
//                                  from GetSampleRate() at the first block and never again
//   FAKE_RATE_OVERRIDE_NO_BASE     a saw at 441 Hz whose SetSampleRate override takes the step
//                                  from the rate until the first block and forgets the base call,
//                                  so GetSampleRate() and the step stay where they were
//   FAKE_SKIPS_STREAMING_SAMPLE    a saw of 100 samples that leaves every sample 100 past a
//                                  multiple of 4096 since Open unwritten while it streams
//   FAKE_MALFORMED_RANGE_HINTS     Float inputs "Low" (hint range:0..2), "Spaced" (range: 1,16)
//                                  and "Told" (free text, no range); Out is Low
#include "se_sdk/SEModule_base.h"
#include "se_sdk/SeModuleMain.h"

#include <cstdint>

namespace {

class HeedlessGenerator : public SEModule_base {
  public:
    explicit HeedlessGenerator(SeHostCallback host) : SEModule_base(host) {
        InstallBlock(&HeedlessGenerator::Render);
    }
    bool GetPinProperties(int32_t index, SePinProperties *p) override {
#if defined(FAKE_MALFORMED_RANGE_HINTS)
        static const char *const names[] = {"Low", "Spaced", "Told"};
        static const char *const hints[] = {"range:0..2", "range: 1,16", "in octaves, 0 to 2"};
        if (index >= 1 && index <= 3) {
            *p = {&m_inputs[index - 1], 0,   static_cast<int32_t>(PinDataType::Float),
                  names[index - 1],     "1", hints[index - 1]};
            return true;
        }
#endif
        if (index != 0)
            return false;
        *p = {&m_out, 1, static_cast<int32_t>(PinDataType::Stream), "Out", "0", ""};
        return true;
    }
#if defined(FAKE_RATE_OVERRIDE_NO_BASE)
    void SetSampleRate(float sampleRate) override {
        // The fault: SEModule_base::SetSampleRate is not called, and the step is set up only
        // before rendering starts.
        if (!m_started)
            m_step = 441.0f / sampleRate;
    }
#endif
    void Render(int32_t bufferOffset, int32_t sampleFrames) {
        if (!m_started) {
            PinAt(0)->SendState(SampleClock(), static_cast<int32_t>(PinState::Streaming));
#if defined(FAKE_RATE_READ_AT_FIRST_BLOCK)
            m_step = 441.0f / GetSampleRate(); // the fault: a later rate is not looked at
#elif !defined(FAKE_RATE_OVERRIDE_NO_BASE)
            m_step = 0.01f;
#endif
            m_started = true;
        }
        float *out = m_out + bufferOffset;
        for (int32_t i = 0; i < sampleFrames; ++i) {
#if defined(FAKE_SKIPS_STREAMING_SAMPLE)
            const bool skip = m_written++ % 4096u == 100u;
#else
            const bool skip = false;
#endif
            if (!skip)
                out[i] = 2.0f * m_phase - 1.0f;
#if defined(FAKE_MALFORMED_RANGE_HINTS)
            out[i] = m_inputs[0];
#endif
            m_phase += m_step;
            if (m_phase >= 1.0f)
                m_phase -= 1.0f;
        }
    }

  private:
    float *m_out = nullptr;
    float m_inputs[3] = {1.0f, 1.0f, 1.0f}; // FAKE_MALFORMED_RANGE_HINTS, stored by the framework
    float m_phase = 0.0f;
    float m_step = 0.0f; // of the phase, per sample
    bool m_started = false;
    uint64_t m_written = 0; // samples rendered since Open, for FAKE_SKIPS_STREAMING_SAMPLE
};

} // namespace

SE_MODULE_MAIN(HeedlessGenerator)
