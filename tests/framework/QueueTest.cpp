// The event queue, block cutting, Resume and deferred calls.
#include "FrameworkFixture.h"

#include <algorithm>
#include <random>

using boundary::Block;
using boundary::Request;
using boundary::SendEvent;
using Log = std::vector<std::string>;

namespace {

// Distinguishes events in the log by value_a; type 1 has no effect of its own.
void SendMarked(SeDescriptor *d, uint32_t stamp, int32_t mark) {
    SendEvent(d, stamp, static_cast<SeEventType>(1), mark);
}

std::string Handled(int32_t mark, uint32_t clock) {
    return "event 1 value " + std::to_string(mark) + " @" + std::to_string(clock);
}

TEST_F(Framework, EmptyQueueRendersOneStretch) {
    Make();
    OpenAt(100);
    Block(d, 0, 64);
    EXPECT_EQ(module->log, (Log{"block 0+64 @100"}));
    EXPECT_EQ(module->SampleClock(), 164u);
}

TEST_F(Framework, BlockIsCutAtEachEventInside) {
    Make();
    OpenAt(100);
    SendMarked(d, 110, 1);
    SendMarked(d, 130, 2);
    Block(d, 0, 64);
    EXPECT_EQ(module->log, (Log{"block 0+10 @100", Handled(1, 110), "block 10+20 @110",
                                Handled(2, 130), "block 30+34 @130"}));
    EXPECT_EQ(module->SampleClock(), 164u);
}

TEST_F(Framework, BufferOffsetCarriesThroughTheStretches) {
    Make();
    OpenAt(0);
    SendMarked(d, 3, 1);
    Block(d, 500, 8);
    EXPECT_EQ(module->log, (Log{"block 500+3 @0", Handled(1, 3), "block 503+5 @3"}));
}

TEST_F(Framework, EventAtTheFirstSampleComesBeforeAnyStretch) {
    Make();
    OpenAt(100);
    SendMarked(d, 100, 1);
    Block(d, 0, 64);
    EXPECT_EQ(module->log, (Log{Handled(1, 100), "block 0+64 @100"}));
}

TEST_F(Framework, EventAtTheBlockEndBelongsToTheNextBlock) {
    Make();
    OpenAt(100);
    SendMarked(d, 164, 1);
    Block(d, 0, 64);
    EXPECT_EQ(module->log, (Log{"block 0+64 @100"}));
    EXPECT_EQ(Request(d, DispatchOp::IsQueueEmpty), 0);
    EXPECT_EQ(module->SampleClock(), 164u);
    Block(d, 0, 64);
    EXPECT_EQ(module->log, (Log{"block 0+64 @100", Handled(1, 164), "block 0+64 @164"}));
    EXPECT_EQ(Request(d, DispatchOp::IsQueueEmpty), 1);
}

TEST_F(Framework, EventsSharingAStampKeepArrivalOrderBackToBack) {
    Make();
    OpenAt(0);
    SendMarked(d, 5, 1);
    SendMarked(d, 5, 2);
    SendMarked(d, 5, 3);
    Block(d, 0, 10);
    EXPECT_EQ(module->log,
              (Log{"block 0+5 @0", Handled(1, 5), Handled(2, 5), Handled(3, 5), "block 5+5 @5"}));
}

TEST_F(Framework, InsertGoesBehindEveryEventOfTheSameOrEarlierStamp) {
    Make();
    OpenAt(0);
    SendMarked(d, 20, 1);
    SendMarked(d, 30, 2);
    SendMarked(d, 10, 3); // below every stamp: the new head
    SendMarked(d, 10, 4); // same as the head: behind it
    SendMarked(d, 20, 5); // behind the other 20
    SendMarked(d, 40, 6); // the tail
    EXPECT_EQ(module->QueuedStamps(), (std::vector<uint32_t>{10, 10, 20, 20, 30, 40}));
    EXPECT_EQ(module->QueuedValues(), (std::vector<int32_t>{3, 4, 1, 5, 2, 6}));
}

TEST_F(Framework, ResumeRaisesLateStampsToTheHostClock) {
    Make();
    OpenAt(0);
    SendMarked(d, 200, 1);
    SendMarked(d, 400, 2);
    SendMarked(d, 600, 3);
    host.sample_clock = 500;
    EXPECT_EQ(Request(d, DispatchOp::Resume), 0);
    EXPECT_EQ(module->SampleClock(), 500u);
    EXPECT_EQ(module->QueuedStamps(), (std::vector<uint32_t>{500, 500, 600}));
    EXPECT_EQ(module->QueuedValues(), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(host.calls.back().op, static_cast<int32_t>(HostOp::GetSampleClock));
}

TEST_F(Framework, UnknownEventTypesAreConsumedWithoutEffect) {
    int32_t variable = 3;
    Make({{PinDataType::Choice, &variable}});
    OpenAt(0);
    host.calls.clear();
    SendEvent(d, 1, static_cast<SeEventType>(1), 0, 99, 0);
    SendEvent(d, 2, static_cast<SeEventType>(6), 0, 99, 0);
    SendEvent(d, 3, static_cast<SeEventType>(-7), 0, 99, 0);
    Block(d, 0, 4);
    EXPECT_EQ(module->log,
              (Log{"block 0+1 @0", "event 1 value 0 @1", "block 1+1 @1", "event 6 value 0 @2",
                   "block 2+1 @2", "event -7 value 0 @3", "block 3+1 @3"}));
    EXPECT_EQ(variable, 3);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(Request(d, DispatchOp::IsQueueEmpty), 1);
}

TEST_F(Framework, MidiEventHandsOnTheMessageAndTheLow16BitsOfValueB) {
    Make();
    OpenAt(0);
    SendEvent(d, 0, SeEventType::Midi, 0x00643C90, 0x7FFF8001);
    Block(d, 0, 1);
    EXPECT_EQ(module->log[1], "midi " + std::to_string(0x00643C90) + " pin -32767 @0");
}

int g_deferred_calls = 0;
intptr_t g_deferred_argument = 0;
void SE_CALL Deferred(intptr_t argument) {
    ++g_deferred_calls;
    g_deferred_argument = argument;
}

TEST_F(Framework, DeferredCallIsMadeOnceAndItsRecordReleased) {
    Make();
    OpenAt(0);
    g_deferred_calls = 0;
    auto *call = new DeferredCall{4321, &Deferred};
    SendEvent(d, 2, SeEventType::DeferredCall, 0, 0, reinterpret_cast<intptr_t>(call));
    Block(d, 0, 1);
    EXPECT_EQ(g_deferred_calls, 0);
    Block(d, 0, 4);
    EXPECT_EQ(g_deferred_calls, 1);
    EXPECT_EQ(g_deferred_argument, 4321);
    // The record was released with the event; the leak checker of the native build sees it.
}

TEST_F(Framework, DestructionReleasesQueuedEventsWithoutCallingThem) {
    Make();
    OpenAt(0);
    g_deferred_calls = 0;
    SendEvent(d, 50, SeEventType::DeferredCall, 0, 0,
              reinterpret_cast<intptr_t>(new DeferredCall{1, &Deferred}));
    SendMarked(d, 60, 1);
    boundary::Close(d);
    d = nullptr;
    EXPECT_EQ(g_deferred_calls, 0);
}

TEST_F(Framework, BlockFunctionChangedMidBlockRendersTheNextStretch) {
    Make();
    OpenAt(0);
    module->switch_block_after_first = true;
    SendMarked(d, 4, 1);
    Block(d, 0, 10);
    EXPECT_EQ(module->log, (Log{"block 0+4 @0", Handled(1, 4), "other 4+6"}));
}

TEST_F(Framework, OneSampleBlockWithAnEventAtTheClock) {
    Make();
    OpenAt(7);
    SendMarked(d, 7, 1);
    Block(d, 3, 1);
    EXPECT_EQ(module->log, (Log{Handled(1, 7), "block 3+1 @7"}));
    EXPECT_EQ(module->SampleClock(), 8u);
}

TEST_F(Framework, HandledEventIsOutOfTheQueue) {
    Make();
    OpenAt(0);
    SendMarked(d, 0, 1);
    Block(d, 0, 1);
    EXPECT_EQ(module->log.front(), Handled(1, 0)); // no " still queued"
}

// The clock wraps after 2^32 samples; stamps are ordered by their signed distance.
TEST_F(Framework, BlockAndEventsStraddleTheClockWrap) {
    Make();
    OpenAt(0xFFFFFFC0u);
    SendMarked(d, 0x10, 2);        // after the wrap
    SendMarked(d, 0xFFFFFFF0u, 1); // before it: goes in front
    EXPECT_EQ(module->QueuedValues(), (std::vector<int32_t>{1, 2}));
    Block(d, 0, 128);
    EXPECT_EQ(module->log, (Log{"block 0+48 @4294967232", Handled(1, 0xFFFFFFF0u),
                                "block 48+32 @4294967280", Handled(2, 0x10), "block 80+48 @16"}));
    EXPECT_EQ(module->SampleClock(), 0x40u);
}

TEST_F(Framework, EventAtTheEndOfAWrappingBlockWaits) {
    Make();
    OpenAt(0xFFFFFFF0u);
    SendMarked(d, 0, 1); // exactly at the block's end, which is clock 0
    Block(d, 0, 16);
    EXPECT_EQ(module->log, (Log{"block 0+16 @4294967280"}));
    EXPECT_EQ(module->SampleClock(), 0u);
    Block(d, 0, 16);
    EXPECT_EQ(module->log.back(), "block 0+16 @0");
}

TEST_F(Framework, ResumeAcrossTheWrapRaisesStampsFromBeforeIt) {
    Make();
    OpenAt(0xFFFFFF00u);
    SendMarked(d, 0xFFFFFFF0u, 1);
    SendMarked(d, 0x20, 2);
    host.sample_clock = 0x5;
    Request(d, DispatchOp::Resume);
    EXPECT_EQ(module->QueuedStamps(), (std::vector<uint32_t>{0x5, 0x20}));
}

} // namespace

// Before the first Open and while asleep the module's clock is not the host's: stamps are not
// judged against it, but queued by stamp all the same; Resume raises the late ones.
namespace {

TEST_F(Framework, EventsBeforeOpenFromAHostClockPast2To31AreQueuedByStamp) {
    Make();
    SendMarked(d, 0xFFFFC9DAu + 10, 2);
    SendMarked(d, 0xFFFFC9DAu, 1);
    SendMarked(d, 0xFFFFC9DAu + 10, 3);
    EXPECT_EQ(module->QueuedValues(), (std::vector<int32_t>{1, 2, 3}));
    OpenAt(0xFFFFC9DAu);
    EXPECT_EQ(module->QueuedValues(), (std::vector<int32_t>{1, 2, 3}));
    Block(d, 0, 64);
    EXPECT_EQ(module->log,
              (Log{Handled(1, 0xFFFFC9DAu), "block 0+10 @4294953434", Handled(2, 0xFFFFC9DAu + 10),
                   Handled(3, 0xFFFFC9DAu + 10), "block 10+54 @4294953444"}));
}

void Sleep(TestModule *module) {
    module->InvokeHost(static_cast<int32_t>(HostOp::RequestSleep), 0, 0, nullptr, 0.0f);
}

// A note-off stamped 300 sent before its note-on stamped 200: after Resume both are late, and
// the note-on must come first.
TEST_F(Framework, EventsSentWhileAsleepKeepTheOrderOfTheirStampsThroughResume) {
    const struct {
        uint32_t resume_at;
        std::vector<uint32_t> stamps;
    } cases[] = {
        {400, {400, 400, 400, 400}}, // all late: raised, in stamp order
        {260, {260, 260, 300, 300}}, // the two at 300 still ahead
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.resume_at);
        Make();
        OpenAt(0);
        Block(d, 0, 64);
        Sleep(module);
        SendMarked(d, 300, 1);
        SendMarked(d, 200, 2);
        SendMarked(d, 300, 3);
        SendMarked(d, 250, 4);
        EXPECT_EQ(module->QueuedValues(), (std::vector<int32_t>{2, 4, 1, 3}));
        host.sample_clock = c.resume_at;
        Request(d, DispatchOp::Resume);
        EXPECT_EQ(module->QueuedStamps(), c.stamps);
        EXPECT_EQ(module->QueuedValues(), (std::vector<int32_t>{2, 4, 1, 3}));
        SendMarked(d, c.resume_at + 40, 5); // behind the last, through the kept tail
        EXPECT_EQ(module->QueuedValues(), (std::vector<int32_t>{2, 4, 1, 3, 5}));
        module->log.clear();
        Block(d, 0, 64);
        EXPECT_EQ(module->log.front(), Handled(2, c.resume_at));
        boundary::Close(d);
        d = nullptr;
    }
}

// Stamps queued half the clock's range apart compare in a circle, and the walk from the head
// decides: D (0x50000000) is not before the last event A (0) but is before B (0x90000000), so
// it goes in front of B, not behind A.
TEST_F(Framework, StampsQueuedHalfTheClockApartGoWhereTheWalkFromTheHeadPutsThem) {
    Make();
    OpenAt(0);
    Sleep(module);
    SendMarked(d, 0, 1);           // A
    SendMarked(d, 0x90000000u, 2); // B: before A by signed difference
    SendMarked(d, 0x40000000u, 3); // C: before B
    SendMarked(d, 0x50000000u, 4); // D
    EXPECT_EQ(module->QueuedValues(), (std::vector<int32_t>{3, 4, 2, 1}));
    host.sample_clock = 0x60000000u;
    Request(d, DispatchOp::Resume); // C, D and A are late; B is ahead
    EXPECT_EQ(module->QueuedValues(), (std::vector<int32_t>{3, 4, 1, 2}));
    EXPECT_EQ(module->QueuedStamps(),
              (std::vector<uint32_t>{0x60000000u, 0x60000000u, 0x60000000u, 0x90000000u}));
    SendMarked(d, 0x90000000u, 5);
    EXPECT_EQ(module->QueuedValues(), (std::vector<int32_t>{3, 4, 1, 2, 5}));
}

// Random stamps anywhere on the clock, queued while asleep, against the walk from the head in a
// plain vector; then Resume against raising late stamps in queue order, the rest by distance.
TEST_F(Framework, RandomStampsQueuedWhileAsleepMatchTheWalkFromTheHead) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200 && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        Make();
        OpenAt(static_cast<uint32_t>(rng()));
        const uint32_t stale = module->SampleClock();
        Sleep(module);
        std::vector<std::pair<uint32_t, int32_t>> want;          // (stamp, mark) in queue order
        const uint32_t spread = round % 2 ? 0xFFFFFFFFu : 5000u; // the whole clock, or near
        const uint32_t near = stale + static_cast<uint32_t>(rng() % 100000);
        for (int32_t mark = 1; mark <= 40; ++mark) {
            const uint32_t stamp = near + static_cast<uint32_t>(rng() % spread);
            auto at = std::find_if(want.begin(), want.end(),
                                   [&](const auto &q) { return ClockBefore(stamp, q.first); });
            want.insert(at, {stamp, mark});
            SendMarked(d, stamp, mark);
            ASSERT_TRUE(module->LastIsKept());
        }
        std::vector<int32_t> marks;
        for (const auto &q : want)
            marks.push_back(q.second);
        ASSERT_EQ(module->QueuedValues(), marks);

        const uint32_t clock = near + static_cast<uint32_t>(rng() % spread);
        const uint32_t slept = clock - stale;
        std::vector<std::pair<uint32_t, int32_t>> raised, others;
        for (const auto &q : want) {
            const bool late =
                slept >= 0x80000000u ? q.first - stale < slept : ClockBefore(q.first, clock);
            (late ? raised : others).push_back({late ? clock : q.first, q.second});
        }
        std::stable_sort(others.begin(), others.end(), [&](const auto &x, const auto &y) {
            return x.first - clock < y.first - clock;
        });
        raised.insert(raised.end(), others.begin(), others.end());
        host.sample_clock = clock;
        Request(d, DispatchOp::Resume);
        marks.clear();
        std::vector<uint32_t> stamps;
        for (const auto &q : raised) {
            marks.push_back(q.second);
            stamps.push_back(q.first);
        }
        ASSERT_EQ(module->QueuedValues(), marks);
        ASSERT_EQ(module->QueuedStamps(), stamps);
        ASSERT_TRUE(module->LastIsKept());
        // Followed again: a stamp behind every queued one is last.
        const uint32_t last = stamps.back() + 1;
        SendMarked(d, last, 99);
        ASSERT_EQ(module->QueuedValues().back(), 99);
        // Drained by blocks: the queue empties and starts again from its head.
        while (module->Queue() != nullptr)
            Block(d, 0, 1 << 30);
        ASSERT_TRUE(module->LastIsKept());
        SendMarked(d, module->SampleClock(), 100);
        ASSERT_EQ(module->QueuedValues(), (std::vector<int32_t>{100}));
        ASSERT_TRUE(module->LastIsKept());
        boundary::Close(d);
        d = nullptr;
    }
}

TEST_F(Framework, EventAfterASleepOf2To31SamplesIsQueuedUntilResume) {
    Make();
    OpenAt(0);
    Block(d, 0, 64);
    Sleep(module);
    const uint32_t woken = 64u + 0x80000000u + 5u;
    host.sample_clock = woken;
    SendMarked(d, woken, 1); // looks 2^31 - 5 samples early against the stale clock of 64
    Request(d, DispatchOp::Resume);
    module->log.clear();
    Block(d, 0, 8);
    EXPECT_EQ(module->log, (Log{Handled(1, woken), "block 0+8 @" + std::to_string(woken)}));
}

TEST_F(Framework, ResumeOrdersRaisedStampsBeforeOnesSentWhileAsleep) {
    Make();
    OpenAt(0);
    SendMarked(d, 100, 1); // queued while awake, stale after the sleep
    Sleep(module);
    const uint32_t woken = 0x80000000u + 200u;
    SendMarked(d, woken + 10, 2);
    SendMarked(d, woken, 3);
    host.sample_clock = woken;
    Request(d, DispatchOp::Resume);
    EXPECT_EQ(module->QueuedStamps(), (std::vector<uint32_t>{woken, woken, woken + 10}));
    EXPECT_EQ(module->QueuedValues(), (std::vector<int32_t>{1, 3, 2}));
}

TEST_F(Framework, ABlockAfterASleepRequestFollowsTheHostAgain) {
    Make();
    OpenAt(0);
    Sleep(module);
    Block(d, 0, 64); // the host did not stop
    SendMarked(d, 64, 1);
    EXPECT_EQ(module->QueuedStamps(), (std::vector<uint32_t>{64}));
}

} // namespace

namespace {

TEST_F(Framework, EventsSentAfterASleepRequestArePlayedInClockOrderByAHostThatRendersOn) {
    Make();
    OpenAt(0);
    Block(d, 0, 64);
    Sleep(module);
    SendMarked(d, 64 + 50, 1);
    SendMarked(d, 64 + 10, 2);
    SendMarked(d, 64 + 10, 3);
    module->log.clear();
    Block(d, 0, 64); // no Resume: the host did not stop
    EXPECT_EQ(module->log, (Log{"block 0+10 @64", Handled(2, 74), Handled(3, 74), "block 10+40 @74",
                                Handled(1, 114), "block 50+14 @114"}));
}

} // namespace
