/*
 * Turns a module's declared pins into LV2 ports and its id into a URI, and converts port values to
 * the words the module takes. MapPorts walks the pins in order, leaves out those LV2 cannot carry
 * with a warning, and gives each of the rest a kind, a symbol and, for controls, a default and
 * bounds. ControlWord serves both sides: the mapping uses it for a Bool's default, the adapter for
 * each control value, so the two agree.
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

/// A C identifier from the pin's name: lower case, each run of other characters one '_'.
std::string Symbol(const HostPin &pin, std::set<std::string> &taken) {
    // "Cut-Off (Hz)" becomes "cut_off_hz": no '_' is added at the start or after another, and the
    // loop below drops the last one.
    std::string symbol;
    for (const char c : pin.name) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) != 0 && u < 0x80)
            symbol += static_cast<char>(std::tolower(u));
        else if (!symbol.empty() && symbol.back() != '_')
            symbol += '_';
    }
    while (!symbol.empty() && symbol.back() == '_')
        symbol.pop_back();
    // A C identifier may be neither empty nor start with a digit: pin 3 named "***" becomes
    // "pin_3", and "2nd" becomes "_2nd".
    if (symbol.empty())
        symbol = "pin_" + std::to_string(pin.index);
    else if (std::isdigit(static_cast<unsigned char>(symbol[0])) != 0)
        symbol = "_" + symbol;
    // A second "gain", on pin 5, becomes "gain_5"; the first keeps the plain symbol.
    if (taken.count(symbol) != 0)
        symbol += "_" + std::to_string(pin.index);
    taken.insert(symbol);
    return symbol;
}

std::string Label(const HostPin &pin) {
    return "pin " + std::to_string(pin.index) + " '" + pin.name + "'";
}

/// Why LV2 has no port for `pin`, or empty when it has one.
std::string LeftOut(const HostPin &pin) {
    const auto type = static_cast<PinDataType>(pin.datatype);
    const bool input = pin.IsInput();
    // There is no default case: a datatype code outside the enumeration falls through to the text
    // after the switch.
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
    return "datatype code " + std::to_string(pin.datatype) + ", which LV2 has no counterpart for";
}

/// A Choice's port: bounded by the whole numbers --set takes (ChoiceRange), all that a Choice
/// holds without a range.
Port ChoiceBounds(const HostPin &pin, const RangeHint &range, Port port,
                  std::vector<std::string> &warnings) {
    // A malformed hint, or none, leaves these 16-bit limits, -32768 to 32767; only a proper range
    // narrows them.
    int32_t low = INT16_MIN, high = INT16_MAX;
    if (range.kind == RangeHint::Kind::Malformed)
        warnings.push_back(Label(pin) + ": its hint '" + pin.hint + "' is not a range (" +
                           range.problem + "); the port is bounded by what a Choice holds");
    else if (range.kind == RangeHint::Kind::Range)
        ChoiceRange(pin, low, high);
    port.has_range = true;
    port.minimum = static_cast<float>(low);
    port.maximum = static_cast<float>(high);
    return port;
}

Port ControlPort(const HostPin &pin, std::vector<std::string> &warnings) {
    Port port{pin.index, pin.datatype, PortKind::ControlInput, "", pin.name};
    // An empty default gives 0 without a warning.
    double value = 0.0;
    if (!pin.default_value.empty() && !ParseDeclaredNumber(pin.default_value, value))
        warnings.push_back(Label(pin) + ": its default '" + pin.default_value +
                           "' is not a number; the port's default is 0");
    // The float nearest the default, held within the finite floats: Turtle has no infinity.
    port.default_value = std::clamp(RangeHint::NearestFloat(value), -FLT_MAX, FLT_MAX);
    if (pin.datatype == static_cast<int32_t>(PinDataType::Bool)) {
        port.has_range = true;
        port.maximum = 1.0f;
        // Reduced by the rule used at run time, so a declared 0.3 shows as 1 and -1 as 0.
        port.default_value = ControlWord(pin.datatype, port.default_value) != 0 ? 1.0f : 0.0f;
        return port;
    }
    const RangeHint range = PinRange(pin);
    if (pin.datatype == static_cast<int32_t>(PinDataType::Choice))
        return ChoiceBounds(pin, range, port, warnings);
    // Without a usable range the port declares no bounds; a missing hint is no cause for a
    // warning, a malformed one is.
    if (range.kind == RangeHint::Kind::Range) {
        port.has_range = true;
        port.minimum = range.SettableLow();
        port.maximum = range.SettableHigh();
    } else if (range.kind == RangeHint::Kind::Malformed) {
        warnings.push_back(Label(pin) + ": its hint '" + pin.hint + "' is not a range (" +
                           range.problem + "); the port declares no minimum or maximum");
    }
    return port;
}

} // namespace

// Left-out pins take no port number, so port and pin numbers can differ: with Stream, Text and
// Float on pins 0, 1 and 2, port 1 belongs to pin 2. Use Port's own pin number to get back.
PortMap MapPorts(const ModuleDeclarations &info) {
    PortMap map;
    std::set<std::string> symbols;
    for (const HostPin &pin : info.pins) {
        const std::string why = LeftOut(pin);
        if (!why.empty()) {
            map.warnings.push_back(Label(pin) + " has no LV2 port: it is " + why);
            continue;
        }
        const bool input = pin.IsInput();
        Port port{pin.index, pin.datatype, PortKind::MidiInput, "", pin.name};
        switch (static_cast<PinDataType>(pin.datatype)) {
        case PinDataType::Stream:
            // The first such pin sets the error and later ones do not replace it; mapping goes on
            // regardless.
            if (pin.variable == nullptr && map.error.empty())
                map.error = Label(pin) + " is a Stream pin without a variable: the adapter has "
                                         "nowhere to put its buffer's address";
            port.kind = input ? PortKind::AudioInput : PortKind::AudioOutput;
            break;
        case PinDataType::Midi:
            break;
        default:
            port = ControlPort(pin, map.warnings);
            break;
        }
        // Filled in last, because ControlPort replaces the whole port with one whose symbol is
        // empty.
        port.symbol = Symbol(pin, symbols);
        map.ports.push_back(port);
    }
    return map;
}

// A Float travels as its bits, so 1.0 gives 0x3F800000; a Bool is 1 for anything above 0, which
// makes NaN 0; other types are rounded.
int32_t ControlWord(int32_t datatype, float value) {
    switch (static_cast<PinDataType>(datatype)) {
    case PinDataType::Float: {
        int32_t word;
        std::memcpy(&word, &value, sizeof word);
        return word;
    }
    case PinDataType::Bool:
        return value > 0.0f ? 1 : 0;
    default: {
        // The nearest whole number, held within the 32 bits of the word; NaN gives 0.
        if (!(value == value))
            return 0;
        // Under the default rounding mode halves go to the even number: 2.5 gives 2 and 3.5 gives
        // 4. A double holds both 32-bit limits exactly, which a float does not.
        const double whole = std::nearbyint(static_cast<double>(value));
        // The limits are tested before the cast, since converting a double outside the range of
        // int32_t is undefined.
        if (whole >= 2147483647.0)
            return INT32_MAX;
        if (whole <= -2147483648.0)
            return INT32_MIN;
        return static_cast<int32_t>(whole);
    }
    }
}

// Escapes byte by byte, so the id "My Gain" gives "urn:se-module:My%20Gain" and a byte 0xE9 gives
// "%E9".
std::string PluginUri(const std::string &id) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "urn:se-module:";
    for (const char c : id) {
        const auto u = static_cast<unsigned char>(c);
        // strchr also finds the terminating zero of its string, so a zero byte in the id is
        // excluded first and gets escaped.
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
