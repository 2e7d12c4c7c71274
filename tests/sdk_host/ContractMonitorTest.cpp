// The contract monitor alone, fed as the renderer feeds it: which changes of a quiet output it
// counts, what ends the quiet, and what it keeps of the first finding of each kind.
#include "se_sdk/host/ContractMonitor.h"

#include "se_sdk/host/BoundaryWords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace {

// An empty place string is how a block with no stray write is passed in: it changes neither the
// count nor the text. Each non-empty place adds one to the count.
TEST(ContractMonitor, GuardWritesAreCountedAndTheFirstIsKept) {
    RenderResult result;
    ContractMonitor monitor(result, 1);
    monitor.BlockWritten("", 0);
    EXPECT_EQ(result.guard_violations, 0u);
    EXPECT_TRUE(result.first_guard_violation.empty());
    monitor.BlockWritten("pin 0 sample 40", 64);
    // The count goes to 2 here, but the stored text must still name pin 0 and host sample 64,
    // because later findings don't overwrite the first.
    monitor.BlockWritten("pin 1 sample -3", 96);
    EXPECT_EQ(result.guard_violations, 2u);
    EXPECT_EQ(result.first_guard_violation,
              "write outside the block at pin 0 sample 40, host sample 64");
}

// Quiet is kept per output. Static reports and sleep requests turn it on; Streaming or Idle
// reports and events turn it off.
TEST(ContractMonitor, WhatMakesAnOutputQuietAndWhatFreesIt) {
    RenderResult result;
    ContractMonitor monitor(result, 2);
    EXPECT_FALSE(monitor.Quiet(0)); // free to change until the module says otherwise
    monitor.Reported(0, Word(PinState::Static));
    EXPECT_TRUE(monitor.Quiet(0));
    EXPECT_FALSE(monitor.Quiet(1)); // a report is for its own output only
    monitor.Reported(0, Word(PinState::Streaming));
    EXPECT_FALSE(monitor.Quiet(0));

    // A sleep request covers the whole module, so both outputs turn quiet: output 0 although its
    // last report was Streaming, output 1 although it has reported nothing.
    monitor.AskedToSleep();
    EXPECT_TRUE(monitor.Quiet(0));
    EXPECT_TRUE(monitor.Quiet(1));
    monitor.Event(1); // an event frees the output it reaches
    EXPECT_TRUE(monitor.Quiet(0));
    EXPECT_FALSE(monitor.Quiet(1));
    // Output 0 is still quiet from the sleep request, so this shows that an Idle report ends the
    // quiet just as a Streaming one does.
    monitor.Reported(0, Word(PinState::Idle));
    EXPECT_FALSE(monitor.Quiet(0));
    EXPECT_EQ(result.honesty_violations, 0u); // states alone are no finding
}

// Nothing is reported before Written here, so the result depends on the two values alone.
TEST(ContractMonitor, AChangeIsAnyDifferenceInBits) {
    // The same NaN is passed as held and written. Comparing with == would call that a change, and
    // would miss the step from 0.0 to -0.0; comparing bits gets both right.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float held, written;
        bool changed;
    };
    const Case cases[] = {
        {0.5f, 0.5f, false}, {0.5f, 0.25f, true}, {0.0f, -0.0f, true}, // equal, yet not the same
        {nan, nan, false},   {1.0f, nan, true},
    };
    for (const Case &c : cases) {
        RenderResult result;
        ContractMonitor monitor(result, 1);
        monitor.Written(0, c.held, c.written, 7);
        EXPECT_EQ(result.honesty_violations, c.changed ? 1u : 0u) << c.held << " " << c.written;
        EXPECT_EQ(result.first_honesty_violation.empty(), !c.changed);
    }
}

TEST(ContractMonitor, TheFirstChangeIsNamedAndLaterOnesCounted) {
    RenderResult result;
    ContractMonitor monitor(result, 3);
    // The reason at the end of the finding depends on this call. On a fresh monitor the text would
    // end "with no Streaming report since Open" instead.
    monitor.AskedToSleep();
    monitor.Written(2, 0.5f, 0.75f, 12345);
    // Output 1 has the lower index but comes second, so it only raises the count: the order of the
    // calls decides which finding is kept.
    monitor.Written(1, 1.0f, 2.0f, 20000);
    EXPECT_EQ(result.honesty_violations, 2u);
    EXPECT_EQ(result.first_honesty_violation,
              "output 2 changed from 0.5 to 0.75 at host sample 12345 while it was reported Static "
              "or asleep");
}

TEST(ContractMonitor, FindingsNameTheOutputByItsLabel) {
    RenderResult result;
    ContractMonitor monitor(result, 2, {"Left (pin 1)", "Right (pin 2)"});
    // Output indices start at 0, so index 1 picks the second label, "Right (pin 2)", which
    // replaces the "output 1" wording.
    monitor.Reported(1, Word(PinState::Static));
    monitor.Written(1, 0.5f, 0.75f, 99);
    EXPECT_EQ(result.first_honesty_violation,
              "Right (pin 2) changed from 0.5 to 0.75 at host sample 99 while it was reported "
              "Static or asleep");
}

// Free is stricter than not Quiet. An event ends the quiet, yet the output stays barred from
// changing until a Streaming report stands.
TEST(ContractMonitor, OnlyAStreamingReportLetsAnOutputChange) {
    // Fed as the renderer feeds it: a change is judged wherever the output is not Free.
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas capture nothing; each one replays
        // its reports on the monitor it is given.
        void (*feed)(ContractMonitor &);
        bool free;
        const char *why; // the end of the finding for a change now
    };
    const Case cases[] = {
        {"nothing reported since Open", [](ContractMonitor &) {}, false,
         "with no Streaming report since Open"},
        {"an event alone, since Open", [](ContractMonitor &m) { m.Event(0); }, false,
         "with no Streaming report since Open"},
        {"Streaming", [](ContractMonitor &m) { m.Reported(0, Word(PinState::Streaming)); }, true,
         ""},
        {"Static, then an event",
         [](ContractMonitor &m) {
             // With this earlier Streaming report the reason has to name the last Static one, not
             // Open.
             m.Reported(0, Word(PinState::Streaming));
             m.Reported(0, Word(PinState::Static));
             m.Event(0);
         },
         false, "with no Streaming report since its last Static one"},
        {"Static, then Streaming",
         [](ContractMonitor &m) {
             m.Reported(0, Word(PinState::Static));
             m.Reported(0, Word(PinState::Streaming));
         },
         true, ""},
        {"Streaming, asleep, then an event",
         [](ContractMonitor &m) {
             // Sleep suspends the Streaming report without cancelling it, so the event alone makes
             // the output free again. After a Static report, an event would not.
             m.Reported(0, Word(PinState::Streaming));
             m.AskedToSleep();
             m.Event(0);
         },
         true, ""},
        {"Streaming, then asleep",
         [](ContractMonitor &m) {
             m.Reported(0, Word(PinState::Streaming));
             m.AskedToSleep();
         },
         false, "while it was reported Static or asleep"},
    };
    for (const Case &c : cases) {
        RenderResult result;
        // A new monitor for each case keeps one case's reports from deciding the next.
        ContractMonitor monitor(result, 1);
        c.feed(monitor);
        EXPECT_EQ(monitor.Free(0), c.free) << c.what;
        if (c.free)
            continue;
        monitor.Written(0, 0.0f, 0.5f, 99);
        EXPECT_EQ(result.first_honesty_violation,
                  std::string("output 0 changed from 0 to 0.5 at host sample 99 ") + c.why)
            << c.what;
    }
}

} // namespace
