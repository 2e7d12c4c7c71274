// The event lists the validator renders: random traffic for whatever pins a module declares,
// the release patterns of a MIDI-driven module, events at block edges, and the values a
// parameter input is stepped through. A seed alone decides each.
#pragma once

#include "se_sdk/host/HostPin.h"
#include "se_sdk/host/TimelineEvent.h"
#include "tools/host/validator/Random.h"

#include <cstdint>
#include <vector>

namespace validator {

/// A random event list for whatever pins the module declares: notes, chords, velocity 0,
/// other channels and controllers on MIDI inputs, occasional updates of the other inputs, and
/// gaps long enough for the module to come to rest.
std::vector<TimelineEvent> RandomEvents(const std::vector<HostPin> &pins, Random &random,
                                        uint64_t length);

/// The first MIDI input pin, or null.
/// A MIDI message of a random run of notes, mostly on channel 1; `held` holds the notes on.
uint32_t RandomMidiMessage(Random &random, std::vector<uint32_t> &held);

/// A random value word for the input `pin` within its range; false for inputs that take no
/// updates (Text, Stream).
bool RandomPinWord(const HostPin &pin, Random &random, int32_t &word);

const HostPin *MidiInput(const std::vector<HostPin> &pins);

/// A MIDI `message` to `pin` at host sample `at`.
TimelineEvent MidiAt(uint64_t at, const HostPin &pin, uint32_t message);

/// A note-off for every note on every channel, so that a MIDI-driven module can come to rest.
void AllNotesOff(const HostPin &pin, uint64_t at, std::vector<TimelineEvent> &events);

/// Integer inputs back to their declared defaults at `at` (a channel selector, say), so that
/// the notes that follow count.
void DefaultsAt(const std::vector<HostPin> &pins, uint64_t at, std::vector<TimelineEvent> &events);

/// The patterns that matter for a module with a release, on the first MIDI input, from `start`
/// to `length`: single notes and small chords whose next note-on follows the last note-off by 0
/// to a few thousand samples (interrupting the release, or just after it), and dense controller
/// traffic that cuts the blocks of a release short.
std::vector<TimelineEvent> ReleaseEvents(const std::vector<HostPin> &pins, Random &random,
                                         uint64_t start, uint64_t length);

/// A controller on the first MIDI input at every other sample where an output falls from a
/// nonzero value to 0 (`falls`, per output, in sample order, from a sample-by-sample render):
/// the sample after a block's last nonzero sample, where a module that counts blocks to
/// decide that it rests is most easily wrong. (Not at all of them: a cut there also ends the
/// release's block early, which hides faults that need the release before it to end inside a
/// longer block.)
void AddEventsAfterLastNonzero(const std::vector<HostPin> &pins,
                               const std::vector<std::vector<uint64_t>> &falls,
                               std::vector<TimelineEvent> &events);

/// Events at block edges for blocks of `block`: at first samples, last samples, exactly at
/// block ends, in same-stamp bursts, and one on every sample of a span.
std::vector<TimelineEvent> EdgeEvents(const std::vector<TimelineEvent> &pool, int32_t block,
                                      uint64_t length);

/// A Float pin's value `k` thousandths (0 to 1000) of the way across its declared range, as
/// --set would accept it.
float FloatInRange(const RangeHint &range, int64_t k);

/// Values for an input pin of datatype Float, Bool or Choice: the edges of its declared range
/// (from the hint where there is one), then values across it. Empty for other pins.
std::vector<int32_t> ParameterValues(const HostPin &pin, Random &random);

} // namespace validator
