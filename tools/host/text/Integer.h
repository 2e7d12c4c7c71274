// Whole numbers as people write them on a command line, in a script or in a pin's hint.
#pragma once

#include <cstdint>
#include <string>

/// Parses a whole integer: decimal, or hexadecimal with 0x; an optional leading minus. The whole
/// text must be the number.
bool ParseInteger(const std::string &text, int64_t &value);
