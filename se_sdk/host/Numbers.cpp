/*
 * Strict number readers that accept a text only as a whole, checking its form around the more
 * lenient C library conversions. The output value is meaningful only when the answer is true.
 */
#include "se_sdk/host/Numbers.h"

#include <cctype>
#include <cerrno>
#include <cmath>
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
    // strtoull sets errno on overflow but does not clear it on success, so an older error would be
    // mistaken for one here.
    errno = 0;
    char *end = nullptr;
    const unsigned long long magnitude = std::strtoull(text.c_str() + pos, &end, base);
    // The first character is checked because strtoull itself skips spaces and takes a sign, which
    // would let "--5" or "- 5" through. A negative magnitude may be one larger, for the lowest
    // int64_t.
    if (errno != 0 || *end != '\0' || !std::isxdigit(static_cast<unsigned char>(text[pos])) ||
        magnitude > (negative ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull))
        return false;
    // Negated while unsigned, since the magnitude of the lowest value does not fit int64_t.
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

bool ParseDecimalInteger(const std::string &text, int64_t &value) {
    const size_t digits = text.compare(0, 1, "-") == 0 ? 1 : 0;
    // Keeps out the 0x form ParseInteger takes; "010" is ten, not octal.
    if (text.size() <= digits || text.find_first_not_of("0123456789", digits) != std::string::npos)
        return false;
    return ParseInteger(text, value);
}

bool IsDecimal(const std::string &text) {
    size_t at = text.compare(0, 1, "-") == 0 ? 1 : 0;
    const auto digits = [&]() {
        const size_t from = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
            ++at;
        return at - from;
    };
    // Digits on both sides of the point are counted together, so "5." and ".5" pass but "." does
    // not.
    size_t mantissa = digits();
    if (at < text.size() && text[at] == '.') {
        ++at;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            ++at;
        if (digits() == 0)
            return false;
    }
    return at == text.size();
}

bool ParseDecimal(const std::string &text, double &value) {
    if (!IsDecimal(text))
        return false;
    value = std::strtod(text.c_str(), nullptr);
    // A well-formed text can still be too large: "1e999" reads as infinity and is refused.
    return std::isfinite(value);
}

bool ParseDuration(const std::string &text, double &value, bool &seconds) {
    std::string number = text;
    double scale = 1;
    seconds = true;
    // "ms" is tried before "s", or "250ms" would leave "250m". Here it becomes 250 * 0.001 = 0.25
    // with seconds true, while a bare "250" stays 250 with seconds false.
    if (number.size() > 2 && number.compare(number.size() - 2, 2, "ms") == 0) {
        number.resize(number.size() - 2);
        scale = 0.001;
    } else if (number.size() > 1 && number.back() == 's') {
        number.resize(number.size() - 1);
    } else {
        seconds = false;
    }
    if (number.compare(0, 1, "-") == 0 || !ParseDecimal(number, value))
        return false;
    value *= scale;
    return true;
}
