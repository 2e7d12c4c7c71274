// What the validator feeds a module's Stream inputs: signals made of segments (silence,
// constants, sines, noise, impulses, denormals, huge values), each sample a function of the host
// sample alone so that any block partition feeds the same input.
#pragma once

#include "se_sdk/host/HostPin.h"
#include "se_sdk/host/InputFeed.h"
#include "se_sdk/host/TimelineEvent.h"
#include "tools/host/validator/Random.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace validator {

/// What a Stream input carries over a span of samples. Silence and Constant rest (the host
/// sends a Static update where they start); the others move (a Streaming update).
enum class Signal { Silence, Constant, Sine, Noise, Impulses, Denormals, Large };

/// True for the kinds that move (the host sends a Streaming update where they start).
bool Moves(Signal kind);

/// One span of an input's signal, from host sample `begin` to the next segment's begin.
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

/// Sample `n` (a host sample) of `segment`; a function of the sample alone, so that any block
/// partition feeds the same input.
float SignalSample(const Segment &segment, uint64_t n);

/// The host's feed of one input signal.
InputFeed FeedOf(const InputSignal &signal);

/// The pin updates a host sends for an input signal: where each segment starts, Streaming for
/// one that moves, Static for one that rests.
void AddSignalUpdates(const InputSignal &signal, std::vector<TimelineEvent> &events);

/// The Stream inputs of `pins`.
std::vector<const HostPin *> StreamInputPins(const std::vector<HostPin> &pins);

/// `signals` from `at` on: silence, so that the module can come to rest.
std::vector<InputSignal> QuietFrom(std::vector<InputSignal> signals, uint64_t at);

/// `signals` silent before `at` (0, each input's default), so that a host need send no update
/// of them before it; their segments from `at` on as they were.
std::vector<InputSignal> SilentUntil(std::vector<InputSignal> signals, uint64_t at);

/// The signals within ±1, in the order the stream-inputs check steps through them.
extern const Signal kOrdinarySignals[6];

/// A segment of `kind` from `begin`, with a random value up to `scale` and a random seed.
Segment RandomSegment(Random &random, uint64_t begin, Signal kind, float scale);

/// The next segment start after `t`: 200 to 6000 samples on, half the time on a block edge of
/// 64 samples, or one sample either side of it.
uint64_t NextBoundary(Random &random, uint64_t t);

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
                                       uint64_t length);

} // namespace validator
