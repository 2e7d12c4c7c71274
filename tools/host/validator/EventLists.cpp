/*
 * Builds the lists of time-stamped MIDI messages and pin updates that renders are fed, and the
 * value words a parameter input is stepped through. The random choices are drawn from the caller's
 * Random, and an earlier draw often decides whether a later one happens, so adding, dropping or
 * reordering a draw changes what a seed yields from there on. MIDI messages are packed into one
 * word: status in the low byte, first data byte from bit 8, second from bit 16. Float values
 * travel as their bit patterns in an int32_t. A list that may come out of time order goes through
 * SortBySample before it is handed on; RandomEvents builds its list in order.
 */
#include "tools/host/validator/EventLists.h"

#include "se_sdk/host/BoundaryWords.h"
#include "se_sdk/host/Numbers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace validator {

/// In double as two weighted ends (no overflow for any finite bounds), then rounded once to a
/// float and kept between the settable ends of the range (finite floats): the values --set
/// accepts.
float FloatInRange(const RangeHint &range, int64_t k) {
    // For a range of 20 to 20000 and `k` = 250, t is 0.25 and the value 20 * 0.75 + 20000 * 0.25 =
    // 5015.
    const double t = static_cast<double>(k) / 1000.0;
    const double at = range.low * (1.0 - t) + range.high * t;
    // Rounding to the nearest float can step just outside the range, so the clamp comes after it,
    // not before.
    return std::min(std::max(RangeHint::NearestFloat(at), range.SettableLow()),
                    range.SettableHigh());
}

namespace {

// One end of the range a Choice declares, or `fallback` where ChoiceRange finds none.
int32_t RangeEnd(const HostPin &pin, bool high, int32_t fallback) {
    int32_t low = 0, top = 0;
    return ChoiceRange(pin, low, top) ? (high ? top : low) : fallback;
}

} // namespace

/// A MIDI message of a random run of notes: a note-on, the release of a held note (by
/// note-off, or note-on with velocity 0) or a volume controller, mostly on channel 1. `held`
/// holds the notes on.
uint32_t RandomMidiMessage(Random &random, std::vector<uint32_t> &held) {
    // Channels count from 0 in the status byte, so 0 here is channel 1.
    const uint32_t channel = random.Chance(85) ? 0u : static_cast<uint32_t>(random.Between(1, 15));
    if (!held.empty() && random.Chance(45)) {
        // Between takes the draw modulo the size of the interval, so an empty `held` would divide
        // by zero; the test above rules that out.
        const size_t k =
            static_cast<size_t>(random.Between(0, static_cast<int64_t>(held.size()) - 1));
        const uint32_t note = held[k];
        // The note leaves `held` as its release is made, so one note-on gets at most one release.
        // A note struck twice stands in `held` twice and can be released twice.
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(k));
        return random.Chance(30) ? (0x90u | channel | note << 8)
                                 : (0x80u | channel | note << 8 | 64u << 16);
    }
    if (random.Chance(8))
        return 0xB0u | channel | 7u << 8 | static_cast<uint32_t>(random.Between(0, 127)) << 16;
    const auto note = static_cast<uint32_t>(random.Between(36, 96));
    held.push_back(note);
    // The velocity starts at 1 because a note-on with velocity 0 is a release, and the note was
    // just added to `held`. Note 60 at velocity 100 on channel 1 gives 0x643C90.
    return 0x90u | channel | note << 8 | static_cast<uint32_t>(random.Between(1, 127)) << 16;
}

/// A random value word for the input `pin`: a Choice from its range (or its default), a Bool,
/// a Float inside its range (else from 0 to 1). False for the inputs that take no updates.
bool RandomPinWord(const HostPin &pin, Random &random, int32_t &word) {
    int64_t fallback = 0;
    ParseInteger(pin.default_value, fallback);
    switch (pin.Datatype()) {
    case PinDataType::Choice:
        // Three times in ten a value from the range, or from 0 to 3 where none is declared;
        // otherwise the default, so that the module mostly runs in its declared mode.
        word = random.Chance(30) ? static_cast<int32_t>(random.Between(RangeEnd(pin, false, 0),
                                                                       RangeEnd(pin, true, 3)))
                                 : static_cast<int32_t>(fallback);
        return true;
    case PinDataType::Bool:
        word = static_cast<int32_t>(random.Between(0, 1));
        return true;
    case PinDataType::Float: {
        const RangeHint range = PinRange(pin);
        // Drawn before the kind of range is looked at, so a Float input uses one draw with or
        // without a range.
        const int64_t k = random.Between(0, 1000);
        const float value = range.kind == RangeHint::Kind::Range ? FloatInRange(range, k)
                                                                 : static_cast<float>(k) / 1000.0f;
        // The word carries the float's bits, not its value converted to an integer.
        std::memcpy(&word, &value, sizeof value);
        return true;
    }
    default:
        return false; // Text and Stream inputs get no updates
    }
}

std::vector<TimelineEvent> RandomEvents(const std::vector<HostPin> &pins, Random &random,
                                        uint64_t length) {
    std::vector<TimelineEvent> events;
    std::vector<uint32_t> held;
    uint64_t t = 0;
    while (true) {
        // Nine steps in ten are 0 to 700 samples, the tenth a rest of 3000 to 12000, about 1065 on
        // average. A step of 0 puts events on the same sample; no step is negative, so the list
        // needs no sorting.
        t += random.Chance(10) ? static_cast<uint64_t>(random.Between(3000, 12000))
                               : static_cast<uint64_t>(random.Between(0, 700));
        if (t >= length)
            break;
        const int burst = random.Chance(15) ? static_cast<int>(random.Between(2, 5)) : 1;
        for (int b = 0; b < burst; ++b) {
            // `pins` must not be empty once this is reached, as the pick is made modulo their
            // number. Each event of a burst picks its own pin, so a burst can mix MIDI and
            // parameters on one sample.
            const HostPin &pin =
                pins[static_cast<size_t>(random.Between(0, static_cast<int64_t>(pins.size()) - 1))];
            // A pick that lands on an output is spent without an event, so a module with many
            // outputs gets sparser traffic.
            if (!pin.IsInput())
                continue;
            if (pin.Is(PinDataType::Midi)) {
                events.push_back({t, MakeMidiEvent(pin.index, RandomMidiMessage(random, held))});
            } else if (random.Chance(20)) {
                int32_t word;
                if (RandomPinWord(pin, random, word))
                    events.push_back({t, MakePinUpdate(pin.index, PinState::Static, word)});
            }
        }
    }
    return events;
}

// The pointer leads into `pins`, so it holds only while that vector lives and is not resized.
const HostPin *MidiInput(const std::vector<HostPin> &pins) {
    for (const HostPin &pin : pins)
        if (pin.IsMidiInput())
            return &pin;
    return nullptr;
}

TimelineEvent MidiAt(uint64_t at, const HostPin &pin, uint32_t message) {
    return {at, MakeMidiEvent(pin.index, message)};
}

// Adds 16 * 128 = 2048 events, all stamped `at`, whether or not the notes were ever on.
void AllNotesOff(const HostPin &pin, uint64_t at, std::vector<TimelineEvent> &events) {
    for (uint32_t channel = 0; channel < 16; ++channel)
        for (uint32_t note = 0; note < 128; ++note)
            events.push_back(MidiAt(at, pin, 0x80u | channel | note << 8));
}

/// Integer inputs back to their declared defaults at `at` (a channel selector, say), so that
/// the notes that follow count.
void DefaultsAt(const std::vector<HostPin> &pins, uint64_t at, std::vector<TimelineEvent> &events) {
    // An input whose default does not parse as an integer is left alone. The parse comes last in
    // the condition because it fills the `value` that the event then carries.
    for (const HostPin &input : pins) {
        int64_t value = 0;
        if (input.IsInput() && (input.Is(PinDataType::Choice) || input.Is(PinDataType::Bool)) &&
            ParseInteger(input.default_value, value))
            events.push_back(
                {at, MakePinUpdate(input.index, PinState::Static, static_cast<int32_t>(value))});
    }
}

// Without a MIDI input the list is empty. Otherwise it opens with a reset at `start`, followed by
// rounds of notes, each round placed relative to the last note-off of the one before.
std::vector<TimelineEvent> ReleaseEvents(const std::vector<HostPin> &pins, Random &random,
                                         uint64_t start, uint64_t length) {
    std::vector<TimelineEvent> events;
    const HostPin *pin = MidiInput(pins);
    if (pin == nullptr)
        return events;
    AllNotesOff(*pin, start, events);
    DefaultsAt(pins, start, events);
    uint64_t t = start + 3000;
    // The margin keeps a whole round inside the render: the last note-off comes by t + 1202,
    // controllers start by t + 2702 and stop before t + 5702. If `start` + 15000 is not below
    // `length`, only the reset is sent.
    while (t + 12000 < length) {
        const int notes = random.Chance(25) ? static_cast<int>(random.Between(2, 3)) : 1;
        uint64_t off = t;
        for (int n = 0; n < notes; ++n) {
            // A chord is 60, 64, 68, each struck one sample after the other. The notes are
            // distinct, so each note-off belongs to one note-on of the round.
            const auto note = static_cast<uint32_t>(60 + 4 * n);
            events.push_back(
                MidiAt(t + static_cast<uint64_t>(n), *pin,
                       0x90u | note << 8 | static_cast<uint32_t>(random.Between(1, 127)) << 16));
            const uint64_t note_off =
                t + static_cast<uint64_t>(n) + static_cast<uint64_t>(random.Between(1, 1200));
            // The notes of a chord end in any order; the latest end is what the controllers and
            // the next round are timed from.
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
            // The step is at least 1, so the loop ends.
            for (; c < until; c += static_cast<uint64_t>(random.Between(1, 40)))
                events.push_back(
                    MidiAt(c, *pin,
                           0xB0u | 1u << 8 | static_cast<uint32_t>(random.Between(0, 127)) << 16));
        }
        // Counted from the last note-off, not from the end of the controllers, so those can run on
        // into the next notes. As `off` is past the old `t`, each round moves forward.
        t = off + static_cast<uint64_t>(random.Chance(85) ? random.Between(0, 3000)
                                                          : random.Between(3000, 6000));
    }
    // Needed because chord notes overlap and controllers can reach beyond the start of the next
    // round.
    SortBySample(events);
    return events;
}

void AddEventsAfterLastNonzero(const std::vector<HostPin> &pins,
                               const std::vector<std::vector<uint64_t>> &falls,
                               std::vector<TimelineEvent> &events) {
    const HostPin *pin = MidiInput(pins);
    if (pin == nullptr)
        return;
    // Kept across outputs, not restarted for each: falls at 100, 200, 300 on one output and 150 on
    // the next give events at 100 and 300.
    bool take = false;
    for (const std::vector<uint64_t> &output : falls)
        for (uint64_t at : output)
            if ((take = !take))
                events.push_back(MidiAt(at, *pin, 0xB0u | 7u << 8 | 100u << 16));
    SortBySample(events);
}

// Takes its events from `pool` in turn, starting over when it runs out, and only restamps them.
// `block` must be above 0, or the loop would never advance.
std::vector<TimelineEvent> EdgeEvents(const std::vector<TimelineEvent> &pool, int32_t block,
                                      uint64_t length) {
    std::vector<TimelineEvent> events;
    if (pool.empty())
        return events;
    size_t k = 0;
    auto take = [&](uint64_t at) {
        // A copy, so the pool keeps its own stamps.
        TimelineEvent e = pool[k++ % pool.size()];
        e.sample = at;
        events.push_back(e);
    };
    const auto b = static_cast<uint64_t>(block);
    // Each `start` is a multiple of the block size, so the edges hold for equal blocks counted
    // from sample 0. With blocks of 64, the first round lands on 0, 63, 128, four times on 197 and
    // on 512 to 551; the next starts at 2368.
    for (uint64_t start = 0; start + 4 * b < length; start += 37 * b) {
        take(start);         // first sample
        take(start + b - 1); // last sample
        take(start + 2 * b); // exactly at the end of the block before
        for (int i = 0; i < 4; ++i)
            take(start + 3 * b + 5); // a same-stamp burst
        for (uint64_t i = 0; i < 40; ++i)
            take(start + 8 * b + i); // one on every sample
    }
    // Matters for blocks of 1, where a round's span reaches sample 47 and the next round starts at
    // 37.
    SortBySample(events);
    return events;
}

std::vector<int32_t> ParameterValues(const HostPin &pin, Random &random) {
    std::vector<int32_t> words;
    int32_t low = 0, high = 0;
    const bool ranged = ChoiceRange(pin, low, high); // for a Choice
    switch (pin.Datatype()) {
    case PinDataType::Bool:
        // Both changes, and between them a repeat that changes nothing.
        return {0, 1, 1, 0};
    case PinDataType::Choice:
        if (!ranged) {
            low = 0;
            high = 3;
        }
        // The ends and their inner neighbours, clamped so that a narrow range is not left: 0 to 3
        // gives 0, 3, 1, 2, and a range of only 2 gives 2 four times.
        words = {low, high, std::min(low + 1, high), std::max(high - 1, low)};
        for (int i = 0; i < 8; ++i)
            words.push_back(static_cast<int32_t>(random.Between(low, high)));
        return words;
    case PinDataType::Float: {
        std::vector<float> values;
        const RangeHint range = PinRange(pin);
        if (range.kind == RangeHint::Kind::Range) {
            values = {range.SettableLow(), range.SettableHigh(), FloatInRange(range, 500)};
            for (int i = 0; i < 8; ++i)
                values.push_back(FloatInRange(range, random.Between(0, 1000)));
        } else {
            // With no range to respect, these include negative zero, whose bits differ from
            // zero's, and the smallest positive float, a denormal.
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

} // namespace validator
