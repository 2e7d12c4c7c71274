// An SVG plot of a render: the control signal over time in seconds, a level axis, the marks of
// notes, pin updates and tempo changes (thinned to what a pixel column can show), Static spans
// shaded and sleep spans marked, and a key that says what each means.
#pragma once

#include "tools/host/hosting/HostPin.h"
#include "tools/host/hosting/RenderResult.h"
#include "tools/host/hosting/TimelineEvent.h"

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

/// The signal as the plot draws it, gathered as the render goes: per column of each output its
/// lowest and highest sample with where they are. Its size does not grow with the render's
/// length, so a release of 1103 samples still shows in an hour, nor with the number of outputs:
/// up to four outputs have a column per pixel, more share the columns of four.
class PlotColumns {
  public:
    struct Column {
        uint64_t low_at = 0, high_at = 0; // samples
        float low = 0, high = 0;
        bool seen = false;
    };
    /// `length`: the samples the render will have.
    PlotColumns(size_t outputs, uint64_t length);
    /// Samples [position, position + frames) of every output, in order.
    void Add(uint64_t position, size_t frames, const std::vector<const float *> &samples);

    uint64_t Length() const { return m_length; }
    /// Columns per output: the plot's width in pixels, or less with more than four outputs.
    size_t Columns() const { return m_count; }
    /// Extremes of output `o` in column `column`; for renders shorter than the columns,
    /// the sample the column stands on.
    Column At(size_t o, size_t column) const;
    float Peak() const { return m_peak; } // the highest finite sample, at least 1

  private:
    uint64_t m_length;
    size_t m_count;                             // columns per output
    std::vector<std::vector<Column>> m_columns; // by output, by pixel column
    std::vector<std::vector<float>> m_short;    // every sample, when there are fewer than columns
    float m_peak = 1.0f;
};

struct PlotInput {
    std::string title;
    uint32_t sample_rate;
    std::vector<std::string> names; // one per output
    const PlotColumns *signal;      // the outputs
    const RenderResult *render;     // Static spans, sleep spans
    const RenderMarks *marks;       // or null for none
};

std::string RenderSvgPlot(const PlotInput &input);
