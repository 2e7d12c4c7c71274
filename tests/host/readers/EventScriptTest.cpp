// The event script parser: the three line forms, times, comments, and lines that do not parse.
#include "tools/host/readers/EventScript.h"
#include "se_sdk/host/Numbers.h"

#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace {

// The script's lines are out of time order, at samples 100, 24000, 7, 100 and 50, so the indexes
// below follow the sorted list and not the text: 7, 50, 100, 100, 24000.
TEST(EventScript, ParsesEveryLineForm) {
    const std::string text = "# a comment line\n"
                             "\n"
                             "100 90 3C 64   # note-on\n"
                             "0.5s Channel = 2\n"
                             "  7 event 3 -1 0x10 0xFFFFFFFF\n"
                             "100 c1 05\n"
                             "50 MIDI In=0\r\n";
    std::vector<ScriptEvent> events;
    std::string error;
    ASSERT_TRUE(ParseEventScript(text, 48000, events, error)) << error;
    ASSERT_EQ(events.size(), 5u);
    // Sorted by time; equal times keep line order.
    EXPECT_EQ(events[0].kind, ScriptEvent::Kind::Raw);
    EXPECT_EQ(events[0].sample, 7u);
    EXPECT_EQ(events[0].type, 3);
    EXPECT_EQ(events[0].value_a, -1);
    EXPECT_EQ(events[0].value_b, 16);
    // Raw event numbers may be written signed, or unsigned in hex: -1 stays -1 in value_a, while
    // 0xFFFFFFFF in the target stays 4294967295 and is not folded to -1.
    EXPECT_EQ(events[0].target, 0xFFFFFFFFll);
    // A pin name may hold spaces, so the name runs from the time to the equals sign. The value
    // must lose the carriage return of the CRLF line end, or it would be "0\r".
    EXPECT_EQ(events[1].pin, "MIDI In");
    EXPECT_EQ(events[1].value, "0");
    EXPECT_EQ(events[2].kind, ScriptEvent::Kind::Midi);
    // The first byte on the line is the lowest of the message: 90 3C 64 packs to 0x643C90. The
    // two-byte c1 05 below leaves the third byte zero.
    EXPECT_EQ(events[2].message, 0x643C90u);
    EXPECT_EQ(events[2].line, 3);
    EXPECT_EQ(events[3].message, 0x05C1u);
    EXPECT_EQ(events[4].kind, ScriptEvent::Kind::PinUpdate);
    // Seconds are turned into samples with the rate passed in: 0.5 s times 48000 is 24000.
    EXPECT_EQ(events[4].sample, 24000u);
    EXPECT_EQ(events[4].pin, "Channel");
    EXPECT_EQ(events[4].value, "2");
}

struct BadLine {
    const char *name;
    const char *text;
    const char *message;
};

class BadScript : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadScript, NamesTheLineAndWhatWasExpected) {
    std::vector<ScriptEvent> events;
    std::string error;
    // Two lines that parse, one of them a comment, come first, so the bad line is the third and
    // the number in the error shows that comment lines are counted.
    EXPECT_FALSE(ParseEventScript(std::string("0 90 3C 64\n# fine\n") + GetParam().text, 44100,
                                  events, error));
    EXPECT_EQ(error.rfind("line 3: ", 0), 0u) << error;
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadScript,
    ::testing::Values(BadLine{"WordForTime", "soon 90 3C 64", "expected a time"},
                      BadLine{"NegativeTime", "-5 90 3C 64", "expected a time"},
                      BadLine{"BadSeconds", "1.2.3s 90 3C 64", "expected a time"},
                      BadLine{"NothingAfterTime", "10", "expected an event after the time"},
                      // Found by fuzzing: white space the line trimming did not know.
                      BadLine{"OnlyVerticalTabsAfterTime", "8\v\v\v\v",
                              "expected an event after the time"},
                      BadLine{"FormFeedAfterTime", "8 \f", "expected an event after the time"},
                      BadLine{"NotHex", "10 90 3G 64", "expected a MIDI message in hex"},
                      BadLine{"DataFirst", "10 3C 64", "expected a channel status byte"},
                      BadLine{"SystemStatus", "10 F0 01", "expected a channel status byte"},
                      BadLine{"MissingData", "10 90 3C", "takes 2 data bytes, found 1"},
                      BadLine{"ExtraData", "10 C0 01 02", "takes 1 data bytes, found 2"},
                      BadLine{"DataAbove7F", "10 90 3C 80", "is above 7F"},
                      BadLine{"ShortRawEvent", "10 event 2 1 0", "four numbers"},
                      BadLine{"RawNotANumber", "10 event 2 x 0 0", "expected a 32-bit number"},
                      BadLine{"EmptyPinValue", "10 Channel=", "NAME=VALUE"}),
    [](const ::testing::TestParamInfo<BadLine> &param) { return std::string(param.param.name); });

TEST(EventScript, AUtf8ByteOrderMarkIsSkipped) {
    std::vector<ScriptEvent> events;
    std::string error;
    // The literal is split because a hex escape in C++ takes every hex digit that follows: "\xBF0"
    // would be one escape of three digits, not the mark's last byte and then the time 0.
    ASSERT_TRUE(ParseEventScript("\xEF\xBB\xBF"
                                 "0 90 3C 64\n",
                                 44100, events, error))
        << error;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, 0x643C90u);
}

struct Utf16Case {
    const char *name;
    // A std::string and not a const char pointer, because the text holds zero bytes and a C string
    // would end at the first one.
    std::string text;
};

class Utf16Script : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16Script, IsCalledUtf16) {
    std::vector<ScriptEvent> events;
    std::string error;
    EXPECT_FALSE(ParseEventScript(GetParam().text, 44100, events, error));
    EXPECT_NE(error.find("UTF-16"), std::string::npos) << error;
    EXPECT_NE(error.find("save it as UTF-8"), std::string::npos) << error;
}

/// "0 90 3C 64\n" in UTF-16, little- or big-endian, after `mark`.
std::string Utf16(const std::string &mark, bool little) {
    std::string out = mark;
    for (char c : std::string("0 90 3C 64\n")) {
        // An ASCII character in UTF-16 is its own byte and a zero byte: '0' is 30 00 in
        // little-endian order and 00 30 in big-endian.
        out += little ? c : '\0';
        out += little ? '\0' : c;
    }
    return out;
}

// The two cases without a mark leave only the zero bytes to show that the text is UTF-16.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16Script,
    ::testing::Values(Utf16Case{"LittleEndianWithMark", Utf16("\xFF\xFE", true)},
                      Utf16Case{"BigEndianWithMark", Utf16("\xFE\xFF", false)},
                      Utf16Case{"LittleEndianWithoutMark", Utf16("", true)},
                      Utf16Case{"BigEndianWithoutMark", Utf16("", false)}),
    [](const ::testing::TestParamInfo<Utf16Case> &param) { return std::string(param.param.name); });

TEST(ParseInteger, DecimalHexAndLimits) {
    int64_t v = 0;
    EXPECT_TRUE(ParseInteger("-42", v));
    EXPECT_EQ(v, -42);
    EXPECT_TRUE(ParseInteger("0x7fffffffffffffff", v));
    EXPECT_EQ(v, INT64_MAX);
    // The whole string has to be the number, so a leading space, a plus sign, a bare prefix,
    // trailing letters and a value too large for 64 bits are refused.
    for (const char *bad : {"", "-", "0x", "12a", " 1", "+1", "99999999999999999999"})
        EXPECT_FALSE(ParseInteger(bad, v)) << bad;
}

// What people type is decimal: the same few forms for every option, --set value and script word.
TEST(ParseDecimal, DecimalOnly) {
    double v = 0;
    for (const auto &[text, value] :
         std::vector<std::pair<const char *, double>>{{"3", 3},
                                                      {"-0.5", -0.5},
                                                      {".25", 0.25},
                                                      {"5.", 5},
                                                      {"1e-6", 1e-6},
                                                      {"-1.5E+3", -1500}})
        EXPECT_TRUE(ParseDecimal(text, v) && v == value) << text;
    // strtod alone would accept several of these, such as "0x10", "inf", " 1" and "+1", so the
    // form has to be checked as well. "1e999" has a good form but overflows a double, and is
    // refused rather than turned into infinity.
    for (const char *bad : {"", "-", ".", "e5", "1e", "1e+", "+1", " 1", "1 ", "0x10", "0x1p-10",
                            "inf", "nan", "1.2.3", "1e999", "1,5"})
        EXPECT_FALSE(ParseDecimal(bad, v)) << bad;
    int64_t whole = 0;
    EXPECT_TRUE(ParseDecimalInteger("-42", whole) && whole == -42);
    // The form decides and not the value: "1.0" and "1e3" are whole numbers yet refused, as is the
    // hex that ParseInteger takes.
    for (const char *bad : {"0x10", "1e3", "1.0", "+1", "", "-"})
        EXPECT_FALSE(ParseDecimalInteger(bad, whole)) << bad;
}

TEST(ParseDuration, UnitsAndBareNumbers) {
    struct Case {
        const char *text;
        double value;
        bool seconds;
    };
    for (const Case &c :
         {Case{"88200", 88200, false}, Case{"0.5", 0.5, false}, Case{"2s", 2, true},
          Case{"250ms", 0.25, true}, Case{"2.5e-1s", 0.25, true}, Case{"0s", 0, true}}) {
        double value = -1;
        // Both outputs start at wrong values, -1 and the opposite flag, so a parser that returns
        // true without setting them fails the checks below.
        bool seconds = !c.seconds;
        EXPECT_TRUE(ParseDuration(c.text, value, seconds)) << c.text;
        EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        EXPECT_EQ(seconds, c.seconds) << c.text;
    }
    for (const char *bad :
         {"", "s", "ms", "-1s", "1 s", "2S", "0x10", "0x10s", "inf", "1m", "1sms"}) {
        double value = 0;
        bool seconds = false;
        EXPECT_FALSE(ParseDuration(bad, value, seconds)) << bad;
    }
}

} // namespace
