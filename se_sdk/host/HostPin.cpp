/*
 * Turns the texts a pin declares, its range hint and its default, into numbers and into warnings a
 * person can read. ParseDeclaredNumber reads each number, ParseRangeHint splits a hint into two of
 * them, and PinRange adds the limits of a Choice. ChoiceRange and both warning functions go
 * through PinRange, so they agree on which hints count as ranges. Bad text comes back as false or
 * as a Malformed range with its problem, and a warning function returns an empty string when it
 * has nothing to report.
 */
#include "se_sdk/host/HostPin.h"

#include "se_sdk/host/Numbers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

std::string DatatypeName(int32_t datatype) {
    switch (static_cast<PinDataType>(datatype)) {
    case PinDataType::Choice:
        return "Choice";
    case PinDataType::Text:
        return "Text";
    case PinDataType::Midi:
        return "Midi";
    case PinDataType::Bool:
        return "Bool";
    case PinDataType::Stream:
        return "Stream";
    case PinDataType::Float:
        return "Float";
    }
    // Reached for a code that matches no case, so an unknown datatype still gets a printable name.
    return "code " + std::to_string(datatype);
}

bool ParseDeclaredNumber(const std::string &text, double &value) {
    int64_t whole;
    // The prefix is looked for after an optional minus, so both 0x1F and -0x1F go to the integer
    // parser.
    if (text.size() > 2 && text.compare(text[0] == '-' ? 1 : 0, 2, "0x") == 0) {
        if (!ParseInteger(text, whole))
            return false;
        value = static_cast<double>(whole);
        return true;
    }
    // strtod alone would also take leading spaces, "inf" and "nan"; this filter refuses them
    // first.
    if (text.empty() || text.find_first_not_of("+-0123456789.eE") != std::string::npos)
        return false;
    char *end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The whole text must be consumed, so "1-2" fails, and an overflow such as 1e999 fails as
    // infinite. `value` may already be overwritten when the answer is false.
    return end == text.c_str() + text.size() && std::isfinite(value);
}

RangeHint ParseRangeHint(const std::string &hint) {
    const std::string prefix = "range:";
    RangeHint range;
    if (hint.compare(0, prefix.size(), prefix) != 0)
        return range;
    // Set before parsing, so that each early return below reports Malformed; only a hint that
    // passes every check becomes a Range.
    range.kind = RangeHint::Kind::Malformed;
    const std::string text = hint.substr(prefix.size());
    const size_t comma = text.find(',');
    if (comma == std::string::npos) {
        range.problem = "expected range:MIN,MAX";
        return range;
    }
    // The split is at the first comma: "range:1,2,3" leaves "2,3" as the maximum, which is then
    // refused as a number.
    const std::string low = text.substr(0, comma), high = text.substr(comma + 1);
    if (!ParseDeclaredNumber(low, range.low)) {
        range.problem = "'" + low + "' is not a number";
        return range;
    }
    if (!ParseDeclaredNumber(high, range.high)) {
        range.problem = "'" + high + "' is not a number";
        return range;
    }
    if (range.low > range.high) {
        range.problem = "its minimum " + low + " is above its maximum " + high;
        return range;
    }
    range.kind = RangeHint::Kind::Range;
    return range;
}

RangeHint PinRange(const HostPin &pin) {
    RangeHint range = ParseRangeHint(pin.hint);
    // A Choice range needs a whole number within 16 bits: 0.2 to 0.8 rounds inward to 1 and 0, and
    // 40000 to 50000 is cut to 40000 and 32767, so both become Malformed.
    if (range.kind == RangeHint::Kind::Range && pin.Is(PinDataType::Choice) &&
        std::max(std::ceil(range.low), double{INT16_MIN}) >
            std::min(std::floor(range.high), double{INT16_MAX})) {
        range.kind = RangeHint::Kind::Malformed;
        range.problem = "no whole number from -32768 to 32767, what a Choice holds, lies in it";
    }
    return range;
}

bool ChoiceRange(const HostPin &pin, int32_t &low, int32_t &high) {
    const RangeHint range = PinRange(pin);
    if (range.kind != RangeHint::Kind::Range)
        return false;
    // PinRange makes sure that one such whole number lies in a Choice's range.
    low = static_cast<int32_t>(std::max(std::ceil(range.low), double{INT16_MIN}));
    // Bounds round inward, so 0.5 to 3.7 gives 1 to 3. Clamping before the cast keeps the value
    // within int32_t.
    high = static_cast<int32_t>(std::min(std::floor(range.high), double{INT16_MAX}));
    return low <= high;
}

std::string RangeHintWarning(const HostPin &pin) {
    const RangeHint range = PinRange(pin);
    if (range.kind != RangeHint::Kind::Malformed)
        return "";
    return "pin '" + pin.name + "' (pin " + std::to_string(pin.index) + ") has the hint '" +
           pin.hint + "', which is not a range (" + range.problem +
           "); its values are not checked against any range";
}

std::string DefaultWarning(const HostPin &pin) {
    if (!pin.IsInput() || pin.default_value.empty() ||
        !(pin.Is(PinDataType::Choice) || pin.Is(PinDataType::Float)))
        return "";
    double value = 0;
    if (!ParseDeclaredNumber(pin.default_value, value))
        return "";
    const std::string declared = "pin '" + pin.name + "' (pin " + std::to_string(pin.index) +
                                 ") declares the default " + pin.default_value;
    // Tested before the hint, so a Choice default of 40000 is reported even when the pin has no
    // usable range.
    if (pin.Is(PinDataType::Choice) && (value < INT16_MIN || value > INT16_MAX))
        return declared + ", outside what a Choice pin holds (a 16-bit integer, -32768 to 32767)";
    const RangeHint range = PinRange(pin);
    if (range.kind != RangeHint::Kind::Range)
        return "";
    const bool outside = pin.Is(PinDataType::Float)
                             ? RangeHint::NearestFloat(value) < range.FloatLow() ||
                                   RangeHint::NearestFloat(value) > range.FloatHigh()
                             : value < range.low || value > range.high;
    if (!outside)
        return "";
    return declared + ", outside its range " + RangeBoundText(range.low) + " to " +
           RangeBoundText(range.high) + " (" + pin.hint + ")";
}

std::string RangeBoundText(double bound) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", bound);
    return text;
}

std::string PinLabel(const HostPin &pin) {
    const std::string index = "pin " + std::to_string(pin.index);
    return pin.name.empty() ? index : pin.name + " (" + index + ")";
}
