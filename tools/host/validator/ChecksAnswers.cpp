// What the module answers the host: its pins bound to buffers, requests outside the table
// answered with 0, and the same pins before Open as after it.
#include "tools/host/validator/Checks.h"

#include "tools/host/validator/EventLists.h"
#include "tools/host/validator/Signals.h"

#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace validator {

namespace {

void PinsBound(CheckContext &check) {
    std::string error;
    HostedModule probe;
    if (!probe.Create(check.Entry(), error))
        return check.Fail(error);
    const std::string unbound = probe.UnboundStreamPin(); // empty when every pin is bound
    check.Give(unbound.empty() ? Verdict::Pass() : Verdict::Fail(unbound));
}

void UnknownAnswers(CheckContext &check) {
    if (!check.Probe())
        return;
    bool all_zero = true;
    for (int32_t op : {11, 12, 13, 100, 255, INT_MAX, -1, -7, INT_MIN})
        all_zero &= check.ProbeInstance().Request(op, 1, 2, nullptr, 3.0f) == 0;
    check.Give(all_zero ? Verdict::Pass()
                        : Verdict::Fail("a request outside the table answered other than 0"));
}

void PinsBeforeOpen(CheckContext &check) {
    if (!check.Probe())
        return;
    // The probe has not been opened; a second instance is, and must answer alike.
    std::string error;
    HostedModule opened;
    if (!opened.Create(check.Entry(), error))
        return check.Fail(error);
    opened.Open(0, 44100.0f, 64, 64);
    for (const HostPin &pin : check.Pins()) {
        SePinProperties p{};
        if (opened.Request(DispatchOp::GetPinProperties, pin.index, 0, &p) != 1 ||
            p.datatype != pin.datatype || p.direction != pin.direction)
            return check.Fail(PinLabel(pin) + " answers otherwise after Open");
    }
    check.Pass();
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
