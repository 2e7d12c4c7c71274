// The notes held on one channel, in the order they were pressed, and the note a monophonic
// voice plays from them under last-, lowest- or highest-note priority.
//
// Header only: fixed storage for all 128 notes inside the object, no allocation, no exceptions.
#pragma once

#include "SeMidi.h"

#include <cstdint>

/// Which held note a voice plays.
enum class SeNotePriority : uint8_t {
    Last,    // the note pressed most recently that is still held
    Lowest,  // the lowest held note
    Highest, // the highest held note
};

/// Held notes 0 to 127, each at most once, with the velocity of its latest note-on. A note
/// pressed again while held moves to the top and keeps the new velocity. Lives in the module
/// object; empty when made.
class SeNoteStack {
  public:
    static constexpr int32_t kNotes = 128;

    /// Holds `note` at `velocity`, on top. A velocity of 0 is a note-off; a note outside 0 to
    /// 127 or a velocity outside 0 to 127 changes nothing.
    void NoteOn(int32_t note, int32_t velocity) {
        if (!Valid(note) || velocity < 0 || velocity > 127)
            return;
        if (velocity == 0) {
            NoteOff(note);
            return;
        }
        Remove(note);
        m_order[m_count++] = static_cast<uint8_t>(note);
        m_velocity[note] = static_cast<uint8_t>(velocity);
    }

    /// Releases `note`; the notes above it keep their order. A note not held, or outside 0 to
    /// 127, changes nothing.
    void NoteOff(int32_t note) {
        if (Valid(note))
            Remove(note);
    }

    /// Releases every note.
    void AllNotesOff() {
        for (int32_t i = 0; i < m_count; ++i)
            m_velocity[m_order[i]] = 0;
        m_count = 0;
    }

    /// Applies a note-on, a note-off, all notes off or all sound off (both release every note);
    /// answers whether the message was one of them. The channel is not looked at: filter first.
    bool Apply(const SeMidiMessage &message) {
        switch (message.GetKind()) {
        case SeMidiMessage::Kind::NoteOn:
            NoteOn(message.Note(), message.Velocity());
            return true;
        case SeMidiMessage::Kind::NoteOff:
            NoteOff(message.Note());
            return true;
        default:
            if (!message.IsAllNotesOff() && !message.IsAllSoundOff())
                return false;
            AllNotesOff();
            return true;
        }
    }

    bool AnyHeld() const { return m_count > 0; }
    int32_t Count() const { return m_count; }
    bool IsHeld(int32_t note) const { return Valid(note) && m_velocity[note] != 0; }
    /// The velocity of a held note's latest note-on; 0 for a note not held.
    int32_t VelocityOf(int32_t note) const { return Valid(note) ? m_velocity[note] : 0; }

    /// The note played under `priority`; -1 when none is held.
    int32_t Note(SeNotePriority priority) const {
        if (m_count == 0)
            return -1;
        if (priority == SeNotePriority::Last)
            return m_order[m_count - 1];
        // Held notes are flagged by a nonzero velocity, so the ends are found by note number.
        if (priority == SeNotePriority::Lowest) {
            for (int32_t note = 0; note < kNotes; ++note)
                if (m_velocity[note] != 0)
                    return note;
        } else {
            for (int32_t note = kNotes - 1; note >= 0; --note)
                if (m_velocity[note] != 0)
                    return note;
        }
        return -1;
    }

    /// The velocity of the note played under `priority`; 0 when none is held.
    int32_t Velocity(SeNotePriority priority) const { return VelocityOf(Note(priority)); }

  private:
    static constexpr bool Valid(int32_t note) { return note >= 0 && note < kNotes; }

    void Remove(int32_t note) {
        if (m_velocity[note] == 0)
            return;
        m_velocity[note] = 0;
        int32_t at = 0;
        while (m_order[at] != note)
            ++at;
        for (--m_count; at < m_count; ++at)
            m_order[at] = m_order[at + 1];
    }

    uint8_t m_order[kNotes] = {};    // held notes, bottom (pressed first) to top
    uint8_t m_velocity[kNotes] = {}; // by note: the latest velocity while held, 0 when not held
    int32_t m_count = 0;             // entries of m_order in use
};
