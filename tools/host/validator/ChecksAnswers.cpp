// What the module answers the host: its pins bound to buffers, requests outside the table
// answered with 0, the same pins before Open as after it, and range hints a host can read.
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

void RangeHints(CheckContext &check) {
    if (!check.Probe())
        return;
    // A hint that starts with "range:" means a range; one that does not read leaves the pin's
    // values unchecked by every host, so it fails. Free text for people is no range and passes.
    std::string failed;
    for (const HostPin &pin : check.Pins()) {
        const RangeHint range = PinRange(pin);
        if (range.kind != RangeHint::Kind::Malformed)
            continue;
        failed += (failed.empty() ? "" : "; ") + PinLabel(pin) + " has the hint '" + pin.hint +
                  "', which does not read as a range (" + range.problem + ")";
    }
    if (failed.empty())
        return check.Pass();
    check.Fail(failed +
               "; a range is written range:MIN,MAX with MIN <= MAX, each a decimal number or a 0x "
               "whole number, nothing else in the hint (as range:0,2 or range:0.05,20)");
}

} // namespace

std::vector<CheckEntry> AnswerChecks() {
    return {
        {"pins-bound", "every Stream pin has a variable for its buffer", PinsBound},
        {"unknown-answers", "requests outside 0 to 10 answer 0", UnknownAnswers},
        {"pins-before-open", "pin queries before Open answer as after it", PinsBeforeOpen},
        {"range-hints", "every hint that starts with range: reads as range:MIN,MAX", RangeHints},
    };
}

} // namespace validator
