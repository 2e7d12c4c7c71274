// Checking UTF-8 text, for the writers that must put only well-formed text in a page.
#pragma once

#include <cstddef>
#include <string>

/// Length of the well-formed UTF-8 sequence at `text[i]` (1 for ASCII), or 0 where the bytes are
/// not UTF-8 (overlong forms, surrogates and values past U+10FFFF included). The SVG and HTML
/// writers replace those bytes with U+FFFD.
size_t Utf8SequenceLength(const std::string &text, size_t i);
