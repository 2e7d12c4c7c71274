// Building the pin table, pin updates by datatype, and state reports.
#include "FrameworkFixture.h"

#include <cstdlib>
#include <cstring>
#include <new>

// Records the size of array allocations made while `g_watch_arrays` is set, so a test can see
// how many pins Open built.
namespace {
bool g_watch_arrays = false;
// Holds only the latest size, so the pin table must be the last array allocated while the watch is
// on.
size_t g_last_array_bytes = 0;
} // namespace

// Replaces the array operator for the whole test program, not just for this file. The forms below
// must stay a matching set: what malloc hands out here has to go back through free.
void *operator new[](size_t bytes) {
    if (g_watch_arrays)
        g_last_array_bytes = bytes;
    // malloc(0) may return null, which would look like a failed allocation, so an empty array asks
    // for one byte.
    if (void *p = std::malloc(bytes == 0 ? 1 : bytes))
        return p;
    throw std::bad_alloc();
}
// Records as well, so the size is seen whichever form of new[] allocates the table. Failure is
// answered with null instead of an exception.
void *operator new[](size_t bytes, const std::nothrow_t &) noexcept {
    if (g_watch_arrays)
        g_last_array_bytes = bytes;
    return std::malloc(bytes == 0 ? 1 : bytes);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
// The sized form, which a compiler may choose for delete[]; free needs no size.
void operator delete[](void *p, size_t) noexcept {
    std::free(p);
}

namespace {

int32_t g_var[3];

// The parameter is the pin count the host answers during Open.
class OpenTable : public Framework, public ::testing::WithParamInterface<int32_t> {};

// Three declared pins; the host's answer to GetPinCount varies.
TEST_P(OpenTable, BuildsAtLeastTheDeclaredPinsAndRepeatsTheLast) {
    const int32_t host_count = GetParam();
    // The table has as many pins as the larger of the two counts; a zero or negative answer from
    // the host cannot shrink it below the three declared.
    const int32_t expected = host_count > 3 ? host_count : 3;
    Make({{PinDataType::Midi, nullptr},
          {PinDataType::Choice, &g_var[1]},
          {PinDataType::Stream, &g_var[2]}});
    // Watches Open alone, so that arrays made by the test or by GoogleTest do not replace the
    // recorded size.
    g_watch_arrays = true;
    OpenAt(777, host_count);
    g_watch_arrays = false;

    EXPECT_EQ(module->SampleClock(), 777u);
    // Clock first, then the pin count, and nothing else.
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].op, static_cast<int32_t>(HostOp::GetSampleClock));
    EXPECT_EQ(host.calls[1].op, static_cast<int32_t>(HostOp::GetPinCount));
    // Counting 0..3, binding 0..3, then reloading the last declared pin.
    EXPECT_EQ(module->queried, (std::vector<int32_t>{0, 1, 2, 3, 0, 1, 2, 3, 2}));

    // The size is bounded rather than exact because new[] may put a small count in front of the
    // elements. Anything below one extra SEPin passes; a whole pin too many does not.
    EXPECT_GE(g_last_array_bytes, expected * sizeof(SEPin));
    EXPECT_LT(g_last_array_bytes, (expected + 1) * sizeof(SEPin));
    const PinDataType types[] = {PinDataType::Midi, PinDataType::Choice, PinDataType::Stream};
    for (int32_t i = 0; i < expected; ++i) {
        SCOPED_TRACE(i);
        SEPin *pin = module->PinAt(i);
        EXPECT_EQ(pin, module->Pins() + i);
        EXPECT_EQ(pin->GetIndex(), i);
        EXPECT_EQ(pin->GetModule(), module);
        EXPECT_EQ(pin->GetPinState(), static_cast<int32_t>(PinState::Idle));
        // Pins past the declared ones repeat the last: with a host count of 5, pins 3 and 4 are
        // Stream pins bound to g_var[2], like pin 2.
        EXPECT_EQ(pin->GetDatatype(), static_cast<int32_t>(types[i < 3 ? i : 2]));
        EXPECT_EQ(pin->GetVariable(), i == 0 ? nullptr : &g_var[i < 3 ? i : 2]);
    }
}

// Counts below, at and above the three declared pins: 0, -4, 2 and 3 give a table of 3, while 5
// and 9 give 5 and 9.
INSTANTIATE_TEST_SUITE_P(HostPinCounts, OpenTable, ::testing::Values(0, -4, 2, 3, 5, 9));

TEST_F(Framework, ModuleWithoutPinsBindsHostPinsToNothing) {
    Make();
    OpenAt(0, 2);
    // Counting and binding each stop at the refused index 0. With no declared pin to repeat, there
    // is no third query.
    EXPECT_EQ(module->queried, (std::vector<int32_t>{0, 0}));
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(module->PinAt(i)->GetIndex(), i);
        EXPECT_EQ(module->PinAt(i)->GetDatatype(), static_cast<int32_t>(PinDataType::Midi));
        EXPECT_EQ(module->PinAt(i)->GetVariable(), nullptr);
    }
    boundary::SendPinUpdate(d, 0, 1, 1234);
    boundary::Block(d, 0, 1);
    // The update stores nothing, as the pin has no variable, but the module is still notified.
    // Entry 0 is the event itself: at stamp 0 no stretch comes before it.
    EXPECT_EQ(module->log[1], "pin 1 state 1 @0");
}

TEST_F(Framework, SecondOpenReplacesThePinTable) {
    int32_t var = 0;
    Make({{PinDataType::Choice, &var}});
    OpenAt(0, 4);
    SEPin *first = module->Pins();
    ASSERT_NE(first, nullptr);
    // The host now reports one pin instead of four; the binding and the clock must come from this
    // second Open.
    OpenAt(50, 1); // the old table is released (the leak checker sees it otherwise)
    EXPECT_EQ(module->SampleClock(), 50u);
    EXPECT_EQ(module->PinAt(0)->GetVariable(), &var);
}

TEST_F(Framework, DestroyingAnUnopenedObjectReleasesNoTable) {
    Make();
    // No Open has run, so the destructor meets a pin table that is still null.
    boundary::Close(d);
    d = nullptr;
}

// One pin of the given datatype bound to a 32-bit variable that starts at `before`.
struct UpdateCase {
    // Becomes the end of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char *name;
    PinDataType datatype;
    uint32_t before;
    int32_t value;
    uint32_t after;
};

class UpdateTable : public Framework, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateTable, StoresByDatatypeAndNotifies) {
    const UpdateCase &c = GetParam();
    // The words on either side are guards: a store wider than the variable, or at the wrong
    // address, would change one of them.
    uint32_t variable[3] = {0xAAAAAAAAu, c.before, 0xBBBBBBBBu};
    Make({{c.datatype, &variable[1]}});
    OpenAt(0);
    boundary::SendPinUpdate(d, 2, 0, c.value, PinState::Streaming);
    boundary::Block(d, 0, 4);
    EXPECT_EQ(variable[1], c.after);
    EXPECT_EQ(variable[0], 0xAAAAAAAAu);
    EXPECT_EQ(variable[2], 0xBBBBBBBBu);
    // Stamp 2 puts a two-sample stretch at entry 0 and the event at entry 1, so the notification
    // is entry 2.
    EXPECT_EQ(module->log[2], "pin 0 state 2 @2");
    EXPECT_TRUE(host.CallsOf(HostOp::TextPinUpdate).empty());
}

const uint32_t kHalfBits = 0x3F000000u; // 0.5f

// Choice writes only the low 16 bits: 65537 is 0x10001 and stores 1, and over 65541 it leaves
// 65537 because the upper half stays. Bool tests the whole word but writes one byte: 256 has a
// zero low byte and still turns 0x11111100 into 0x11111101. Datatypes that store nothing leave 77
// in place.
INSTANTIATE_TEST_SUITE_P(
    Datatypes, UpdateTable,
    ::testing::Values(
        UpdateCase{"ChoiceLow16", PinDataType::Choice, 5, 65537, 1},
        UpdateCase{"ChoiceKeepsUpperHalf", PinDataType::Choice, 65536 + 5, 65537, 65536 + 1},
        UpdateCase{"ChoiceMinusOne", PinDataType::Choice, 0, -1, 65535},
        UpdateCase{"BoolNonzero", PinDataType::Bool, 0x11111100u, 256, 0x11111101u},
        UpdateCase{"BoolZero", PinDataType::Bool, 0x11111101u, 0, 0x11111100u},
        UpdateCase{"FloatBits", PinDataType::Float, 0, static_cast<int32_t>(kHalfBits), kHalfBits},
        UpdateCase{"MidiStoresNothing", PinDataType::Midi, 77, 5, 77},
        UpdateCase{"StreamStoresNothing", PinDataType::Stream, 77, 5, 77},
        UpdateCase{"Code3StoresNothing", static_cast<PinDataType>(3), 77, 5, 77},
        UpdateCase{"Code7StoresNothing", static_cast<PinDataType>(7), 77, 5, 77},
        UpdateCase{"NegativeCodeStoresNothing", static_cast<PinDataType>(-1), 77, 5, 77}),
    [](const ::testing::TestParamInfo<UpdateCase> &param) {
        return std::string(param.param.name);
    });

TEST_F(Framework, FloatUpdateLeavesTheFloat) {
    float level = 0.0f;
    Make({{PinDataType::Float, &level}});
    OpenAt(0);
    // The update carries the float's bit pattern in an integer word; converting the number 0.5 to
    // an integer would send 0.
    boundary::SendPinUpdate(d, 0, 0, static_cast<int32_t>(kHalfBits));
    boundary::Block(d, 0, 1);
    EXPECT_EQ(level, 0.5f);
}

TEST_F(Framework, TextUpdateGoesToTheHostBeforeTheNotification) {
    uint32_t variable = 9;
    Make({{PinDataType::Midi, nullptr}, {PinDataType::Text, &variable}});
    OpenAt(0);
    // Drops the clock and pin count questions Open asked, so the one call counted below comes from
    // the update.
    host.calls.clear();
    boundary::SendPinUpdate(d, 1, 1, 0x1234, PinState::Streaming);
    // Record the host's calls at the moment of the notification.
    boundary::Block(d, 0, 2);
    // The module leaves a Text pin's variable alone and passes the pin index and the raw value
    // word on to the host.
    EXPECT_EQ(variable, 9u);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0], (HostCall{2, 1, 0x1234, 0, 0.0f}));
    EXPECT_EQ(module->log, (std::vector<std::string>{"block 0+1 @0", "event 0 value 2 @1",
                                                     "pin 1 state 2 @1", "block 1+1 @1"}));
}

TEST_F(Framework, StaticStateIsMomentaryOthersStay) {
    int32_t variable = 0;
    Make({{PinDataType::Choice, &variable}});
    OpenAt(0);
    // The second member is the state the pin reads after the block: the notification sees Static,
    // but the pin is back at 0 afterwards, while Streaming stays 2.
    const struct {
        PinState state;
        int32_t after;
    } cases[] = {{PinState::Static, 0}, {PinState::Streaming, 2}, {PinState::Idle, 0}};
    // Follows the module's clock: each case renders one sample, so the event stamped t falls on
    // the block's first sample and its notification is entry 1 of the cleared log.
    uint32_t t = 0;
    for (const auto &c : cases) {
        module->log.clear();
        boundary::SendPinUpdate(d, t, 0, 3, c.state);
        boundary::Block(d, 0, 1);
        ++t;
        EXPECT_EQ(module->log[1], "pin 0 state " + std::to_string(static_cast<int>(c.state)) +
                                      " @" + std::to_string(t - 1));
        EXPECT_EQ(module->PinAt(0)->GetPinState(), c.after);
    }
}

TEST_F(Framework, SendStateReportsThroughTheHost) {
    Make({{PinDataType::Midi, nullptr},
          {PinDataType::Midi, nullptr},
          {PinDataType::Stream, nullptr}});
    OpenAt(0);
    host.calls.clear();
    module->PinAt(2)->SendState(1000, 2);
    ASSERT_EQ(host.calls.size(), 1u);
    // The first argument, 1000, travels in the pointer-sized slot of the host call, and the float
    // slot stays 0.
    EXPECT_EQ(host.calls[0], (HostCall{0, 2, 2, 1000, 0.0f}));
    EXPECT_EQ(host.callers[0], d);
}

} // namespace
