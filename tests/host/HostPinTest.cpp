// The host's one reader of a pin's range hint, used by --set, event scripts and the validator's
// sessions: the whole hint must be the range, so a hint with anything after it declares none.
#include "tools/host/hosting/HostPin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(HostPin, RangeHintIsReadStrictly) {
    struct Case {
        const char *hint;
        bool ranged;
        int64_t low, high;
    };
    const Case cases[] = {
        {"range:1,16", true, 1, 16},       {"range:-5,5", true, -5, 5},
        {"range:0x10,0x20", true, 16, 32}, {"range:3,3", true, 3, 3},
        {"range:1,16junk", false, 0, 0}, // trailing text: no range at all
        {"range:1,16 ", false, 0, 0},      {"range:1,2,3", false, 0, 0},
        {"range: 1,16", false, 0, 0},      {"range:16,1", false, 0, 0}, // reversed
        {"range:1", false, 0, 0},          {"range:,", false, 0, 0},
        {"Range:1,16", false, 0, 0},       {"", false, 0, 0},
    };
    for (const Case &c : cases) {
        int64_t low = -99, high = -99;
        EXPECT_EQ(ParseRangeHint(c.hint, low, high), c.ranged) << c.hint;
        if (c.ranged) {
            EXPECT_EQ(low, c.low) << c.hint;
            EXPECT_EQ(high, c.high) << c.hint;
        }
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
