#include "Validator.h"

#include "EventScript.h"
#include "ModuleHost.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace {

/// Small, fully specified generator, so a seed gives the same session on every platform.
class Random {
  public:
    explicit Random(uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t Next() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }
    /// Uniform enough in [low, high].
    int64_t Between(int64_t low, int64_t high) {
        return low + static_cast<int64_t>(Next() % static_cast<uint64_t>(high - low + 1));
    }
    bool Chance(int percent) { return Between(0, 99) < percent; }

  private:
    uint64_t m_state;
};

/// Everything one render needs.
struct Setup {
    std::vector<TimelineEvent> events;
    RenderOptions options;
    float sample_rate = 44100.0f;
};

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
    int32_t largest = setup.options.block_size;
    for (int32_t size : setup.options.partition)
        largest = std::max(largest, size);
    int32_t offset = 0;
    for (int32_t o : setup.options.buffer_offsets)
        offset = std::max(offset, o);
    module->Open(setup.options.start_clock, setup.sample_rate, largest, largest + offset);
    return module;
}

struct Run {
    bool ok = false;
    std::string error;
    RenderResult result;
};

Run Render(SeMainEntry entry, const Setup &setup) {
    Run run;
    std::unique_ptr<HostedModule> module = Instance(entry, setup, run.error);
    if (!module)
        return run;
    run.result = RenderTimeline(*module, setup.events, setup.options);
    run.ok = true;
    return run;
}

/// Empty when equal bit for bit, else where and how they differ.
std::string Difference(const RenderResult &a, const RenderResult &b) {
    if (a.outputs.size() != b.outputs.size())
        return "different numbers of outputs";
    for (size_t o = 0; o < a.outputs.size(); ++o) {
        if (a.outputs[o].size() != b.outputs[o].size())
            return "different lengths";
        for (size_t i = 0; i < a.outputs[o].size(); ++i)
            if (std::memcmp(&a.outputs[o][i], &b.outputs[o][i], sizeof(float)) != 0) {
                char text[160];
                std::snprintf(
                    text, sizeof text, "output %zu differs first at sample %zu: %.9g vs %.9g", o, i,
                    static_cast<double>(a.outputs[o][i]), static_cast<double>(b.outputs[o][i]));
                return text;
            }
    }
    return "";
}

std::string NonFinite(const RenderResult &r) {
    for (size_t o = 0; o < r.outputs.size(); ++o)
        for (size_t i = 0; i < r.outputs[o].size(); ++i)
            if (!std::isfinite(r.outputs[o][i]))
                return "output " + std::to_string(o) + " is not finite at sample " +
                       std::to_string(i);
    return "";
}

int32_t RangeEnd(const std::string &hint, bool high, int32_t fallback) {
    int low = 0, top = 0;
    if (std::sscanf(hint.c_str(), "range:%d,%d", &low, &top) == 2 && low <= top)
        return high ? top : low;
    return fallback;
}

/// A random session for whatever pins the module declares: notes, chords, velocity 0,
/// other channels and controllers on MIDI inputs, occasional updates of the other inputs, and
/// gaps long enough for the module to come to rest.
std::vector<TimelineEvent> RandomSession(const std::vector<HostPin> &pins, Random &random,
                                         uint64_t length) {
    std::vector<TimelineEvent> events;
    std::vector<uint32_t> held;
    uint64_t t = 0;
    while (true) {
        t += random.Chance(10) ? static_cast<uint64_t>(random.Between(3000, 12000))
                               : static_cast<uint64_t>(random.Between(0, 700));
        if (t >= length)
            break;
        const int burst = random.Chance(15) ? static_cast<int>(random.Between(2, 5)) : 1;
        for (int b = 0; b < burst; ++b) {
            const HostPin &pin =
                pins[static_cast<size_t>(random.Between(0, static_cast<int64_t>(pins.size()) - 1))];
            if (pin.direction != 0)
                continue;
            SeHostEvent e{0, 0, 0, 0, pin.index};
            if (pin.datatype == static_cast<int32_t>(PinDataType::Midi)) {
                uint32_t message;
                const uint32_t channel =
                    random.Chance(85) ? 0u : static_cast<uint32_t>(random.Between(1, 15));
                if (!held.empty() && random.Chance(45)) {
                    const size_t k = static_cast<size_t>(
                        random.Between(0, static_cast<int64_t>(held.size()) - 1));
                    const uint32_t note = held[k];
                    held.erase(held.begin() + static_cast<std::ptrdiff_t>(k));
                    message = random.Chance(30) ? (0x90u | channel | note << 8)
                                                : (0x80u | channel | note << 8 | 64u << 16);
                } else if (random.Chance(8)) {
                    message = 0xB0u | channel | 7u << 8 |
                              static_cast<uint32_t>(random.Between(0, 127)) << 16;
                } else {
                    const auto note = static_cast<uint32_t>(random.Between(36, 96));
                    message = 0x90u | channel | note << 8 |
                              static_cast<uint32_t>(random.Between(1, 127)) << 16;
                    held.push_back(note);
                }
                e.event_type = static_cast<int32_t>(SeEventType::Midi);
                e.value_a = static_cast<int32_t>(message);
                e.value_b = pin.index;
            } else if (random.Chance(20)) {
                e.event_type = static_cast<int32_t>(SeEventType::PinUpdate);
                e.value_a = static_cast<int32_t>(PinState::Static);
                int64_t fallback = 0;
                ParseInteger(pin.default_value, fallback);
                switch (static_cast<PinDataType>(pin.datatype)) {
                case PinDataType::Choice:
                    e.value_b =
                        random.Chance(30)
                            ? static_cast<int32_t>(random.Between(RangeEnd(pin.hint, false, 0),
                                                                  RangeEnd(pin.hint, true, 3)))
                            : static_cast<int32_t>(fallback);
                    break;
                case PinDataType::Bool:
                    e.value_b = static_cast<int32_t>(random.Between(0, 1));
                    break;
                case PinDataType::Float: {
                    const float value = static_cast<float>(random.Between(0, 1000)) / 1000.0f;
                    std::memcpy(&e.value_b, &value, sizeof value);
                    break;
                }
                default:
                    continue; // Text and Stream inputs get no updates
                }
            } else {
                continue;
            }
            events.push_back({t, e});
        }
    }
    return events;
}

/// The first MIDI input pin, or null.
const HostPin *MidiInput(const std::vector<HostPin> &pins) {
    for (const HostPin &pin : pins)
        if (pin.datatype == static_cast<int32_t>(PinDataType::Midi) && pin.direction == 0)
            return &pin;
    return nullptr;
}

TimelineEvent MidiAt(uint64_t at, const HostPin &pin, uint32_t message) {
    return {at,
            {0, static_cast<int32_t>(SeEventType::Midi), static_cast<int32_t>(message), pin.index,
             pin.index}};
}

/// A note-off for every note on every channel, so that a MIDI-driven module can come to rest.
void AllNotesOff(const HostPin &pin, uint64_t at, std::vector<TimelineEvent> &events) {
    for (uint32_t channel = 0; channel < 16; ++channel)
        for (uint32_t note = 0; note < 128; ++note)
            events.push_back(MidiAt(at, pin, 0x80u | channel | note << 8));
}

/// Integer inputs back to their declared defaults at `at` (a channel selector, say), so that
/// the notes that follow count.
void DefaultsAt(const std::vector<HostPin> &pins, uint64_t at, std::vector<TimelineEvent> &events) {
    for (const HostPin &input : pins) {
        int64_t value = 0;
        if (input.direction == 0 &&
            (input.datatype == static_cast<int32_t>(PinDataType::Choice) ||
             input.datatype == static_cast<int32_t>(PinDataType::Bool)) &&
            ParseInteger(input.default_value, value))
            events.push_back({at,
                              {0, static_cast<int32_t>(SeEventType::PinUpdate),
                               static_cast<int32_t>(PinState::Static), static_cast<int32_t>(value),
                               input.index}});
    }
}

/// The patterns that matter for a module with a release, on the first MIDI input, from `start`
/// to `length`: single notes and small chords whose next note-on follows the last note-off by 0
/// to a few thousand samples (interrupting the release, or just after it), and dense controller
/// traffic that cuts the stretches of a release into short pieces.
std::vector<TimelineEvent> ReleaseSession(const std::vector<HostPin> &pins, Random &random,
                                          uint64_t start, uint64_t length) {
    std::vector<TimelineEvent> events;
    const HostPin *pin = MidiInput(pins);
    if (pin == nullptr)
        return events;
    AllNotesOff(*pin, start, events);
    DefaultsAt(pins, start, events);
    uint64_t t = start + 3000;
    while (t + 12000 < length) {
        const int notes = random.Chance(25) ? static_cast<int>(random.Between(2, 3)) : 1;
        uint64_t off = t;
        for (int n = 0; n < notes; ++n) {
            const auto note = static_cast<uint32_t>(60 + 4 * n);
            events.push_back(
                MidiAt(t + static_cast<uint64_t>(n), *pin,
                       0x90u | note << 8 | static_cast<uint32_t>(random.Between(1, 127)) << 16));
            const uint64_t note_off =
                t + static_cast<uint64_t>(n) + static_cast<uint64_t>(random.Between(1, 1200));
            off = std::max(off, note_off);
            // Half the note-offs are note-ons of velocity 0.
            events.push_back(
                MidiAt(note_off, *pin,
                       random.Chance(50) ? 0x90u | note << 8 : 0x80u | note << 8 | 64u << 16));
        }
        if (random.Chance(20)) {
            // Controllers every few samples, from somewhere in the release on.
            uint64_t c = off + static_cast<uint64_t>(random.Between(0, 1500));
            const uint64_t until = c + static_cast<uint64_t>(random.Between(200, 3000));
            for (; c < until; c += static_cast<uint64_t>(random.Between(1, 40)))
                events.push_back(
                    MidiAt(c, *pin,
                           0xB0u | 1u << 8 | static_cast<uint32_t>(random.Between(0, 127)) << 16));
        }
        t = off + static_cast<uint64_t>(random.Chance(85) ? random.Between(0, 3000)
                                                          : random.Between(3000, 6000));
    }
    std::stable_sort(
        events.begin(), events.end(),
        [](const TimelineEvent &x, const TimelineEvent &y) { return x.sample < y.sample; });
    return events;
}

/// A controller on the first MIDI input at every other sample where an output falls from a
/// nonzero value to 0 in `render`: the sample after a stretch's last nonzero sample, where a
/// module that counts stretches to decide that it rests is most easily wrong. (Not at all of
/// them: a cut there also ends the release's stretch early, which hides faults that need the
/// release before it to end inside a longer stretch.)
void AddEventsAfterLastNonzero(const std::vector<HostPin> &pins, const RenderResult &render,
                               std::vector<TimelineEvent> &events) {
    const HostPin *pin = MidiInput(pins);
    if (pin == nullptr)
        return;
    bool take = false;
    for (const std::vector<float> &output : render.outputs)
        for (size_t i = 1; i < output.size(); ++i)
            if (output[i - 1] != 0.0f && output[i] == 0.0f && (take = !take))
                events.push_back(MidiAt(i, *pin, 0xB0u | 7u << 8 | 100u << 16));
    std::stable_sort(
        events.begin(), events.end(),
        [](const TimelineEvent &x, const TimelineEvent &y) { return x.sample < y.sample; });
}

/// Events at block edges for blocks of `block`: at first samples, last samples, exactly at
/// block ends, in same-stamp bursts, and one on every sample of a stretch.
std::vector<TimelineEvent> EdgeSession(const std::vector<TimelineEvent> &pool, int32_t block,
                                       uint64_t length) {
    std::vector<TimelineEvent> events;
    if (pool.empty())
        return events;
    size_t k = 0;
    auto take = [&](uint64_t at) {
        TimelineEvent e = pool[k++ % pool.size()];
        e.sample = at;
        events.push_back(e);
    };
    const auto b = static_cast<uint64_t>(block);
    for (uint64_t start = 0; start + 4 * b < length; start += 37 * b) {
        take(start);         // first sample
        take(start + b - 1); // last sample
        take(start + 2 * b); // exactly at the end of the block before
        for (int i = 0; i < 4; ++i)
            take(start + 3 * b + 5); // a same-stamp burst
        for (uint64_t i = 0; i < 40; ++i)
            take(start + 8 * b + i); // one on every sample
    }
    std::stable_sort(
        events.begin(), events.end(),
        [](const TimelineEvent &x, const TimelineEvent &y) { return x.sample < y.sample; });
    return events;
}

class Battery {
  public:
    Battery(SeMainEntry entry, const ValidateOptions &options)
        : m_entry(entry), m_options(options), m_random(options.seed) {}

    std::vector<CheckResult> Run();

  private:
    void Record(const std::string &name, bool passed, const std::string &detail = "") {
        m_results.push_back({name, passed, detail});
    }
    /// Renders and keeps the contract checks that every render must pass.
    ::Run Checked(const Setup &setup) {
        ::Run run = Render(m_entry, setup);
        if (!run.ok) {
            m_errors.push_back(run.error);
            return run;
        }
        if (run.result.guard_violations && m_guard.empty())
            m_guard = run.result.first_guard_violation;
        if (!setup.options.honour_sleep && run.result.honesty_violations && m_honesty.empty())
            m_honesty = run.result.first_honesty_violation;
        const std::string bad = NonFinite(run.result);
        if (!bad.empty() && m_finite.empty())
            m_finite = bad;
        return run;
    }
    /// Renders `setup` and compares it with `reference`.
    void Same(const std::string &name, const RenderResult &reference, const Setup &setup) {
        const ::Run run = Checked(setup);
        if (!run.ok)
            return Record(name, false, run.error);
        const std::string difference = Difference(reference, run.result);
        Record(name, difference.empty(), difference);
    }

    SeMainEntry m_entry;
    ValidateOptions m_options;
    Random m_random;
    std::vector<CheckResult> m_results;
    std::vector<std::string> m_errors;
    std::string m_guard, m_honesty, m_finite;
};

std::vector<CheckResult> Battery::Run() {
    std::string error;
    HostedModule probe;
    if (!probe.Create(m_entry, error)) {
        Record("an instance can be made", false, error);
        return m_results;
    }
    const std::vector<HostPin> pins = probe.Pins();
    const std::string unbound = probe.UnboundStreamPin();
    Record("every Stream pin has a variable for its buffer", unbound.empty(), unbound);
    if (!unbound.empty())
        return m_results; // nothing can be rendered
    const uint64_t length = m_options.level == 1 ? 60000 : m_options.level == 2 ? 200000 : 1000000;

    // Requests outside the table, and pin queries before Open (which Create has just made).
    {
        bool all_zero = true;
        for (int32_t op : {11, 12, 13, 100, 255, INT_MAX, -1, -7, INT_MIN})
            all_zero &= probe.Request(op, 1, 2, nullptr, 3.0f) == 0;
        Record("requests outside 0 to 10 answer 0", all_zero);
        HostedModule opened;
        bool same = opened.Create(m_entry, error);
        if (same) {
            opened.Open(0, 44100.0f, 64, 64);
            for (const HostPin &pin : pins) {
                SePinProperties p{};
                same &= opened.Request(static_cast<int32_t>(DispatchOp::GetPinProperties),
                                       pin.index, 0, &p) == 1 &&
                        p.datatype == pin.datatype && p.direction == pin.direction;
            }
        }
        Record("pin queries before Open answer as after it", same, same ? "" : error);
    }

    // The session of most checks: random traffic over the first third, the release patterns
    // over the rest, and controllers on samples after a last nonzero sample of a
    // sample-by-sample render.
    Setup base;
    base.events = RandomSession(pins, m_random, length / 3);
    for (const TimelineEvent &e : ReleaseSession(pins, m_random, length / 3, length))
        base.events.push_back(e);
    base.options.length = length;
    base.options.honour_sleep = false;
    Setup by_sample = base;
    by_sample.options.block_size = 1;
    const ::Run probe_run = Checked(by_sample);
    if (probe_run.ok) {
        AddEventsAfterLastNonzero(pins, probe_run.result, base.events);
        by_sample.events = base.events;
    }
    const ::Run reference = Checked(base);
    if (!reference.ok) {
        Record("a session renders", false, reference.error);
        return m_results;
    }
    Same("the same input renders the same twice", reference.result, base);

    // Unknown requests changed nothing: a session after them renders as before.
    {
        Setup after = base;
        after.options.before_block = [](HostedModule &module, uint64_t position) {
            if (position == 0)
                for (int32_t op : {11, 99, -1})
                    module.Request(op, 0, 0, nullptr, 0.0f);
        };
        Same("requests outside 0 to 10 change nothing", reference.result, after);
    }

    // Block sizes and partitions, with buffers at changing offsets.
    {
        std::vector<int32_t> sizes;
        for (int32_t size = 1; size <= 64; ++size)
            if (m_options.level > 1 || size <= 8 || size % 8 == 0)
                sizes.push_back(size);
        for (int32_t size : {10, 17, 256, 1024, 1536, 2027, 4096, 16384})
            sizes.push_back(size);
        std::string failed;
        for (int32_t size : sizes) {
            Setup s = base;
            s.options.block_size = size;
            s.options.buffer_offsets = {0, 1, 7, 64};
            const ::Run run = Checked(s);
            const std::string difference =
                run.ok ? Difference(reference.result, run.result) : run.error;
            if (!difference.empty() && failed.empty())
                failed = "block size " + std::to_string(size) + ": " + difference;
        }
        Record("every block size gives the same output (1 to 64, 10 to 16384)", failed.empty(),
               failed);

        const int partitions = m_options.level == 1 ? 3 : m_options.level == 2 ? 10 : 40;
        failed.clear();
        for (int p = 0; p < partitions; ++p) {
            Setup s = base;
            for (int i = 0; i < 200; ++i)
                s.options.partition.push_back(
                    m_random.Chance(20) ? 1 : static_cast<int32_t>(m_random.Between(1, 3000)));
            for (int i = 0; i < 13; ++i)
                s.options.buffer_offsets.push_back(static_cast<int32_t>(m_random.Between(0, 300)));
            const ::Run run = Checked(s);
            const std::string difference =
                run.ok ? Difference(reference.result, run.result) : run.error;
            if (!difference.empty() && failed.empty())
                failed = "random partition " + std::to_string(p) + ": " + difference;
        }
        Record("random block partitions give the same output", failed.empty(), failed);
    }

    // Sleeping as a real host does gives what rendering every block gives.
    {
        Setup s = base;
        s.options.honour_sleep = true;
        s.options.block_size = 512;
        Same("honouring sleep requests gives the same output", reference.result, s);
    }

    // Where the module reports an output Static and asks to sleep, the host holds the last
    // sample written: that must be what rendering every sample as a block of its own gives.
    {
        const ::Run sample_by_sample = Checked(by_sample);
        std::string failed = sample_by_sample.ok ? "" : sample_by_sample.error;
        for (int32_t size : {17, 64, 1024, 4096}) {
            if (!failed.empty())
                break;
            Setup s = base;
            s.options.honour_sleep = true;
            s.options.block_size = size;
            const ::Run run = Checked(s);
            const std::string difference =
                run.ok ? Difference(sample_by_sample.result, run.result) : run.error;
            if (!difference.empty())
                failed = "block size " + std::to_string(size) +
                         " with sleep, against block size 1 "
                         "without: " +
                         difference;
        }
        Record("a resting output holds what a sample-by-sample render gives", failed.empty(),
               failed);
    }

    // Events at block edges, bursts and on every sample, across block sizes.
    {
        Setup edges = base;
        edges.events = EdgeSession(base.events, 64, length);
        edges.options.block_size = 64;
        const ::Run edge_reference = Checked(edges);
        std::string failed = edge_reference.ok ? "" : edge_reference.error;
        for (int32_t size : {1, 63, 64, 65, 1024}) {
            Setup s = edges;
            s.options.block_size = size;
            s.options.honour_sleep = size == 1024;
            const ::Run run = Checked(s);
            const std::string difference = run.ok && edge_reference.ok
                                               ? Difference(edge_reference.result, run.result)
                                               : run.error;
            if (!difference.empty() && failed.empty())
                failed = "block size " + std::to_string(size) + ": " + difference;
        }
        Record("events at block edges, in bursts and on every sample take effect at their sample",
               failed.empty(), failed);
    }

    // Sample rates, and changes of it between blocks.
    {
        std::string failed;
        for (float rate : {8000.0f, 11025.0f, 22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f,
                           192000.0f, 768000.0f, 7919.0f, 44101.5f}) {
            Setup s = base;
            s.sample_rate = rate;
            const ::Run a = Checked(s);
            const ::Run b = Checked(s);
            const std::string difference =
                a.ok && b.ok ? Difference(a.result, b.result) : a.error + b.error;
            if (!difference.empty() && failed.empty())
                failed = "at " + std::to_string(rate) + " Hz: " + difference;
        }
        Setup changing = base;
        changing.options.before_block = [](HostedModule &module, uint64_t position) {
            const float rates[] = {8000.0f, 44100.0f, 768000.0f, 22050.0f};
            module.Request(static_cast<int32_t>(DispatchOp::SetSampleRate), 0, 0, nullptr,
                           rates[(position / 1024) % 4]);
        };
        const ::Run first = Checked(changing);
        const ::Run second = Checked(changing);
        const std::string difference = first.ok && second.ok
                                           ? Difference(first.result, second.result)
                                           : first.error + second.error;
        if (!difference.empty() && failed.empty())
            failed = "with the rate changing between blocks: " + difference;
        Record("sample rates 7919 to 768000 Hz, and changes between blocks, render alike twice",
               failed.empty(), failed);
    }

    // Many instances at once, interleaved block by block, as separate runs give.
    {
        const int count = 8;
        std::vector<Setup> setups(count, base);
        std::vector<::Run> alone;
        for (int i = 0; i < count; ++i) {
            setups[i].events = RandomSession(pins, m_random, length / 4);
            setups[i].options.length = length / 4;
            setups[i].options.block_size = static_cast<int32_t>(m_random.Between(1, 700));
            alone.push_back(Checked(setups[i]));
        }
        std::vector<std::unique_ptr<HostedModule>> modules;
        std::vector<std::unique_ptr<Renderer>> renderers;
        for (int i = 0; i < count; ++i) {
            modules.push_back(Instance(m_entry, setups[i], error));
            if (!modules.back())
                break;
            renderers.push_back(
                std::make_unique<Renderer>(*modules.back(), setups[i].events, setups[i].options));
        }
        std::string failed = static_cast<int>(renderers.size()) == count ? "" : error;
        for (uint64_t t = 0; failed.empty() && t < length / 4; t += 333)
            for (auto &renderer : renderers)
                renderer->RunTo(t + 333);
        for (int i = 0; failed.empty() && i < count; ++i) {
            const std::string difference = Difference(alone[i].result, renderers[i]->Result());
            if (!difference.empty())
                failed = "instance " + std::to_string(i) + ": " + difference;
        }
        Record("instances are independent (8 interleaved)", failed.empty(), failed);

        failed.clear();
        Setup shortened = setups[0];
        shortened.options.length = std::min<uint64_t>(shortened.options.length, 5000);
        const ::Run first = Checked(shortened);
        for (int i = 0; i < 50 && failed.empty(); ++i) {
            const ::Run again = Checked(shortened);
            failed = first.ok && again.ok ? Difference(first.result, again.result)
                                          : first.error + again.error;
        }
        Record("open and close repeated 50 times", failed.empty(), failed);
    }

    // The clock wrap: a host clock that starts a few blocks before 2^32.
    {
        Setup s = base;
        s.options.start_clock = 0u - 3u * 1024u - 17u;
        Same("a clock that wraps past 2^32 changes nothing", reference.result, s);
        s.options.honour_sleep = true;
        Same("a clock that wraps past 2^32 while sleeping changes nothing", reference.result, s);
    }

    // Resume after a sleep with stale stamps: an event sent while asleep, with a stamp the
    // host's clock then passes, takes effect when the host wakes the module. After a sleep of
    // 2^31 samples or more (13.5 hours at 44.1 kHz), the waking event, sent before request 8
    // and stamped with the host's clock, looks earlier than the module's stale clock: it must
    // be queued, not refused, and take effect at the wake as well.
    for (const bool long_sleep : {false, true}) {
        const char *name = long_sleep ? "an event sent after a sleep of 2^31 samples, before "
                                        "Resume, takes effect at the wake"
                                      : "Resume raises stale stamps";
        Setup quiet = base;
        quiet.events.clear();
        for (const TimelineEvent &e : base.events)
            if (e.sample < 20000)
                quiet.events.push_back(e);
        // Then every note off, on every channel, so that a MIDI-driven module comes to rest,
        // and the inputs back to their defaults.
        for (const HostPin &pin : pins)
            if (pin.datatype == static_cast<int32_t>(PinDataType::Midi) && pin.direction == 0)
                AllNotesOff(pin, 20000, quiet.events);
        DefaultsAt(pins, 20000, quiet.events);
        quiet.options.honour_sleep = true;
        quiet.options.length = 200000;
        const Setup expected_base = quiet;
        std::unique_ptr<HostedModule> module = Instance(m_entry, quiet, error);
        if (!module) {
            Record(name, false, error);
            continue;
        }
        Renderer renderer(*module, quiet.events, quiet.options);
        // Past every event of the session, until the module asks to sleep.
        while (renderer.Position() < 150000 &&
               (renderer.Position() <= 20000 || !renderer.Sleeping()))
            renderer.RunTo(renderer.Position() + 1024);
        if (!renderer.Sleeping() || base.events.empty()) {
            Record(name, true, "not applicable: the module did not ask to sleep");
            continue;
        }
        // The late event must change the output, or a Resume that raises stamps to the wrong
        // clock goes unseen: a note-on where there is a MIDI input.
        const HostPin *midi = MidiInput(pins);
        TimelineEvent late = midi != nullptr ? MidiAt(0, *midi, 0x90u | 60u << 8 | 100u << 16)
                                             : base.events[base.events.size() / 2];
        const uint64_t wake_at = renderer.Position() + 3 * 1024;
        if (long_sleep) {
            renderer.SkipTo(wake_at);
            // The host's clock runs on by 2^31 + 5 samples more; the stamps of the render move
            // with it (the renderer reads these options).
            module->Advance(0x80000005u);
            quiet.options.start_clock += 0x80000005u;
            late.event.time_stamp = module->Clock(); // the waking event, before request 8
            module->SendEvent(late.event);
        } else {
            // Stamped now, delivered now, but the host wakes the module later.
            late.event.time_stamp = module->Clock();
            module->SendEvent(late.event);
            renderer.SkipTo(wake_at);
        }
        renderer.Wake();
        renderer.RunTo(quiet.options.length);

        Setup expected = expected_base;
        late.sample = wake_at;
        expected.events.push_back(late);
        const ::Run reference_late = Checked(expected);
        const std::string failed = reference_late.ok
                                       ? Difference(reference_late.result, renderer.Result())
                                       : reference_late.error;
        Record(name, failed.empty(), failed);
    }

    // Events sent before Open, from a host whose clock is past 2^31: the module does not know
    // the clock yet and must queue them as sent, to take effect at their samples.
    {
        Setup s = base;
        s.options.start_clock = 0xFFFFC9DAu;
        const ::Run plain = Checked(s);
        std::vector<TimelineEvent> early, rest;
        for (const TimelineEvent &e : s.events)
            (e.sample < 4096 ? early : rest).push_back(e);
        std::unique_ptr<HostedModule> module =
            Instance(m_entry, s, error, [&](HostedModule &instance) {
                for (const TimelineEvent &e : early) {
                    SeHostEvent event = e.event;
                    event.time_stamp = s.options.start_clock + static_cast<uint32_t>(e.sample);
                    instance.SendEvent(event);
                }
            });
        std::string failed = !plain.ok ? plain.error : !module ? error : "";
        if (failed.empty())
            failed = Difference(plain.result, RenderTimeline(*module, rest, s.options));
        Record("events sent before Open, from a host clock past 2^31, take effect at their "
               "sample",
               failed.empty(), failed);
    }

    Record("writes stay inside [bufferOffset, bufferOffset + sampleFrames)", m_guard.empty(),
           m_guard);
    Record("an output reported Static, or asleep, does not change until the next event",
           m_honesty.empty(), m_honesty);
    Record("every output sample is finite", m_finite.empty(), m_finite);
    Record("every instance could be made", m_errors.empty(), m_errors.empty() ? "" : m_errors[0]);
    return m_results;
}

} // namespace

std::vector<CheckResult> ValidateModule(SeMainEntry entry, const ValidateOptions &options) {
    return Battery(entry, options).Run();
}
