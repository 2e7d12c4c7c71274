// A fake host for tests: answers the module's requests from fields the test sets, and records
// every request the module makes, in order.
#pragma once

#include "se_sdk/SeHostInterface.h"

#include <cstdint>
#include <vector>

struct HostCall {
    int32_t op;
    int32_t index;
    int32_t value;
    uintptr_t pointer;
    float opt;

    bool operator==(const HostCall &other) const {
        return op == other.op && index == other.index && value == other.value &&
               pointer == other.pointer && opt == other.opt;
    }
};

class RecordingHost {
  public:
    RecordingHost();
    ~RecordingHost();
    RecordingHost(const RecordingHost &) = delete;
    RecordingHost &operator=(const RecordingHost &) = delete;

    /// The callback to hand to a module; it finds this host through the descriptor.
    static int32_t SE_CALL Callback(SeDescriptor *descriptor, int32_t op, int32_t index,
                                    int32_t value, void *pointer, float opt);

    /// Routes requests made with `descriptor` to this host until Detach or destruction.
    void Attach(SeDescriptor *descriptor);
    void Detach(SeDescriptor *descriptor);

    /// Requests of one kind, in order.
    std::vector<HostCall> CallsOf(HostOp op) const;
    /// State reports as (state, clock) pairs, in order.
    std::vector<std::pair<int32_t, uint32_t>> StateReports() const;
    size_t SleepRequests() const { return CallsOf(HostOp::RequestSleep).size(); }

    uint32_t sample_clock = 0; // answer to GetSampleClock
    int32_t pin_count = 0;     // answer to GetPinCount
    std::vector<HostCall> calls;
    std::vector<SeDescriptor *> callers; // descriptor passed with each call, in order
};
