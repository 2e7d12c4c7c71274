/*
 * Turns what a module answers about itself into the ports and URI of an LV2 plug-in. ReadModule
 * queries the descriptor and copies the texts into a ModuleInfo. MapPorts walks its pins in order
 * and gives each one a port, or a warning when LV2 cannot carry it, and PluginUri encodes the id.
 * ControlWord turns a port's float into the word an event carries; it serves the adapter's live
 * values as well as the defaults, so the two compare equal. Nothing is kept between calls, and
 * only ReadModule talks to the module.
 */
#include "se_sdk/lv2/SeLv2Ports.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

namespace se_lv2 {

namespace {

// Bounds the pin loop in ReadModule, which otherwise ends only when the module itself answers 0.
constexpr int32_t kMaxPins = 1024;

std::string Text(const char *text) {
    return text != nullptr ? text : "";
}

int32_t Request(SeDescriptor *descriptor, DispatchOp op, int32_t index, void *pointer) {
    return descriptor->dispatch_entry(descriptor, static_cast<int32_t>(op), index, 0, pointer,
                                      0.0f);
}

/// A whole text read as a finite number, as a bound of a range hint or a default.
bool ReadNumber(const std::string &text, double &value) {
    if (text.empty())
        return false;
    char *end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // Stopping short of the end rejects trailing characters, as in "0.5x"; the finite test rejects
    // "inf", "nan" and overflowing texts such as "1e999".
    return end == text.c_str() + text.size() && std::isfinite(value);
}

/// "range:LOW,HIGH" with LOW <= HIGH; false for any other hint, with `problem` set when the hint
/// starts with "range:" and does not read.
bool ReadRange(const std::string &hint, double &low, double &high, std::string &problem) {
    const std::string prefix = "range:";
    if (hint.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string text = hint.substr(prefix.size());
    const size_t comma = text.find(',');
    // Split at the first comma, so "range:0,1,2" fails because "1,2" is not a whole number. The
    // order test comes last, once both bounds have been read.
    if (comma == std::string::npos || !ReadNumber(text.substr(0, comma), low) ||
        !ReadNumber(text.substr(comma + 1), high) || low > high) {
        problem = "expected range:MIN,MAX with MIN <= MAX";
        return false;
    }
    return true;
}

/// A C identifier from the pin's name: lower case, each run of other characters one '_'.
std::string Symbol(const ModulePin &pin, std::set<std::string> &taken) {
    std::string symbol;
    for (const char c : pin.name) {
        const auto u = static_cast<unsigned char>(c);
        // The cast comes first because isalnum is undefined for negative chars; the 0x80 test
        // keeps the symbol ASCII in any locale.
        if (std::isalnum(u) != 0 && u < 0x80)
            symbol += static_cast<char>(std::tolower(u));
        else if (!symbol.empty() && symbol.back() != '_')
            symbol += '_';
    }
    // A run at the end of the name leaves one '_' behind: "Cutoff (Hz)" gives "cutoff_hz_" and
    // becomes "cutoff_hz".
    while (!symbol.empty() && symbol.back() == '_')
        symbol.pop_back();
    if (symbol.empty())
        symbol = "pin_" + std::to_string(pin.index);
    else if (std::isdigit(static_cast<unsigned char>(symbol[0])) != 0)
        symbol = "_" + symbol;
    if (taken.count(symbol) != 0)
        symbol += "_" + std::to_string(pin.index);
    taken.insert(symbol);
    return symbol;
}

std::string Label(const ModulePin &pin) {
    return "pin " + std::to_string(pin.index) + " '" + pin.name + "'";
}

/// Why LV2 has no port for `pin`, or empty when it has one.
std::string LeftOut(const ModulePin &pin) {
    const auto type = static_cast<PinDataType>(pin.datatype);
    const bool input = pin.direction == static_cast<int32_t>(SePinDirection::Input);
    switch (type) {
    case PinDataType::Stream:
        return "";
    case PinDataType::Midi:
        return input ? "" : "a MIDI output, which the adapter does not carry";
    case PinDataType::Float:
    case PinDataType::Choice:
    case PinDataType::Bool:
        return input ? "" : "an output other than Stream, which the framework gives no value to";
    case PinDataType::Text:
        return "a Text pin, which has no LV2 counterpart; it keeps its default";
    }
    // Reached when the module declares a code no case names, since the cast to the enum checks
    // nothing.
    return "datatype code " + std::to_string(pin.datatype) + ", which LV2 has no counterpart for";
}

/// The float nearest `value`, held within the floats' finite range (a bound that wide bounds
/// nothing a float holds; Turtle has no literal for an infinite one).
float Nearest(double value) {
    // Clamped before the cast, because converting a double beyond the float range is undefined:
    // 1e300 becomes FLT_MAX.
    return static_cast<float>(
        std::clamp(value, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

Port ControlPort(const ModulePin &pin, std::vector<std::string> &warnings) {
    Port port{pin.index, pin.datatype, PortKind::ControlInput, "", pin.name};
    double value = 0.0;
    if (!pin.default_value.empty() && !ReadNumber(pin.default_value, value))
        warnings.push_back(Label(pin) + ": its default '" + pin.default_value +
                           "' is not a number; the port's default is 0");
    port.default_value = Nearest(value);
    if (pin.datatype == static_cast<int32_t>(PinDataType::Bool)) {
        port.has_range = true;
        port.maximum = 1.0f;
        // Goes through ControlWord so the declared default agrees with what the module would be
        // sent: 0.3 becomes 1, -1 becomes 0. The early return means a Bool pin's hint is never
        // read.
        port.default_value = ControlWord(pin.datatype, port.default_value) != 0 ? 1.0f : 0.0f;
        return port;
    }
    double low = 0.0, high = 0.0;
    std::string problem;
    // A hint without the "range:" prefix leaves `problem` empty, so it passes without a warning.
    if (ReadRange(pin.hint, low, high, problem)) {
        port.has_range = true;
        port.minimum = Nearest(low);
        port.maximum = Nearest(high);
    } else if (!problem.empty()) {
        warnings.push_back(Label(pin) + ": its hint '" + pin.hint + "' is not a range (" + problem +
                           "); the port declares no minimum or maximum");
    }
    return port;
}

} // namespace

bool ReadModule(SeDescriptor *descriptor, ModuleInfo &info, std::string &error) {
    info = ModuleInfo{};
    SeModuleProperties properties{};
    if (Request(descriptor, DispatchOp::GetModuleProperties, 0, &properties) != 0) {
        info.name = Text(properties.name);
        info.id = Text(properties.id);
        info.about = Text(properties.about);
    }
    for (int32_t index = 0;; ++index) {
        if (index == kMaxPins) {
            error = "the module declares more than " + std::to_string(kMaxPins) + " pins";
            return false;
        }
        // A cleared record with spare room for each pin: a field the pin does not declare is
        // empty, not the previous pin's.
        struct {
            SePinProperties properties;
            unsigned char spare[64];
        } record{};
        if (Request(descriptor, DispatchOp::GetPinProperties, index, &record.properties) == 0)
            break;
        const SePinProperties &p = record.properties;
        // The texts are copied, so they outlive the instance, which ThePlugin closes before it
        // maps the pins. `variable` stays a pointer from this instance and may be written through
        // only while that instance lives.
        info.pins.push_back({index, p.direction, p.datatype, Text(p.name), Text(p.default_value),
                             Text(p.hint), p.variable});
    }
    return true;
}

// A port's place in `ports` is its LV2 index, which falls behind the pin index once a pin is left
// out: pins Stream, Text, Float give ports 0 and 1 with `pin` 0 and 2. An error does not stop the
// mapping; the first one is kept.
PortMap MapPorts(const ModuleInfo &info) {
    PortMap map;
    std::set<std::string> symbols;
    for (const ModulePin &pin : info.pins) {
        const std::string why = LeftOut(pin);
        if (!why.empty()) {
            map.warnings.push_back(Label(pin) + " has no LV2 port: it is " + why);
            continue;
        }
        const bool input = pin.direction == static_cast<int32_t>(SePinDirection::Input);
        Port port{pin.index, pin.datatype, PortKind::MidiInput, "", pin.name};
        switch (static_cast<PinDataType>(pin.datatype)) {
        case PinDataType::Stream:
            if (pin.variable == nullptr && map.error.empty())
                map.error = Label(pin) + " is a Stream pin without a variable: the adapter has "
                                         "nowhere to put its buffer's address";
            port.kind = input ? PortKind::AudioInput : PortKind::AudioOutput;
            break;
        case PinDataType::Midi:
            break;
        // Only Float, Choice and Bool inputs arrive here, because LeftOut has already turned away
        // Text, unknown codes and non-Stream outputs.
        default:
            port = ControlPort(pin, map.warnings);
            break;
        }
        // Set after the switch, since ControlPort replaces the whole port and would discard a
        // symbol given earlier.
        port.symbol = Symbol(pin, symbols);
        map.ports.push_back(port);
    }
    return map;
}

int32_t ControlWord(int32_t datatype, float value) {
    switch (static_cast<PinDataType>(datatype)) {
    case PinDataType::Float: {
        int32_t word;
        // A Float travels as its bit pattern, not as a number: 1.0 is sent as 0x3F800000.
        std::memcpy(&word, &value, sizeof word);
        return word;
    }
    case PinDataType::Bool:
        return value > 0.0f ? 1 : 0;
    default: {
        // The nearest whole number, held within the 32 bits of the word; NaN gives 0.
        if (!(value == value))
            return 0;
        // Under the default rounding mode ties go to the even number: 2.5 gives 2, 3.5 gives 4.
        // The limits are tested before the cast, which is undefined outside the int32_t range.
        const double whole = std::nearbyint(static_cast<double>(value));
        if (whole >= 2147483647.0)
            return INT32_MAX;
        if (whole <= -2147483648.0)
            return INT32_MIN;
        return static_cast<int32_t>(whole);
    }
    }
}

std::string PluginUri(const std::string &id) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "urn:se-module:";
    for (const char c : id) {
        const auto u = static_cast<unsigned char>(c);
        // strchr also matches the terminator, so a zero byte is excluded by hand and encoded as
        // %00. '%' itself becomes %25, which keeps different ids from sharing a URI.
        if ((std::isalnum(u) != 0 && u < 0x80) ||
            (c != '\0' && std::strchr("-._~", c) != nullptr)) {
            uri += c;
        } else {
            uri += '%';
            uri += kHex[u >> 4];
            uri += kHex[u & 0xF];
        }
    }
    return uri;
}

} // namespace se_lv2
