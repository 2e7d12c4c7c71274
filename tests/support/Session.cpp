/*
 * Plays the host's part for one module instance, so that a test can feed it events and inspect the
 * samples it writes. Open has to come before Render, since it stores the buffer's address in the
 * Stream pins' variables. Events then go straight to the descriptor, while Render runs one block
 * and advances the clock.
 */
#include "Session.h"

#include "Boundary.h"
#include "se_sdk/host/Unwritten.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {
constexpr int32_t kMaxFrames = 1 << 16;
} // namespace

Session::Session(SeDescriptor *d)
    : descriptor(d), m_buffer(static_cast<size_t>(kMaxFrames + 2 * kGuard)) {
    host.Attach(descriptor);
}

Session::~Session() {
    // Runs before the members are destroyed, so requests made while closing still reach `host`.
    boundary::Close(descriptor);
}

void Session::Open(uint32_t clock, int32_t pin_count) {
    // Set before request 0, so that a module asking for the clock while it opens gets this value.
    SetClock(clock);
    host.pin_count = pin_count;
    boundary::Request(descriptor, DispatchOp::Open);
    for (int32_t index = 0;; ++index) {
        SePinProperties properties{};
        if (boundary::Request(descriptor, DispatchOp::GetPinProperties, index, 0, &properties) == 0)
            break;
        // All Stream pins share the one buffer.
        if (properties.datatype == static_cast<int32_t>(PinDataType::Stream))
            boundary::BindBuffer(properties, m_buffer.data());
    }
}

std::vector<float> Session::Render(int32_t frames) {
    EXPECT_LE(frames, kMaxFrames);
    // The stretch and a guard zone on each side start out unwritten.
    const auto end = m_buffer.begin() + kGuard + frames + kGuard;
    // For 64 frames this fills 0 to 95: guards at 0 to 15 and 80 to 95, the stretch at 16 to 79.
    std::fill(m_buffer.begin(), end, UnwrittenSample());
    // The host's log spans the whole session, so one block's count is a difference.
    const size_t sleeps_before = host.SleepRequests();
    host.sample_clock = m_clock;
    boundary::Block(descriptor, kGuard, frames);
    m_clock += static_cast<uint32_t>(frames);
    host.sample_clock = m_clock;
    m_last_block_sleeps = host.SleepRequests() - sleeps_before;

    const auto first = m_buffer.begin() + kGuard;
    for (auto it = m_buffer.begin(); it != first; ++it)
        EXPECT_TRUE(IsUnwritten(*it)) << "write before the stretch at " << (it - first);
    for (auto it = first + frames; it != end; ++it)
        EXPECT_TRUE(IsUnwritten(*it)) << "write after the stretch at +" << (it - first - frames);
    return std::vector<float>(first, first + frames);
}

void Session::Midi(uint32_t stamp, uint32_t status, uint32_t data1, uint32_t data2) {
    boundary::SendMidi(descriptor, stamp, status, data1, data2);
}

void Session::PinUpdate(uint32_t stamp, int32_t pin, int32_t value, PinState state) {
    boundary::SendPinUpdate(descriptor, stamp, pin, value, state);
}

void Session::Request(DispatchOp op, int32_t index, int32_t value, void *pointer, float opt) {
    boundary::Request(descriptor, op, index, value, pointer, opt);
}
