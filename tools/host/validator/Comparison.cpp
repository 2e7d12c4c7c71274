/*
 * Runs two renders of a module side by side and reports where their outputs first part, in bits
 * rather than within a tolerance. Start merges the signals' updates into the timeline and routes
 * the renderer's blocks to Take, which queues them per output. CompareToEnd advances both renders
 * in steps, and CompareMade checks the samples both have and drops them, so memory stays bounded
 * while a short history survives. After a difference nothing is dropped, so TraceOf can run both a
 * little further and cut out the surroundings with their events. Start must succeed before the
 * other calls.
 */
#include "tools/host/validator/Comparison.h"

#include "se_sdk/host/BoundaryWords.h"
#include "tools/host/outputs/RenderMarks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace validator {

namespace {

/// A fresh instance, opened with a buffer large enough for every block of the setup.
/// `before_open`, if given, runs between creating the instance and opening it.
std::unique_ptr<HostedModule>
Instance(SeMainEntry entry, const Setup &setup, std::string &error,
         const std::function<void(HostedModule &)> &before_open = nullptr) {
    auto module = std::make_unique<HostedModule>();
    if (!module->Create(entry, error))
        return nullptr;
    if (before_open)
        before_open(*module);
    // The largest block may come from the partition: with block size 64, partition sizes 32 and
    // 512 and buffer offsets 0 and 3, the module is opened for blocks of 512 and buffers of 515.
    int32_t largest = setup.options.block_size;
    for (int32_t size : setup.options.partition)
        largest = std::max(largest, size);
    int32_t offset = 0;
    for (int32_t o : setup.options.buffer_offsets)
        offset = std::max(offset, o);
    module->Open(setup.options.start_clock, setup.sample_rate, largest, largest + offset,
                 setup.announce);
    return module;
}

/// The label of output `o` of `render`'s module ("Out (pin 3)").
std::string OutputLabel(Render &render, size_t o) {
    return PinLabel(render.Module().Pins()[render.Module().Outputs()[o]]);
}

/// What an event does, in a person's words: "note-on 60 velocity 100", "Frequency set to 3.5".
std::string EventWords(const SeHostEvent &e, const std::vector<HostPin> &pins) {
    char text[200];
    if (e.event_type == Word(SeEventType::Midi)) {
        // The message is packed with the status in the low byte and the data bytes above it:
        // 0x643C90 gives status 0x90, channel 1, key 0x3C = 60 and velocity 0x64 = 100.
        const auto message = static_cast<uint32_t>(e.value_a);
        const uint32_t status = message & 0xF0u, one = message >> 8 & 0x7Fu,
                       two = message >> 16 & 0x7Fu;
        const uint32_t channel = (message & 0x0Fu) + 1;
        // A note-on with velocity 0 means note-off in MIDI, so it falls through to the next
        // branch.
        if (status == 0x90u && two > 0)
            std::snprintf(text, sizeof text, "note-on %u velocity %u", one, two);
        else if (status == 0x80u || status == 0x90u)
            std::snprintf(text, sizeof text, "note-off %u", one);
        else if (status == 0xB0u)
            std::snprintf(text, sizeof text, "controller %u value %u", one, two);
        else if (status == 0xC0u)
            std::snprintf(text, sizeof text, "program change %u", one);
        else if (status == 0xE0u)
            std::snprintf(text, sizeof text, "pitch bend %u", one | two << 7);
        else
            std::snprintf(text, sizeof text, "MIDI message 0x%06X", message & 0xFFFFFFu);
        std::string words = text;
        // Statuses from 0xF0 up are system messages, whose low four bits are not a channel.
        if (channel != 1 && status >= 0x80u && status < 0xF0u)
            words += " on channel " + std::to_string(channel);
        return words;
    }
    // A negative target becomes a huge value here, so the one bound check below rejects it as
    // well.
    const auto target = static_cast<size_t>(e.target);
    if (e.event_type == Word(SeEventType::PinUpdate) && target < pins.size()) {
        const HostPin &pin = pins[target];
        if (pin.Is(PinDataType::Stream))
            return pin.name + (e.value_a == Word(PinState::Streaming) ? " moving (Streaming)"
                                                                      : " resting (Static)");
        if (pin.Is(PinDataType::Float)) {
            // value_b carries the float's bits, not a number to convert; nine significant digits
            // are enough to tell any two floats apart.
            float value;
            std::memcpy(&value, &e.value_b, sizeof value);
            std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
            return pin.name + " set to " + text;
        }
        return pin.name + " set to " + std::to_string(e.value_b);
    }
    return "an event of type " + std::to_string(e.event_type);
}

/// The last event of `setup` at or before `sample`, or null.
const TimelineEvent *EventBefore(const Setup &setup, uint64_t sample) {
    // Needs the events sorted by sample. With events at 0, 100, 100 and 200, sample 150 finds the
    // one at 200 and steps back to the second at 100; a sample before the first event gives null.
    const auto after =
        std::upper_bound(setup.events.begin(), setup.events.end(), sample,
                         [](uint64_t at, const TimelineEvent &e) { return at < e.sample; });
    return after == setup.events.begin() ? nullptr : &*(after - 1);
}

/// The nearest event at or before `sample` in either render (a check may send one render an
/// event by hand that the other has in its timeline), in words.
std::string NearestEvent(Render &a, Render &b, uint64_t sample) {
    const TimelineEvent *e = EventBefore(a.OwnSetup(), sample);
    const TimelineEvent *other = EventBefore(b.OwnSetup(), sample);
    // On a tie the event of `a` wins. The pin names below come from `a` in either case.
    if (e == nullptr || (other != nullptr && other->sample > e->sample))
        e = other;
    if (e == nullptr)
        return "no event before it";
    return "the nearest event before it: " + EventWords(e->event, a.Module().Pins()) +
           " at sample " + std::to_string(e->sample);
}

} // namespace

bool Render::Start(SeMainEntry entry, const Setup &setup, std::string &error,
                   const std::function<void(HostedModule &)> &before_open) {
    // A copy, since the signals' updates and feeds are added to it and the caller's setup must
    // stay as it was.
    m_setup = setup;
    for (const InputSignal &signal : m_setup.signals) {
        std::vector<TimelineEvent> updates;
        AddSignalUpdates(signal, updates);
        for (const TimelineEvent &e : updates)
            if (e.sample >= setup.signal_updates_from)
                m_setup.events.push_back(e);
        m_setup.options.inputs.push_back(FeedOf(signal));
    }
    SortBySample(m_setup.events);
    m_setup.options.keep_outputs = false;
    // The sink keeps this object's address, so a Render must stay where it is once started.
    m_setup.options.sink = [this](uint64_t position, size_t frames,
                                  const std::vector<const float *> &out) {
        Take(position, frames, out);
    };
    // On failure m_module stays null and `error` says why; the methods that use the module must
    // not be called then.
    m_module = Instance(entry, m_setup, error, before_open);
    if (!m_module)
        return false;
    // Take appends to these queues by index, so there must be one per output before the first
    // block arrives.
    m_pending.assign(m_module->Outputs().size(), {});
    m_renderer = std::make_unique<Renderer>(*m_module, m_setup.events, m_setup.options);
    return true;
}

// Moves the first `n` pending samples of each output into its history. `n` must not exceed what is
// pending; all queues lose the same number, so the one m_first holds for all of them.
void Render::Drop(size_t n) {
    m_history.resize(m_pending.size());
    for (size_t o = 0; o < m_pending.size(); ++o) {
        std::vector<float> &p = m_pending[o];
        std::vector<float> &h = m_history[o];
        // No more than the last kHistory dropped samples can survive, so the older ones are not
        // copied at all: were kHistory 4, dropping 10 samples would copy those at 6 to 9.
        const size_t keep = std::min(n, kHistory);
        h.insert(h.end(), p.begin() + static_cast<std::ptrdiff_t>(n - keep),
                 p.begin() + static_cast<std::ptrdiff_t>(n));
        if (h.size() > kHistory)
            h.erase(h.begin(), h.end() - static_cast<std::ptrdiff_t>(kHistory));
        p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n));
    }
    m_first += n;
}

// Joins history and pending samples into one stretch. Nothing is checked here: `begin` must not
// lie before Earliest(), nor `end` after Made(). If history starts at 900 and m_first is 1000,
// sample 950 is history[50] and sample 1003 is pending[3].
std::vector<float> Render::Window(size_t o, uint64_t begin, uint64_t end) const {
    std::vector<float> out;
    for (uint64_t n = begin; n < end; ++n) {
        if (n < m_first)
            out.push_back(m_history[o][static_cast<size_t>(n - Earliest())]);
        else
            out.push_back(m_pending[o][static_cast<size_t>(n - m_first)]);
    }
    return out;
}

void Render::Take(uint64_t position, size_t frames, const std::vector<const float *> &out) {
    if (watch)
        watch(position, frames, out);
    // Only the first non-finite sample found is kept, and outputs are searched one after the
    // other, so within a block a later sample of output 0 is named before an earlier one of output
    // 1. The samples are queued all the same.
    for (size_t o = 0; o < out.size(); ++o) {
        for (size_t k = 0; k < frames && non_finite.empty(); ++k)
            if (!std::isfinite(out[o][k]))
                non_finite = OutputLabel(*this, o) + " is not finite at sample " +
                             std::to_string(position + k);
        m_pending[o].insert(m_pending[o].end(), out[o], out[o] + frames);
    }
    // The renderer has read this block's requests; the log of them would grow with the
    // length (a module that asks to sleep at every block of 1 sample).
    m_module->Requests().Clear();
}

// Compares bits, so 0.0 and -0.0 differ while two NaNs with the same bits are equal. Outputs are
// searched in order, so the difference reported is the first of the lowest-numbered output that
// differs, not always the earliest in time. `where` is written only for a differing sample.
Verdict CompareMade(Render &a, Render &b, Difference *where) {
    if (a.Pending().size() != b.Pending().size())
        return Verdict::Fail("different numbers of outputs");
    // Both renders must start at the same First(), as they do when dropped together below. With
    // First() 3000 and 4096 and 4000 samples made, 1000 are compared and the 96 extra wait for the
    // next call.
    const uint64_t ready = std::min(a.Made(), b.Made());
    const auto n = static_cast<size_t>(ready - a.First());
    for (size_t o = 0; o < a.Pending().size(); ++o)
        for (size_t i = 0; i < n; ++i)
            if (std::memcmp(&a.Pending()[o][i], &b.Pending()[o][i], sizeof(float)) != 0) {
                if (where != nullptr)
                    *where = {o, a.First() + i, true};
                char text[160];
                std::snprintf(text, sizeof text, " differs first at sample %llu: %.9g vs %.9g",
                              static_cast<unsigned long long>(a.First() + i),
                              static_cast<double>(a.Pending()[o][i]),
                              static_cast<double>(b.Pending()[o][i]));
                return Verdict::Fail(OutputLabel(a, o) + text + " (" +
                                     NearestEvent(a, b, a.First() + i) + ")");
            }
    a.Drop(n);
    b.Drop(n);
    return Verdict::Pass();
}

// Stops at the first step that differs, leaving both renders there with their samples still queued
// for TraceOf.
Verdict CompareToEnd(Render &a, Render &b, Difference *where) {
    if (a.Length() != b.Length())
        return Verdict::Fail("different lengths");
    for (uint64_t done = 0; done < a.Length();) {
        done = std::min(a.Length(), done + kSamplesPerComparison);
        a.RunTo(done);
        b.RunTo(done);
        const Verdict verdict = CompareMade(a, b, where);
        if (!verdict.Passed())
            return verdict;
    }
    return Verdict::Pass();
}

// Names what departs from the plain case: a rate of 44100 Hz and a clock from 0 go unmentioned.
std::string SetupName(const Setup &setup) {
    const RenderOptions &o = setup.options;
    std::string name = o.partition.empty() ? "block size " + std::to_string(o.block_size)
                                           : std::string("a random partition");
    if (setup.sample_rate != 44100.0f) {
        char rate[32];
        std::snprintf(rate, sizeof rate, " at %.9g Hz", static_cast<double>(setup.sample_rate));
        name += rate;
    }
    if (o.honour_sleep)
        name += ", sleep honoured";
    // A start in the upper half is shown by its distance to the wrap: unsigned subtraction turns
    // 0xFFFFFF00 into 256, giving "2^32 - 256".
    if (o.start_clock >= 0x80000000u)
        name += ", clock from 2^32 - " + std::to_string(0u - o.start_clock);
    else if (o.start_clock != 0)
        name += ", clock from " + std::to_string(o.start_clock);
    return name;
}

// Setups that differ in something SetupName leaves out, such as their events, also get equal names
// and need the suffixes.
Names NamesOf(const Setup &reference, const Setup &candidate) {
    Names names{SetupName(reference), SetupName(candidate)};
    if (names.reference == names.candidate) {
        names.reference += ", first render";
        names.candidate += ", second render";
    }
    return names;
}

namespace {

/// The marks of `render`'s events in [begin, end), as the render page draws them; and, unlike
/// there, a Stream input that starts or stops moving, as an update of its pin ("moving",
/// "resting"): the validator chose those signals, and a difference often follows one.
std::vector<TraceMark> MarksOf(Render &render, uint64_t begin, uint64_t end) {
    const std::vector<HostPin> &pins = render.Module().Pins();
    std::vector<TimelineEvent> inside;
    std::vector<TraceMark> out;
    for (const TimelineEvent &e : render.OwnSetup().events) {
        if (e.sample < begin || e.sample >= end)
            continue;
        const auto target = static_cast<size_t>(e.event.target);
        if (e.event.event_type == Word(SeEventType::PinUpdate) && target < pins.size() &&
            pins[target].Is(PinDataType::Stream)) {
            TraceMark t;
            t.sample = e.sample;
            t.kind = static_cast<int>(PlotMark::Kind::PinUpdate);
            t.pin = pins[target].name;
            t.value = e.event.value_a == Word(PinState::Streaming) ? "moving" : "resting";
            out.push_back(t);
        }
        // Stream updates were marked above and skip this list, so they are not marked twice. They
        // also come first in the result, which is therefore not in sample order; TraceOf sorts it.
        inside.push_back(e);
    }
    const std::vector<TempoMark> no_tempos;
    const RenderMarks marks(inside, no_tempos, pins);
    marks.ForEach([&](const PlotMark &m) {
        TraceMark t;
        t.sample = m.sample;
        t.kind = static_cast<int>(m.kind);
        t.channel = m.channel;
        t.key = m.key;
        t.velocity = m.velocity;
        if (m.kind == PlotMark::Kind::PinUpdate) {
            t.pin = marks.PinName(m.pin);
            t.value = m.value;
        }
        out.push_back(t);
    });
    return out;
}

bool SameMark(const TraceMark &x, const TraceMark &y) {
    return x.sample == y.sample && x.kind == y.kind && x.channel == y.channel && x.key == y.key &&
           x.velocity == y.velocity && x.pin == y.pin && x.value == y.value;
}

} // namespace

// Runs both renders up to kHistory samples past the difference, or to the end of `a`, and so
// changes their state.
std::shared_ptr<CheckTrace> TraceOf(Render &a, Render &b, const Difference &where,
                                    const Names &names) {
    const uint64_t end = std::min(a.Length(), where.sample + Render::kHistory);
    a.RunTo(end);
    b.RunTo(end);
    // The start is limited to what both histories still hold, and the subtraction is guarded
    // because it would wrap for a difference near sample 0.
    const uint64_t begin =
        std::max({a.Earliest(), b.Earliest(),
                  where.sample > Render::kHistory ? where.sample - Render::kHistory : uint64_t{0}});
    // Window reads the queues unchecked, so the stretch ends where the shorter render does.
    const uint64_t stop = std::min({end, a.Made(), b.Made()});
    auto trace = std::make_shared<CheckTrace>();
    trace->output = where.output;
    trace->label = OutputLabel(a, where.output);
    trace->begin = begin;
    trace->at = where.sample;
    trace->output_name = a.Module().Pins()[a.Module().Outputs()[where.output]].name;
    trace->reference = a.Window(where.output, begin, stop);
    trace->candidate = b.Window(where.output, begin, stop);
    trace->reference_name = names.reference;
    trace->candidate_name = names.candidate;
    // The events of both renders (a check may send one of them an event by hand that the other
    // has in its timeline), each once.
    trace->marks = MarksOf(a, begin, stop);
    for (const TraceMark &m : MarksOf(b, begin, stop))
        if (std::none_of(trace->marks.begin(), trace->marks.end(),
                         [&m](const TraceMark &t) { return SameMark(t, m); }))
            trace->marks.push_back(m);
    // The marks of `b` were appended at the end, so they are sorted in; at equal samples those of
    // `a` stay first.
    std::stable_sort(trace->marks.begin(), trace->marks.end(),
                     [](const TraceMark &x, const TraceMark &y) { return x.sample < y.sample; });
    return trace;
}

// Runs a render to its end with nothing to compare it with. Take still sees each block, so `watch`
// and `non_finite` work, and dropping all that is pending after each step keeps memory bounded.
void Drain(Render &render) {
    for (uint64_t done = 0; done < render.Length();) {
        done = std::min(render.Length(), done + kSamplesPerComparison);
        render.RunTo(done);
        render.Drop(static_cast<size_t>(render.Made() - render.First()));
    }
}

} // namespace validator
