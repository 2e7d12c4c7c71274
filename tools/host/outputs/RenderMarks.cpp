/*
 * Merges a render's tempo changes and timeline events into one stream of marks, handed one at a
 * time to a visitor. The merge is a single forward pass with one index into the tempos, so it
 * relies on both lists already being sorted by sample. Events that are neither notes nor pin
 * updates yield no mark.
 */
#include "tools/host/outputs/RenderMarks.h"

#include "se_sdk/host/BoundaryWords.h"

#include <cstdio>
#include <cstring>

void RenderMarks::ForEach(const std::function<void(const PlotMark &)> &visit) const {
    size_t t = 0;
    PlotMark m;
    for (const TimelineEvent &e : m_events) {
        // Tempos at 0 and 480 with events at 100 and 480 come out as 0, 100, 480 (tempo), 480
        // (event).
        for (; t < m_tempos.size() && m_tempos[t].sample <= e.sample; ++t) {
            m = PlotMark{};
            m.sample = m_tempos[t].sample;
            m.kind = PlotMark::Kind::Tempo;
            m.tempo = m_tempos[t].microseconds_per_quarter;
            visit(m);
        }
        const SeHostEvent &h = e.event;
        if (h.event_type == Word(SeEventType::Midi)) {
            // The status byte is lowest, then key, then velocity: 0x00643C91 is a note-on for
            // channel 2, key 60, velocity 100.
            const auto word = static_cast<uint32_t>(h.value_a);
            const uint32_t status = word & 0xF0u, velocity = (word >> 16) & 0xFFu;
            if (status != 0x80 && status != 0x90)
                continue;
            m = PlotMark{};
            m.sample = e.sample;
            // By MIDI convention a note-on with velocity 0 ends the note.
            m.kind =
                status == 0x90 && velocity > 0 ? PlotMark::Kind::NoteOn : PlotMark::Kind::NoteOff;
            m.channel = (word & 0x0Fu) + 1;
            m.key = (word >> 8) & 0xFFu;
            m.velocity = velocity;
            visit(m);
        } else if (h.event_type == Word(SeEventType::PinUpdate)) {
            const HostPin *pin = nullptr;
            for (const HostPin &p : m_pins)
                if (p.index == h.target)
                    pin = &p;
            if (pin != nullptr && pin->Is(PinDataType::Stream))
                continue;
            m = PlotMark{};
            m.sample = e.sample;
            m.kind = PlotMark::Kind::PinUpdate;
            m.pin = static_cast<int32_t>(h.target);
            if (pin != nullptr && pin->Is(PinDataType::Float)) {
                float f;
                // `value_b` carries the float's bit pattern, so it is copied, not converted:
                // 0x3F000000 reads as 0.5.
                std::memcpy(&f, &h.value_b, sizeof f);
                char text[32];
                std::snprintf(text, sizeof text, "%.9g", static_cast<double>(f));
                m.value = text;
            } else if (pin != nullptr && pin->Is(PinDataType::Bool)) {
                m.value = h.value_b != 0 ? "true" : "false";
            } else {
                m.value = std::to_string(h.value_b);
            }
            visit(m);
        }
    }
    // Tempo changes after the last event, or all of them when there are no events.
    for (; t < m_tempos.size(); ++t) {
        m = PlotMark{};
        m.sample = m_tempos[t].sample;
        m.kind = PlotMark::Kind::Tempo;
        m.tempo = m_tempos[t].microseconds_per_quarter;
        visit(m);
    }
}

const RenderMarks &RenderMarks::None() {
    // Static because RenderMarks keeps references; locals would dangle once this returns.
    static const std::vector<TimelineEvent> events;
    static const std::vector<TempoMark> tempos;
    static const std::vector<HostPin> pins;
    static const RenderMarks none(events, tempos, pins);
    return none;
}

std::string RenderMarks::PinName(int32_t index) const {
    for (const HostPin &p : m_pins)
        if (p.index == index)
            return p.name;
    return "pin " + std::to_string(index);
}
