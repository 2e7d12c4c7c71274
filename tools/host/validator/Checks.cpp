/*
 * Joins the checks of the themes into one table, built on the first call and then kept, so
 * references to its entries stay valid.
 */
#include "tools/host/validator/Checks.h"

namespace validator {

const std::vector<CheckEntry> &CheckTable() {
    static const std::vector<CheckEntry> table = [] {
        std::vector<CheckEntry> all;
        for (auto theme : {AnswerChecks, BlockChecks, SleepChecks, TimingChecks, InstanceChecks,
                           ClockChecks, InputChecks, OutputChecks, RecordingChecks})
            for (const CheckEntry &entry : theme())
                all.push_back(entry);
        return all;
    }();
    return table;
}

} // namespace validator
