// The one reader of a pin's range hint, used by --set, event scripts, the validator's event
// lists and the LV2 ports: the whole hint must be the range, so a hint with anything after it
// declares none and is named in a warning.
#include "se_sdk/host/HostPin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

TEST(HostPin, RangeHintIsReadStrictly) {
    using Kind = RangeHint::Kind;
    struct Case {
        const char *hint;
        Kind kind;
        double low, high;
    };
    const Case cases[] = {
        {"range:1,16", Kind::Range, 1, 16},
        {"range:-5,5", Kind::Range, -5, 5},
        {"range:0x10,0x20", Kind::Range, 16, 32},
        {"range:3,3", Kind::Range, 3, 3},
        {"range:0.05,20", Kind::Range, 0.05, 20}, // decimal bounds
        {"range:-1.5e3,.25", Kind::Range, -1500, 0.25},
        {"range:1,16junk", Kind::Malformed, 0, 0}, // trailing text: no range, and a warning
        {"range:1,16 ", Kind::Malformed, 0, 0},
        {"range:1,2,3", Kind::Malformed, 0, 0},
        {"range: 1,16", Kind::Malformed, 0, 0},
        {"range:16,1", Kind::Malformed, 0, 0}, // reversed
        {"range:20,0.05", Kind::Malformed, 0, 0},
        {"range:1", Kind::Malformed, 0, 0},
        {"range:,", Kind::Malformed, 0, 0},
        {"range:nan,1", Kind::Malformed, 0, 0}, // strtod would read these
        {"range:0,inf", Kind::Malformed, 0, 0},
        {"range:0x1p3,9", Kind::Malformed, 0, 0},
        {"range:0,1e999", Kind::Malformed, 0, 0},
        {"Range:1,16", Kind::None, 0, 0}, // another hint: text for people, no range
        {"log", Kind::None, 0, 0},
        {"", Kind::None, 0, 0},
    };
    for (const Case &c : cases) {
        const RangeHint range = ParseRangeHint(c.hint);
        EXPECT_EQ(range.kind, c.kind) << c.hint;
        EXPECT_EQ(range.problem.empty(), c.kind != Kind::Malformed) << c.hint;
        if (c.kind == Kind::Range) {
            EXPECT_EQ(range.low, c.low) << c.hint;
            EXPECT_EQ(range.high, c.high) << c.hint;
        }
    }
}

TEST(HostPin, MalformedRangeHintIsNamedInAWarning) {
    const auto pin = [](const char *hint) {
        return HostPin{2, "Rate", 0, static_cast<int32_t>(PinDataType::Float), "1", hint, nullptr};
    };
    EXPECT_EQ(RangeHintWarning(pin("range:20,0.05")),
              "pin 'Rate' (pin 2) has the hint 'range:20,0.05', which is not a range (its minimum "
              "20 is above its maximum 0.05); its values are not checked against any range");
    EXPECT_NE(RangeHintWarning(pin("range:0.05,20x")).find("'20x' is not a number"),
              std::string::npos);
    EXPECT_EQ(RangeHintWarning(pin("range:0.05,20")), "");
    EXPECT_EQ(RangeHintWarning(pin("a free text hint")), "");
}

// A Choice holds a 16-bit whole number: a range with none of those in it declares no range
// (every reader, --set and the LV2 port alike, then bounds it by what a Choice holds).
TEST(HostPin, ChoiceRangeMustHoldAWholeNumberAChoiceHolds) {
    struct Case {
        const char *hint;
        bool range;
    };
    const Case cases[] = {
        {"range:1,16", true},         {"range:0.5,1.5", true},       {"range:3,3", true},
        {"range:-40000,40000", true}, {"range:32767,40000", true},   {"range:0.2,0.8", false},
        {"range:40000,50000", false}, {"range:-1e40,-40000", false},
    };
    for (const Case &c : cases) {
        const HostPin choice{1,  "Mode", 0,      static_cast<int32_t>(PinDataType::Choice),
                             "", c.hint, nullptr};
        const HostPin rate{1,  "Rate", 0,      static_cast<int32_t>(PinDataType::Float),
                           "", c.hint, nullptr};
        EXPECT_EQ(PinRange(choice).kind == RangeHint::Kind::Range, c.range) << c.hint;
        EXPECT_EQ(RangeHintWarning(choice).empty(), c.range) << c.hint;
        EXPECT_EQ(PinRange(rate).kind, RangeHint::Kind::Range) << c.hint; // a Float takes them
    }
}

TEST(HostPin, DirectionAndDatatypeQuestions) {
    auto pin = [](SePinDirection direction, PinDataType type) {
        return HostPin{0,  "p",    static_cast<int32_t>(direction), static_cast<int32_t>(type), "",
                       "", nullptr};
    };
    EXPECT_TRUE(pin(SePinDirection::Input, PinDataType::Stream).IsStreamInput());
    EXPECT_FALSE(pin(SePinDirection::Output, PinDataType::Stream).IsStreamInput());
    EXPECT_TRUE(pin(SePinDirection::Output, PinDataType::Stream).IsStreamOutput());
    EXPECT_TRUE(pin(SePinDirection::Input, PinDataType::Midi).IsMidiInput());
    EXPECT_FALSE(pin(SePinDirection::Input, PinDataType::Choice).IsMidiInput());
    EXPECT_FALSE(pin(SePinDirection::Output, PinDataType::Midi).IsMidiInput());
    EXPECT_STREQ(pin(SePinDirection::Output, PinDataType::Float).DirectionName(), "output");
    // A datatype code the boundary does not name is none of the named ones.
    const HostPin odd{0, "p", 0, 77, "", "", nullptr};
    for (PinDataType type : {PinDataType::Choice, PinDataType::Text, PinDataType::Midi,
                             PinDataType::Bool, PinDataType::Stream, PinDataType::Float})
        EXPECT_FALSE(odd.Is(type));
    EXPECT_EQ(DatatypeName(77), "code 77");
}

} // namespace
