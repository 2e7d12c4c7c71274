// A host session for tests: opens an instance the way a host does, binds a guarded output
// buffer to every Stream pin, and renders blocks while keeping the host's clock.
#pragma once

#include "RecordingHost.h"
#include "se_sdk/SeHostInterface.h"
#include "se_sdk/host/Unwritten.h"

#include <cstdint>
#include <vector>

class Session {
  public:
    /// Guard floats on each side of the rendered stretch; any write into them is a failure.
    static constexpr int32_t kGuard = 16;
    /// The content of a sample the module did not write (a NaN with a payload).

    /// Takes the instance that `descriptor` belongs to, routes its host requests to `host`,
    /// and closes it (request 1) on destruction.
    explicit Session(SeDescriptor *descriptor);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    /// Request 0 with the host clock at `clock`, then every Stream pin gets the buffer.
    void Open(uint32_t clock, int32_t pin_count = 3);
    /// Renders one block of `frames` samples at the host's clock and advances it. Answers the
    /// block's samples, IsUnwritten() (se_sdk/host/Unwritten.h) where the module wrote nothing;
    /// fails the test on a write outside the stretch.
    std::vector<float> Render(int32_t frames);

    void Midi(uint32_t stamp, uint32_t status, uint32_t data1, uint32_t data2);
    void PinUpdate(uint32_t stamp, int32_t pin, int32_t value, PinState state = PinState::Static);
    void Request(DispatchOp op, int32_t index = 0, int32_t value = 0, void *pointer = nullptr,
                 float opt = 0.0f);

    /// Sleep requests made during the last Render.
    size_t LastBlockSleeps() const { return m_last_block_sleeps; }
    uint32_t Clock() const { return m_clock; }
    void SetClock(uint32_t clock) {
        m_clock = clock;
        host.sample_clock = clock;
    }

    RecordingHost host;
    SeDescriptor *const descriptor;

  private:
    std::vector<float> m_buffer;
    uint32_t m_clock = 0;
    size_t m_last_block_sleeps = 0;
};
