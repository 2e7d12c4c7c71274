// The takes of a recording and the making of one: every take's instance made first, in take
// order, then all rendered interleaved, so that state shared between instances or kept from the
// first rate a process saw shows as a difference from a build that keeps none.
#include "tools/host/validator/Comparison.h"
#include "tools/host/validator/EventLists.h"
#include "tools/host/validator/Recording.h"
#include "tools/host/validator/Signals.h"

#include "se_sdk/host/BoundaryWords.h"
#include "se_sdk/host/HostedModule.h"
#include "se_sdk/host/Numbers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace validator {

namespace {

// Take 7's rate is a power of two, so that a phase stepped by the default of a frequency in Hz
// lands exactly on the halves and quarters where comparisons with < and <= part.
constexpr float kRates[Recording::kTakes] = {44100.0f, 48000.0f,  8000.0f,  96000.0f,
                                             22050.0f, 192000.0f, 11025.0f, 64.0f};

/// A random sample of [0, end).
uint64_t SampleBefore(Random &random, uint64_t end) {
    return static_cast<uint64_t>(random.Between(0, static_cast<int64_t>(end) - 1));
}

std::string Hz(float rate) {
    return std::to_string(static_cast<long>(rate)) + " Hz";
}

/// Messages beyond the ordinary traffic of the other checks: any status byte, any data bytes
/// (some past 127), at random samples of [0, end).
void WideMidi(const HostPin &pin, Random &random, uint64_t end, std::vector<TimelineEvent> &out) {
    const uint32_t edges[] = {0, 1, 63, 64, 126, 127, 128, 255};
    const auto data = [&random, &edges] {
        return random.Chance(40) ? edges[random.Between(0, 7)]
                                 : static_cast<uint32_t>(random.Between(0, 127));
    };
    for (int i = 0; i < 40; ++i) {
        const auto status = static_cast<uint32_t>(random.Between(0x80, 0xFF));
        const uint32_t data1 = data();
        const uint32_t data2 = data();
        const auto at = SampleBefore(random, end);
        out.push_back({at, MakeMidiEvent(pin.index, status | data1 << 8 | data2 << 16)});
    }
}

/// Values a host may send past a pin's declared range: its ends, beyond them, 0 and -1, and for
/// a Float -0, the infinities and NaN.
void EdgeValues(const HostPin &pin, Random &random, uint64_t end, std::vector<TimelineEvent> &out) {
    std::vector<int32_t> words;
    if (pin.Is(PinDataType::Float)) {
        const RangeHint range = PinRange(pin);
        const float low = range.kind == RangeHint::Kind::Range ? range.SettableLow() : 0.0f;
        const float high = range.kind == RangeHint::Kind::Range ? range.SettableHigh() : 1.0f;
        for (float v : {low, high, low - (high - low), high + (high - low), 0.0f, -1.0f, -0.0f,
                        HUGE_VALF, -HUGE_VALF, std::nanf("")}) {
            int32_t word;
            std::memcpy(&word, &v, sizeof word);
            words.push_back(word);
        }
    } else if (pin.Is(PinDataType::Choice)) {
        int32_t low = 0, high = 3;
        ChoiceRange(pin, low, high);
        words = {low, high, low - 1, high + 1, -1};
    } else if (pin.Is(PinDataType::Bool)) {
        words = {1, 0, 2, -1};
    }
    for (int32_t word : words) {
        const auto at = SampleBefore(random, end);
        out.push_back({at, MakePinUpdate(pin.index, PinState::Static, word)});
    }
}

/// Pin updates and MIDI traffic over [0, end): notes mostly on channel 1 (on any channel in
/// `any_channel` takes), some updates of each other input (many where the module takes no
/// MIDI, since then they are all that moves it; a Choice's half of the time to its default),
/// none of a Float in `no_floats` takes.
void Traffic(const std::vector<HostPin> &pins, Random &random, uint64_t end, bool any_channel,
             bool no_floats, std::vector<TimelineEvent> &out) {
    const HostPin *midi = MidiInput(pins);
    std::vector<uint32_t> held;
    for (uint64_t t = 0; midi != nullptr;) {
        t += static_cast<uint64_t>(random.Chance(10) ? random.Between(1000, 4000)
                                                     : random.Between(0, 300));
        if (t >= end)
            break;
        uint32_t message = RandomMidiMessage(random, held);
        const uint32_t edge_notes[] = {0, 127, 127, 128, 255, 1};
        if ((message & 0xE0u) == 0x80u && random.Chance(25)) // a note-on or note-off
            message = (message & ~0xFF00u) | edge_notes[random.Between(0, 5)] << 8;
        const uint32_t edge_velocities[] = {1, 127, 128, 255};
        if ((message & 0xF0u) == 0x90u && (message >> 16) != 0 && random.Chance(15))
            message = (message & 0xFFFFu) | edge_velocities[random.Between(0, 3)] << 16;
        if (any_channel)
            message = (message & ~0x0Fu) | static_cast<uint32_t>(random.Between(0, 15));
        out.push_back(MidiAt(t, *midi, message));
    }
    for (const HostPin &pin : pins) {
        if (!pin.IsInput() || pin.Is(PinDataType::Midi) ||
            (no_floats && pin.Is(PinDataType::Float)))
            continue;
        const int64_t updates = midi != nullptr ? random.Between(3, 10) : random.Between(8, 20);
        for (int64_t i = 0; i < updates; ++i) {
            int32_t word, low = 0, high = 0;
            const auto at = SampleBefore(random, end);
            int64_t fallback = 0;
            if (pin.Is(PinDataType::Choice) && ChoiceRange(pin, low, high) &&
                ParseInteger(pin.default_value, fallback)) {
                const int64_t value = random.Chance(50) ? fallback : random.Between(low, high);
                out.push_back(
                    {at, MakePinUpdate(pin.index, PinState::Static, static_cast<int32_t>(value))});
            } else if (RandomPinWord(pin, random, word))
                out.push_back({at, MakePinUpdate(pin.index, PinState::Static, word)});
        }
    }
}

/// The events of a take: random traffic over its first third (with wider MIDI and, in
/// `edges` takes, values past the ranges), the release patterns from every input's default
/// after it, then rest from three quarters on.
std::vector<TimelineEvent> TakeEvents(const std::vector<HostPin> &pins, Random &random,
                                      bool any_channel, bool edges, bool no_floats) {
    const uint64_t busy = Recording::kLength / 3;
    std::vector<TimelineEvent> events;
    Traffic(pins, random, busy, any_channel, no_floats, events);
    for (const HostPin &pin : pins) {
        if (pin.IsMidiInput())
            WideMidi(pin, random, busy, events);
        else if (pin.IsInput() && edges)
            EdgeValues(pin, random, busy, events);
    }
    for (const TimelineEvent &e : ReleaseEvents(pins, random, busy, Recording::kLength * 3 / 4))
        events.push_back(e);
    return events;
}

/// A take's setup and its words.
struct Take {
    Setup setup;
    std::string words;
    int32_t extra_pins = 0; // pins the host holds beyond the declared ones
};

/// Updates of the pins a host holds beyond the module's own, at random samples of [0, end):
/// the framework gives them the last declared pin's datatype and variable.
void ExtraPinUpdates(int32_t first, int32_t count, Random &random, uint64_t end,
                     std::vector<TimelineEvent> &out) {
    for (int i = 0; i < 12; ++i) {
        const auto pin = static_cast<int32_t>(first + random.Between(0, count - 1));
        const float value = static_cast<float>(random.Between(-4, 4)) * 0.25f;
        int32_t word;
        std::memcpy(&word, &value, sizeof word);
        const auto at = SampleBefore(random, end);
        out.push_back({at, MakePinUpdate(pin, PinState::Static, word)});
    }
}

/// The rate the odd takes are sent between blocks; take 3's is below 1 Hz, where a module that
/// takes a rate for a frequency limit (half the rate) or a step meets the extremes, and takes 5
/// and 7 are sent 0, no rate at all, which a module must survive.
constexpr float kNone = -1.0f;
constexpr float kLaterRates[Recording::kTakes] = {kNone, 22050.0f, kNone, 0.75f,
                                                  kNone, 0.0f,     kNone, 0.0f};

/// Sends a take's events ahead of their samples, up to two blocks early and each block's batch
/// in a shuffled order, as a host may: the queue puts them in time order.
struct AheadSender {
    std::vector<TimelineEvent> events; // in sample order
    size_t next = 0;
    Random random{7};
    void SendFrom(HostedModule &module, uint64_t position, uint64_t until) {
        std::vector<TimelineEvent> batch;
        for (; next < events.size() && events[next].sample < until; ++next)
            batch.push_back(events[next]);
        for (size_t i = batch.size(); i > 1; --i) // Fisher-Yates, from the take's own numbers
            std::swap(batch[i - 1],
                      batch[static_cast<size_t>(random.Between(0, static_cast<int64_t>(i) - 1))]);
        for (TimelineEvent &e : batch) {
            const uint64_t due = std::max(e.sample, position);
            e.event.time_stamp = module.Clock() + static_cast<uint32_t>(due - position);
            module.SendEvent(e.event);
        }
    }
};

/// Sends a few events to a sleeping module before the host's Resume, stamped up to 3000 samples
/// either side of the host's clock, as a host that queues what arrives while the module sleeps
/// may: Resume raises the late ones to the clock and keeps the others in time order.
struct WakeSender {
    const std::vector<HostPin> *pins = nullptr;
    Random random{11};
    std::vector<uint32_t> held;
    void Send(HostedModule &module) {
        const HostPin *midi = MidiInput(*pins);
        const int64_t count = random.Between(3, 6);
        for (int64_t i = 0; i < count; ++i) {
            TimelineEvent e{0, {}};
            const HostPin &pin = (*pins)[static_cast<size_t>(
                random.Between(0, static_cast<int64_t>(pins->size()) - 1))];
            int32_t word;
            if (midi != nullptr && (pin.Is(PinDataType::Midi) || !pin.IsInput()))
                e = MidiAt(0, *midi, RandomMidiMessage(random, held));
            else if (pin.IsInput() && RandomPinWord(pin, random, word))
                e = {0, MakePinUpdate(pin.index, PinState::Static, word)};
            else
                continue;
            e.event.time_stamp =
                module.Clock() + static_cast<uint32_t>(random.Between(-3000, 3000));
            module.SendEvent(e.event);
        }
    }
};

/// The hook of a take before each block: a later rate from sample `at` on (unless `then` is
/// kNone), and the events of `ahead` (when given) sent early.
std::function<void(HostedModule &, uint64_t)> BeforeBlock(float then, uint64_t at, int32_t block,
                                                          std::shared_ptr<AheadSender> ahead) {
    auto sent = std::make_shared<bool>(false);
    return [then, at, block, ahead, sent](HostedModule &module, uint64_t position) {
        if (then != kNone && !*sent && position >= at) {
            *sent = true;
            module.Request(DispatchOp::SetSampleRate, 0, 0, nullptr, then);
        }
        if (ahead)
            ahead->SendFrom(module, position, position + 2 * static_cast<uint64_t>(block));
    };
}

/// Take 0 goes sample by sample; the even takes honour sleep, the odd ones get a later rate;
/// take 2 is sent no rate or block size at all; take 4 starts with 6000 quiet samples; take 5
/// gets its events ahead and out of order; take 6 starts its clock 15000 samples before the
/// wrap.
/// Take `k` in words, from its setup and its later rate `then` from sample `at`.
std::string TakeWords(const Setup &s, int k, float then, uint64_t at) {
    const std::string size = std::to_string(s.options.block_size);
    std::string words = !s.announce ? "block size " + size + ", no rate or block size sent"
                        : k == 4
                            ? "blocks of 50 random sizes up to " + size + " at " + Hz(kRates[k])
                            : "block size " + size + " at " + Hz(kRates[k]);
    if (k == 5)
        words += ", events sent up to two blocks early, out of order";
    if (then != kNone)
        words += ", " + (then == 0.75f ? std::string("0.75 Hz") : Hz(then)) +
                 " from the first block at or after sample " + std::to_string(at);
    if (s.options.honour_sleep)
        words += ", sleep honoured";
    if (k == 2 || k == 4)
        words += ", every input's default at sample " + std::string(k == 2 ? "6144" : "6000") +
                 ", nothing else before 8192";
    if (k == 4)
        words += ", not even the Stream inputs' first states";
    if (k == 4 || k == 6)
        words += ", 3 to 6 events sent before each Resume, stamped up to 3000 samples either "
                 "side of the clock";
    const char *more[] = {"",
                          "",
                          "",
                          ", the host holding 2 pins more, which it updates",
                          "",
                          ", clock from 2^32 - 30000",
                          ", clock from 2^32 - 15000",
                          ", no Float updates"};
    return words + more[k];
}

/// Takes 2 and 4 start quiet: every input's default sent once at a block edge (6144 is 24
/// blocks of 256; take 4's blocks vary), and nothing else before sample 8192, so that a module
/// may rest and sleep before its first note, both instances counting at once; take 4 sends
/// nothing at all before 6000, not even the Stream inputs' first states.
void QuietStart(const std::vector<HostPin> &pins, int k, Setup &s) {
    if (k != 2 && k != 4)
        return;
    s.events.erase(std::remove_if(s.events.begin(), s.events.end(),
                                  [](const TimelineEvent &e) { return e.sample < 8192; }),
                   s.events.end());
    DefaultsAt(pins, k == 2 ? 6144 : 6000, s.events);
    if (k == 4) {
        s.signals = SilentUntil(s.signals, 6000);
        s.signal_updates_from = 6000;
    }
}

Take PlanTake(const std::vector<HostPin> &pins, uint64_t seed, int k) {
    Random random(seed * 1000003u + static_cast<uint64_t>(k));
    Take take;
    Setup &s = take.setup;
    s.sample_rate = kRates[k];
    s.announce = k != 2;
    s.options.length = Recording::kLength;
    s.options.block_size = k == 0 ? 1 : static_cast<int32_t>(random.Between(2, 1100));
    s.options.honour_sleep = k % 2 == 0;
    if (k == 6)
        s.options.start_clock = 0xFFFFFFFFu - 15000u + 1u;
    if (k == 5) // the events sent early and out of order meet the wrap too
        s.options.start_clock = 0xFFFFFFFFu - 30000u + 1u;
    s.events = TakeEvents(pins, random, k % 2 == 1, k % 3 == 2, k == 7);
    if (k == 3) {
        take.extra_pins = 2;
        ExtraPinUpdates(static_cast<int32_t>(pins.size()), take.extra_pins, random,
                        Recording::kLength / 3, s.events);
    }
    if (k == 2) // a size that divides the framework's default block size of 1024
        s.options.block_size = 256;
    if (k == 4) { // blocks of many sizes, so a count of samples left meets 0 and 1 exactly
        for (int i = 0; i < 50; ++i)
            s.options.partition.push_back(static_cast<int32_t>(random.Between(1, 300)));
        s.options.block_size =
            *std::max_element(s.options.partition.begin(), s.options.partition.end());
    }
    if (k == 4 || k == 6) {
        auto wake = std::make_shared<WakeSender>();
        wake->pins = &pins;
        s.options.before_wake = [wake](HostedModule &module, uint64_t) { wake->Send(module); };
    }
    s.signals =
        QuietFrom(RandomSignals(pins, random, Recording::kLength), Recording::kLength * 3 / 4);
    QuietStart(pins, k, s);
    const float then = kLaterRates[k];
    const auto at =
        static_cast<uint64_t>(random.Between(Recording::kLength / 4, Recording::kLength / 2));
    std::shared_ptr<AheadSender> ahead;
    if (k == 5) {
        ahead = std::make_shared<AheadSender>();
        ahead->events = s.events;
        SortBySample(ahead->events);
        s.events.clear();
    }
    s.options.before_block = BeforeBlock(then, at, s.options.block_size, ahead);
    take.words = TakeWords(s, k, then, at);
    return take;
}

constexpr uint64_t kHashStart = 1469598103934665603ull; // FNV-1a's offset basis
constexpr uint64_t kHashPrime = 1099511628211ull;

/// Adds every block's samples to the hash of the chunk they fall in. Each step of the hash is a
/// bijection of its state, so a chunk that differs in one sample always hashes differently.
void HashBlock(RecordedTake &take, uint64_t position, size_t frames,
               const std::vector<const float *> &out) {
    for (size_t o = 0; o < out.size(); ++o) {
        std::vector<uint64_t> &hashes = take.hashes[o];
        for (size_t i = 0; i < frames; ++i) {
            const uint64_t chunk = (position + i) / Recording::kChunk;
            if (chunk >= hashes.size())
                hashes.resize(static_cast<size_t>(chunk) + 1, kHashStart);
            uint32_t bits;
            std::memcpy(&bits, &out[o][i], sizeof bits);
            hashes[static_cast<size_t>(chunk)] =
                (hashes[static_cast<size_t>(chunk)] ^ bits) * kHashPrime;
        }
    }
}

/// The fixed words of the descriptor and the answers to the requests a host may read, from a
/// fresh instance: before Open, after Open, around an event and a Resume. Query4 and Query5 get
/// a zeroed block of their own to point at.
bool Answers(SeMainEntry entry, Recording &recording, std::string &error) {
    HostedModule m;
    if (!m.Create(entry, error))
        return false;
    auto &a = recording.answers;
    const SeDescriptor &d = *m.Descriptor();
    a.push_back({"descriptor fixed_one", d.fixed_one});
    uint64_t reserved = kHashStart;
    for (int32_t word : d.reserved_08)
        reserved = (reserved ^ static_cast<uint32_t>(word)) * kHashPrime;
    reserved = (reserved ^ static_cast<uint32_t>(d.reserved_24)) * kHashPrime;
    for (int32_t word : d.reserved_30)
        reserved = (reserved ^ static_cast<uint32_t>(word)) * kHashPrime;
    a.push_back({"descriptor reserved words hash", static_cast<int64_t>(reserved >> 1)});
    SeModuleProperties properties{};
    a.push_back(
        {"GetModuleProperties", m.Request(DispatchOp::GetModuleProperties, 0, 0, &properties)});
    const auto count = static_cast<int32_t>(m.Pins().size());
    for (int32_t index : {-1, count, count + 1}) {
        SePinProperties pin{};
        a.push_back({"GetPinProperties " + std::to_string(index),
                     m.Request(DispatchOp::GetPinProperties, index, 0, &pin)});
    }
    a.push_back({"IsQueueEmpty before Open", m.Request(DispatchOp::IsQueueEmpty)});
    a.push_back({"Open", m.Open(0, 44100.0f, 64, 64)});
    a.push_back({"SetSampleRate", m.Request(DispatchOp::SetSampleRate, 0, 0, nullptr, 48000.0f)});
    a.push_back({"SetBlockSize", m.Request(DispatchOp::SetBlockSize, 0, 64)});
    std::vector<unsigned char> block(256, 0);
    a.push_back({"Query4", m.Request(DispatchOp::Query4, 0, 0, block.data())});
    a.push_back({"Query5", m.Request(DispatchOp::Query5, 0, 0, block.data())});
    SeHostEvent event{};
    event.time_stamp = m.Clock() + 100;
    event.event_type = 1; // of no type the framework knows: consumed at its time, no effect
    event.target = 1;     // which means nothing for it; still queued when the instance closes
    a.push_back({"SendEvent", m.Request(DispatchOp::SendEvent, 0, 0, &event)});
    a.push_back({"IsQueueEmpty after SendEvent", m.Request(DispatchOp::IsQueueEmpty)});
    a.push_back({"Resume", m.Request(DispatchOp::Resume)});
    return true;
}

} // namespace

bool MakeRecording(SeMainEntry entry, uint64_t seed, Recording &recording, std::string &error,
                   const std::function<void(Render &)> &finished) {
    HostedModule probe;
    if (!probe.Create(entry, error))
        return false;
    recording = Recording();
    recording.seed = seed;
    recording.module = probe.Name() + " | " + probe.Id();
    recording.outputs = probe.OutputLabels();
    if (!Answers(entry, recording, error))
        return false;
    recording.takes.resize(Recording::kTakes);
    std::vector<std::unique_ptr<Render>> renders;
    for (int k = 0; k < Recording::kTakes; ++k) {
        Take take = PlanTake(probe.Pins(), seed, k);
        RecordedTake &kept = recording.takes[static_cast<size_t>(k)];
        kept.setup = take.words;
        kept.hashes.assign(recording.outputs.size(), {});
        renders.push_back(std::make_unique<Render>());
        renders.back()->watch = [&kept](uint64_t position, size_t frames,
                                        const std::vector<const float *> &out) {
            HashBlock(kept, position, frames, out);
        };
        const int32_t extra = take.extra_pins;
        const auto hold = [extra](HostedModule &module) { module.HoldExtraPins(extra); };
        if (!renders.back()->Start(entry, take.setup, error, hold)) {
            error = "take " + std::to_string(k) + " (" + take.words + "): " + error;
            return false;
        }
    }
    // Interleaved a block or so at a time: an instance's state shared with another shows.
    for (uint64_t t = 0; t < Recording::kLength; t += 64)
        for (auto &render : renders) {
            render->RunTo(t + 64);
            render->Drop(static_cast<size_t>(render->Made() - render->First()));
        }
    for (size_t k = 0; k < renders.size(); ++k) {
        RecordedTake &kept = recording.takes[k];
        kept.held = renders[k]->Result().static_spans;
        kept.sleeps = renders[k]->Result().sleep_spans;
        if (finished)
            finished(*renders[k]);
    }
    return true;
}

} // namespace validator
