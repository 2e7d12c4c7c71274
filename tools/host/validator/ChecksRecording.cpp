// The module renders as its recording says: what a build one trusted made of the recording's
// takes (Recording.h), given with --expect FILE.
#include "tools/host/validator/Checks.h"

#include "tools/host/validator/Comparison.h"
#include "tools/host/validator/Recording.h"

#include <string>

namespace validator {

namespace {

void Recorded(CheckContext &check) {
    if (check.Expect().empty())
        return check.Skip("no recording given (--expect FILE; --record FILE makes one)");
    Recording recorded, now;
    std::string error;
    if (!LoadRecording(check.Expect(), recorded, error))
        return check.Fail(error);
    if (!MakeRecording(check.Entry(), recorded.seed, now, error, [&check](Render &render) {
            // The takes send values past every range, NaN among them, where an
            // output need not stay finite: that finding is no fault.
            render.non_finite.clear();
            check.KeepFindings(render);
        }))
        return check.Fail("the takes do not render: " + error);
    check.Give(CompareRecordings(recorded, now));
}

} // namespace

std::vector<CheckEntry> RecordingChecks() {
    return {
        {"recorded", "the module renders its recording's takes as recorded (--expect)", Recorded},
    };
}

} // namespace validator
