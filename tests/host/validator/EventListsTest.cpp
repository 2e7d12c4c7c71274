// The validator's event lists: the values it sends a pin stay inside what the pin declares.
#include "tools/host/validator/EventLists.h"
#include "se_sdk/host/HostPin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The validator draws a Float pin's values from its declared range, decimal bounds too, and
// keeps them between the floats nearest the bounds, which --set accepts.
TEST(HostPin, ValidatorValuesStayInsideADecimalRange) {
    for (const char *hint : {"range:0.05,20", "range:0.1,0.3", "range:-3.4e38,3.4e38"}) {
        const HostPin rate{0,   "Rate", 0,      static_cast<int32_t>(PinDataType::Float),
                           "1", hint,   nullptr};
        const RangeHint range = ParseRangeHint(hint);
        ASSERT_EQ(range.kind, RangeHint::Kind::Range) << hint;
        const auto inside = [&](int32_t word) {
            float value;
            std::memcpy(&value, &word, sizeof value);
            return value >= range.FloatLow() && value <= range.FloatHigh();
        };
        for (uint64_t seed = 1; seed <= 20; ++seed) {
            validator::Random random(seed);
            const std::vector<int32_t> words = validator::ParameterValues(rate, random);
            ASSERT_GE(words.size(), 3u);
            float low, high;
            std::memcpy(&low, &words[0], sizeof low);
            std::memcpy(&high, &words[1], sizeof high);
            EXPECT_EQ(low, range.FloatLow()) << hint;
            EXPECT_EQ(high, range.FloatHigh()) << hint;
            for (int32_t word : words)
                EXPECT_TRUE(inside(word)) << hint << " seed " << seed;
            size_t updates = 0;
            for (const TimelineEvent &e : validator::RandomEvents({rate}, random, 2000000))
                if (e.event.event_type == Word(SeEventType::PinUpdate)) {
                    ++updates;
                    EXPECT_TRUE(inside(e.event.value_b)) << hint << " seed " << seed;
                }
            EXPECT_GT(updates, 0u) << hint;
        }
    }
}

} // namespace
