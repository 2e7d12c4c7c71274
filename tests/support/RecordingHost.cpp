/*
 * Gives a callback that has no user pointer its object back: a map shared by all hosts leads from
 * the descriptor to the host that Attach named. Callback logs each routed request in two parallel
 * lists before it picks an answer, and the query methods filter that log afterwards.
 */
#include "RecordingHost.h"

#include <map>

namespace {
std::map<SeDescriptor *, RecordingHost *> &Routes() {
    static std::map<SeDescriptor *, RecordingHost *> routes;
    return routes;
}
} // namespace

RecordingHost::RecordingHost() = default;

RecordingHost::~RecordingHost() {
    // An entry left behind would send a later request to a destroyed host. One host may hold
    // several descriptors.
    for (auto it = Routes().begin(); it != Routes().end();)
        it = it->second == this ? Routes().erase(it) : std::next(it);
}

void RecordingHost::Attach(SeDescriptor *descriptor) {
    Routes()[descriptor] = this;
}

void RecordingHost::Detach(SeDescriptor *descriptor) {
    Routes().erase(descriptor);
}

int32_t SE_CALL RecordingHost::Callback(SeDescriptor *descriptor, int32_t op, int32_t index,
                                        int32_t value, void *pointer, float opt) {
    auto route = Routes().find(descriptor);
    // Without a route the request gets 0 and leaves no record.
    if (route == Routes().end())
        return 0;
    RecordingHost &host = *route->second;
    host.calls.push_back({op, index, value, reinterpret_cast<uintptr_t>(pointer), opt});
    host.callers.push_back(descriptor);
    switch (static_cast<HostOp>(op)) {
    case HostOp::GetSampleClock:
        // Clocks from 2^31 up turn negative here; a cast back to uint32_t restores them.
        return static_cast<int32_t>(host.sample_clock);
    case HostOp::GetPinCount:
        return host.pin_count;
    default:
        return 0;
    }
}

std::vector<HostCall> RecordingHost::CallsOf(HostOp op) const {
    std::vector<HostCall> out;
    for (const HostCall &call : calls)
        if (call.op == static_cast<int32_t>(op))
            out.push_back(call);
    return out;
}

std::vector<std::pair<int32_t, uint32_t>> RecordingHost::StateReports() const {
    std::vector<std::pair<int32_t, uint32_t>> out;
    for (const HostCall &call : CallsOf(HostOp::SendPinState))
        out.emplace_back(call.value, static_cast<uint32_t>(call.pointer));
    return out;
}
