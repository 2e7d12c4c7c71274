// One module instance on the host side of the boundary, driven exactly as a synthesizer host
// drives it: made through its `main`, its pins read, its buffers guarded, its requests logged.
#pragma once

#include "se_sdk/SeHostInterface.h"
#include "se_sdk/host/BoundaryWords.h"
#include "se_sdk/host/CallbackRoute.h"
#include "se_sdk/host/HostPin.h"
#include "se_sdk/host/RequestLog.h"
#include "se_sdk/host/TimelineEvent.h"
#include "se_sdk/host/Unwritten.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

/// One module instance. Not copyable; request 1 closes it on destruction.
class HostedModule : private CallbackTarget {
  public:
    HostedModule() = default;
    ~HostedModule();
    HostedModule(const HostedModule &) = delete;
    HostedModule &operator=(const HostedModule &) = delete;

    /// Calls `main`, checks the descriptor, and reads the identity and the pins.
    bool Create(SeMainEntry entry, std::string &error);

    /// Floats on each side of every buffer that a module must never write.
    static constexpr int32_t kGuard = 64;

    /// Request 0 with the host clock at `clock`, then requests 2 and 3 (unless `announce` is
    /// false: a host need not send them), then a buffer of `capacity` floats (between guard
    /// zones) for every Stream pin, its address written into the pin's variable. Answers what
    /// the module answered to request 0.
    int32_t Open(uint32_t clock, float sampleRate, int32_t blockSize, int32_t capacity,
                 bool announce = true);

    void SendEvent(const SeHostEvent &event);
    void Resume();
    /// Renders `frames` samples into the buffers from index `bufferOffset`; the host clock
    /// advances by `frames`.
    void Block(int32_t bufferOffset, int32_t frames);
    /// Moves the host clock on by `frames` without calling the module (while it sleeps).
    void Advance(uint32_t frames);
    int32_t Request(int32_t op, int32_t index = 0, int32_t value = 0, void *pointer = nullptr,
                    float opt = 0.0f);
    /// The same for a request the boundary names.
    int32_t Request(DispatchOp op, int32_t index = 0, int32_t value = 0, void *pointer = nullptr,
                    float opt = 0.0f) {
        return Request(Word(op), index, value, pointer, opt);
    }

    const std::string &Name() const { return m_name; }
    const std::string &Id() const { return m_id; }
    const std::string &About() const { return m_about; }
    const std::vector<HostPin> &Pins() const { return m_pins; }
    /// What makes a Stream pin unusable (no variable for the host to write its buffer's
    /// address into), naming the pin; empty when every Stream pin can take a buffer.
    std::string UnboundStreamPin() const;
    /// Index in Pins() of every output Stream pin, in pin order.
    const std::vector<size_t> &Outputs() const { return m_outputs; }
    /// Every output Stream pin as messages name it ("Out (pin 3)"), in the order of Outputs().
    std::vector<std::string> OutputLabels() const;
    /// The buffer bound to pin `pin` (a Stream pin), or null.
    float *Buffer(int32_t pin);
    /// Marks the first `count` samples of every buffer, and the guard before them, unwritten.
    void MarkUnwritten(int32_t count);
    /// The first place in [-kGuard, count + kGuard) outside [offset, offset + frames) of any
    /// buffer that is no longer unwritten, as "Out (pin P) sample S", or empty.
    std::string FindGuardWrite(int32_t offset, int32_t frames) const;

    /// Makes the host hold `count` pins more than the module declares (GetPinCount answers the
    /// sum), as a host with pins of its own may; before Open.
    void HoldExtraPins(int32_t count) { m_extra_pins = count; }

    uint32_t Clock() const { return m_clock; }
    /// The instance's descriptor, as the module's main made it; null before Create.
    const SeDescriptor *Descriptor() const { return m_descriptor; }
    /// The host's position in samples since Open, for the request log.
    uint64_t Position() const { return m_position; }
    /// Every request the module made of the host since it was created (or the log cleared).
    RequestLog &Requests() { return m_requests; }
    const RequestLog &Requests() const { return m_requests; }

  private:
    /// The callback: logs the request and answers the sample clock and the pin count.
    int32_t Answer(SeDescriptor *descriptor, int32_t op, int32_t index, int32_t value,
                   void *pointer, float opt) override;

    SeDescriptor *m_descriptor = nullptr;
    std::string m_name, m_id, m_about;
    std::vector<HostPin> m_pins;
    std::vector<size_t> m_outputs;
    std::vector<std::vector<float>> m_buffers; // by pin index, guards included; empty if not Stream
    int32_t m_capacity = 0;
    int32_t m_extra_pins = 0; // held beyond the declared pins (HoldExtraPins)
    uint32_t m_clock = 0;
    uint64_t m_position = 0;
    uint64_t m_blocks = 0; // block calls since Open, for a BlockCallWatch
    uint32_t m_sent = 0;   // events sent since the last block call, or ever
    RequestLog m_requests;
};

/// The pin that `name` names: the pin of that name, or else, for decimal digits, the pin of that
/// index (the index `info` prints), so a pin named "2" is found by its name. Null if none.
const HostPin *FindPin(const HostedModule &module, const std::string &name);

/// Name of a host request code ("SendPinState", ...), or "request N".
std::string HostOpName(int32_t op);
/// Name of a pin state code ("Static", ...), or "state N".
std::string PinStateName(int32_t state);
