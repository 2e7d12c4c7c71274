// The render's timeline: the events of a MIDI file or an event script, and the --set pin
// updates, each at its sample, checked against the module's pins.
#pragma once

#include "se_sdk/host/HostPin.h"
#include "se_sdk/host/TimelineEvent.h"

#include <cstdint>
#include <string>
#include <vector>

class HostedModule;

/// A pin update at sample 0 that the caller asks for: the pin (a name or index), its value as
/// written, and how messages name where it came from ("--set Rate=2" on the command line).
struct PinSetting {
    std::string pin;
    std::string value;
    std::string source;
};

struct TimelineRequest {
    std::string input;            // a Standard MIDI File or an event script (told apart by
                                  // their first bytes), "-" for standard input, or empty
    std::vector<PinSetting> sets; // pin updates at sample 0, in order
    uint32_t sample_rate = 44100;
    uint32_t track = 0; // MIDI files: 0 every track, N the Nth alone
};

struct Timeline {
    std::vector<TimelineEvent> events; // sorted by sample; --set updates first at sample 0
    std::vector<TempoMark> tempos;     // a MIDI file's tempo changes, in sample order
    uint64_t music_end = 0;            // where a MIDI file's longest track ends, in samples
    std::vector<std::string> warnings; // what was read leniently or sent as it stands
};

struct TimelineError {
    bool command_line = false; // the command line is at fault (--set, --track), not the file,
                               // or the input names what the module lacks (a pin, a MIDI input)
    std::string message;       // names the file and the byte offset or line, or the option
};

/// Reads `request.input` and builds the timeline for `module`. On failure answers false.
bool BuildTimeline(const HostedModule &module, const TimelineRequest &request, Timeline &out,
                   TimelineError &error);
