// The descriptor, the request table and the base object's defaults.
#include "FrameworkFixture.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

using boundary::RawRequest;
using boundary::Request;

// Make alone fills the descriptor: no request has been sent when these fields are read.
TEST_F(Framework, DescriptorIsFilledOnceAtConstruction) {
    Make();
    EXPECT_EQ(d->magic, 0x5345507B);
    // Reads the same word as bytes in memory. 0x5345507B stored little-endian is 7B 50 45 53, so
    // this check also pins the byte order.
    EXPECT_EQ(std::memcmp(&d->magic, "\x7B\x50\x45\x53", 4), 0);
    EXPECT_EQ(d->dispatch_entry, &SEModule_base::DispatchEntry);
    EXPECT_EQ(d->block_entry, &SEModule_base::BlockEntry);
    EXPECT_EQ(d->object, static_cast<void *>(module));
    EXPECT_EQ(d->fixed_one, 1);
    EXPECT_TRUE(boundary::ReservedWordsAreZero(d));
}

// Read before Open, so these are the constructor's own values; the empty call list shows that
// construction asks the host nothing.
TEST_F(Framework, FreshObjectDefaults) {
    Make();
    EXPECT_EQ(module->GetSampleRate(), 44100.0f);
    EXPECT_EQ(module->GetBlockSize(), 1024);
    EXPECT_EQ(module->SampleClock(), 0u);
    EXPECT_EQ(Request(d, DispatchOp::IsQueueEmpty), 1);
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(Framework, SampleRateAndBlockSizeAreStoredUnchanged) {
    Make();
    // A rate with a fraction would show any rounding. The exact comparison holds because the same
    // float comes back.
    const float odd_rate = 48000.123f;
    EXPECT_EQ(Request(d, DispatchOp::SetSampleRate, 7, 9, nullptr, odd_rate), 0);
    EXPECT_EQ(module->GetSampleRate(), odd_rate);
    // Zero and a negative size are stored as they come: the request does no range check, so code
    // that uses the block size cannot rely on it being positive.
    for (int32_t size : {0, -5, 1, 4096}) {
        EXPECT_EQ(Request(d, DispatchOp::SetBlockSize, 0, size, nullptr, 3.0f), 0);
        EXPECT_EQ(module->GetBlockSize(), size);
    }
    EXPECT_EQ(module->GetSampleRate(), odd_rate); // request 3 does not read opt
}

TEST_F(Framework, QueriesAnswerFalseWithoutReadingThePointer) {
    Make();
    // An address that would fault if dereferenced.
    void *unreadable = reinterpret_cast<void *>(uintptr_t{1});
    EXPECT_EQ(Request(d, DispatchOp::Query4, 0, 0, unreadable), 0);
    EXPECT_EQ(Request(d, DispatchOp::Query5, 0, 0, unreadable), 0);

    // Filled beforehand so that a write would show: the request answers 0 and the name must still
    // read "a".
    SeModuleProperties module_props{"a", "b", "c"};
    EXPECT_EQ(Request(d, DispatchOp::GetModuleProperties, 0, 0, &module_props), 0);
    EXPECT_STREQ(module_props.name, "a");
    // Make declared no pins, so index 0 is already past the last one.
    SePinProperties pin_props{};
    EXPECT_EQ(Request(d, DispatchOp::GetPinProperties, 0, 0, &pin_props), 0);
}

TEST_F(Framework, CodesOutsideTheTableAnswerZeroAndChangeNothing) {
    Make();
    // The arguments are chosen to leave traces: a code wrongly taken for a setter would turn the
    // block size into 4 or the rate into 96000. Negative codes and both ends of the int range
    // guard the table's bounds check.
    for (int32_t op : {11, 12, 14, 255, INT_MAX, -1, INT_MIN}) {
        SCOPED_TRACE(op);
        EXPECT_EQ(RawRequest(d, op, 3, 4, nullptr, 96000.0f), 0);
        EXPECT_EQ(module->GetSampleRate(), 44100.0f);
        EXPECT_EQ(module->GetBlockSize(), 1024);
        EXPECT_EQ(module->SampleClock(), 0u);
        EXPECT_EQ(module->Queue(), nullptr);
        EXPECT_EQ(module->Pins(), nullptr);
    }
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(Framework, IsQueueEmptyFollowsTheQueue) {
    Make();
    OpenAt(0);
    EXPECT_EQ(Request(d, DispatchOp::IsQueueEmpty), 1);
    // Stamp 10 lies inside the 16 samples rendered from clock 0, so that block consumes it. At
    // stamp 16 it would stay queued for the next block.
    boundary::SendEvent(d, 10, SeEventType::Midi, 0x90);
    EXPECT_EQ(Request(d, DispatchOp::IsQueueEmpty), 0);
    boundary::Block(d, 0, 16);
    EXPECT_EQ(Request(d, DispatchOp::IsQueueEmpty), 1);
}

TEST_F(Framework, CloseAnswersOneAndDestroysTheObject) {
    Make();
    const int destroyed_before = TestModule::destroyed;
    // Calls the object directly, past the descriptor's entry point. Destruction belongs to the
    // entry point, which then answers 1, so Dispatch must leave the object alive.
    EXPECT_EQ(module->Dispatch(1, 0, 0, nullptr, 0.0f), 0); // Close itself answers 0
    EXPECT_EQ(TestModule::destroyed, destroyed_before);
    EXPECT_EQ(Request(d, DispatchOp::Close), 1);
    EXPECT_EQ(TestModule::destroyed, destroyed_before + 1);
    // Keeps TearDown from closing the destroyed instance a second time.
    d = nullptr;
}

TEST_F(Framework, TwoInstancesHaveTheirOwnObjects) {
    Make();
    // Lives on the stack and is destroyed at the end of the scope, so it must not be sent Close,
    // which destroys the object itself.
    TestModule other(RecordingHost::Callback);
    SeDescriptor *d2 = other.GetDescriptor();
    EXPECT_NE(d2, d);
    EXPECT_NE(d2->object, d->object);
    EXPECT_EQ(d2->magic, d->magic);
    EXPECT_EQ(d2->dispatch_entry, d->dispatch_entry);
    EXPECT_EQ(d2->block_entry, d->block_entry);
    EXPECT_EQ(d2->fixed_one, d->fixed_one);
}

TEST_F(Framework, SendEventCopiesExactlyTwentyBytes) {
    Make();
    OpenAt(0);
    // A record of exactly the host's size on the heap: reading past it is caught by the
    // address sanitizer in the native build.
    auto *record = static_cast<SeHostEvent *>(std::malloc(sizeof(SeHostEvent)));
    ASSERT_NE(record, nullptr);
    *record = {5, static_cast<int32_t>(SeEventType::Midi), 0x457890, 0x12345, 0};
    Request(d, DispatchOp::SendEvent, 0, 0, record);
    std::memset(record, 0xFF, sizeof *record); // the module keeps no reference
    std::free(record);
    boundary::Block(d, 0, 8);
    // Stamp 5 cuts the 8 samples into 5 and 3. The message passes whole, while the pin keeps only
    // the low 16 bits of its word: 0x12345 becomes 0x2345, or 9029.
    EXPECT_EQ(module->log,
              (std::vector<std::string>{
                  "block 0+5 @0", "event 2 value " + std::to_string(0x457890) + " @5",
                  "midi " + std::to_string(0x457890) + " pin " + std::to_string(0x2345) + " @5",
                  "block 5+3 @5"}));
}

TEST_F(Framework, InvokeHostPassesTheDescriptorAndArguments) {
    Make();
    int marker = 0;
    // Sent without Open: the way to the host works from construction on.
    EXPECT_EQ(module->InvokeHost(99, 1, 2, &marker, 0.5f), 0);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0], (HostCall{99, 1, 2, reinterpret_cast<uintptr_t>(&marker), 0.5f}));
    EXPECT_EQ(host.callers[0], d);
}

TEST_F(Framework, NullHostCallbackStillOpensAndRenders) {
    Make({{PinDataType::Midi, nullptr}, {PinDataType::Text, nullptr}}, nullptr);
    host.sample_clock = 500; // never asked
    boundary::Request(d, DispatchOp::Open);
    EXPECT_EQ(module->SampleClock(), 0u);
    EXPECT_EQ(module->queried, (std::vector<int32_t>{0, 1, 2, 0, 1, 2, 1}));
    boundary::SendPinUpdate(d, 3, 1, 42); // a Text update: the host request does nothing
    boundary::Block(d, 0, 10);
    EXPECT_EQ(module->SampleClock(), 10u);
    EXPECT_EQ(module->InvokeHost(3, 0, 0, nullptr, 0.0f), 0);
    boundary::Request(d, DispatchOp::Resume);
    EXPECT_EQ(module->SampleClock(), 0u);
    EXPECT_TRUE(host.calls.empty());
}

// The virtual functions keep their slots (SEModule_base's class comment). A pointer to a virtual
// member function holds, under the Itanium C++ ABI of both builds (gcc, MinGW gcc), 1 plus the
// byte offset of its slot; the destructor takes slots 1 and 2 there, and a function a derived
// class adds takes the first slot after the base's, so one added anywhere in the base moves it.
#if defined(__GNUC__)
namespace {

struct AddsOneVirtual : SEModule_base {
    using SEModule_base::SEModule_base;
    virtual void Added() {}
};

template <class F> ptrdiff_t SlotOf(F function) {
    static_assert(sizeof(F) == 2 * sizeof(ptrdiff_t), "the Itanium form: slot word, adjustment");
    ptrdiff_t words[2];
    std::memcpy(words, &function, sizeof words);
    return (words[0] - 1) / static_cast<ptrdiff_t>(sizeof(void *));
}

} // namespace

TEST(VirtualTable, EachVirtualFunctionKeepsItsSlot) {
    using B = SEModule_base;
    EXPECT_EQ(SlotOf(&B::OnPinChanged), 0);
    EXPECT_EQ(SlotOf(&B::Process), 3);
    EXPECT_EQ(SlotOf(&B::Dispatch), 4);
    EXPECT_EQ(SlotOf(&B::Open), 5);
    EXPECT_EQ(SlotOf(&B::Close), 6);
    EXPECT_EQ(SlotOf(&B::SetSampleRate), 7);
    EXPECT_EQ(SlotOf(&B::SetBlockSize), 8);
    EXPECT_EQ(SlotOf(&B::GetSampleRate), 9);
    EXPECT_EQ(SlotOf(&B::GetBlockSize), 10);
    EXPECT_EQ(SlotOf(&B::HandleEvent), 11);
    EXPECT_EQ(SlotOf(&B::GetModuleProperties), 12);
    EXPECT_EQ(SlotOf(&B::GetPinProperties), 13);
    EXPECT_EQ(SlotOf(&B::Query5), 14);
    EXPECT_EQ(SlotOf(&B::Query4), 15);
    EXPECT_EQ(SlotOf(&B::Resume), 16);
    EXPECT_EQ(SlotOf(&B::OnMidiMessage), 17);
    EXPECT_EQ(SlotOf(&AddsOneVirtual::Added), 18); // the base has no other
}
#endif
