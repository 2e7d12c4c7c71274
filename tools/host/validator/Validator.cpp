/*
 * Runs the checks in this process and gathers their results. ValidateModule sends each selected
 * entry of CheckTable through one shared Battery, then builds the contract results from what that
 * battery found, so this step has to come last.
 */
#include "tools/host/validator/Validator.h"

#include "tools/host/validator/Battery.h"
#include "tools/host/validator/Checks.h"

#include <algorithm>

using namespace validator;

std::vector<CheckInfo> ValidatorChecks() {
    std::vector<CheckInfo> checks;
    for (const CheckEntry &entry : CheckTable())
        checks.push_back({entry.name, entry.description, false});
    for (const CheckInfo &info : ContractChecks())
        checks.push_back(info);
    return checks;
}

// If `only` holds no name from CheckTable, it narrows nothing and every name runs. Once it holds
// one, just the listed names run.
bool RunsCheck(const ValidateOptions &options, const std::string &name) {
    bool any_alone = false;
    for (const CheckEntry &entry : CheckTable())
        any_alone |=
            std::find(options.only.begin(), options.only.end(), entry.name) != options.only.end();
    return !any_alone ||
           std::find(options.only.begin(), options.only.end(), name) != options.only.end();
}

std::vector<CheckResult> ValidateModule(SeMainEntry entry, const ValidateOptions &options) {
    std::vector<CheckResult> results;
    Battery battery(entry, options);
    for (const CheckEntry &check : CheckTable())
        if (RunsCheck(options, check.name))
            results.push_back(battery.RunOne(check.name));
    AddContractResults(battery.Found(), results);
    return results;
}
