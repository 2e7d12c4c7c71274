// A module's recording: what a build one trusts makes of a fixed set of takes, so that a later
// build can be held to it. Contract checks compare a module with itself; a module that computes
// another, self-consistent output (another constant, a branch inverted, an event ignored) passes
// them all, and only a comparison with what the module made before catches it.
//
// The takes are a function of the recording's seed and the module's pins alone: every take runs
// in one process, all instances interleaved, at its own sample rate and block size (some sent a
// new rate between blocks, one with a clock near the wrap), from the pins' defaults (not --set).
// What is kept is what a host can observe: each output's host view, as a hash per stretch of
// kChunk samples, where each output was held Static, and where the host let the module sleep.
#pragma once

#include "se_sdk/SeHostInterface.h"
#include "se_sdk/host/RenderResult.h"
#include "tools/host/validator/Verdict.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace validator {

struct RecordedTake {
    std::string setup; // the take in words: "block size 97 at 48000 Hz, sleep honoured"
    std::vector<std::vector<uint64_t>> hashes; // per output, one per kChunk samples
    std::vector<std::vector<Span>> held;       // per output, the stretches reported Static
    std::vector<Span> sleeps;                  // where the host did not call the block entry
};

struct Recording {
    static constexpr uint64_t kChunk = 1024;   // samples per hash
    static constexpr uint64_t kLength = 60000; // samples per take
    static constexpr int kTakes = 8;
    uint64_t seed = 1;
    std::string module;               // the module's name and id, for a person
    std::vector<std::string> outputs; // the outputs' labels, in pin order
    /// What a host reads of an instance beside its outputs: its descriptor's fixed words and the
    /// answers to requests, by name ("Open", "IsQueueEmpty after SendEvent").
    std::vector<std::pair<std::string, int64_t>> answers;
    std::vector<RecordedTake> takes;
};

class Render;

/// The recording of the module behind `entry` from the takes of `seed`, or false with `error`
/// saying why it could not be made. `finished`, if given, sees each take's render at its end.
bool MakeRecording(SeMainEntry entry, uint64_t seed, Recording &recording, std::string &error,
                   const std::function<void(Render &)> &finished = nullptr);

/// The recording as the text a recording file holds.
std::string RecordingText(const Recording &recording);

/// Reads a recording file's text; false with `error` naming the line that is wrong.
bool ReadRecording(const std::string &text, Recording &recording, std::string &error);

/// Reads the recording file at `path`; false with `error` naming the file and what is wrong.
bool LoadRecording(const std::string &path, Recording &recording, std::string &error);

/// Passed when `now` is `recorded`, else failed naming the first take, output and stretch that
/// differ.
Verdict CompareRecordings(const Recording &recorded, const Recording &now);

} // namespace validator
