#include "tools/host/validator/Signals.h"

#include "se_sdk/host/BoundaryWords.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace validator {

bool Moves(Signal kind) {
    return kind != Signal::Silence && kind != Signal::Constant;
}

namespace {

// Alternates shifts and odd multiplications so that neighbouring sample numbers give unrelated
// values. Every step can be inverted, so two different inputs never give the same result.
uint64_t Mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    return x ^ (x >> 33);
}

/// sin(2 pi cycles n) from the same operations on every platform: the phase by fmod (exact in
/// IEEE arithmetic), then a Taylor series in double, where a C library's sin may differ in
/// the last bit from another's and so make a recording of a module's output platform-bound.
double PortableSine(double cycles, uint64_t n) {
    const double turns = std::fmod(cycles * static_cast<double>(n), 1.0);     // [0, 1)
    const double x = 6.283185307179586 * (turns < 0.5 ? turns : turns - 1.0); // [-pi, pi)
    const double x2 = x * x;
    double term = x, sum = x;
    for (int k = 1; k <= 13; ++k) { // up to x^27 / 27!: below 3e-15 for |x| <= pi
        term *= -x2 / static_cast<double>((2 * k) * (2 * k + 1));
        sum += term;
    }
    return sum;
}

} // namespace

float SignalSample(const Segment &segment, uint64_t n) {
    const uint64_t h = Mix(n ^ segment.seed);
    switch (segment.kind) {
    case Signal::Silence:
        return 0.0f;
    case Signal::Constant:
        return segment.value;
    case Signal::Sine: {
        const double cycles = 0.001 + static_cast<double>(segment.seed % 4000) / 10000.0;
        return segment.value * static_cast<float>(PortableSine(cycles, n));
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
                // Finds the first segment that begins after `position`, so the one before it is
                // current. With begins 0 and 300, position 300 already belongs to the second.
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

std::vector<const HostPin *> StreamInputPins(const std::vector<HostPin> &pins) {
    std::vector<const HostPin *> inputs;
    for (const HostPin &pin : pins)
        if (pin.IsStreamInput())
            inputs.push_back(&pin);
    return inputs;
}

std::vector<InputSignal> SilentUntil(std::vector<InputSignal> signals, uint64_t at) {
    for (InputSignal &signal : signals) {
        std::vector<Segment> kept{{0, Signal::Silence, 0.0f, 0}};
        for (size_t i = 0; i < signal.segments.size(); ++i) {
            const uint64_t end =
                i + 1 < signal.segments.size() ? signal.segments[i + 1].begin : UINT64_MAX;
            if (end <= at)
                continue;
            kept.push_back(signal.segments[i]);
            kept.back().begin = std::max(kept.back().begin, at);
        }
        signal.segments = kept;
    }
    return signals;
}

/// `signals` from `at` on: silence, so that the module can come to rest.
std::vector<InputSignal> QuietFrom(std::vector<InputSignal> signals, uint64_t at) {
    for (InputSignal &signal : signals) {
        // Later segments go first so that the list stays ascending: starts 0, 500 and 900 with
        // `at` 500 become 0 and 500.
        while (!signal.segments.empty() && signal.segments.back().begin >= at)
            signal.segments.pop_back();
        signal.segments.push_back({at, Signal::Silence, 0.0f, 0});
    }
    return signals;
}

const Signal kOrdinarySignals[6] = {Signal::Silence, Signal::Constant, Signal::Sine,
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
        // The minimum of 64 keeps edge - 1 from wrapping below 0. A `next` of 1000 gives edge 960,
        // so the result is 959, 960 or 961.
        const uint64_t edge = std::max<uint64_t>(64, next / 64 * 64);
        next = edge - 1 + static_cast<uint64_t>(random.Between(0, 2)); // before, on or after it
    }
    return std::max(next, t + 1);
}

std::vector<InputSignal> RandomSignals(const std::vector<HostPin> &pins, Random &random,
                                       uint64_t length) {
    std::vector<InputSignal> signals;
    for (const HostPin *pin : StreamInputPins(pins)) {
        InputSignal signal{pin->index, {}};
        for (uint64_t t = 0; t < length; t = NextBoundary(random, t)) {
            const Signal kind = kOrdinarySignals[random.Between(0, 5)];
            signal.segments.push_back(RandomSegment(random, t, kind, 1.0f));
        }
        signals.push_back(signal);
    }
    return signals;
}

} // namespace validator
