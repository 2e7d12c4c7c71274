// SeModuleRest: a module with several outputs asks to sleep only when every output last
// reported Static and no event is queued, with the request SeOutputState::RestAndSleep makes.
#include "FrameworkFixture.h"
#include "se_sdk/SeModuleRest.h"

#include <vector>

namespace {

using boundary::Block;
using boundary::SendMidi;

TEST_F(Framework, ModuleRestSleepsOnlyWhenEveryOutputIsStatic) {
    // Each row: the state each of three outputs reports last (Idle: none reported), and whether
    // the module may sleep.
    const struct {
        std::vector<int32_t> states;
        bool sleeps;
    } cases[] = {
        {{kStateStatic, kStateStatic, kStateStatic}, true},
        {{kStateIdle, kStateIdle, kStateIdle}, false},
        {{kStateStatic, kStateStatic, kStateIdle}, false},
        {{kStateStreaming, kStateStatic, kStateStatic}, false},
        {{kStateStatic, kStateStreaming, kStateStatic}, false},
        {{kStateStatic, kStateStatic, kStateStreaming}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.states));
        host.calls.clear(); // one host for every row
        Make();
        OpenAt(0, 3);
        SeOutputState a(0), b(1), out(2);
        SeOutputState *states[] = {&a, &b, &out};
        const SeModuleRest<3> rest(b, out, a);
        for (int i = 0; i < 3; ++i)
            if (c.states[i] != kStateIdle)
                states[i]->Report(*module, c.states[i]);
        EXPECT_EQ(rest.AllStatic(), c.sleeps);
        EXPECT_EQ(rest.SleepIfAllStatic(*module), c.sleeps);
        EXPECT_EQ(host.SleepRequests(), c.sleeps ? 1u : 0u);
        boundary::Close(d);
        d = nullptr;
    }
}

TEST_F(Framework, ModuleRestWithholdsSleepWhileAnEventIsQueued) {
    Make();
    OpenAt(0, 2);
    SeOutputState a(0), b(1);
    const SeModuleRest<2> rest(a, b);
    a.Report(*module, kStateStatic);
    b.Report(*module, kStateStatic);
    SendMidi(d, 100, 0x90, 60, 100); // due in a later block
    EXPECT_FALSE(rest.SleepIfAllStatic(*module));
    EXPECT_EQ(host.SleepRequests(), 0u);
    Block(d, 0, 64); // the event is still ahead
    EXPECT_FALSE(rest.SleepIfAllStatic(*module));
    Block(d, 64, 64); // handled at 100
    EXPECT_TRUE(rest.SleepIfAllStatic(*module));
    EXPECT_EQ(host.SleepRequests(), 1u);
}

// The one-output case: the request equals the one RestAndSleep sends.
TEST_F(Framework, ModuleRestMakesTheRequestRestAndSleepMakes) {
    Make();
    OpenAt(0, 1);
    SeOutputState out(0);
    out.RestAndSleep(*module);
    const SeModuleRest<1> rest(out);
    ASSERT_TRUE(rest.SleepIfAllStatic(*module));
    const std::vector<HostCall> sleeps = host.CallsOf(HostOp::RequestSleep);
    ASSERT_EQ(sleeps.size(), 2u);
    EXPECT_EQ(sleeps[0], sleeps[1]);
    EXPECT_EQ(host.callers.back(), d);
}

} // namespace
