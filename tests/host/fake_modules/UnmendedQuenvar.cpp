// Quenvar as it was before a note-on cleared the count of zero runs: the rules of
// modules/quenvar/Module.cpp (pins, level, release, state reports, sleep), written short, with
// that one line absent (marked below). A count left by an interrupted release carries over, so a
// later release can turn Static after its first stretch that ends at 0 while that stretch's last
// sample is above 0, and the host holds that sample. The validator must fail it.
#include "modules/quenvar/Module.h"
#include "se_sdk/SeModuleMain.h"

#include <algorithm>
#include <climits>

namespace {

class UnmendedQuenvar : public SEModule_base {
  public:
    explicit UnmendedQuenvar(SeHostCallback host) : SEModule_base(host) {
        InstallBlock(&UnmendedQuenvar::GenerateBlock);
    }
    bool GetModuleProperties(SeModuleProperties *p) override {
        p->name = "Unmended Quenvar";
        p->id = "test unmended quenvar";
        p->about = "";
        return true;
    }
    bool GetPinProperties(int32_t index, SePinProperties *p) override {
        const bool output = index == Module::kPinVelocity;
        if (index < 0 || index > Module::kPinVelocity)
            return false;
        const char *names[] = {"MIDI In", "Channel", "Velocity"};
        const PinDataType types[] = {PinDataType::Midi, PinDataType::Choice, PinDataType::Stream};
        p->name = names[index];
        p->direction =
            static_cast<int32_t>(output ? SePinDirection::Output : SePinDirection::Input);
        p->datatype = static_cast<int32_t>(types[index]);
        p->variable = index == 0 ? nullptr : output ? static_cast<void *>(&m_out) : &m_channel;
        p->default_value = output ? "0" : index == 1 ? "1" : p->default_value;
        if (index == Module::kPinChannel)
            p->hint = "range:1,16";
        return true;
    }
    void OnMidiMessage(uint32_t, int32_t message, int16_t) override {
        const auto word = static_cast<uint32_t>(message);
        uint32_t status = word & 0xF0u;
        const uint32_t note = (word >> 8) & 0xFFu;
        if (status == 0xF0u || static_cast<int32_t>((word & 0x0Fu) + 1) != m_channel || note > 127)
            return;
        const auto velocity = static_cast<int32_t>((word >> 16) & 0xFFu);
        if (status == 0x90u && velocity == 0)
            status = 0x80u;
        m_velocities[note] = status == 0x80u ? 0 : status == 0x90u ? velocity : m_velocities[note];
        int32_t sum = 0;
        int32_t held = 0;
        for (int32_t v : m_velocities) {
            sum += v;
            held += v > 0 ? 1 : 0;
        }
        if (status == 0x80u && sum == 0) {
            m_release_step = m_level / Module::kReleaseSamples;
        } else if (status == 0x90u) {
            m_release_step = 0.0f;
            // Absent here, as it was: Quenvar sets m_zero_runs to 0 at this point.
            const float quotient =
                static_cast<float>(sum + velocity) / static_cast<float>(held + 1);
            m_level = quotient * Module::kInverse127;
            m_state = kStateStreaming;
            InstallBlock(&UnmendedQuenvar::GenerateBlock);
        }
    }
    void GenerateBlock(int32_t bufferOffset, int32_t sampleFrames) {
        if (m_state != m_sent_state)
            SendState(m_sent_state = m_state);
        if (m_state != kStateStreaming)
            return;
        float *out = m_out + bufferOffset;
        for (int32_t i = 0; i < sampleFrames; ++i) {
            out[i] = m_level;
            m_level = std::max(m_level - m_release_step, 0.0f);
        }
        if (m_level == 0.0f) {
            m_release_step = 0.0f;
            if (m_zero_runs++ > 0) {
                m_state = kStateStatic;
                InstallBlock(&UnmendedQuenvar::IdleBlock);
            }
        }
    }
    void IdleBlock(int32_t bufferOffset, int32_t sampleFrames) {
        GenerateBlock(bufferOffset, sampleFrames);
        m_sleep_countdown = m_sleep_countdown < INT32_MIN + sampleFrames
                                ? INT32_MIN
                                : m_sleep_countdown - sampleFrames;
        if (m_sleep_countdown <= 0 && !HasQueuedEvents()) {
            m_zero_runs = 0;
            InvokeHost(static_cast<int32_t>(HostOp::RequestSleep), 0, 0, nullptr, 0.0f);
        }
    }
    void OnPinChanged(SEPin *) override {
        SendState(m_state);
        if (m_state == kStateStatic) {
            m_sleep_countdown = GetBlockSize();
            InstallBlock(&UnmendedQuenvar::IdleBlock);
        } else {
            InstallBlock(&UnmendedQuenvar::GenerateBlock);
        }
    }

  private:
    void SendState(int32_t state) { PinAt(Module::kPinVelocity)->SendState(SampleClock(), state); }

    float *m_out = nullptr;
    int32_t m_channel = 1; // pin 1 writes its low 16 bits
    float m_level = 0.0f;
    float m_release_step = 0.0f;
    int32_t m_velocities[128] = {};
    int32_t m_sleep_countdown = 0;
    int32_t m_state = kStateStatic;
    int32_t m_sent_state = kStateStatic;
    int32_t m_zero_runs = 0; // stretches ended at level 0 since the last sleep (not note-on)
};

} // namespace

SE_MODULE_MAIN(UnmendedQuenvar)
