/*
 * Takes a length from the lead byte, gathers the code point from the continuation bytes, then
 * rejects values that length may not encode. `i` must be below text.size().
 */
#include "tools/host/text/Utf8.h"

#include <cstdint>

size_t Utf8SequenceLength(const std::string &text, size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80)
        return 1;
    // The length from the lead byte, then continuation bytes; no overlong forms, surrogates or
    // values past U+10FFFF.
    const size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                          : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 0;
    // A sequence cut off by the end of the text counts as malformed.
    bool valid = length > 0 && i + length <= text.size();
    uint32_t code = length == 2 ? c & 0x1Fu : length == 3 ? c & 0x0Fu : c & 0x07u;
    for (size_t k = 1; valid && k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        valid = (next & 0xC0u) == 0x80u;
        code = (code << 6) | (next & 0x3Fu);
    }
    // E0 9F BF has the right shape but decodes to 0x7FF, which fits two bytes, so it gives 0.
    valid = valid && !(length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) &&
            !(length == 4 && (code < 0x10000 || code > 0x10FFFF));
    return valid ? length : 0;
}
