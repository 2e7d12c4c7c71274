// Broken calling orders end the process with the framework's fixed assertion report.
#include "TestModule.h"
#include "support/Boundary.h"
#include "support/RecordingHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;

std::string Report(const char *expression, int line) {
    return std::string("Assertion failed: ") + expression + ", file se_sdk/SEModule_base, line " +
           std::to_string(line);
}

// Each scenario builds its own instance inside the dying process.
void PinAccessBeforeOpen() {
    TestModule module(nullptr, {{PinDataType::Midi, nullptr}});
    module.PinAt(0);
}

void EmptyBlock() {
    TestModule module(nullptr);
    boundary::Request(module.GetDescriptor(), DispatchOp::Open);
    boundary::Block(module.GetDescriptor(), 0, 0);
}

void NegativeBlock() {
    TestModule module(nullptr);
    boundary::Request(module.GetDescriptor(), DispatchOp::Open);
    boundary::Block(module.GetDescriptor(), 0, -64);
}

void EventLeftBehindByOpen() {
    RecordingHost host;
    TestModule module(RecordingHost::Callback);
    SeDescriptor *d = module.GetDescriptor();
    host.Attach(d);
    boundary::SendMidi(d, 10, 0x90, 60, 100);
    host.sample_clock = 1000; // Open moves the clock past the queued stamp
    boundary::Request(d, DispatchOp::Open);
    boundary::Block(d, 0, 64);
}

void HandleOffItsStamp() {
    TestModule module(nullptr);
    SeEvent e{5, 1, 0, 0, 0, nullptr};
    module.HandleEvent(&e);
}

// With `sleep_then_block`, the module asks to sleep and the host renders on without stopping:
// from that block on the clock follows the host's again, and stamps are judged.
void EventStampedInThePast(bool sleep_then_block) {
    RecordingHost host;
    TestModule module(RecordingHost::Callback);
    SeDescriptor *d = module.GetDescriptor();
    host.Attach(d);
    host.sample_clock = 100;
    boundary::Request(d, DispatchOp::Open);
    if (sleep_then_block) {
        module.InvokeHost(static_cast<int32_t>(HostOp::RequestSleep), 0, 0, nullptr, 0.0f);
        boundary::Block(d, 0, 64);
    }
    boundary::SendMidi(d, sleep_then_block ? 150 : 50, 0x90, 60, 100);
}

TEST(AssertionDeathTest, ReportsTheFixedTextAndLine) {
    EXPECT_DEATH(PinAccessBeforeOpen(), HasSubstr(Report("m_pins != 0", 128)));
    EXPECT_DEATH(EmptyBlock(), HasSubstr(Report("sampleFrames > 0", 183)));
    EXPECT_DEATH(NegativeBlock(), HasSubstr(Report("sampleFrames > 0", 183)));
    EXPECT_DEATH(EventLeftBehindByOpen(),
                 HasSubstr(Report("next_event->time_stamp >= current_sample_clock", 202)));
    EXPECT_DEATH(HandleOffItsStamp(), HasSubstr(Report("e->time_stamp == SampleClock()", 235)));
    EXPECT_DEATH(EventStampedInThePast(false),
                 HasSubstr(Report("p_event->time_stamp >= SampleClock()", 280)));
    EXPECT_DEATH(EventStampedInThePast(true),
                 HasSubstr(Report("p_event->time_stamp >= SampleClock()", 280)));
}

} // namespace
