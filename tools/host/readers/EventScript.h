// Plain-text event scripts: one event per line.
//
//   TIME 90 3C 64               a MIDI channel message in hex (status byte first)
//   TIME Channel=2              a pin update by pin name and value
//   TIME event TYPE A B TARGET  raw event words (decimal, or hex with 0x)
//
// TIME is in samples (`4410`) or in seconds (`0.1s`). `#` starts a comment; blank lines are
// ignored. Events keep line order among equal times. The text is UTF-8: a byte-order mark at its
// start is skipped, and UTF-16 is refused with a message that says so.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ScriptEvent {
    enum class Kind { Midi, PinUpdate, Raw };
    Kind kind;
    uint64_t sample;   // from the start of the render
    int line;          // 1-based, for messages
    uint32_t message;  // Midi: status and data bytes
    std::string pin;   // PinUpdate: pin name, resolved by the host
    std::string value; // PinUpdate: value text, converted by the pin's datatype
    int32_t type, value_a, value_b;
    int64_t target; // Raw: the event words
};

/// Parses `text` at `sampleRate` Hz into events sorted by time. On failure answers false with
/// `error` naming the line and what was expected.
bool ParseEventScript(const std::string &text, uint32_t sampleRate, std::vector<ScriptEvent> &out,
                      std::string &error);
/// The same, handing each event to `take` in the order of the lines as it is read, so a long
/// script is never held twice; stops at the first line that is wrong (answering false), after
/// `take` has had the events before it.
bool ParseEventScript(const std::string &text, uint32_t sampleRate,
                      const std::function<void(const ScriptEvent &)> &take, std::string &error);
