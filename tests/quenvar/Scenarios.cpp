/*
 * Drives a session through fixed timelines and compares samples, state reports and sleep requests
 * with values worked out here. The release is recomputed in the same float steps, so samples can
 * be compared by bit pattern. Both timelines open the session themselves and then depend on its
 * clock: events are stamped against it, and a render moves it on. Mismatches are recorded as test
 * failures, and the sample checks stop at the first one.
 */
#include "Scenarios.h"

#include <gtest/gtest.h>

namespace scenarios {

namespace {
using Reports = std::vector<std::pair<int32_t, uint32_t>>;
constexpr int32_t kStatic = 1;
constexpr int32_t kStreaming = 2;
constexpr uint32_t kLevel100Bits = 0x3F499326u; // 100 * c

void ExpectUnwritten(const std::vector<float> &out, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (!IsUnwritten(out[i])) {
            ADD_FAILURE() << "sample " << i << " was written: " << out[i];
            return;
        }
}

void ExpectAll(const std::vector<float> &out, size_t from, size_t to, float level) {
    for (size_t i = from; i < to; ++i)
        if (Bits(out[i]) != Bits(level)) {
            ADD_FAILURE() << "sample " << i << " is " << out[i] << ", expected " << level;
            return;
        }
}
} // namespace

// The step is fixed once from the starting level and subtracted repeatedly. Computing level * (1 -
// k / 1102.5) directly would round differently and break the bit comparison.
std::vector<float> ReleaseFrom(float level, int count) {
    const float step = level / 1102.5f;
    std::vector<float> out;
    for (int k = 0; k < count; ++k) {
        out.push_back(level);
        level = level - step;
        if (level < 0.0f)
            level = 0.0f;
    }
    return out;
}

// `from` must not exceed the size of `out`, since the unsigned difference would wrap. If they are
// equal, nothing is compared and the answer is 0.
int CheckRelease(const std::vector<float> &out, size_t from, float level) {
    const std::vector<float> release = ReleaseFrom(level, static_cast<int>(out.size() - from));
    int above_zero = 0;
    for (size_t k = 0; k < release.size(); ++k) {
        if (Bits(out[from + k]) != Bits(release[k])) {
            ADD_FAILURE() << "k = " << k << ": " << out[from + k] << ", expected " << release[k];
            return -1;
        }
        above_zero += out[from + k] > 0.0f ? 1 : 0;
    }
    return above_zero;
}

// Needs a session that has made no host calls yet, as the whole call list is compared at the end.
// The pin update starts a countdown of 1024 samples; the first block brings it to 0 and the second
// below, so both ask to sleep.
void StartUp(Session &s) {
    s.Open(0);
    EXPECT_TRUE(s.host.StateReports().empty());
    s.PinUpdate(0, 1, 1); // the host sends the Channel value
    auto out = s.Render(1024);
    EXPECT_EQ(s.host.StateReports(), (Reports{{kStatic, 0}}));
    ExpectUnwritten(out, 0, 1024);
    EXPECT_EQ(s.LastBlockSleeps(), 1u);
    out = s.Render(1024);
    ExpectUnwritten(out, 0, 1024);
    EXPECT_EQ(s.LastBlockSleeps(), 1u);
    // Clock and pin count during Open, one report, two sleep requests: nothing else.
    std::vector<int32_t> ops;
    for (const HostCall &call : s.host.calls)
        ops.push_back(call.op);
    EXPECT_EQ(ops, (std::vector<int32_t>{3, 14, 0, 10, 10}));
    for (const HostCall &call : s.host.calls)
        EXPECT_EQ(call.opt, 0.0f);
}

void OneNoteTimeline(Session &s) {
    // Before clock 0 the module rests with IdleBlock installed and has asked to sleep; the
    // host goes on rendering. Two blocks before 0 get it there (the clock wraps to 0).
    s.Open(0u - 2048u);
    s.PinUpdate(0u - 2048u, 1, 1);
    s.Render(1024);
    s.Render(1024);
    ASSERT_EQ(s.Clock(), 0u);
    ASSERT_EQ(s.host.SleepRequests(), 2u);
    // Drops the start-up's report and sleep requests, so that later checks see just what the note
    // causes.
    s.host.calls.clear();

    const float level = FromBits(kLevel100Bits);
    s.Midi(0, 0x90, 60, 100);
    for (int b = 0; b < 4; ++b) {
        SCOPED_TRACE(b);
        // Sent one block ahead: block 3 ends at 4096 and the stamp is 4196, so the event has to
        // wait in the queue without disturbing this block.
        if (b == 3)
            s.Midi(4 * 1024 + 100, 0x80, 60, 0);
        ExpectAll(s.Render(1024), 0, 1024, level);
        EXPECT_EQ(s.LastBlockSleeps(), 0u);
    }
    EXPECT_EQ(s.host.StateReports(), (Reports{{kStreaming, 0}}));

    std::vector<float> after_note_off;
    for (int b = 4; b < 7; ++b) {
        SCOPED_TRACE(b);
        const std::vector<float> out = s.Render(1024);
        after_note_off.insert(after_note_off.end(), out.begin() + (b == 4 ? 100 : 0), out.end());
        if (b == 4)
            ExpectAll(out, 0, 100, level);
        EXPECT_EQ(s.LastBlockSleeps(), 0u);
    }
    ASSERT_EQ(after_note_off.size(), 924u + 2048u);
    EXPECT_EQ(CheckRelease(after_note_off, 0, level), 1103);
    EXPECT_GT(after_note_off[1102], 0.0f); // offset 178 of block 5
    EXPECT_EQ(after_note_off[1103], 0.0f);
    EXPECT_EQ(s.host.StateReports(), (Reports{{kStreaming, 0}}));

    // Resting takes two stretches that end at level 0. Blocks 5 and 6 are those, so the Static
    // report comes at the start of block 7. The countdown ran out before the note and was not
    // restarted, so block 7 already asks to sleep.
    for (int b = 7; b < 10; ++b) {
        SCOPED_TRACE(b);
        ExpectUnwritten(s.Render(1024), 0, 1024);
        EXPECT_EQ(s.LastBlockSleeps(), 1u);
    }
    EXPECT_EQ(s.host.StateReports(), (Reports{{kStreaming, 0}, {kStatic, 7 * 1024}}));
}

} // namespace scenarios
