// The takes of a recording and the making of one: every take's instance made first, in take
// order, then all rendered interleaved, so that state shared between instances or kept from the
// first rate a process saw shows as a difference from a build that keeps none.
#include "tools/host/validator/Comparison.h"
#include "tools/host/validator/EventLists.h"
#include "tools/host/validator/Recording.h"
#include "tools/host/validator/Signals.h"

#include "se_sdk/host/BoundaryWords.h"
#include "se_sdk/host/HostedModule.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace validator {

namespace {

constexpr float kRates[Recording::kTakes] = {44100.0f, 48000.0f, 8000.0f,   96000.0f,
                                             22050.0f, 192000.0f, 11025.0f, 32000.0f};

std::string Hz(float rate) {
    return std::to_string(static_cast<long>(rate)) + " Hz";
}

/// Messages beyond the ordinary traffic of the other checks: any status byte, any data bytes
/// (some past 127), at random samples of [0, end).
void WideMidi(const HostPin &pin, Random &random, uint64_t end, std::vector<TimelineEvent> &out) {
    for (int i = 0; i < 40; ++i) {
        const auto status = static_cast<uint32_t>(random.Between(0x80, 0xFF));
        const auto data1 = static_cast<uint32_t>(random.Between(0, random.Chance(10) ? 255 : 127));
        const auto data2 = static_cast<uint32_t>(random.Between(0, random.Chance(10) ? 255 : 127));
        const auto at = static_cast<uint64_t>(random.Between(0, static_cast<int64_t>(end) - 1));
        out.push_back({at, MakeMidiEvent(pin.index, status | data1 << 8 | data2 << 16)});
    }
}

/// Values a host may send past a pin's declared range: its ends, beyond them, 0 and -1.
void EdgeValues(const HostPin &pin, Random &random, uint64_t end, std::vector<TimelineEvent> &out) {
    std::vector<int32_t> words;
    if (pin.Is(PinDataType::Float)) {
        const RangeHint range = PinRange(pin);
        const float low = range.kind == RangeHint::Kind::Range ? range.SettableLow() : 0.0f;
        const float high = range.kind == RangeHint::Kind::Range ? range.SettableHigh() : 1.0f;
        for (float v : {low, high, low - (high - low), high + (high - low), 0.0f, -1.0f}) {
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
        const auto at = static_cast<uint64_t>(random.Between(0, static_cast<int64_t>(end) - 1));
        out.push_back({at, MakePinUpdate(pin.index, PinState::Static, word)});
    }
}

/// Pin updates and MIDI traffic over [0, end): notes mostly on channel 1 (on any channel in
/// `any_channel` takes), a few updates of each other input (many where the module takes no
/// MIDI, since then they are all that moves it).
void Traffic(const std::vector<HostPin> &pins, Random &random, uint64_t end, bool any_channel,
             std::vector<TimelineEvent> &out) {
    const HostPin *midi = MidiInput(pins);
    std::vector<uint32_t> held;
    for (uint64_t t = 0; midi != nullptr;) {
        t += static_cast<uint64_t>(random.Chance(10) ? random.Between(1000, 4000)
                                                     : random.Between(0, 300));
        if (t >= end)
            break;
        uint32_t message = RandomMidiMessage(random, held);
        if (any_channel)
            message = (message & ~0x0Fu) | static_cast<uint32_t>(random.Between(0, 15));
        out.push_back(MidiAt(t, *midi, message));
    }
    for (const HostPin &pin : pins) {
        if (!pin.IsInput() || pin.Is(PinDataType::Midi))
            continue;
        const int64_t updates = midi != nullptr ? random.Between(1, 3) : random.Between(8, 20);
        for (int64_t i = 0; i < updates; ++i) {
            int32_t word;
            const auto at = static_cast<uint64_t>(random.Between(0, static_cast<int64_t>(end) - 1));
            if (RandomPinWord(pin, random, word))
                out.push_back({at, MakePinUpdate(pin.index, PinState::Static, word)});
        }
    }
}

/// The events of a take: random traffic over its first third (with wider MIDI and, in
/// `edges` takes, values past the ranges), the release patterns from every input's default
/// after it, then rest from three quarters on.
std::vector<TimelineEvent> TakeEvents(const std::vector<HostPin> &pins, Random &random,
                                      bool any_channel, bool edges) {
    const uint64_t busy = Recording::kLength / 3;
    std::vector<TimelineEvent> events;
    Traffic(pins, random, busy, any_channel, events);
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

/// A take's setup and its words. Take 0 goes sample by sample; the odd takes get a new rate
/// between blocks; take 6 starts its clock 15000 samples before the wrap.
struct Take {
    Setup setup;
    std::string words;
};

Take PlanTake(const std::vector<HostPin> &pins, uint64_t seed, int k) {
    Random random(seed * 1000003u + static_cast<uint64_t>(k));
    Take take;
    Setup &s = take.setup;
    s.sample_rate = kRates[k];
    s.options.length = Recording::kLength;
    s.options.block_size = k == 0 ? 1 : static_cast<int32_t>(random.Between(2, 1100));
    s.options.honour_sleep = k % 2 == 0;
    if (k == 6)
        s.options.start_clock = 0xFFFFFFFFu - 15000u + 1u;
    s.events = TakeEvents(pins, random, k % 2 == 1, k % 3 == 2);
    s.signals = QuietFrom(RandomSignals(pins, random, Recording::kLength),
                          Recording::kLength * 3 / 4);
    take.words = "block size " + std::to_string(s.options.block_size) + " at " + Hz(kRates[k]);
    if (k % 2 == 1) {
        const float then = kRates[(k + 3) % Recording::kTakes];
        const auto at = static_cast<uint64_t>(random.Between(Recording::kLength / 4,
                                                             Recording::kLength / 2));
        auto sent = std::make_shared<bool>(false);
        s.options.before_block = [then, at, sent](HostedModule &module, uint64_t position) {
            if (*sent || position < at)
                return;
            *sent = true;
            module.Request(DispatchOp::SetSampleRate, 0, 0, nullptr, then);
        };
        take.words += ", " + Hz(then) + " from the first block at or after sample " +
                      std::to_string(at);
    }
    if (s.options.honour_sleep)
        take.words += ", sleep honoured";
    if (k == 6)
        take.words += ", clock from 2^32 - 15000";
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
            hashes[static_cast<size_t>(chunk)] = (hashes[static_cast<size_t>(chunk)] ^ bits) *
                                                 kHashPrime;
        }
    }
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
        if (!renders.back()->Start(entry, take.setup, error)) {
            error = "take " + std::to_string(k) + " (" + take.words + "): " + error;
            return false;
        }
    }
    for (uint64_t t = 0; t < Recording::kLength; t += 1000)
        for (auto &render : renders) {
            render->RunTo(t + 1000);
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
