/*
 * Strips the sign and the 0x prefix by hand, lets strtoull read the magnitude, and writes `value`
 * only on success.
 */
#include "tools/host/text/Integer.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

bool ParseInteger(const std::string &text, int64_t &value) {
    if (text.empty())
        return false;
    size_t pos = 0;
    const bool negative = text[0] == '-';
    if (negative)
        ++pos;
    int base = 10;
    if (text.compare(pos, 2, "0x") == 0 || text.compare(pos, 2, "0X") == 0) {
        base = 16;
        pos += 2;
    }
    if (pos >= text.size())
        return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long magnitude = std::strtoull(text.c_str() + pos, &end, base);
    // The digit test refuses what strtoull would accept by itself, such as the second sign in
    // "--5".
    if (errno != 0 || *end != '\0' || !std::isxdigit(static_cast<unsigned char>(text[pos])) ||
        magnitude > (negative ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull))
        return false;
    // Negated while unsigned, so -2^63 does not overflow.
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}
