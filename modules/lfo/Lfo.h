// Lfo: a low-frequency oscillator, a generator with no audio input.
//
// Out = Amplitude × shape(phase). The phase starts at 0 and advances by Frequency / sample rate
// per sample, in double precision, wrapped into [0, 1); the product is rounded once to a 32-bit
// float. A negative or non-finite Frequency counts as 0 and one above half the sample rate as
// half the rate; a non-finite Amplitude counts as 0. While Frequency or Amplitude is 0 the
// output holds the value at the current phase, and the phase stands still: one stretch of the
// value, then Out is reported Static and the module asks the host to let it sleep.
#pragma once

#include "se_sdk/SEModule_base.h"
#include "se_sdk/SeHelpers.h"

#include <cstdint>

class Lfo final : public SEModule_base {
  public:
    /// Pin indices, as the host names them.
    enum : int32_t { kPinFrequency = 0, kPinAmplitude = 1, kPinShape = 2, kPinOut = 3 };
    /// Values of the Shape pin; any other value gives the sine.
    enum : int16_t { kSine = 0, kTriangle = 1, kSaw = 2, kSquare = 3 };

    explicit Lfo(SeHostCallback host);

    bool GetModuleProperties(SeModuleProperties *properties) override;
    bool GetPinProperties(int32_t index, SePinProperties *properties) override;
    void OnPinChanged(SEPin *pin) override;
    /// Keeps the phase and the frequency in Hz: from the next sample on the phase advances by
    /// the frequency over the new rate.
    void SetSampleRate(float sampleRate) override;

    /// Block function while the output moves: every sample, the phase advancing.
    void MovingBlock(int32_t bufferOffset, int32_t sampleFrames);
    /// Block function for the first stretch of a resting output: the value at the current
    /// phase into every sample; the next stretch reports Static.
    void ConstantBlock(int32_t bufferOffset, int32_t sampleFrames);
    /// Block function while the output rests: writes nothing, asks the host to sleep.
    void StaticBlock(int32_t bufferOffset, int32_t sampleFrames);

    // Read-only views for tests.
    double Phase() const { return m_phase; }
    double Increment() const { return m_increment; }

  private:
    /// Frequency in Hz as it counts: 0 for a negative or non-finite value, at most half the
    /// sample rate.
    double Hertz() const;
    /// Amplitude as it counts: 0 for a non-finite value.
    double Amplitude() const;
    /// True while Frequency or Amplitude counts as 0.
    bool Resting() const { return Hertz() == 0.0 || Amplitude() == 0.0; }
    /// Phase step per sample from the pins and the sample rate.
    void UpdateIncrement();
    /// The output at the current phase.
    float Value() const;
    /// Renders the stretch with waveform `wave`, advancing the phase.
    template <double (*wave)(double)> void Render(float *out, int32_t sampleFrames);

    float *m_out;              // the host's Out buffer; its address is written by the host
    float m_frequency;         // Frequency pin, in Hz, stored by the framework; 1 until updated
    float m_amplitude;         // Amplitude pin, stored by the framework; 1 until updated
    int16_t m_shape;           // Shape pin, stored by the framework as 16 bits; 0 until updated
    double m_phase;            // phase of the next sample, in [0, 1)
    double m_increment;        // phase step per sample, in [0, 1/2]
    SeOutputState m_out_state; // what Out last reported; nothing before the first report
};
