// Gain as modules/gain/ has it (Out = Signal × Control × Gain, negated when Invert is on; the
// constant result, then a rest and sleep, while no Stream input moves), with its subnormal
// results flushed to 0 as a module author might, for the validator's tests and its page. The
// build defines one of these (the fake's name in capitals):
//   FAKE_GAIN_FLUSHES_SUBNORMALS   every result below the smallest normal float in magnitude
//                                  becomes 0 of its sign: a function of each sample alone, no
//                                  fault
//   FAKE_GAIN_FLUSHES_QUIET_BLOCKS a stretch whose results all lie below the smallest normal
//                                  float is written as 0, any other as computed: the fault, the
//                                  output depends on the partition, in subnormal values only
#include "se_sdk/SEModule_base.h"
#include "se_sdk/SeHelpers.h"
#include "se_sdk/SeModuleMain.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace {

class FlushingGain : public SEModule_base {
  public:
    enum : int32_t { kSignal = 0, kControl = 1, kGain = 2, kInvert = 3, kOut = 4 };

    explicit FlushingGain(SeHostCallback host) : SEModule_base(host), m_out_state(kOut) {
        InstallBlock(&FlushingGain::ConstantBlock);
    }

    bool GetPinProperties(int32_t index, SePinProperties *properties) override {
        constexpr auto in = SePinDirection::Input;
        switch (index) {
        case kSignal:
            return DeclarePin<PinDataType::Stream>(properties, &m_signal, in, "Signal", "0");
        case kControl:
            return DeclarePin<PinDataType::Stream>(properties, &m_control, in, "Control", "1");
        case kGain:
            return DeclarePin<PinDataType::Float>(properties, &m_gain, in, "Gain", "1");
        case kInvert:
            return DeclarePin<PinDataType::Bool>(properties, &m_invert, in, "Invert", "0");
        case kOut:
            return DeclarePin<PinDataType::Stream>(properties, &m_out, SePinDirection::Output,
                                                   "Out", "0");
        default:
            return false;
        }
    }

    void OnPinChanged(SEPin *) override {
        m_out_state.Forget();
        m_out_state.Report(*this, kStateStreaming);
        const bool moves = PinAt(kSignal)->GetPinState() == kStateStreaming ||
                           PinAt(kControl)->GetPinState() == kStateStreaming;
        if (moves)
            InstallBlock(&FlushingGain::MovingBlock);
        else
            InstallBlock(&FlushingGain::ConstantBlock);
    }

    void MovingBlock(int32_t bufferOffset, int32_t sampleFrames) {
        m_out_state.Report(*this, kStateStreaming);
        float *out = m_out + bufferOffset;
        bool audible = false;
        for (int32_t i = 0; i < sampleFrames; ++i) {
            out[i] = Sample(m_signal[bufferOffset + i], m_control[bufferOffset + i]);
            audible |= std::fabs(out[i]) >= FLT_MIN;
        }
#if defined(FAKE_GAIN_FLUSHES_QUIET_BLOCKS)
        for (int32_t i = 0; i < sampleFrames && !audible; ++i)
            out[i] = std::copysign(0.0f, out[i]);
#else
        for (int32_t i = 0; i < sampleFrames; ++i)
            if (std::fabs(out[i]) < FLT_MIN)
                out[i] = std::copysign(0.0f, out[i]);
#endif
    }

    void ConstantBlock(int32_t bufferOffset, int32_t sampleFrames) {
        m_out_state.Report(*this, kStateStreaming);
        float value = Sample(m_signal[bufferOffset], m_control[bufferOffset]);
        if (std::fabs(value) < FLT_MIN)
            value = std::copysign(0.0f, value);
        for (int32_t i = 0; i < sampleFrames; ++i)
            m_out[bufferOffset + i] = value;
        InstallBlock(&FlushingGain::StaticBlock);
    }

    void StaticBlock(int32_t, int32_t) {
        m_out_state.RestAndSleep(*this);
    }

  private:
    float Sample(float signal, float control) const {
        const float out = signal * control * m_gain;
        return m_invert != 0 ? -out : out;
    }

    float *m_signal = nullptr; // the host's buffers, not owned
    float *m_control = nullptr;
    float *m_out = nullptr;
    float m_gain = 1.0f;
    uint8_t m_invert = 0;
    SeOutputState m_out_state;
};

} // namespace

SE_MODULE_MAIN(FlushingGain)
