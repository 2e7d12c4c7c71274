// A decoded view of the message word OnMidiMessage receives: status in bits 0 to 7, the first
// data byte in bits 8 to 15, the second in bits 16 to 23. Bits 24 to 31 are not read.
//
// Header only, constexpr, no allocation and no exceptions; nothing here changes what
// SEModule_base does.
#pragma once

#include <cstdint>

/// One MIDI message, decoded on demand from its 32-bit word. The word is kept as given.
///
/// A channel message with a data byte it uses above 127 (bit 7 set, which a data byte never has
/// on the wire), or a word whose low byte is not a status byte (below 0x80: a data byte left by
/// unresolved running status), is Kind::Malformed: a module ignores it. Data bytes a kind does
/// not use (the second of a program change or channel pressure) are not judged.
class SeMidiMessage {
  public:
    enum class Kind : uint8_t {
        NoteOn,          // 0x9n with velocity 1 to 127
        NoteOff,         // 0x8n, or 0x9n with velocity 0
        PolyPressure,    // 0xAn: note, pressure
        Controller,      // 0xBn: controller number, value
        ProgramChange,   // 0xCn: program
        ChannelPressure, // 0xDn: pressure
        PitchBend,       // 0xEn: LSB, MSB
        System,          // 0xF0 to 0xFF: no channel; its data bytes are not judged
        Malformed,       // see the class comment
    };

    /// The controller numbers of the two channel-mode messages this view names.
    static constexpr int32_t kAllSoundOff = 120;
    static constexpr int32_t kAllNotesOff = 123;

    constexpr explicit SeMidiMessage(int32_t word) : m_word(static_cast<uint32_t>(word)) {}
    constexpr explicit SeMidiMessage(uint32_t word) : m_word(word) {}

    /// The raw bytes of the word.
    constexpr int32_t Status() const { return static_cast<int32_t>(m_word & 0xFFu); }
    constexpr int32_t Data1() const { return static_cast<int32_t>((m_word >> 8) & 0xFFu); }
    constexpr int32_t Data2() const { return static_cast<int32_t>((m_word >> 16) & 0xFFu); }

    constexpr Kind GetKind() const {
        const int32_t status = Status();
        if (status < 0x80)
            return Kind::Malformed;
        if (status >= 0xF0)
            return Kind::System;
        const int32_t high = status & 0xF0;
        const bool one_data_byte = high == 0xC0 || high == 0xD0;
        if (Data1() > 127 || (!one_data_byte && Data2() > 127))
            return Kind::Malformed;
        switch (high) {
        case 0x80:
            return Kind::NoteOff;
        case 0x90:
            return Data2() == 0 ? Kind::NoteOff : Kind::NoteOn;
        case 0xA0:
            return Kind::PolyPressure;
        case 0xB0:
            return Kind::Controller;
        case 0xC0:
            return Kind::ProgramChange;
        case 0xD0:
            return Kind::ChannelPressure;
        default:
            return Kind::PitchBend;
        }
    }

    /// 1 to 16 for a channel message (Malformed ones with a channel status included), 0 for a
    /// system message or a word without a status byte. Every channel reaches OnMidiMessage:
    /// the module compares this with the channel it listens on.
    constexpr int32_t Channel() const {
        const int32_t status = Status();
        return status >= 0x80 && status < 0xF0 ? (status & 0x0F) + 1 : 0;
    }

    /// True when the message is a well-formed channel message on `channel` (1 to 16).
    constexpr bool IsOnChannel(int32_t channel) const {
        return channel != 0 && Channel() == channel && GetKind() != Kind::Malformed;
    }

    /// Note-on, note-off and poly pressure: the note, 0 to 127.
    constexpr int32_t Note() const { return Data1(); }
    /// Note-on: 1 to 127. Note-off: its release velocity (0 for a note-on with velocity 0).
    constexpr int32_t Velocity() const { return Data2(); }
    /// Poly pressure: its second byte; channel pressure: its only one.
    constexpr int32_t Pressure() const {
        return GetKind() == Kind::ChannelPressure ? Data1() : Data2();
    }
    /// Controller: its number and value, 0 to 127 each.
    constexpr int32_t ControllerNumber() const { return Data1(); }
    constexpr int32_t ControllerValue() const { return Data2(); }
    /// Program change: 0 to 127.
    constexpr int32_t Program() const { return Data1(); }

    /// Controller 123 (all notes off: release every held note) at any value.
    constexpr bool IsAllNotesOff() const {
        return GetKind() == Kind::Controller && ControllerNumber() == kAllNotesOff;
    }
    /// Controller 120 (all sound off: silence at once) at any value.
    constexpr bool IsAllSoundOff() const {
        return GetKind() == Kind::Controller && ControllerNumber() == kAllSoundOff;
    }

    /// Pitch bend: the 14-bit value (data1 low 7 bits, data2 high 7) less the centre 0x2000,
    /// -8192 to 8191.
    constexpr int32_t PitchBend() const { return ((Data2() << 7) | Data1()) - 0x2000; }
    /// The same as -1 to 1: negative values over 8192, positive ones over 8191, so that 0x0000
    /// is exactly -1, 0x2000 exactly 0 and 0x3FFF exactly 1.
    constexpr float PitchBendUnit() const {
        const int32_t bend = PitchBend();
        return static_cast<float>(bend) / (bend < 0 ? 8192.0f : 8191.0f);
    }

    /// The word as given.
    constexpr uint32_t Word() const { return m_word; }

  private:
    uint32_t m_word;
};
