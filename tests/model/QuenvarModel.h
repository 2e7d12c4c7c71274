// An independent model of one Quenvar instance as the host sees it: the samples it writes,
// its state reports with their clocks, and its sleep requests. It shares no code with module/
// or se_sdk/ and follows the behaviour as written: events cut blocks into stretches, each
// stretch renders by the current block function, and the level arithmetic is 32-bit float.
#pragma once

#include <cstdint>
#include <vector>

class QuenvarModel {
  public:
    struct Report {
        uint32_t clock;
        int32_t state; // 1 Static, 2 Streaming
        bool operator==(const Report &o) const { return clock == o.clock && state == o.state; }
    };

    /// Request 3 before Open; the model uses it when a pin update arrives while Static.
    void SetBlockSize(int32_t samples) { m_block_size = samples; }
    /// Request 0 with the host's clock.
    void Open(uint32_t clock);
    /// Request 7. `type` 0 pin update (`target` the pin, `b` the value), 2 MIDI (`a` the word).
    void Send(uint32_t stamp, int32_t type, int32_t a, int32_t b, int32_t target);
    /// Request 8 with the host's clock.
    void Resume(uint32_t clock);
    /// A block of `frames` samples: `out[i]` gets sample i where the module writes one, and
    /// `written[i]` says whether it did.
    void Block(int32_t frames, float *out, bool *written);

    std::vector<Report> reports; // every SendPinState, in order
    int sleep_requests = 0;      // every RequestSleep so far

  private:
    struct Pending {
        uint32_t stamp;
        int32_t type, a, b, target;
    };
    static bool Before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }
    /// Resume's part: late events (judged with `stale`, the clock before) first, at m_clock.
    void Raise(uint32_t stale);
    void Apply(const Pending &e);
    void Stretch(int32_t from, int32_t count, float *out, bool *written);
    void Generate(int32_t from, int32_t count, float *out, bool *written);

    // The instance as the host would see it, with the members' meanings of the module.
    uint32_t m_clock = 0;
    int32_t m_block_size = 1024;
    std::vector<Pending> m_pending; // in queue order: by stamp, equal stamps by arrival
    bool m_idle_installed = false;  // else the generating block function
    uint32_t m_channel_bits = 1;    // all 32 bits of the channel variable
    float m_level = 0.0f;
    float m_step = 0.0f;
    int32_t m_velocity[128] = {};
    int64_t m_countdown = 0; // saturates at the 32-bit minimum, as the module's counter does
    int32_t m_state = 1;
    int32_t m_sent = 1;
    int32_t m_zero_runs = 0;
};
