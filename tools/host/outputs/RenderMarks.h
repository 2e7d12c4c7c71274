// The marks of a render (notes, pin updates and tempo changes) as the plot and the page draw
// them, read from its timeline.
#pragma once

#include "se_sdk/host/HostPin.h"
#include "se_sdk/host/TimelineEvent.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/// A mark the plot and the page draw over the signal.
struct PlotMark {
    enum class Kind : uint8_t { NoteOff = 0, NoteOn = 1, PinUpdate = 2, Tempo = 3 };
    uint64_t sample = 0;
    Kind kind = Kind::NoteOn;
    uint32_t channel = 0;  // notes: the MIDI channel, 1 to 16
    uint32_t key = 0;      // notes: the note number
    uint32_t velocity = 0; // notes
    int32_t pin = -1;      // pin updates: the pin's index
    uint32_t tempo = 0;    // tempo changes: microseconds per quarter note
    std::string value;     // pin updates: the value as the pin's datatype reads it
};

/// The marks of a render, read from its timeline in sample order each time they are drawn and
/// never copied, so the plot and the page hold memory only for what they draw. Refers to the
/// timeline and the pins, which must outlive it. Updates of Stream inputs are their signals'
/// run states, not values a person set: they are not marked.
class RenderMarks {
  public:
    RenderMarks(const std::vector<TimelineEvent> &events, const std::vector<TempoMark> &tempos,
                const std::vector<HostPin> &pins)
        : m_events(events), m_tempos(tempos), m_pins(pins) {}
    /// Calls `visit` with each mark in sample order (tempo changes before the events of their
    /// sample).
    void ForEach(const std::function<void(const PlotMark &)> &visit) const;
    /// No marks at all.
    static const RenderMarks &None();
    /// The name of pin `index`, or its number if the module has no such pin.
    std::string PinName(int32_t index) const;

  private:
    const std::vector<TimelineEvent> &m_events;
    const std::vector<TempoMark> &m_tempos;
    const std::vector<HostPin> &m_pins;
};
