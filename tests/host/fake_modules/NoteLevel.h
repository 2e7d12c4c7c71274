// The shape the faulty and the printing fakes share: a MIDI input (pin 0) and one Stream output
// (pin 1, "Out") that plays the velocity of the last note-on over 127, and 0 after a note-off.
// Each note reports the output Streaming; RestAndSleep, called after a block, reports it Static
// once the level is 0 and nothing is queued, and then asks to sleep.
#pragma once

#include "se_sdk/SEModule_base.h"

class NoteLevelModule : public SEModule_base {
  public:
    explicit NoteLevelModule(SeHostCallback host) : SEModule_base(host) {}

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
    }

  protected:
    void RestAndSleep() {
        if (m_level == 0.0f && !HasQueuedEvents()) {
            if (!m_static)
                PinAt(1)->SendState(SampleClock(), static_cast<int32_t>(PinState::Static));
            m_static = true;
            InvokeHost(static_cast<int32_t>(HostOp::RequestSleep), 0, 0, nullptr, 0.0f);
        }
    }

    float *m_out = nullptr; // the output's buffer, bound by the host
    float m_level = 0.0f;
    bool m_static = false; // reported Static since the last note
};
