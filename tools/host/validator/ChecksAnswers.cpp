// What the module answers the host: its pins bound to buffers, requests outside the table
// answered with 0, and the same pins before Open as after it.
#include "tools/host/validator/Checks.h"

#include "tools/host/validator/Sessions.h"
#include "tools/host/validator/Signals.h"

#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace validator {

namespace {

void PinsBound(Battery &b) {
    std::string error;
    HostedModule probe;
    if (!probe.Create(b.Entry(), error))
        return b.Fail(error);
    b.Verdict(probe.UnboundStreamPin());
}

void UnknownAnswers(Battery &b) {
    if (!b.Probe())
        return;
    bool all_zero = true;
    for (int32_t op : {11, 12, 13, 100, 255, INT_MAX, -1, -7, INT_MIN})
        all_zero &= b.ProbeInstance().Request(op, 1, 2, nullptr, 3.0f) == 0;
    b.Verdict(all_zero ? "" : "a request outside the table answered other than 0");
}

void PinsBeforeOpen(Battery &b) {
    if (!b.Probe())
        return;
    // The probe has not been opened; a second instance is, and must answer alike.
    std::string error;
    HostedModule opened;
    if (!opened.Create(b.Entry(), error))
        return b.Fail(error);
    opened.Open(0, 44100.0f, 64, 64);
    for (const HostPin &pin : b.Pins()) {
        SePinProperties p{};
        if (opened.Request(DispatchOp::GetPinProperties, pin.index, 0, &p) != 1 ||
            p.datatype != pin.datatype || p.direction != pin.direction)
            return b.Fail(PinLabel(pin) + " answers otherwise after Open");
    }
    b.Pass();
}

} // namespace

std::vector<CheckEntry> AnswerChecks() {
    return {
        {"pins-bound", "every Stream pin has a variable for its buffer", PinsBound},
        {"unknown-answers", "requests outside 0 to 10 answer 0", UnknownAnswers},
        {"pins-before-open", "pin queries before Open answer as after it", PinsBeforeOpen},
    };
}

} // namespace validator
