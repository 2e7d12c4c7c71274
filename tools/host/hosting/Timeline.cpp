#include "tools/host/hosting/Timeline.h"

#include "se_sdk/host/BoundaryWords.h"
#include "se_sdk/host/Numbers.h"
#include "se_sdk/host/Paths.h"
#include "se_sdk/host/Renderer.h"
#include "tools/host/readers/EventScript.h"
#include "tools/host/readers/MidiFile.h"
#include "tools/host/readers/StandardInput.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

std::vector<uint8_t> ReadFile(const std::string &path) {
    if (IsStandardInput(path)) {
        const std::unique_ptr<std::istream> in = OpenStandardInput();
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(*in)),
                                    std::istreambuf_iterator<char>());
    }
    if (IsDirectory(path))
        throw TimelineError{false, path + " is a directory, not a MIDI file or an event script"};
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw TimelineError{false, "cannot read " + path + ": " + std::strerror(errno)};
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    if (file.bad())
        throw TimelineError{false, "cannot read " + path};
    return bytes;
}

/// Why `bytes` read as a script are no text: the first control byte (not a tab or line break)
/// and its offset, or empty.
std::string NotText(const std::vector<uint8_t> &bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
        if ((bytes[i] < 0x20 && bytes[i] != '\t' && bytes[i] != '\n' && bytes[i] != '\r') ||
            bytes[i] == 0x7F) {
            char text[96];
            std::snprintf(text, sizeof text, "it holds the control byte 0x%02X at byte offset %zu",
                          bytes[i], i);
            return text;
        }
    return "";
}

/// The input is a MIDI file by its first bytes, whatever its name: "MThd", or a RIFF file of
/// form "RMID". Anything else is read as an event script.
bool IsMidiFile(const std::vector<uint8_t> &bytes) {
    const auto at = [&](size_t offset, const char *id) {
        return bytes.size() >= offset + 4 &&
               std::equal(bytes.begin() + static_cast<long>(offset),
                          bytes.begin() + static_cast<long>(offset) + 4, id);
    };
    return at(0, "MThd") || (at(0, "RIFF") && at(8, "RMID"));
}

std::string PinNames(const HostedModule &module) {
    std::string names;
    for (const HostPin &pin : module.Pins())
        names += (names.empty() ? "" : ", ") + pin.name;
    if (!module.Pins().empty())
        names += "; or an index from 0 to " + std::to_string(module.Pins().size() - 1);
    return names;
}

/// The value word of a pin update, from text, by the pin's datatype: Float from a decimal
/// number, Bool from 0, 1, true or false (another integer only when not `strict`), Choice from a
/// whole number the pin can hold (16 bits), others from a whole number that is a 32-bit word.
/// Every number is decimal. `wrong` says what is wrong beyond the syntax, if anything.
bool PinValueWord(const HostPin &pin, const std::string &text, bool strict, int32_t &word,
                  std::string &wrong) {
    if (pin.Is(PinDataType::Float)) {
        if (!IsDecimal(text))
            return false;
        const float value = std::strtof(text.c_str(), nullptr); // infinite past a float's range
        std::memcpy(&word, &value, sizeof word);
        return true;
    }
    if (pin.Is(PinDataType::Bool) && (text == "true" || text == "false")) {
        word = text == "true" ? 1 : 0;
        return true;
    }
    int64_t value;
    if (!ParseDecimalInteger(text, value))
        return false;
    // A Choice pin keeps the low 16 bits of the word as a signed 16-bit integer: 40000 would
    // reach the module as -25536.
    if (pin.Is(PinDataType::Choice) && (value < INT16_MIN || value > INT16_MAX)) {
        wrong = text + " is outside what Choice pin '" + pin.name +
                "' can hold (a 16-bit integer, -32768 to 32767)";
        return false;
    }
    if (value < INT32_MIN || value > UINT32_MAX)
        return false;
    if (strict && pin.Is(PinDataType::Bool) && value != 0 && value != 1)
        return false;
    word = static_cast<int32_t>(static_cast<uint32_t>(value));
    return true;
}

/// A pin update event by pin name or index; `where` names the source in messages. A value outside
/// the pin's declared range is an error when `strict`, else a warning: a script may send anything
/// the boundary carries.
TimelineEvent PinUpdateEvent(const HostedModule &module, uint64_t sample, const std::string &name,
                             const std::string &value, bool commandLine, const std::string &where,
                             bool strict, std::vector<std::string> &warnings) {
    const HostPin *pin = FindPin(module, name);
    // A pin the module does not have is a usage error wherever it is named.
    if (pin == nullptr)
        throw TimelineError{true, where + "unknown pin '" + name +
                                      "' (the module's pins: " + PinNames(module) + ")"};
    // --set takes a value for a pin that stores one; a script may send any update.
    if (strict && pin->IsOutput())
        throw TimelineError{commandLine, where + "pin '" + pin->name +
                                             "' is an output; only an input takes a value"};
    if (strict && pin->IsStreamInput())
        throw TimelineError{commandLine, where + "pin '" + pin->name +
                                             "' is a Stream input: feed it with --input " +
                                             pin->name + "=NUMBER or --input " + pin->name +
                                             "=FILE.wav"};
    if (strict && pin->Is(PinDataType::Midi))
        throw TimelineError{commandLine, where + "pin '" + pin->name +
                                             "' is a MIDI input: its events come from the "
                                             "input file"};
    int32_t word;
    std::string wrong;
    if (!PinValueWord(*pin, value, strict, word, wrong)) {
        if (!wrong.empty()) // the value reaches the module changed: refused from a script too
            throw TimelineError{true, where + wrong};
        const bool is_bool = pin->Is(PinDataType::Bool);
        throw TimelineError{commandLine, where + "'" + value + "' is not a value for " +
                                             DatatypeName(pin->datatype) + " pin '" + pin->name +
                                             "'" + (is_bool ? " (0, 1, true or false)" : "")};
    }
    // What lies outside the pin's range: the declared range of a Choice or Float pin, a 32-bit
    // float's range, or a Bool other than 0 and 1 (from a script).
    std::string outside;
    const RangeHint range = PinRange(*pin);
    const bool ranged = range.kind == RangeHint::Kind::Range;
    const std::string range_text = ranged ? " is outside the range " + RangeBoundText(range.low) +
                                                " to " + RangeBoundText(range.high) + " of pin '" +
                                                pin->name + "' (" + pin->hint + ")"
                                          : "";
    int64_t number;
    if (pin->Is(PinDataType::Choice) && ranged && ParseDecimalInteger(value, number) &&
        (static_cast<double>(number) < range.low || static_cast<double>(number) > range.high))
        outside = where + value + range_text;
    if (pin->Is(PinDataType::Float)) {
        float f;
        std::memcpy(&f, &word, sizeof f);
        // The pin stores a float: the bounds are compared as the floats nearest them, so
        // "--set Rate=0.1" meets "range:0.1,1" though 0.1f lies a little above 0.1.
        if (!std::isfinite(f))
            outside = where + value + " is outside the range of a 32-bit float for pin '" +
                      pin->name + "' (finite values up to 3.4e38)";
        else if (ranged && (f < range.FloatLow() || f > range.FloatHigh()))
            outside = where + value + range_text;
    }
    if (pin->Is(PinDataType::Bool) && word != 0 && word != 1)
        outside = where + value + " is neither 0 nor 1 for Bool pin '" + pin->name + "'";
    if (!outside.empty()) {
        if (strict)
            throw TimelineError{commandLine, outside};
        warnings.push_back(outside + "; sent as it is");
    }
    return {sample, MakePinUpdate(pin->index, PinState::Static, word)};
}

// A module without a MIDI input has nowhere to take a note: the event would go to whatever pin
// 0 is.
const char kNoMidiInput[] = "the module has no MIDI input to send MIDI to (render it without an "
                            "input file, or with an event script of pin updates)";

TimelineEvent MidiEvent(const HostPin &midiInput, uint64_t sample, uint32_t message) {
    return TimelineEvent{sample, MakeMidiEvent(midiInput.index, message)};
}

/// The events of the event script `bytes`, named `name` in messages, into `out`; `midi_input`
/// null for a module without one.
void ReadScript(const HostedModule &module, const TimelineRequest &r,
                const std::vector<uint8_t> &bytes, const std::string &name,
                const HostPin *midi_input, Timeline &out) {
    std::vector<TimelineEvent> &events = out.events;
    std::string error;
    if (r.track != 0)
        throw TimelineError{true, "--track applies to MIDI files, not to the event script " + name +
                                      " (a MIDI file starts with \"MThd\")"};
    if (bytes.empty())
        out.warnings.push_back(name + " is empty: read as an event script, it holds no "
                                      "events");
    size_t taken = 0; // events read from the script
    // Each event taken as it is read, in line order, then sorted with the rest (stably, so
    // events of one time keep the script's order): the script is never held as a list.
    auto take = [&](const ScriptEvent &e) {
        ++taken;
        switch (e.kind) {
        case ScriptEvent::Kind::Midi:
            if (midi_input == nullptr)
                throw TimelineError{true, r.input + ": line " + std::to_string(e.line) +
                                              ": a MIDI message, but " + kNoMidiInput};
            events.push_back(MidiEvent(*midi_input, e.sample, e.message));
            break;
        case ScriptEvent::Kind::PinUpdate:
            events.push_back(PinUpdateEvent(module, e.sample, e.pin, e.value, false,
                                            name + ": line " + std::to_string(e.line) + ": ", false,
                                            out.warnings));
            break;
        case ScriptEvent::Kind::Raw: {
            // Raw words reach the module as they stand, so what would make it act on memory
            // it does not own is refused: a pin update for a pin it does not have, and a
            // deferred call, whose record only the module's own code may make.
            const std::string where = name + ": line " + std::to_string(e.line) + ": ";
            if (e.type == Word(SeEventType::DeferredCall))
                throw TimelineError{false, where + "event type 3 (a deferred call) cannot "
                                                   "come from a script: only the module "
                                                   "may make its record"};
            const auto pins = static_cast<int64_t>(module.Pins().size());
            if (e.type == Word(SeEventType::PinUpdate) && (e.target < 0 || e.target >= pins))
                throw TimelineError{true, where + "pin update for pin " + std::to_string(e.target) +
                                              ", but the module's pins are 0 to " +
                                              std::to_string(pins - 1)};
            events.push_back(
                {e.sample, {0, e.type, e.value_a, e.value_b, static_cast<intptr_t>(e.target)}});
            break;
        }
        }
    };
    // A script that fails before its first event may be no script at all: the message
    // says what both readings found.
    if (!ParseEventScript(std::string(bytes.begin(), bytes.end()), r.sample_rate, take, error)) {
        // Past an event, or text of another encoding: a script, with a fault.
        if (taken > 0 || error.compare(0, 5, "line ") != 0)
            throw TimelineError{false, name + ": " + error};
        const std::string binary = NotText(bytes);
        throw TimelineError{false, name +
                                       " is neither a MIDI file (it does not start with "
                                       "\"MThd\", or \"RIFF\" of form \"RMID\") nor an "
                                       "event script (" +
                                       (binary.empty() ? error : binary) + ")"};
    }
}

/// The events and tempos of the MIDI file `bytes`, named `name` in messages, into `out`.
void ReadMidi(const TimelineRequest &r, const std::vector<uint8_t> &bytes, const std::string &name,
              const HostPin *midi_input, Timeline &out) {
    std::string error;
    if (midi_input == nullptr)
        throw TimelineError{true, r.input + " is a MIDI file, but " + kNoMidiInput};
    MidiFile midi;
    if (!ParseMidiFile(bytes, r.sample_rate, midi, error, r.track))
        throw TimelineError{r.track > midi.tracks && midi.tracks > 0, name + ": " + error};
    for (const std::string &warning : midi.warnings)
        out.warnings.push_back(name + ": " + warning);
    for (const MidiFileEvent &e : midi.events)
        out.events.push_back(MidiEvent(*midi_input, e.sample, e.message));
    for (const MidiFileTempo &t : midi.tempos)
        out.tempos.push_back({t.sample, t.microseconds_per_quarter});
    out.music_end = midi.end_sample;
}

void Build(const HostedModule &module, const TimelineRequest &r, Timeline &out) {
    std::vector<TimelineEvent> &events = out.events;
    for (const PinSetting &set : r.sets)
        events.push_back(PinUpdateEvent(module, 0, set.pin, set.value, true, set.source + ": ",
                                        true, out.warnings));
    const HostPin *midi_input = nullptr;
    for (const HostPin &pin : module.Pins())
        if (pin.IsMidiInput()) {
            midi_input = &pin;
            break;
        }
    if (!r.input.empty()) {
        const std::vector<uint8_t> bytes = ReadFile(r.input);
        const std::string name = InputName(r.input); // "standard input" for "-"
        if (IsMidiFile(bytes))
            ReadMidi(r, bytes, name, midi_input, out);
        else
            ReadScript(module, r, bytes, name, midi_input, out);
    }
    SortBySample(events);
}

} // namespace

bool BuildTimeline(const HostedModule &module, const TimelineRequest &request, Timeline &out,
                   TimelineError &error) {
    out = Timeline{};
    try {
        Build(module, request, out);
    } catch (const TimelineError &failure) {
        error = failure;
        return false;
    }
    return true;
}
