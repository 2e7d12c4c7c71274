// State reports, the zero runs, the sleep countdown and the sleep request.
#include "QuenvarFixture.h"

#include <climits>

namespace {

bool AllUnwritten(const std::vector<float> &out, size_t from = 0) {
    for (size_t i = from; i < out.size(); ++i)
        if (!IsUnwritten(out[i]))
            return false;
    return true;
}

TEST_F(Quenvar, StartUpTable) {
    scenarios::StartUp(s);
}

TEST_F(Quenvar, OneNoteTimeline) {
    scenarios::OneNoteTimeline(s);
}

TEST_F(Quenvar, WithoutAPinUpdateNothingIsWrittenOrRequested) {
    s.Open(0);
    for (int b = 0; b < 3; ++b)
        EXPECT_TRUE(AllUnwritten(s.Render(1024)));
    EXPECT_TRUE(s.host.StateReports().empty());
    EXPECT_EQ(s.host.SleepRequests(), 0u);
    EXPECT_FALSE(module->IsIdleBlockInstalled());
}

TEST_F(Quenvar, NoteOnIsReportedAtItsClockAndShowsFromItsSample) {
    s.Open(0);
    s.Midi(37, 0x90, 60, 127);
    const std::vector<float> out = s.Render(64);
    EXPECT_TRUE(AllUnwritten({out.begin(), out.begin() + 37}));
    EXPECT_EQ(out[37], 1.0f);
    EXPECT_EQ(s.host.StateReports(), (Reports{{kStreaming, 37}}));
}

TEST_F(Quenvar, EveryPinUpdateReportsTheCurrentState) {
    s.Open(0);
    s.PinUpdate(0, 1, 1);
    s.PinUpdate(3, 1, 1); // unchanged, reported again
    s.Midi(5, 0x90, 60, 100);
    s.PinUpdate(5, 1, 1); // after the note-on, before the next stretch: Streaming twice
    s.Render(16);
    EXPECT_EQ(s.host.StateReports(),
              (Reports{{kStatic, 0}, {kStatic, 3}, {kStreaming, 5}, {kStreaming, 5}}));
    EXPECT_FALSE(module->IsIdleBlockInstalled());
}

TEST_F(Quenvar, PinUpdateSetsTheCountdownOnlyWhileStatic) {
    s.Request(DispatchOp::SetBlockSize, 0, 300);
    s.Open(0);
    s.PinUpdate(0, 1, 1);
    s.Render(100);
    EXPECT_EQ(module->SleepCountdown(), 200);
    s.PinUpdate(100, 1, 1); // Static again: back to the block size
    s.Render(10);
    EXPECT_EQ(module->SleepCountdown(), 290);
    s.Midi(110, 0x90, 60, 100);
    s.PinUpdate(111, 1, 1); // Streaming: countdown untouched
    s.Render(10);
    EXPECT_EQ(module->SleepCountdown(), 290);
}

TEST_F(Quenvar, PinUpdateMidBlockWhileStaticDefersTheSleepRequest) {
    s.Open(0);
    s.PinUpdate(0, 1, 1);
    s.Render(1024);
    EXPECT_EQ(s.LastBlockSleeps(), 1u);
    s.PinUpdate(1024 + 500, 1, 1); // countdown 1024 again, the rest of this block counts
    s.Render(1024);
    EXPECT_EQ(s.LastBlockSleeps(), 0u);
    EXPECT_EQ(module->SleepCountdown(), 1024 - 524);
    s.Render(1024);
    EXPECT_EQ(s.LastBlockSleeps(), 1u);
}

TEST_F(Quenvar, SmallBlockSizeWithLargeHostBlocks) {
    s.Request(DispatchOp::SetBlockSize, 0, 256);
    s.Open(0);
    s.PinUpdate(0, 1, 1);
    s.Render(1024);
    EXPECT_EQ(module->SleepCountdown(), -768);
    EXPECT_EQ(s.LastBlockSleeps(), 1u);
}

TEST_F(Quenvar, QueuedEventWithholdsTheSleepRequest) {
    s.Open(0);
    s.PinUpdate(0, 1, 1);
    s.Midi(5000, 0x91, 60, 100); // another channel: handled, no effect
    for (int b = 0; b < 4; ++b) {
        s.Render(1024);
        EXPECT_EQ(s.LastBlockSleeps(), 0u) << b;
    }
    EXPECT_EQ(module->SleepCountdown(), 1024 - 4096); // kept falling meanwhile
    s.Render(1024); // the event at 5000 is handled inside this block
    EXPECT_EQ(s.LastBlockSleeps(), 1u);
    EXPECT_EQ(s.host.StateReports(), (Reports{{kStatic, 0}}));
}

TEST_F(Quenvar, EventsDuringTheZeroPhaseTurnTheStateStaticWithinOneBlock) {
    s.Open(0);
    s.Midi(0, 0x90, 60, 100);
    s.Midi(0, 0x80, 60, 0);
    s.Render(1100); // k = 0 to 1099
    // Two ignored events cut the next block. The first stretch ends the release (a zero run),
    // the second is all 0 (the second zero run): Static after 20 samples.
    s.Midi(1110, 0xB0, 1, 1);
    s.Midi(1120, 0xB0, 1, 1);
    const std::vector<float> out = s.Render(1024);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_GT(out[i], 0.0f) << i; // k = 1100 to 1102
    for (size_t i = 3; i < 20; ++i)
        EXPECT_EQ(Bits(out[i]), 0u) << i;
    EXPECT_TRUE(AllUnwritten(out, 20)); // the rest of the block is IdleBlock's
    EXPECT_EQ(module->State(), kStatic);
    EXPECT_EQ(s.host.StateReports(), (Reports{{kStreaming, 0}, {kStatic, 1120}}));
    EXPECT_EQ(s.LastBlockSleeps(), 1u); // the countdown starts at 0
}

TEST_F(Quenvar, LastSampleAboveZeroAlreadyCountsAsAZeroRun) {
    s.Open(0);
    s.Midi(0, 0x90, 60, 100);
    s.Midi(0, 0x80, 60, 0);
    s.Render(1102);
    EXPECT_EQ(module->ZeroRuns(), 0);
    const std::vector<float> out = s.Render(1); // k = 1102, about half a step
    EXPECT_GT(out[0], 0.0f);
    EXPECT_EQ(module->ZeroRuns(), 1);
    EXPECT_EQ(module->ReleaseStep(), 0.0f);
}

TEST_F(Quenvar, NoteOnAfterTheFirstZeroRunStartsTheCountAfresh) {
    s.Open(0);
    s.Midi(0, 0x90, 60, 100);
    s.Midi(0, 0x80, 60, 0);
    s.Render(1200); // first zero run
    EXPECT_EQ(module->ZeroRuns(), 1);
    s.Midi(1200, 0x90, 60, 100);
    EXPECT_EQ(s.Render(1).size(), 1u);
    EXPECT_EQ(module->ZeroRuns(), 0);
    s.Midi(1300, 0x80, 60, 0);
    s.Render(1300 + 1103 - 1201); // the second release ends at 0 in this stretch
    EXPECT_EQ(module->ZeroRuns(), 1);
    EXPECT_EQ(module->State(), kStreaming);
    const std::vector<float> zeros = s.Render(5); // a stretch of zeros: now it rests
    for (float sample : zeros)
        EXPECT_EQ(Bits(sample), 0u);
    EXPECT_EQ(module->State(), kStatic);
    EXPECT_TRUE(module->IsIdleBlockInstalled());
}

// An interrupted release followed by a second one, cut by a controller at the sample after the
// second release's last nonzero sample (1510 + 1103): at every block size the last sample the
// host holds is 0.
TEST(QuenvarRelease, AReleaseAfterAnInterruptedOneComesToRestAtZero) {
    for (int32_t block : {1, 17, 64, 1024, 4096}) {
        Module *module = new Module(RecordingHost::Callback);
        Session s(module->GetDescriptor());
        s.Request(DispatchOp::SetBlockSize, 0, block);
        s.Open(0);
        s.Midi(0, 0x90, 60, 100);
        s.Midi(10, 0x80, 60, 0);
        s.Midi(1500, 0x90, 60, 100);
        s.Midi(1510, 0x80, 60, 0);
        s.Midi(2613, 0xB0, 7, 100);
        float last_written = -1.0f;
        for (uint32_t done = 0; done < 8820; done += static_cast<uint32_t>(block)) {
            for (float sample : s.Render(block))
                if (!IsUnwritten(sample))
                    last_written = sample;
        }
        EXPECT_EQ(Bits(last_written), 0u) << "block size " << block;
        EXPECT_EQ(module->State(), kStatic) << "block size " << block;
    }
}

TEST_F(Quenvar, NoteOnBeforeTheStaticStateWasReportedReportsNothing) {
    s.Open(0);
    s.Midi(0, 0x90, 60, 100);
    s.Midi(0, 0x80, 60, 0);
    s.Render(1103);
    s.Render(10); // turns Static; not yet reported
    EXPECT_EQ(module->State(), kStatic);
    s.Midi(1113, 0x90, 60, 50);
    s.Render(10);
    EXPECT_EQ(s.host.StateReports(), (Reports{{kStreaming, 0}}));
    EXPECT_EQ(module->State(), kStreaming);
}

TEST_F(Quenvar, SleepRequestClearsTheZeroRuns) {
    s.Open(0);
    s.Midi(0, 0x90, 60, 100);
    s.Midi(0, 0x80, 60, 0);
    s.Render(1103);
    s.Render(1);
    EXPECT_EQ(module->ZeroRuns(), 2);
    s.Render(1);
    EXPECT_EQ(s.LastBlockSleeps(), 1u);
    EXPECT_EQ(module->ZeroRuns(), 0);
}

TEST_F(Quenvar, ResumeAfterSleepThenANote) {
    s.Open(0);
    s.PinUpdate(0, 1, 1);
    s.Render(1024);
    ASSERT_EQ(s.LastBlockSleeps(), 1u);
    s.Midi(3000, 0x90, 60, 127); // sent while asleep; the host skipped ahead meanwhile
    s.SetClock(5000);
    s.Request(DispatchOp::Resume);
    EXPECT_EQ(module->SampleClock(), 5000u);
    const std::vector<float> out = s.Render(8);
    EXPECT_EQ(out[0], 1.0f); // the stale note-on was moved up to the clock
    EXPECT_EQ(s.host.StateReports().back(), (std::pair<int32_t, uint32_t>{kStreaming, 5000}));
}

// A host sends, while the module sleeps, a note-off and then the note-on it ends, stamped
// earlier. Both are late at Resume; by their stamps the note was released, so it must fall.
TEST_F(Quenvar, NoteOffSentBeforeAnEarlierNoteOnWhileAsleepReleasesTheNote) {
    s.Open(0);
    s.PinUpdate(0, 1, 1);
    s.Render(1024);
    ASSERT_EQ(s.LastBlockSleeps(), 1u);
    s.Midi(3000, 0x80, 60, 0);
    s.Midi(2000, 0x90, 60, 127);
    s.SetClock(5000);
    s.Request(DispatchOp::Resume);
    const std::vector<float> out = s.Render(1200);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_LT(out[1], out[0]);
    EXPECT_GT(out[1102], 0.0f);
    EXPECT_EQ(out[1103], 0.0f); // released in 1103 samples
    s.Render(1024);
    s.Render(1024);
    EXPECT_EQ(module->State(), kStatic);
    EXPECT_EQ(s.host.StateReports().back().first, kStatic);
}

// The countdown saturates at its minimum instead of wrapping: an idle module rendered for more
// than 2^31 samples still asks to sleep. A Static module writes nothing, so the huge blocks
// need no buffer of that size.
TEST_F(Quenvar, CountdownSaturatesNextToItsMinimum) {
    s.Open(0);
    s.PinUpdate(0, 1, 1);
    boundary::Block(s.descriptor, 0, INT_MAX);
    EXPECT_EQ(module->SleepCountdown(), 1024 - INT_MAX);
    boundary::Block(s.descriptor, 0, INT_MAX);
    EXPECT_EQ(module->SleepCountdown(), INT_MIN);
    boundary::Block(s.descriptor, 0, 1);
    EXPECT_EQ(module->SleepCountdown(), INT_MIN);
    EXPECT_EQ(s.host.SleepRequests(), 3u);
}

TEST_F(Quenvar, CountdownLandsExactlyOnTheMinimum) {
    s.Request(DispatchOp::SetBlockSize, 0, 0);
    s.Open(0);
    s.PinUpdate(0, 1, 1);
    boundary::Block(s.descriptor, 0, INT_MAX);
    EXPECT_EQ(module->SleepCountdown(), -INT_MAX);
    boundary::Block(s.descriptor, 0, 1);
    EXPECT_EQ(module->SleepCountdown(), INT_MIN);
    EXPECT_EQ(s.host.SleepRequests(), 2u);
}

TEST_F(Quenvar, NullHostCallbackRendersTheSameSamples) {
    Module *quiet = new Module(nullptr);
    Session q(quiet->GetDescriptor());
    q.Open(0);
    s.Open(0);
    for (Session *session : {&q, &s}) {
        session->PinUpdate(0, 1, 1);
        session->Midi(10, 0x90, 60, 80);
        session->Midi(500, 0x80, 60, 0);
    }
    for (int b = 0; b < 3; ++b) {
        const std::vector<float> a = q.Render(1024);
        const std::vector<float> b2 = s.Render(1024);
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(Bits(a[i]), Bits(b2[i])) << i;
    }
    EXPECT_TRUE(q.host.calls.empty());
}

} // namespace
