// The host side of the module boundary: one module instance driven exactly as a synthesizer
// host drives it, and a renderer that plays a timeline of events through it block by block.
#pragma once

#include "se_sdk/SeHostInterface.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/// A pin as the module declares it (request 6).
struct HostPin {
    int32_t index;
    std::string name;
    int32_t direction;
    int32_t datatype;
    std::string default_value; // empty when not declared
    std::string hint;          // empty when not declared
    void *variable;
};

/// Name of a datatype code ("Choice", "Midi", ...), or "code N".
std::string DatatypeName(int32_t datatype);

/// One request the module made of the host.
struct HostRequestRecord {
    uint64_t host_sample; // the host's position (samples from the start of the render)
    int32_t op;
    int32_t index;
    int32_t value;
    uintptr_t pointer; // for SendPinState: the module's sample clock
};

/// One module instance. Not copyable; request 1 closes it on destruction.
class HostedModule {
  public:
    HostedModule() = default;
    ~HostedModule();
    HostedModule(const HostedModule &) = delete;
    HostedModule &operator=(const HostedModule &) = delete;

    /// Calls `main`, checks the descriptor, and reads the identity and the pins.
    bool Create(SeMainEntry entry, std::string &error);

    /// Request 0 with the host clock at `clock`, then requests 2 and 3, then a buffer of
    /// `maxFrames` floats for every Stream pin, its address written into the pin's variable.
    void Open(uint32_t clock, float sampleRate, int32_t blockSize, int32_t maxFrames);

    void SendEvent(const SeHostEvent &event);
    void Resume();
    /// Renders `frames` samples into the buffers from index `bufferOffset`; the host clock
    /// advances by `frames`.
    void Block(int32_t bufferOffset, int32_t frames);
    /// Moves the host clock on by `frames` without calling the module (while it sleeps).
    void Advance(uint32_t frames);
    int32_t Request(int32_t op, int32_t index = 0, int32_t value = 0, void *pointer = nullptr,
                    float opt = 0.0f);

    const std::string &Name() const { return m_name; }
    const std::string &Id() const { return m_id; }
    const std::string &About() const { return m_about; }
    const std::vector<HostPin> &Pins() const { return m_pins; }
    /// Index in Pins() of every output Stream pin, in pin order.
    const std::vector<size_t> &Outputs() const { return m_outputs; }
    /// The buffer bound to pin `pin` (a Stream pin), or null.
    float *Buffer(int32_t pin);

    uint32_t Clock() const { return m_clock; }
    /// The host's position in samples since Open, for the request log.
    uint64_t Position() const { return m_position; }
    std::vector<HostRequestRecord> requests;

  private:
    static int32_t SE_CALL Callback(SeDescriptor *descriptor, int32_t op, int32_t index,
                                    int32_t value, void *pointer, float opt);

    SeDescriptor *m_descriptor = nullptr;
    std::string m_name, m_id, m_about;
    std::vector<HostPin> m_pins;
    std::vector<size_t> m_outputs;
    std::vector<std::vector<float>> m_buffers; // by pin index; empty for non-Stream pins
    uint32_t m_clock = 0;
    uint64_t m_position = 0;
};

/// An event on the render timeline.
struct TimelineEvent {
    uint64_t sample; // from the start of the render
    SeHostEvent event; // time_stamp is filled in when it is sent
};

struct RenderOptions {
    uint32_t start_clock = 0;
    int32_t block_size = 1024;
    uint64_t length = 0;        // samples to render
    bool honour_sleep = true;   // skip blocks after a sleep request while no event is due
    /// Called after each block with the samples done so far; may be empty.
    std::function<void(uint64_t done)> progress;
};

/// A stretch of samples [begin, end).
struct Span {
    uint64_t begin;
    uint64_t end;
};

struct RenderResult {
    std::vector<std::vector<float>> outputs; // host view of each output Stream pin
    std::vector<std::vector<Span>> static_spans; // per output: where the module reported Static
    std::vector<Span> sleep_spans;           // where the host did not call the block entry
    uint64_t blocks_rendered = 0;
    uint64_t blocks_slept = 0;
    uint64_t events_sent = 0;
};

/// Plays `events` (sorted by sample) through an opened module. The host view holds an output
/// that the module reported Static at the last value written before the report.
RenderResult RenderTimeline(HostedModule &module, const std::vector<TimelineEvent> &events,
                            const RenderOptions &options);

/// Name of a host request code ("SendPinState", ...), or "request N".
std::string HostOpName(int32_t op);
/// Name of a pin state code ("Static", ...), or "state N".
std::string PinStateName(int32_t state);
