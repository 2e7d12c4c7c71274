// Numbers as people write them on a command line, in a script or in a pin's hint.
//
// What people type (options, --set and --input values, a script's times and pin values) is
// decimal: ParseDecimalInteger, ParseDecimal and ParseDuration. What a module declares (a range
// hint, a default) and a script's raw event words may also be 0x hexadecimal: ParseInteger.
#pragma once

#include <cstdint>
#include <string>

/// Parses a whole integer: decimal, or hexadecimal with 0x; an optional leading minus. The whole
/// text must be the number.
bool ParseInteger(const std::string &text, int64_t &value);

/// Parses a whole integer in decimal digits with an optional leading minus, the whole text.
bool ParseDecimalInteger(const std::string &text, int64_t &value);

/// Whether `text` is a decimal number: an optional leading minus, digits with at most one point
/// (at least one digit), then optionally an exponent (e or E, an optional sign, digits): "3",
/// "-0.5", ".25", "1e-6". No spaces, plus sign in front, hexadecimal, "inf" or "nan".
bool IsDecimal(const std::string &text);

/// Parses a decimal number (IsDecimal) that is finite as a double.
bool ParseDecimal(const std::string &text, double &value);

/// Parses a duration: a decimal number of 0 or more, bare or with a unit, "s" for seconds or
/// "ms" for milliseconds. With a unit, `seconds` is true and `value` is in seconds; bare, it is
/// the number as written, whose unit the caller gives (samples or seconds).
bool ParseDuration(const std::string &text, double &value, bool &seconds);
