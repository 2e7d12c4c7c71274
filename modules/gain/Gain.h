// Gain: an audio signal times a control signal times a gain, with an optional sign flip.
//
// Out = (Signal × Control) × Gain, each product rounded to a 32-bit float, negated when Invert
// is on. While a Stream input moves, every sample is computed; when none moves, the module
// writes the constant result for one stretch, reports its output Static, and asks the host to
// let it sleep.
#pragma once

#include "se_sdk/SEModule_base.h"
#include "se_sdk/SeHelpers.h"

#include <cstdint>

class Gain final : public SEModule_base {
  public:
    /// Pin indices, as the host names them.
    enum : int32_t { kPinSignal = 0, kPinControl = 1, kPinGain = 2, kPinInvert = 3, kPinOut = 4 };

    explicit Gain(SeHostCallback host);

    bool GetModuleProperties(SeModuleProperties *properties) override;
    bool GetPinProperties(int32_t index, SePinProperties *properties) override;
    void OnPinChanged(SEPin *pin) override;

    /// Block function while a Stream input moves: every sample of the stretch.
    void MovingBlock(int32_t bufferOffset, int32_t sampleFrames);
    /// Block function for the first stretch after a change when no input moves: the constant
    /// result into every sample; the next stretch reports Static.
    void ConstantBlock(int32_t bufferOffset, int32_t sampleFrames);
    /// Block function while the output rests: writes nothing, asks the host to sleep.
    void StaticBlock(int32_t bufferOffset, int32_t sampleFrames);

  private:
    /// One output sample from one sample of each Stream input.
    float Sample(float signal, float control) const {
        const float product = signal * control;
        const float out = product * m_gain;
        return m_invert != 0 ? -out : out; // negation flips the sign bit alone
    }
    /// True when a Stream input's last update was Streaming.
    bool AnyInputMoves();

    // Buffers whose addresses the host writes into the Stream pins' variables; not owned.
    float *m_signal;
    float *m_control;
    float *m_out;
    float m_gain;              // the Float pin's value, stored by the framework; 1 until updated
    uint8_t m_invert;          // the Bool pin's byte, stored by the framework; 0 until updated
    SeOutputState m_out_state; // what Out last reported; nothing before the first report
};
