// Quenvar: MIDI notes on one channel in, a control signal out.
//
// The level follows the held velocities, holds while notes are held, falls to 0 over 1102.5
// samples after the last note-off, and then the output is reported Static and the module asks
// the host to let it sleep.
#pragma once

#include "se_sdk/SEModule_base.h"
#include "se_sdk/SeHelpers.h"

#include <cstdint>

class Module final : public SEModule_base {
  public:
    /// Pin indices, as the host names them.
    enum : int32_t { kPinMidiIn = 0, kPinChannel = 1, kPinVelocity = 2 };

    /// The stored 32-bit float nearest to 1/127 (bit pattern 0x3C010204). The level is
    /// multiplied by it, never divided by 127: the two differ in the last bit for some inputs.
    static constexpr float kInverse127 = 0x1.020408p-7f;
    /// Samples over which the level falls to 0 after the last note-off, at any sample rate.
    static constexpr float kReleaseSamples = 1102.5f;

    explicit Module(SeHostCallback host);

    void OnPinChanged(SEPin *pin) override;
    ~Module() override;
    void Open() override;
    bool GetModuleProperties(SeModuleProperties *properties) override;
    bool GetPinProperties(int32_t index, SePinProperties *properties) override;
    void OnMidiMessage(uint32_t clock, int32_t message, int16_t pin) override;

    /// Block function while the output may change: reports a pending state change, then writes
    /// the level into every sample of the stretch, lowering it by the release step.
    void GenerateBlock(int32_t bufferOffset, int32_t sampleFrames);
    /// Block function while the output rests: writes nothing, counts down to the sleep request.
    void IdleBlock(int32_t bufferOffset, int32_t sampleFrames);

    // Read-only views for tests and tools.
    float Level() const { return m_level; }
    float ReleaseStep() const { return m_release_step; }
    int32_t Channel() const { return m_channel; }
    int32_t State() const { return m_state; }
    int32_t SentState() const { return m_sent_state; }
    int32_t ZeroRuns() const { return m_zero_runs; }
    int32_t SleepCountdown() const { return m_sleep_countdown; }
    int32_t VelocityOf(int32_t note) const { return m_velocities[note]; }
    bool IsIdleBlockInstalled() const;

  private:
    void SendOutputState(int32_t state);

    float *m_out;              // output buffer; its address is written by the host
    int32_t m_channel;         // MIDI channel 1 to 16; pin 1 stores its low 16 bits
    float m_level;             // output level, 0 to 255/127
    float m_release_step;      // subtracted after each output sample; 0 while notes are held
    int32_t m_velocities[128]; // velocity of each held note by note number; 0 if not held
    int32_t m_sleep_countdown; // samples of idle output left before sleep requests begin
    int32_t m_state;           // PinState: Static or Streaming
    int32_t m_sent_state;      // the state GenerateBlock last reported
    int32_t m_zero_runs;       // stretches ended at level 0 since the last note-on or sleep
};
