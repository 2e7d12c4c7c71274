/*
 * Turns a pin's codes and hint text into words and numbers, for messages and for checking values.
 */
#include "tools/host/hosting/HostPin.h"

#include "tools/host/text/Integer.h"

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
    return "code " + std::to_string(datatype);
}

bool ParseRangeHint(const std::string &hint, int64_t &low, int64_t &high) {
    const std::string prefix = "range:";
    // A hint shorter than the prefix simply compares unequal here, so the substr below starts
    // within the string.
    if (hint.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string range = hint.substr(prefix.size());
    const size_t comma = range.find(',');
    // Splits at the first comma: "range:1,2,3" hands "2,3" to ParseInteger, which refuses it.
    // "range:5,2" fails only at the last test, with low and high already overwritten.
    return comma != std::string::npos && ParseInteger(range.substr(0, comma), low) &&
           ParseInteger(range.substr(comma + 1), high) && low <= high;
}

std::string PinLabel(const HostPin &pin) {
    const std::string index = "pin " + std::to_string(pin.index);
    return pin.name.empty() ? index : pin.name + " (" + index + ")";
}
