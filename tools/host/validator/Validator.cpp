#include "tools/host/validator/Validator.h"

#include "tools/host/hosting/BoundaryWords.h"
#include "tools/host/hosting/ModuleHost.h"
#include "tools/host/text/Integer.h"
#include "tools/host/validator/ChildProcess.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>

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

/// What a Stream input carries over a stretch of samples. Silence and Constant rest (the host
/// sends a Static update where they start); the others move (a Streaming update).
enum class Signal { Silence, Constant, Sine, Noise, Impulses, Denormals, Large };

bool Moves(Signal kind) {
    return kind != Signal::Silence && kind != Signal::Constant;
}

/// One stretch of an input's signal, from host sample `begin` to the next segment's begin.
struct Segment {
    uint64_t begin;
    Signal kind;
    float value;   // a constant, or the amplitude
    uint64_t seed; // the frequency, the noise, the impulse spacing
};

/// A Stream input's signal over the whole render; its segments in order, the first at 0.
struct InputSignal {
    int32_t pin;
    std::vector<Segment> segments;
};

uint64_t Mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    return x ^ (x >> 33);
}

/// Sample `n` (a host sample) of `segment`; a function of the sample alone, so that any block
/// partition feeds the same input.
float SignalSample(const Segment &segment, uint64_t n) {
    const uint64_t h = Mix(n ^ segment.seed);
    switch (segment.kind) {
    case Signal::Silence:
        return 0.0f;
    case Signal::Constant:
        return segment.value;
    case Signal::Sine: {
        const double cycles = 0.001 + static_cast<double>(segment.seed % 4000) / 10000.0;
        return segment.value *
               static_cast<float>(std::sin(6.283185307179586 * cycles * static_cast<double>(n)));
    }
    case Signal::Noise:
        return segment.value * (static_cast<float>(h >> 40) / 8388608.0f - 1.0f);
    case Signal::Impulses:
        return (n - segment.begin) % (1 + segment.seed % 500) == 0 ? segment.value : 0.0f;
    case Signal::Denormals: {
        const auto bits = static_cast<uint32_t>((h & 0x7FFFFFu) | ((h >> 32) & 0x80000000u));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    case Signal::Large:
        return (h & 1) != 0 ? segment.value : -segment.value;
    }
    return 0.0f;
}

/// The host's feed of one input signal.
InputFeed FeedOf(const InputSignal &signal) {
    auto segments = std::make_shared<const std::vector<Segment>>(signal.segments);
    return {signal.pin, [segments](uint64_t position, float *out, size_t frames) {
                const std::vector<Segment> &list = *segments;
                auto next = std::upper_bound(
                    list.begin(), list.end(), position,
                    [](uint64_t at, const Segment &segment) { return at < segment.begin; });
                for (size_t i = 0; i < frames; ++i) {
                    const uint64_t n = position + i;
                    while (next != list.end() && next->begin <= n)
                        ++next;
                    out[i] = next == list.begin() ? 0.0f : SignalSample(*(next - 1), n);
                }
            }};
}

/// The pin updates a host sends for an input signal: where each segment starts, Streaming for
/// one that moves, Static for one that rests.
void AddSignalUpdates(const InputSignal &signal, std::vector<TimelineEvent> &events) {
    for (const Segment &segment : signal.segments)
        events.push_back(
            {segment.begin,
             MakePinUpdate(signal.pin, Moves(segment.kind) ? PinState::Streaming : PinState::Static,
                           0)});
}

/// Everything one render needs. The signals' pin updates join the events when it starts.
struct Setup {
    std::vector<TimelineEvent> events;
    std::vector<InputSignal> signals;
    RenderOptions options;
    float sample_rate = 44100.0f;
};

/// The Stream inputs of `pins`.
std::vector<const HostPin *> StreamInputs(const std::vector<HostPin> &pins) {
    std::vector<const HostPin *> inputs;
    for (const HostPin &pin : pins)
        if (pin.IsStreamInput())
            inputs.push_back(&pin);
    return inputs;
}

/// `signals` from `at` on: silence, so that the module can come to rest.
std::vector<InputSignal> QuietFrom(std::vector<InputSignal> signals, uint64_t at) {
    for (InputSignal &signal : signals) {
        while (!signal.segments.empty() && signal.segments.back().begin >= at)
            signal.segments.pop_back();
        signal.segments.push_back({at, Signal::Silence, 0.0f, 0});
    }
    return signals;
}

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

/// One render whose host view comes out a piece at a time: the renderer hands each block to a
/// sink that keeps only what has not been compared yet, so a session's memory does not grow
/// with its length. Owns its setup, which its renderer reads. Not movable.
class Stream {
  public:
    Stream() = default;
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    /// A fresh instance for `setup`; `before_open` may act on it before Open.
    bool Start(SeMainEntry entry, const Setup &setup, std::string &error,
               const std::function<void(HostedModule &)> &before_open = nullptr) {
        m_setup = setup;
        for (const InputSignal &signal : m_setup.signals) {
            AddSignalUpdates(signal, m_setup.events);
            m_setup.options.inputs.push_back(FeedOf(signal));
        }
        SortBySample(m_setup.events);
        m_setup.options.keep_outputs = false;
        m_setup.options.sink = [this](uint64_t position, size_t frames,
                                      const std::vector<const float *> &out) {
            Take(position, frames, out);
        };
        m_module = Instance(entry, m_setup, error, before_open);
        if (!m_module)
            return false;
        m_pending.assign(m_module->Outputs().size(), {});
        m_renderer = std::make_unique<Renderer>(*m_module, m_setup.events, m_setup.options);
        return true;
    }
    /// Renders on until at least `end` samples are made, or the setup's length.
    void RunTo(uint64_t end) { m_renderer->RunTo(end); }
    uint64_t Length() const { return m_setup.options.length; }
    /// Samples handed out so far, and the first of those still pending.
    uint64_t Made() const { return m_first + (m_pending.empty() ? 0 : m_pending[0].size()); }
    uint64_t First() const { return m_first; }
    const std::vector<std::vector<float>> &Pending() const { return m_pending; }
    /// The first `n` pending samples of every output are done with; the last kHistory of them
    /// stay at hand for a trace.
    void Drop(size_t n) {
        m_history.resize(m_pending.size());
        for (size_t o = 0; o < m_pending.size(); ++o) {
            std::vector<float> &p = m_pending[o];
            std::vector<float> &h = m_history[o];
            const size_t keep = std::min(n, kHistory);
            h.insert(h.end(), p.begin() + static_cast<std::ptrdiff_t>(n - keep),
                     p.begin() + static_cast<std::ptrdiff_t>(n));
            if (h.size() > kHistory)
                h.erase(h.begin(), h.end() - static_cast<std::ptrdiff_t>(kHistory));
            p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n));
        }
        m_first += n;
    }
    static constexpr size_t kHistory = 256;
    /// The first sample still at hand (in the history or pending).
    uint64_t Earliest() const { return m_first - (m_history.empty() ? 0 : m_history[0].size()); }
    /// Samples [begin, end) of output `o`, from the history and the pending samples; `begin`
    /// from Earliest() on, `end` up to Made().
    std::vector<float> Window(size_t o, uint64_t begin, uint64_t end) const {
        std::vector<float> out;
        for (uint64_t n = begin; n < end; ++n) {
            if (n < m_first)
                out.push_back(m_history[o][static_cast<size_t>(n - Earliest())]);
            else
                out.push_back(m_pending[o][static_cast<size_t>(n - m_first)]);
        }
        return out;
    }
    /// For checks that drive the render by hand.
    Renderer &Driver() { return *m_renderer; }
    HostedModule &Module() { return *m_module; }
    Setup &OwnSetup() { return m_setup; }
    const RenderResult &Result() { return m_renderer->Result(); }
    /// Sees every block as it is made (to look for features of the signal); may be empty.
    std::function<void(uint64_t position, size_t frames, const std::vector<const float *> &)> watch;
    std::string non_finite; // the first sample that is not finite, if any

  private:
    void Take(uint64_t position, size_t frames, const std::vector<const float *> &out) {
        if (watch)
            watch(position, frames, out);
        for (size_t o = 0; o < out.size(); ++o) {
            for (size_t k = 0; k < frames && non_finite.empty(); ++k)
                if (!std::isfinite(out[o][k]))
                    non_finite = "output " + std::to_string(o) + " is not finite at sample " +
                                 std::to_string(position + k);
            m_pending[o].insert(m_pending[o].end(), out[o], out[o] + frames);
        }
        // The renderer has read this block's requests; the log of them would grow with the
        // length (a module that asks to sleep at every block of 1 sample).
        m_module->requests.clear();
    }

    Setup m_setup;
    std::unique_ptr<HostedModule> m_module;
    std::unique_ptr<Renderer> m_renderer;
    std::vector<std::vector<float>> m_pending; // per output, from sample m_first on
    std::vector<std::vector<float>> m_history; // per output, up to kHistory before m_first
    uint64_t m_first = 0;
};

/// Where two renders first differ.
struct Difference {
    size_t output = 0;
    uint64_t sample = 0;
};

/// Compares what two streams have both made so far, bit for bit, and drops it. Empty while they
/// agree, else where and how they differ (and, given `where`, the place).
std::string CompareMade(Stream &a, Stream &b, Difference *where = nullptr) {
    if (a.Pending().size() != b.Pending().size())
        return "different numbers of outputs";
    const uint64_t ready = std::min(a.Made(), b.Made());
    const auto n = static_cast<size_t>(ready - a.First());
    for (size_t o = 0; o < a.Pending().size(); ++o)
        for (size_t i = 0; i < n; ++i)
            if (std::memcmp(&a.Pending()[o][i], &b.Pending()[o][i], sizeof(float)) != 0) {
                if (where != nullptr)
                    *where = {o, a.First() + i};
                char text[160];
                std::snprintf(
                    text, sizeof text, "output %zu differs first at sample %llu: %.9g vs %.9g", o,
                    static_cast<unsigned long long>(a.First() + i),
                    static_cast<double>(a.Pending()[o][i]), static_cast<double>(b.Pending()[o][i]));
                return text;
            }
    a.Drop(n);
    b.Drop(n);
    return "";
}

/// Renders both streams to their end in step, comparing as they go.
std::string CompareToEnd(Stream &a, Stream &b, Difference *where = nullptr) {
    if (a.Length() != b.Length())
        return "different lengths";
    const uint64_t piece = 65536;
    for (uint64_t done = 0; done < a.Length();) {
        done = std::min(a.Length(), done + piece);
        a.RunTo(done);
        b.RunTo(done);
        const std::string difference = CompareMade(a, b, where);
        if (!difference.empty())
            return difference;
    }
    return "";
}

/// Both streams around `where`: up to Stream::kHistory samples before it and as many after.
std::shared_ptr<CheckTrace> TraceOf(Stream &a, Stream &b, const Difference &where) {
    const uint64_t end = std::min(a.Length(), where.sample + Stream::kHistory);
    a.RunTo(end);
    b.RunTo(end);
    const uint64_t begin =
        std::max({a.Earliest(), b.Earliest(),
                  where.sample > Stream::kHistory ? where.sample - Stream::kHistory : uint64_t{0}});
    const uint64_t stop = std::min({end, a.Made(), b.Made()});
    auto trace = std::make_shared<CheckTrace>();
    trace->output = where.output;
    trace->begin = begin;
    trace->at = where.sample;
    trace->reference = a.Window(where.output, begin, stop);
    trace->candidate = b.Window(where.output, begin, stop);
    return trace;
}

/// Renders a stream to its end, dropping what it makes (its watch sees every block).
void Drain(Stream &stream) {
    const uint64_t piece = 65536;
    for (uint64_t done = 0; done < stream.Length();) {
        done = std::min(stream.Length(), done + piece);
        stream.RunTo(done);
        stream.Drop(static_cast<size_t>(stream.Made() - stream.First()));
    }
}

/// The range the pin's hint declares (ParseRangeHint), when both ends are 32-bit words.
bool WordRange(const HostPin &pin, int32_t &low, int32_t &high) {
    int64_t from = 0, to = 0;
    if (!ParseRangeHint(pin.hint, from, to) || from < INT32_MIN || to > INT32_MAX)
        return false;
    low = static_cast<int32_t>(from);
    high = static_cast<int32_t>(to);
    return true;
}

int32_t RangeEnd(const HostPin &pin, bool high, int32_t fallback) {
    int32_t low = 0, top = 0;
    return WordRange(pin, low, top) ? (high ? top : low) : fallback;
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
            if (!pin.IsInput())
                continue;
            SeHostEvent e{0, 0, 0, 0, pin.index};
            if (pin.Is(PinDataType::Midi)) {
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
                e.event_type = Word(SeEventType::Midi);
                e.value_a = static_cast<int32_t>(message);
                e.value_b = pin.index;
            } else if (random.Chance(20)) {
                e.event_type = Word(SeEventType::PinUpdate);
                e.value_a = Word(PinState::Static);
                int64_t fallback = 0;
                ParseInteger(pin.default_value, fallback);
                switch (pin.Datatype()) {
                case PinDataType::Choice:
                    e.value_b = random.Chance(30)
                                    ? static_cast<int32_t>(random.Between(RangeEnd(pin, false, 0),
                                                                          RangeEnd(pin, true, 3)))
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
        if (pin.IsMidiInput())
            return &pin;
    return nullptr;
}

TimelineEvent MidiAt(uint64_t at, const HostPin &pin, uint32_t message) {
    return {at, MakeMidiEvent(pin.index, message)};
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
        if (input.IsInput() && (input.Is(PinDataType::Choice) || input.Is(PinDataType::Bool)) &&
            ParseInteger(input.default_value, value))
            events.push_back(
                {at, MakePinUpdate(input.index, PinState::Static, static_cast<int32_t>(value))});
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
    SortBySample(events);
    return events;
}

/// A controller on the first MIDI input at every other sample where an output falls from a
/// nonzero value to 0 (`falls`, per output, in sample order, from a sample-by-sample render):
/// the sample after a stretch's last nonzero sample, where a module that counts stretches to
/// decide that it rests is most easily wrong. (Not at all of them: a cut there also ends the
/// release's stretch early, which hides faults that need the release before it to end inside a
/// longer stretch.)
void AddEventsAfterLastNonzero(const std::vector<HostPin> &pins,
                               const std::vector<std::vector<uint64_t>> &falls,
                               std::vector<TimelineEvent> &events) {
    const HostPin *pin = MidiInput(pins);
    if (pin == nullptr)
        return;
    bool take = false;
    for (const std::vector<uint64_t> &output : falls)
        for (uint64_t at : output)
            if ((take = !take))
                events.push_back(MidiAt(at, *pin, 0xB0u | 7u << 8 | 100u << 16));
    SortBySample(events);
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
    SortBySample(events);
    return events;
}

/// The signals within ±1, in the order the stream-inputs check steps through them.
const Signal kOrdinarySignals[] = {Signal::Silence, Signal::Constant, Signal::Sine,
                                   Signal::Noise,   Signal::Impulses, Signal::Denormals};

Segment RandomSegment(Random &random, uint64_t begin, Signal kind, float scale) {
    const float value = static_cast<float>(random.Between(-1000, 1000)) / 1000.0f;
    return {begin, kind, kind == Signal::Constant ? value * scale : std::fabs(value) * scale,
            random.Next()};
}

/// The next segment start after `t`: 200 to 6000 samples on, half the time on a block edge of
/// 64 samples, or one sample either side of it.
uint64_t NextBoundary(Random &random, uint64_t t) {
    uint64_t next = t + static_cast<uint64_t>(random.Between(200, 6000));
    if (random.Chance(50)) {
        const uint64_t edge = std::max<uint64_t>(64, next / 64 * 64);
        next = edge - 1 + static_cast<uint64_t>(random.Between(0, 2)); // before, on or after it
    }
    return std::max(next, t + 1);
}

/// `pin`'s signal over [0, length): the `kinds` in turn, with values up to `scale`.
template <size_t N>
InputSignal Cycling(int32_t pin, const Signal (&kinds)[N], float scale, uint64_t length,
                    Random &random) {
    InputSignal signal{pin, {}};
    size_t k = 0;
    for (uint64_t t = 0; t < length; t = NextBoundary(random, t))
        signal.segments.push_back(RandomSegment(random, t, kinds[k++ % N], scale));
    return signal;
}

/// A signal of the kinds within ±1 for every Stream input over [0, length): segments of
/// random kinds, each one resting or moving, the changes often at block edges.
std::vector<InputSignal> RandomSignals(const std::vector<HostPin> &pins, Random &random,
                                       uint64_t length) {
    std::vector<InputSignal> signals;
    for (const HostPin *pin : StreamInputs(pins)) {
        InputSignal signal{pin->index, {}};
        for (uint64_t t = 0; t < length; t = NextBoundary(random, t)) {
            const Signal kind = kOrdinarySignals[random.Between(0, 5)];
            signal.segments.push_back(RandomSegment(random, t, kind, 1.0f));
        }
        signals.push_back(signal);
    }
    return signals;
}

/// Values for an input pin of datatype Float, Bool or Choice: the edges of its declared range
/// (from the hint where there is one), then values across it. Empty for other pins.
std::vector<int32_t> ParameterValues(const HostPin &pin, Random &random) {
    std::vector<int32_t> words;
    int32_t low = 0, high = 0;
    const bool ranged = WordRange(pin, low, high);
    switch (pin.Datatype()) {
    case PinDataType::Bool:
        return {0, 1, 1, 0};
    case PinDataType::Choice:
        if (!ranged) {
            low = 0;
            high = 3;
        }
        words = {low, high, std::min(low + 1, high), std::max(high - 1, low)};
        for (int i = 0; i < 8; ++i)
            words.push_back(static_cast<int32_t>(random.Between(low, high)));
        return words;
    case PinDataType::Float: {
        std::vector<float> values;
        if (ranged) {
            values = {static_cast<float>(low), static_cast<float>(high),
                      (static_cast<float>(low) + static_cast<float>(high)) / 2};
            for (int i = 0; i < 8; ++i)
                values.push_back(static_cast<float>(low) +
                                 static_cast<float>(high - low) *
                                     static_cast<float>(random.Between(0, 1000)) / 1000.0f);
        } else {
            values = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.0f, 1000.0f, -1000.0f, 0x1p-149f};
            for (int i = 0; i < 8; ++i)
                values.push_back(static_cast<float>(random.Between(-1000, 1000)) / 1000.0f);
        }
        for (float value : values) {
            int32_t word;
            std::memcpy(&word, &value, sizeof word);
            words.push_back(word);
        }
        return words;
    }
    default:
        return words;
    }
}

struct CheckEntry;
const std::vector<CheckEntry> &Table();

/// The contract findings of every render: the first of each kind, in the order of
/// kContractChecks.
enum Contract : size_t { kGuards, kHonesty, kFinite, kCreation, kContracts };
struct Findings {
    std::array<std::string, kContracts> first;
    /// Keeps `detail` unless a finding of that kind came before.
    void Note(Contract kind, const std::string &detail) {
        if (first[kind].empty())
            first[kind] = detail;
    }
};

class Battery {
  public:
    Battery(SeMainEntry entry, const ValidateOptions &options)
        : m_entry(entry), m_options(options), m_length(options.level == 1   ? 60000
                                                       : options.level == 2 ? 200000
                                                                            : 1000000) {}

    /// Runs the named check in this process; the contract findings collect in Contract().
    CheckResult RunOne(const std::string &name);
    const Findings &Contract() const { return m_found; }

  private:
    // One function per check; each answers its verdict through Pass, Fail or Skip.
    void PinsBound();
    void UnknownAnswers();
    void PinsBeforeOpen();
    void Repeatable();
    void UnknownHarmless();
    void BlockSizes();
    void Partitions();
    void SleepHonoured();
    void Rest();
    void Edges();
    void Rates();
    void Instances();
    void Reopen();
    void Wrap();
    void WrapSleeping();
    void ResumeStale();
    void LongSleep();
    void BeforeOpen();
    void StreamInputsFed();
    void LargeInputs();
    void Parameters();
    void Releases();
    /// The session prepared and the module's Stream inputs; none (with the check skipped, or
    /// failed if the session does not render) when there is nothing to feed.
    std::vector<const HostPin *> PreparedStreamInputs() {
        if (!Prepare())
            return {};
        std::vector<const HostPin *> inputs = StreamInputs(m_pins);
        if (inputs.empty())
            Skip("the module has no Stream input");
        return inputs;
    }
    /// Renders `reference` and then each of `candidates` against it; fails naming the first
    /// that differs, with `what` before its name.
    void SameAll(const Setup &reference,
                 const std::vector<std::pair<std::string, Setup>> &candidates,
                 const std::string &what);
    /// The candidates most checks compare with block size 1: other block sizes and offsets, a
    /// random partition, and blocks of 1024 with sleep honoured.
    std::vector<std::pair<std::string, Setup>> Partitioned(const Setup &reference);
    /// Resume after a sleep: the shared body of ResumeStale and LongSleep.
    void Wake(bool long_sleep);

    friend const std::vector<CheckEntry> &Table();

    void Pass(const std::string &detail = "") { m_result = {"passed", detail}; }
    void Fail(const std::string &detail) { m_result = {"failed", detail}; }
    void Skip(const std::string &reason) { m_result = {"skipped", reason}; }
    void Verdict(const std::string &failure) { failure.empty() ? Pass() : Fail(failure); }

    /// The module's pins, from a first instance; false (with the check failed) if none.
    bool Probe();
    /// The session of most checks, and the same rendered sample by sample; false (with the
    /// check failed) if it cannot be rendered.
    bool Prepare();

    /// A stream for `setup`, or null with the failure kept among the findings.
    std::unique_ptr<Stream> Open(const Setup &setup, std::string &error,
                                 const std::function<void(HostedModule &)> &before_open = nullptr) {
        auto stream = std::make_unique<Stream>();
        if (!stream->Start(m_entry, setup, error, before_open)) {
            m_found.Note(kCreation, error);
            return nullptr;
        }
        return stream;
    }
    /// Keeps the contract findings of a finished stream: what every render must pass.
    void Harvest(Stream &stream) {
        const RenderResult &result = stream.Result();
        if (result.guard_violations)
            m_found.Note(kGuards, result.first_guard_violation);
        if (!stream.OwnSetup().options.honour_sleep && result.honesty_violations)
            m_found.Note(kHonesty, result.first_honesty_violation);
        m_found.Note(kFinite, stream.non_finite);
    }
    /// Renders `reference` and `candidate` in step: empty when they agree bit for bit, else how
    /// they differ or why one did not render.
    std::string Against(const Setup &reference, const Setup &candidate) {
        std::string error;
        std::unique_ptr<Stream> a = Open(reference, error);
        if (!a)
            return error;
        std::unique_ptr<Stream> b = Open(candidate, error);
        if (!b)
            return error;
        Difference where;
        const std::string difference = CompareToEnd(*a, *b, &where);
        if (!difference.empty() && !m_trace)
            m_trace = TraceOf(*a, *b, where);
        Harvest(*a);
        Harvest(*b);
        return difference;
    }
    /// The verdict of rendering `candidate` against `reference`.
    void Same(const Setup &reference, const Setup &candidate) {
        Verdict(Against(reference, candidate));
    }

    SeMainEntry m_entry;
    ValidateOptions m_options;
    uint64_t m_length;
    Random m_random{1}; // each check's own, seeded from the seed and the check's name
    std::pair<std::string, std::string> m_result;
    std::shared_ptr<CheckTrace> m_trace; // of the check's first failed comparison
    Findings m_found;
    std::vector<HostPin> m_pins;
    HostedModule m_probe;
    bool m_probed = false;
    Setup m_base, m_by_sample;
    bool m_prepared = false;
};

struct CheckEntry {
    const char *name;
    const char *description;
    void (Battery::*run)();
};

const std::vector<CheckEntry> &Table() {
    static const std::vector<CheckEntry> table = {
        {"pins-bound", "every Stream pin has a variable for its buffer", &Battery::PinsBound},
        {"unknown-answers", "requests outside 0 to 10 answer 0", &Battery::UnknownAnswers},
        {"pins-before-open", "pin queries before Open answer as after it",
         &Battery::PinsBeforeOpen},
        {"repeatable", "the same input renders the same twice", &Battery::Repeatable},
        {"unknown-harmless", "requests outside 0 to 10 change nothing", &Battery::UnknownHarmless},
        {"block-sizes", "every block size gives the same output (1 to 64, 10 to 16384)",
         &Battery::BlockSizes},
        {"partitions", "random block partitions give the same output", &Battery::Partitions},
        {"sleep", "honouring sleep requests gives the same output", &Battery::SleepHonoured},
        {"rest", "a resting output holds what a sample-by-sample render gives", &Battery::Rest},
        {"edges",
         "events at block edges, in bursts and on every sample take effect at their "
         "sample",
         &Battery::Edges},
        {"rates", "sample rates 7919 to 768000 Hz, and changes between blocks, render alike twice",
         &Battery::Rates},
        {"instances", "instances are independent (8 interleaved)", &Battery::Instances},
        {"reopen", "open and close repeated 50 times", &Battery::Reopen},
        {"wrap", "a clock that wraps past 2^32 changes nothing", &Battery::Wrap},
        {"wrap-sleeping", "a clock that wraps past 2^32 while sleeping changes nothing",
         &Battery::WrapSleeping},
        {"resume", "Resume raises stale stamps", &Battery::ResumeStale},
        {"long-sleep",
         "an event sent after a sleep of 2^31 samples, before Resume, takes effect "
         "at the wake",
         &Battery::LongSleep},
        {"before-open",
         "events sent before Open, from a host clock past 2^31, take effect at "
         "their sample",
         &Battery::BeforeOpen},
        {"stream-inputs",
         "each Stream input through silence, constants, a sine, noise, impulses and denormals, "
         "resting and moving, changing at block edges, renders alike in any partition",
         &Battery::StreamInputsFed},
        {"large-inputs",
         "Stream inputs of +-1e30 crash nothing and write nothing outside the stretch",
         &Battery::LargeInputs},
        {"parameters",
         "Float, Bool and Choice updates at the edges of and across their range take effect at "
         "their sample",
         &Battery::Parameters},
        {"releases",
         "notes and chords whose next note-on comes during or just after the release render "
         "alike with sleep",
         &Battery::Releases},
    };
    return table;
}

/// The checks made of what every render of every check found, in the order of `Contract`.
const CheckInfo kContractChecks[kContracts] = {
    {"guards", "writes stay inside [bufferOffset, bufferOffset + sampleFrames)", true},
    {"honesty", "an output reported Static, or asleep, does not change until the next event", true},
    {"finite", "every output sample is finite", true},
    {"creation", "every instance could be made", true},
};

uint64_t NameHash(const std::string &name) {
    uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (unsigned char c : name)
        hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

CheckResult Battery::RunOne(const std::string &name) {
    CheckResult result;
    result.name = name;
    for (const CheckEntry &entry : Table()) {
        if (entry.name != name)
            continue;
        result.description = entry.description;
        m_random = Random(m_options.seed ^ NameHash(name));
        m_result = {"failed", "the check gave no verdict"};
        m_trace.reset();
        const auto started = std::chrono::steady_clock::now();
        (this->*entry.run)();
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        result.verdict = m_result.first;
        result.detail = m_result.second;
        if (result.verdict == "failed")
            result.trace = m_trace;
        return result;
    }
    result.verdict = "failed";
    result.detail = "no such check";
    return result;
}

bool Battery::Probe() {
    if (m_probed)
        return true;
    std::string error;
    if (!m_probe.Create(m_entry, error)) {
        Fail("no instance could be made: " + error);
        return false;
    }
    m_pins = m_probe.Pins();
    const std::string unbound = m_probe.UnboundStreamPin();
    if (!unbound.empty()) {
        Fail("nothing can be rendered: " + unbound);
        return false;
    }
    m_probed = true;
    return true;
}

bool Battery::Prepare() {
    if (m_prepared)
        return true;
    if (!Probe())
        return false;
    // Random traffic over the first third, the release patterns over the rest, and
    // controllers on samples after a last nonzero sample of a sample-by-sample render. The
    // seed alone decides it, so every check sees the same session.
    Random random(m_options.seed);
    m_base.events = RandomSession(m_pins, random, m_length / 3);
    for (const TimelineEvent &e : ReleaseSession(m_pins, random, m_length / 3, m_length))
        m_base.events.push_back(e);
    // The Stream inputs, from a generator of their own, so that a module without any sees the
    // same session as before they were fed.
    Random signals(m_options.seed ^ 0x5157u);
    m_base.signals = RandomSignals(m_pins, signals, m_length);
    m_base.options.length = m_length;
    m_base.options.honour_sleep = false;
    m_by_sample = m_base;
    m_by_sample.options.block_size = 1;
    std::string error;
    std::unique_ptr<Stream> probe = Open(m_by_sample, error);
    if (!probe) {
        Fail("the session does not render: " + error);
        return false;
    }
    // Where each output falls from a nonzero value to 0, found as the render goes.
    std::vector<std::vector<uint64_t>> falls(m_probe.Outputs().size());
    std::vector<float> last(falls.size(), 0.0f);
    probe->watch = [&](uint64_t position, size_t frames, const std::vector<const float *> &out) {
        for (size_t o = 0; o < out.size(); ++o)
            for (size_t k = 0; k < frames; ++k) {
                if (position + k > 0 && last[o] != 0.0f && out[o][k] == 0.0f)
                    falls[o].push_back(position + k);
                last[o] = out[o][k];
            }
    };
    Drain(*probe);
    Harvest(*probe);
    AddEventsAfterLastNonzero(m_pins, falls, m_base.events);
    m_by_sample.events = m_base.events;
    m_prepared = true;
    return true;
}

void Battery::PinsBound() {
    std::string error;
    HostedModule probe;
    if (!probe.Create(m_entry, error))
        return Fail(error);
    Verdict(probe.UnboundStreamPin());
}

void Battery::UnknownAnswers() {
    if (!Probe())
        return;
    bool all_zero = true;
    for (int32_t op : {11, 12, 13, 100, 255, INT_MAX, -1, -7, INT_MIN})
        all_zero &= m_probe.Request(op, 1, 2, nullptr, 3.0f) == 0;
    Verdict(all_zero ? "" : "a request outside the table answered other than 0");
}

void Battery::PinsBeforeOpen() {
    if (!Probe())
        return;
    // The probe has not been opened; a second instance is, and must answer alike.
    std::string error;
    HostedModule opened;
    if (!opened.Create(m_entry, error))
        return Fail(error);
    opened.Open(0, 44100.0f, 64, 64);
    for (const HostPin &pin : m_pins) {
        SePinProperties p{};
        if (opened.Request(DispatchOp::GetPinProperties, pin.index, 0, &p) != 1 ||
            p.datatype != pin.datatype || p.direction != pin.direction)
            return Fail("pin " + std::to_string(pin.index) + " answers otherwise after Open");
    }
    Pass();
}

void Battery::Repeatable() {
    if (Prepare())
        Same(m_base, m_base);
}

void Battery::UnknownHarmless() {
    if (!Prepare())
        return;
    Setup after = m_base;
    after.options.before_block = [](HostedModule &module, uint64_t position) {
        if (position == 0)
            for (int32_t op : {11, 99, -1})
                module.Request(op, 0, 0, nullptr, 0.0f);
    };
    Same(m_base, after);
}

void Battery::BlockSizes() {
    if (!Prepare())
        return;
    std::vector<int32_t> sizes;
    for (int32_t size = 1; size <= 64; ++size)
        if (m_options.level > 1 || size <= 8 || size % 8 == 0)
            sizes.push_back(size);
    for (int32_t size : {10, 17, 256, 1024, 1536, 2027, 4096, 16384})
        sizes.push_back(size);
    for (int32_t size : sizes) {
        Setup s = m_base;
        s.options.block_size = size;
        s.options.buffer_offsets = {0, 1, 7, 64};
        const std::string difference = Against(m_base, s);
        if (!difference.empty())
            return Fail("block size " + std::to_string(size) + ": " + difference);
    }
    Pass();
}

void Battery::Partitions() {
    if (!Prepare())
        return;
    const int partitions = m_options.level == 1 ? 3 : m_options.level == 2 ? 10 : 40;
    for (int p = 0; p < partitions; ++p) {
        Setup s = m_base;
        for (int i = 0; i < 200; ++i)
            s.options.partition.push_back(
                m_random.Chance(20) ? 1 : static_cast<int32_t>(m_random.Between(1, 3000)));
        for (int i = 0; i < 13; ++i)
            s.options.buffer_offsets.push_back(static_cast<int32_t>(m_random.Between(0, 300)));
        const std::string difference = Against(m_base, s);
        if (!difference.empty())
            return Fail("random partition " + std::to_string(p) + ": " + difference);
    }
    Pass();
}

void Battery::SleepHonoured() {
    if (!Prepare())
        return;
    Setup s = m_base;
    s.options.honour_sleep = true;
    s.options.block_size = 512;
    Same(m_base, s);
}

void Battery::Rest() {
    // Where the module reports an output Static and asks to sleep, the host holds the last
    // sample written: that must be what rendering every sample as a block of its own gives.
    if (!Prepare())
        return;
    for (int32_t size : {17, 64, 1024, 4096}) {
        Setup s = m_base;
        s.options.honour_sleep = true;
        s.options.block_size = size;
        const std::string difference = Against(m_by_sample, s);
        if (!difference.empty())
            return Fail("block size " + std::to_string(size) +
                        " with sleep, against block size 1 without: " + difference);
    }
    Pass();
}

void Battery::Edges() {
    if (!Prepare())
        return;
    Setup edges = m_base;
    edges.events = EdgeSession(m_base.events, 64, m_length);
    edges.options.block_size = 64;
    for (int32_t size : {1, 63, 64, 65, 1024}) {
        Setup s = edges;
        s.options.block_size = size;
        s.options.honour_sleep = size == 1024;
        const std::string difference = Against(edges, s);
        if (!difference.empty())
            return Fail("block size " + std::to_string(size) + ": " + difference);
    }
    Pass();
}

void Battery::Rates() {
    if (!Prepare())
        return;
    for (float rate : {8000.0f, 11025.0f, 22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f,
                       192000.0f, 768000.0f, 7919.0f, 44101.5f}) {
        Setup s = m_base;
        s.sample_rate = rate;
        const std::string difference = Against(s, s);
        if (!difference.empty())
            return Fail("at " + std::to_string(rate) + " Hz: " + difference);
    }
    Setup changing = m_base;
    changing.options.before_block = [](HostedModule &module, uint64_t position) {
        const float rates[] = {8000.0f, 44100.0f, 768000.0f, 22050.0f};
        module.Request(DispatchOp::SetSampleRate, 0, 0, nullptr, rates[(position / 1024) % 4]);
    };
    const std::string difference = Against(changing, changing);
    Verdict(difference.empty() ? "" : "with the rate changing between blocks: " + difference);
}

void Battery::Instances() {
    // Many instances at once, interleaved block by block, as separate runs give. The separate
    // runs are kept whole (a quarter of the session each); the interleaved ones are compared
    // with them as they go.
    if (!Prepare())
        return;
    const int count = 8;
    std::vector<Setup> setups(count, m_base);
    std::string error;
    std::vector<std::unique_ptr<Stream>> alone, together;
    for (int i = 0; i < count; ++i) {
        setups[i].events = RandomSession(m_pins, m_random, m_length / 4);
        setups[i].options.length = m_length / 4;
        setups[i].options.block_size = static_cast<int32_t>(m_random.Between(1, 700));
        alone.push_back(Open(setups[i], error));
        if (!alone.back())
            return Fail(error);
        alone.back()->RunTo(m_length / 4);
    }
    for (int i = 0; i < count; ++i) {
        together.push_back(Open(setups[i], error));
        if (!together.back())
            return Fail(error);
    }
    std::string failed;
    for (uint64_t t = 0; t < m_length / 4 && failed.empty(); t += 333) {
        for (auto &stream : together)
            stream->RunTo(t + 333);
        for (int i = 0; i < count && failed.empty(); ++i) {
            const std::string difference = CompareMade(*alone[i], *together[i]);
            if (!difference.empty())
                failed = "instance " + std::to_string(i) + ": " + difference;
        }
    }
    for (int i = 0; i < count; ++i) {
        Harvest(*alone[i]);
        Harvest(*together[i]);
    }
    Verdict(failed);
}

void Battery::Reopen() {
    if (!Prepare())
        return;
    Setup shortened = m_base;
    shortened.events = RandomSession(m_pins, m_random, 5000);
    shortened.options.length = 5000;
    for (int i = 0; i < 50; ++i) {
        const std::string failed = Against(shortened, shortened);
        if (!failed.empty())
            return Fail("time " + std::to_string(i + 2) + ": " + failed);
    }
    Pass();
}

void Battery::Wrap() {
    // A host clock that starts a few blocks before 2^32.
    if (!Prepare())
        return;
    Setup s = m_base;
    s.options.start_clock = 0u - 3u * 1024u - 17u;
    Same(m_base, s);
}

void Battery::WrapSleeping() {
    if (!Prepare())
        return;
    Setup s = m_base;
    s.options.start_clock = 0u - 3u * 1024u - 17u;
    s.options.honour_sleep = true;
    Same(m_base, s);
}

void Battery::ResumeStale() {
    Wake(false);
}

void Battery::LongSleep() {
    Wake(true);
}

void Battery::Wake(bool long_sleep) {
    // Resume after a sleep with stale stamps: an event sent while asleep, with a stamp the
    // host's clock then passes, takes effect when the host wakes the module. After a sleep of
    // 2^31 samples or more (13.5 hours at 44.1 kHz), the waking event, sent before request 8
    // and stamped with the host's clock, looks earlier than the module's stale clock: it must
    // be queued, not refused, and take effect at the wake as well.
    if (!Prepare())
        return;
    Setup quiet = m_base;
    quiet.events.clear();
    for (const TimelineEvent &e : m_base.events)
        if (e.sample < 20000)
            quiet.events.push_back(e);
    // Then every note off, on every channel, so that a MIDI-driven module comes to rest, and
    // the inputs back to their defaults.
    for (const HostPin &pin : m_pins)
        if (pin.IsMidiInput())
            AllNotesOff(pin, 20000, quiet.events);
    DefaultsAt(m_pins, 20000, quiet.events);
    quiet.signals = QuietFrom(m_base.signals, 20000);
    quiet.options.honour_sleep = true;
    quiet.options.length = 200000;
    const Setup expected_base = quiet;
    std::string error;
    std::unique_ptr<Stream> woken = Open(quiet, error);
    if (!woken)
        return Fail(error);
    Renderer &renderer = woken->Driver();
    HostedModule &module = woken->Module();
    // Past every event of the session, until the module asks to sleep.
    while (renderer.Position() < 150000 && (renderer.Position() <= 20000 || !renderer.Sleeping()))
        renderer.RunTo(renderer.Position() + 1024);
    if (!renderer.Sleeping() || m_base.events.empty())
        return Skip("the module did not ask to sleep");
    // The late event must change the output, or a Resume that raises stamps to the wrong clock
    // goes unseen: a note-on where there is a MIDI input.
    // Without one, an update of a Float, Bool or Choice input to a value off its default.
    const HostPin *midi = MidiInput(m_pins);
    TimelineEvent late = midi != nullptr ? MidiAt(0, *midi, 0x90u | 60u << 8 | 100u << 16)
                                         : m_base.events[m_base.events.size() / 2];
    for (const HostPin &pin : m_pins) {
        if (midi != nullptr || !pin.IsInput())
            continue;
        int32_t word = 0;
        if (pin.Is(PinDataType::Float)) {
            const float value =
                std::strtof(pin.default_value.c_str(), nullptr) == 0.5f ? 0.25f : 0.5f;
            std::memcpy(&word, &value, sizeof word);
        } else if (pin.Is(PinDataType::Bool)) {
            word = pin.default_value == "1" ? 0 : 1;
        } else {
            continue;
        }
        late = {0, MakePinUpdate(pin.index, PinState::Static, word)};
        break;
    }
    const uint64_t wake_at = renderer.Position() + 3 * 1024;
    if (long_sleep) {
        renderer.SkipTo(wake_at);
        // The host's clock runs on by 2^31 + 5 samples more; the stamps of the render move with
        // it (the renderer reads the stream's options).
        module.Advance(0x80000005u);
        woken->OwnSetup().options.start_clock += 0x80000005u;
        late.event.time_stamp = module.Clock(); // the waking event, before request 8
        module.SendEvent(late.event);
    } else {
        // Stamped now, delivered now, but the host wakes the module later.
        late.event.time_stamp = module.Clock();
        module.SendEvent(late.event);
        renderer.SkipTo(wake_at);
    }
    renderer.Wake();
    renderer.RunTo(quiet.options.length);

    Setup expected = expected_base;
    late.sample = wake_at;
    expected.events.push_back(late);
    std::unique_ptr<Stream> reference = Open(expected, error);
    if (!reference)
        return Fail(error);
    const std::string difference = CompareToEnd(*reference, *woken);
    Harvest(*reference);
    Harvest(*woken);
    Verdict(difference);
}

void Battery::BeforeOpen() {
    // Events sent before Open, from a host whose clock is past 2^31: the module does not know
    // the clock yet and must queue them as sent, to take effect at their samples.
    if (!Prepare())
        return;
    Setup s = m_base;
    s.options.start_clock = 0xFFFFC9DAu;
    std::vector<TimelineEvent> early, rest;
    for (const TimelineEvent &e : s.events)
        (e.sample < 4096 ? early : rest).push_back(e);
    Setup late = s;
    late.events = rest;
    std::string error;
    std::unique_ptr<Stream> plain = Open(s, error);
    if (!plain)
        return Fail(error);
    std::unique_ptr<Stream> sent_early = Open(late, error, [&](HostedModule &instance) {
        for (const TimelineEvent &e : early) {
            SeHostEvent event = e.event;
            event.time_stamp = s.options.start_clock + static_cast<uint32_t>(e.sample);
            instance.SendEvent(event);
        }
    });
    if (!sent_early)
        return Fail(error);
    const std::string difference = CompareToEnd(*plain, *sent_early);
    Harvest(*plain);
    Harvest(*sent_early);
    Verdict(difference);
}

void Battery::SameAll(const Setup &reference,
                      const std::vector<std::pair<std::string, Setup>> &candidates,
                      const std::string &what) {
    for (const auto &[name, candidate] : candidates) {
        const std::string difference = Against(reference, candidate);
        if (!difference.empty())
            return Fail(what + name + ": " + difference);
    }
    Pass();
}

std::vector<std::pair<std::string, Setup>> Battery::Partitioned(const Setup &reference) {
    std::vector<std::pair<std::string, Setup>> candidates;
    for (int32_t size : {17, 64, 1024}) {
        Setup s = reference;
        s.options.block_size = size;
        s.options.buffer_offsets = {0, 5, 1};
        s.options.honour_sleep = size == 1024;
        candidates.push_back(
            {"block size " + std::to_string(size) + (size == 1024 ? " with sleep" : ""), s});
    }
    Setup s = reference;
    for (int i = 0; i < 100; ++i)
        s.options.partition.push_back(
            m_random.Chance(20) ? 1 : static_cast<int32_t>(m_random.Between(1, 2000)));
    for (int i = 0; i < 7; ++i)
        s.options.buffer_offsets.push_back(static_cast<int32_t>(m_random.Between(0, 200)));
    candidates.push_back({"a random partition", s});
    return candidates;
}

void Battery::StreamInputsFed() {
    // Each Stream input in turn steps through every ordinary signal, resting and moving, while
    // the others rest at a constant; block size 1 is the reference.
    const std::vector<const HostPin *> inputs = PreparedStreamInputs();
    if (inputs.empty())
        return;
    for (const HostPin *pin : inputs) {
        Setup s = m_base;
        s.options.block_size = 1;
        s.options.length = std::min<uint64_t>(m_length, 100000);
        s.signals.clear();
        for (const HostPin *other : inputs)
            s.signals.push_back(
                other != pin
                    ? InputSignal{other->index,
                                  {RandomSegment(m_random, 0, Signal::Constant, 1.0f)}}
                    : Cycling(pin->index, kOrdinarySignals, 1.0f, s.options.length, m_random));
        SameAll(s, Partitioned(s), "input '" + pin->name + "', ");
        if (m_result.first != "passed")
            return;
    }
}

void Battery::LargeInputs() {
    // Values of +-1e30: an output that overflows to infinity is the input's doing, so only
    // crashes (in a child process, they fail this check) and writes outside the stretch count.
    const std::vector<const HostPin *> inputs = PreparedStreamInputs();
    if (inputs.empty())
        return;
    Setup s = m_base;
    s.options.length = std::min<uint64_t>(m_length, 60000);
    s.signals.clear();
    const Signal kinds[] = {Signal::Large, Signal::Constant, Signal::Sine, Signal::Denormals};
    for (const HostPin *pin : inputs)
        s.signals.push_back(Cycling(pin->index, kinds, 1e30f, s.options.length, m_random));
    for (const auto &[name, candidate] : Partitioned(s)) {
        std::string error;
        std::unique_ptr<Stream> stream = Open(candidate, error);
        if (!stream)
            return Fail(error);
        Drain(*stream);
        const RenderResult &result = stream->Result();
        if (result.guard_violations) {
            m_found.Note(kGuards, result.first_guard_violation);
            return Fail(name + ": " + result.first_guard_violation);
        }
    }
    Pass();
}

void Battery::Parameters() {
    // Updates of every Float, Bool and Choice input at the edges of its range and across it,
    // among the session's own events, with the Stream inputs fed; block size 1 is the reference.
    if (!Prepare())
        return;
    Setup s = m_base;
    s.options.block_size = 1;
    bool any = false;
    for (const HostPin &pin : m_pins) {
        const std::vector<int32_t> values = ParameterValues(pin, m_random);
        if (!pin.IsInput() || values.empty())
            continue;
        any = true;
        size_t k = 0;
        for (uint64_t t = static_cast<uint64_t>(m_random.Between(0, 500)); t < m_length;
             t += static_cast<uint64_t>(m_random.Between(1, 3000)))
            s.events.push_back(
                {t, MakePinUpdate(pin.index, PinState::Static, values[k++ % values.size()])});
    }
    if (!any)
        return Skip("the module has no Float, Bool or Choice input");
    SortBySample(s.events);
    SameAll(s, Partitioned(s), "");
}

void Battery::Releases() {
    // The release patterns alone, from the start: a resting output must hold what a
    // sample-by-sample render gives.
    if (!Prepare())
        return;
    if (MidiInput(m_pins) == nullptr)
        return Skip("the module has no MIDI input");
    Setup s = m_base;
    s.events = ReleaseSession(m_pins, m_random, 0, m_length);
    s.signals = QuietFrom(m_base.signals, 0);
    s.options.block_size = 1;
    std::vector<std::pair<std::string, Setup>> candidates;
    for (int32_t size : {17, 64, 1024, 4096}) {
        Setup c = s;
        c.options.block_size = size;
        c.options.honour_sleep = true;
        candidates.push_back({"block size " + std::to_string(size) + " with sleep", c});
    }
    SameAll(s, candidates, "");
}

/// The verdicts of the contract checks from what the checks found.
void AddContractResults(const Findings &found, std::vector<CheckResult> &results) {
    for (size_t i = 0; i < kContracts; ++i)
        results.push_back({kContractChecks[i].name, kContractChecks[i].description,
                           found.first[i].empty() ? "passed" : "failed", found.first[i], 0.0,
                           nullptr});
}

} // namespace

std::vector<CheckInfo> ValidatorChecks() {
    std::vector<CheckInfo> checks;
    for (const CheckEntry &entry : Table())
        checks.push_back({entry.name, entry.description, false});
    for (const CheckInfo &info : kContractChecks)
        checks.push_back(info);
    return checks;
}

std::vector<CheckResult> ValidateModule(SeMainEntry entry, const ValidateOptions &options) {
    std::vector<CheckResult> results;
    Battery battery(entry, options);
    for (const CheckEntry &check : Table())
        if (options.only.empty() ||
            std::find(options.only.begin(), options.only.end(), check.name) != options.only.end())
            results.push_back(battery.RunOne(check.name));
    AddContractResults(battery.Contract(), results);
    return results;
}

namespace {

// What a child prints for its one check: tab-separated lines, with tabs, line breaks and
// backslashes escaped in the texts.
const char kResultTag[] = "@check";
const char kFindingTag[] = "@found";
const char kTraceTag[] = "@trace";

std::string FloatBits(const std::vector<float> &values) {
    std::string out;
    for (float v : values) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        char hex[12];
        std::snprintf(hex, sizeof hex, "%s%08x", out.empty() ? "" : ",", bits);
        out += hex;
    }
    return out;
}

std::vector<float> BitsFloat(const std::string &text) {
    std::vector<float> out;
    for (size_t start = 0; start < text.size();) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        const auto bits = static_cast<uint32_t>(
            std::strtoul(text.substr(start, comma - start).c_str(), nullptr, 16));
        float v;
        std::memcpy(&v, &bits, sizeof v);
        out.push_back(v);
        start = comma + 1;
    }
    return out;
}

std::string EscapeField(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string UnescapeField(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

/// What the child printed, for a message: its last lines, up to kShownOutput bytes, joined with
/// " / ", or nothing when it printed nothing.
std::string PrintedTail(const ChildResult &child) {
    constexpr size_t kShownOutput = 1024;
    std::string text = child.output;
    bool cut = child.output_bytes > text.size();
    if (text.size() > kShownOutput) {
        size_t from = text.size() - kShownOutput;
        const size_t line_start = text.find('\n', from);
        if (line_start != std::string::npos && line_start + 1 < text.size())
            from = line_start + 1;
        // Not in the middle of a UTF-8 sequence.
        while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0u) == 0x80u)
            ++from;
        text.erase(0, from);
        cut = true;
    }
    std::string lines;
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines += (lines.empty() ? "" : " / ") + line;
    }
    if (lines.empty())
        return "";
    return (cut ? "; the last it printed (of " + std::to_string(child.output_bytes) + " bytes): ..."
                : "; it printed: ") +
           lines;
}

std::vector<std::string> SplitTabs(const std::string &line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

} // namespace

int RunCheckAsChild(SeMainEntry entry, const ValidateOptions &options, const std::string &name) {
    // Taken before the module runs, which may start processes of its own.
    const bool have_channel = ClaimParentChannel();
    Battery battery(entry, options);
    const CheckResult result = battery.RunOne(name);
    const Findings &found = battery.Contract();
    std::string text;
    char line[160];
    for (size_t i = 0; i < kContracts; ++i)
        if (!found.first[i].empty())
            text += std::string(kFindingTag) + "\t" + kContractChecks[i].name + "\t" +
                    EscapeField(found.first[i]) + "\n";
    if (result.trace) {
        std::snprintf(line, sizeof line, "%s\t%zu\t%llu\t%llu\t", kTraceTag, result.trace->output,
                      static_cast<unsigned long long>(result.trace->begin),
                      static_cast<unsigned long long>(result.trace->at));
        text += line + FloatBits(result.trace->reference) + "\t" +
                FloatBits(result.trace->candidate) + "\n";
    }
    std::snprintf(line, sizeof line, "%s\t%s\t%.6f\t", kResultTag, result.verdict.c_str(),
                  result.seconds);
    text += line + EscapeField(result.detail) + "\n"; // last: the line that says it is all there
    if (have_channel) {
        // Standard output is the module's here: what became of it (closed, full) is no error of
        // the check's, and its buffered text is sent now, before any fault at exit.
        std::fflush(stdout);
        std::clearerr(stdout);
        return SendToParent(text) ? 0 : 1;
    }
    // Run by hand, not by a parent validate: the same lines for a person to read.
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

std::vector<CheckResult> ValidateIsolated(const std::vector<std::string> &childCommand,
                                          const ValidateOptions &options, double timeLimit) {
    std::vector<CheckResult> results;
    Findings found;
    for (const CheckEntry &check : Table()) {
        if (!options.only.empty() &&
            std::find(options.only.begin(), options.only.end(), check.name) == options.only.end())
            continue;
        std::vector<std::string> command = childCommand;
        command.push_back(check.name);
        const auto started = std::chrono::steady_clock::now();
        const ChildResult child = RunChild(command, timeLimit);
        CheckResult result{check.name, check.description, "failed", "", 0.0, nullptr};
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Only whole lines count: a child cut off while sending gave no result line.
        bool answered = false;
        for (size_t begin = 0, end; (end = child.results.find('\n', begin)) != std::string::npos;
             begin = end + 1) {
            const std::vector<std::string> fields =
                SplitTabs(child.results.substr(begin, end - begin));
            if (fields[0] == kResultTag && fields.size() == 4) {
                result.verdict = fields[1];
                result.detail = UnescapeField(fields[3]);
                answered = true;
            } else if (fields[0] == kTraceTag && fields.size() == 6) {
                auto trace = std::make_shared<CheckTrace>();
                trace->output = static_cast<size_t>(std::strtoull(fields[1].c_str(), nullptr, 10));
                trace->begin = std::strtoull(fields[2].c_str(), nullptr, 10);
                trace->at = std::strtoull(fields[3].c_str(), nullptr, 10);
                trace->reference = BitsFloat(fields[4]);
                trace->candidate = BitsFloat(fields[5]);
                result.trace = trace;
            } else if (fields[0] == kFindingTag && fields.size() == 3) {
                for (size_t i = 0; i < kContracts; ++i)
                    if (fields[1] == kContractChecks[i].name)
                        found.Note(static_cast<Contract>(i), UnescapeField(fields[2]));
            }
        }
        const std::string said = PrintedTail(child);
        if (!child.ran) {
            result.detail = "the check could not be run: " + child.how;
        } else if (child.results_overflowed) {
            result.verdict = "failed";
            result.detail = "the check's process sent more than " +
                            std::to_string(kChildResultLimit) + " bytes of results: " + child.how +
                            said;
        } else if (!answered) {
            result.verdict = "failed";
            result.detail = "the module's process ended before the check did: " + child.how + said;
        } else if (!child.finished || child.exit_code != 0) {
            // The check ran to its end; the module failed after it (closing, unloading, exit).
            result.detail = "the check " + result.verdict + (result.detail.empty() ? "" : " (") +
                            result.detail + (result.detail.empty() ? "" : ")") +
                            ", but then the module's process did not end cleanly: " + child.how +
                            said;
            result.verdict = "failed";
        }
        results.push_back(result);
    }
    AddContractResults(found, results);
    return results;
}
