/*
 * Turns the text of an event script into ScriptEvent records, one line at a time. The callback
 * overload of ParseEventScript does the reading: it refuses UTF-16, cuts comments, reads the time,
 * then picks one of three event forms by the shape of what follows. The vector overload runs it
 * with a collecting callback and sorts the result by time. The helpers for raw and MIDI events
 * return an empty string for success or the complaint, to which the reader adds the line number.
 */
#include "tools/host/readers/EventScript.h"

#include "se_sdk/host/Numbers.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>

namespace {

std::string Trim(const std::string &text) {
    // '\r' is here so that a script with CRLF line ends reads the same as one with LF: getline
    // removes only the '\n'.
    const char *const space = " \t\r\v\f"; // what the word reader skips too
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

/// A time as --length takes a duration: whole samples bare, or seconds with "s" or "ms"
/// (decimal, rounded to the sample), up to 10^9 seconds.
bool ParseTime(const std::string &token, uint32_t sampleRate, uint64_t &sample) {
    double value = 0;
    bool seconds = false;
    if (!ParseDuration(token, value, seconds))
        return false;
    if (seconds) {
        if (value > 1e9)
            return false;
        // 0.1s at 44100 Hz gives sample 4410. The 10^9 second limit keeps the product in range for
        // llround: even at the highest 32-bit rate it stays near 4.3 * 10^18, below 2^63.
        sample = static_cast<uint64_t>(std::llround(value * sampleRate));
        return true;
    }
    // A bare count is read again as an integer instead of being taken from `value`, since a double
    // cannot hold every whole number above 2^53.
    int64_t whole;
    if (!ParseDecimalInteger(token, whole))
        return false;
    sample = static_cast<uint64_t>(whole);
    return true;
}

bool ParseHexByte(const std::string &token, uint32_t &byte) {
    // The digits are checked first because strtoul would also take leading spaces, a sign or "0x".
    // Two digits at most keep the result within 0 to 255.
    if (token.empty() || token.size() > 2 ||
        token.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    byte = static_cast<uint32_t>(std::strtoul(token.c_str(), nullptr, 16));
    return true;
}

/// Why `text` is UTF-16 (a byte-order mark, or the zero bytes of ASCII in UTF-16), or empty.
std::string Utf16Sign(const std::string &text) {
    if (text.compare(0, 2, "\xFF\xFE") == 0)
        return "it starts with the byte-order mark FF FE";
    if (text.compare(0, 2, "\xFE\xFF") == 0)
        return "it starts with the byte-order mark FE FF";
    // ASCII in UTF-16 without a mark: a zero byte before (big-endian) or after each character.
    if (text.size() >= 2 && (text[0] == '\0') != (text[1] == '\0'))
        return "its first character is two bytes, one of them 0";
    return "";
}

/// `event TYPE A B TARGET` into `e`; empty, or what was wrong.
std::string ParseRawEvent(const std::vector<std::string> &words, ScriptEvent &e) {
    if (words.size() != 5)
        return "expected 'event TYPE A B TARGET' with four numbers";
    int64_t numbers[4];
    // The first three words may be written signed or unsigned, so 0xFFFFFFFF and -1 both end up as
    // -1 after the cast. The fourth, the target, keeps its full 64 bits.
    for (int i = 0; i < 4; ++i)
        if (!ParseInteger(words[i + 1], numbers[i]) ||
            (i < 3 && (numbers[i] < INT32_MIN || numbers[i] > UINT32_MAX)))
            return "expected a 32-bit number, found '" + words[i + 1] + "'";
    e.kind = ScriptEvent::Kind::Raw;
    e.type = static_cast<int32_t>(numbers[0]);
    e.value_a = static_cast<int32_t>(numbers[1]);
    e.value_b = static_cast<int32_t>(numbers[2]);
    e.target = numbers[3];
    return "";
}

/// A channel message in hex bytes (`90 3C 64`) into `e`; empty, or what was wrong.
std::string ParseMidiMessage(const std::vector<std::string> &words, ScriptEvent &e) {
    std::vector<uint32_t> bytes;
    for (const std::string &word : words) {
        uint32_t byte;
        if (!ParseHexByte(word, byte))
            return "expected a MIDI message in hex (like 90 3C 64), a pin update NAME=VALUE, or "
                   "'event TYPE A B TARGET'; found '" +
                   word + "'";
        bytes.push_back(byte);
    }
    // Safe to index: the caller passes at least one word, and each word has added a byte.
    const uint32_t status = bytes[0];
    if (status < 0x80 || status > 0xEF)
        return "expected a channel status byte 80 to EF first, found '" + words[0] + "'";
    // The mask picks out C0 to DF, whose messages have one data byte: C5 & E0 is C0, while 90 & E0
    // is 80 and takes two.
    const size_t data_count = (status & 0xE0u) == 0xC0u ? 1 : 2;
    if (bytes.size() != data_count + 1)
        return "status " + words[0] + " takes " + std::to_string(data_count) +
               " data bytes, found " + std::to_string(bytes.size() - 1);
    e.kind = ScriptEvent::Kind::Midi;
    e.message = status;
    for (size_t i = 1; i < bytes.size(); ++i) {
        if (bytes[i] > 0x7F)
            return "data byte '" + words[i] + "' is above 7F";
        // The status sits in the lowest byte and the data bytes above it, so 90 3C 64 becomes
        // 0x643C90.
        e.message |= bytes[i] << (8 * i);
    }
    return "";
}

} // namespace

bool ParseEventScript(const std::string &text, uint32_t sampleRate, std::vector<ScriptEvent> &out,
                      std::string &error) {
    out.clear();
    // On failure `out` is left holding the events before the wrong line, still in line order.
    if (!ParseEventScript(
            text, sampleRate, [&](const ScriptEvent &e) { out.push_back(e); }, error))
        return false;
    // The sort must be stable: events at the same sample keep the order of their lines.
    std::stable_sort(out.begin(), out.end(), [](const ScriptEvent &a, const ScriptEvent &b) {
        return a.sample < b.sample;
    });
    return true;
}

bool ParseEventScript(const std::string &text, uint32_t sampleRate,
                      const std::function<void(const ScriptEvent &)> &take, std::string &error) {
    const std::string sign = Utf16Sign(text);
    if (!sign.empty()) {
        error = "the script is UTF-16 text (" + sign + "); save it as UTF-8";
        return false;
    }
    // Editors on Windows may start a UTF-8 file with a byte-order mark: not part of line 1.
    const bool marked = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    std::istringstream lines(marked ? text.substr(3) : text);
    std::string raw;
    int line = 0;
    auto fail = [&](const std::string &what) {
        error = "line " + std::to_string(line) + ": " + what;
        return false;
    };
    while (std::getline(lines, raw)) {
        ++line;
        // Without a '#', find gives npos and substr keeps the whole line. A '#' cuts the line
        // wherever it stands, even inside a pin's value.
        const std::string content = Trim(raw.substr(0, raw.find('#')));
        if (content.empty())
            continue;
        std::istringstream words(content);
        std::string time_text;
        words >> time_text;
        // Zeroed, so the fields that the event's kind does not use have defined values.
        ScriptEvent e{};
        e.line = line;
        if (!ParseTime(time_text, sampleRate, e.sample))
            return fail("expected a time in samples, seconds or milliseconds (like 4410, 0.1s or "
                        "100ms), found '" +
                        time_text + "'");
        std::string rest;
        std::getline(words, rest);
        rest = Trim(rest);
        if (rest.empty())
            return fail("expected an event after the time");

        // The first '=' divides name from value, so a value may contain more of them. Splitting
        // `rest` rather than the words keeps spaces inside a pin's name or value.
        const size_t equals = rest.find('=');
        std::istringstream tokens(rest);
        std::vector<std::string> words_after;
        for (std::string word; tokens >> word;)
            words_after.push_back(word);
        if (words_after.empty())
            return fail("expected an event after the time");

        std::string wrong;
        // Tested before '=', and on the whole first word: "event=1" is still a pin update.
        if (words_after[0] == "event") {
            wrong = ParseRawEvent(words_after, e);
        } else if (equals != std::string::npos) {
            e.kind = ScriptEvent::Kind::PinUpdate;
            e.pin = Trim(rest.substr(0, equals));
            e.value = Trim(rest.substr(equals + 1));
            if (e.pin.empty() || e.value.empty())
                wrong = "expected a pin update NAME=VALUE";
        } else {
            wrong = ParseMidiMessage(words_after, e);
        }
        if (!wrong.empty())
            return fail(wrong);
        // Reached only when the whole line was accepted, so `take` never sees a half-filled event.
        take(e);
    }
    return true;
}
