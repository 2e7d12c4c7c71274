// Rendering allocates nothing: once events are queued, Process, the event handlers and the block
// functions neither allocate nor call the host for anything but state reports and sleep.
#include "modules/quenvar/Module.h"
#include "support/Boundary.h"
#include "support/RecordingHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {
// Counting is switched on only around the render loop, so allocations by gtest and by the set-up
// do not count.
bool g_counting = false;
size_t g_allocations = 0;

// Zero bytes become one because malloc(0) may return null, which the throwing operators below
// would take for exhausted memory.
void *Allocate(size_t bytes) {
    if (g_counting)
        ++g_allocations;
    return std::malloc(bytes == 0 ? 1 : bytes);
}
} // namespace

// These replacements serve the whole test executable. Every form gets its memory from malloc,
// which is why each delete below can hand it to free.
void *operator new(size_t bytes) {
    if (void *p = Allocate(bytes))
        return p;
    throw std::bad_alloc();
}
void *operator new[](size_t bytes) {
    if (void *p = Allocate(bytes))
        return p;
    throw std::bad_alloc();
}
void *operator new(size_t bytes, const std::nothrow_t &) noexcept {
    return Allocate(bytes);
}
void *operator new[](size_t bytes, const std::nothrow_t &) noexcept {
    return Allocate(bytes);
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, size_t) noexcept {
    std::free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}

namespace {

TEST(Allocation, RenderingAllocatesNothingAndOnlyReportsOrAsksToSleep) {
    RecordingHost host;
    auto *module = new Module(RecordingHost::Callback);
    SeDescriptor *d = module->GetDescriptor();
    host.Attach(d);
    host.pin_count = 3;
    boundary::Request(d, DispatchOp::Open);
    std::vector<float> buffer(4096);
    boundary::BindBuffer(d, 2, buffer.data());

    // A session with every kind of stretch: streaming, releasing, the zero runs, idle, sleep.
    boundary::SendPinUpdate(d, 0, 1, 1);
    // The 12 blocks render 4 × 1 + 8 × 1024 = 8196 samples. Counted from the first of them, the
    // note-offs fall in the fifth block (samples 2050 to 3073), which leaves over 5000 samples for
    // the release and the sleep request.
    boundary::SendMidi(d, 10, 0x90, 60, 100);
    boundary::SendMidi(d, 20, 0x90, 64, 50);
    boundary::SendMidi(d, 3000, 0x80, 60, 0);
    boundary::SendMidi(d, 3001, 0x80, 64, 0);
    boundary::SendMidi(d, 3002, 0xB0, 1, 1);
    // Requests made while opening are dropped, so the check at the end sees only those made while
    // rendering.
    host.calls.clear();
    host.calls.reserve(1000); // the recording itself must not count
    host.callers.reserve(1000);

    g_counting = true;
    g_allocations = 0;
    for (int block = 0; block < 12; ++block)
        boundary::Block(d, 0, block % 3 == 0 ? 1 : 1024);
    // Counting stops before the expectations, which may allocate themselves.
    g_counting = false;

    EXPECT_EQ(g_allocations, 0u);
    // A sleep request shows that the session ran on into idleness, so the zero count covers that
    // stretch too.
    EXPECT_GE(host.SleepRequests(), 1u);
    for (const HostCall &call : host.calls)
        EXPECT_TRUE(call.op == static_cast<int32_t>(HostOp::SendPinState) ||
                    call.op == static_cast<int32_t>(HostOp::RequestSleep))
            << "host request " << call.op << " while rendering";
    boundary::Close(d);
}

} // namespace
