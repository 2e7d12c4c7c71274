/*
 * Joins the table's checks and the contract checks into one list, looks checks up in it and runs
 * the selected ones in this process. ValidateModule passes every check through one CheckContext,
 * whose findings become the contract results at the end.
 */
#include "tools/host/validator/Validator.h"

#include "tools/host/validator/CheckContext.h"
#include "tools/host/validator/Checks.h"

#include <algorithm>

using namespace validator;

// Built on first use and kept for the program's life, so pointers from FindCheck stay valid.
const std::vector<CheckInfo> &ValidatorChecks() {
    static const std::vector<CheckInfo> checks = [] {
        std::vector<CheckInfo> all;
        for (const CheckEntry &entry : CheckTable())
            all.push_back({entry.name, entry.description, false, false});
        for (const CheckInfo &info : ContractChecks())
            all.push_back(info);
        return all;
    }();
    return checks;
}

const CheckInfo *FindCheck(const std::string &name) {
    for (const CheckInfo &check : ValidatorChecks())
        if (name == check.name)
            return &check;
    return nullptr;
}

// A name not in the list counts as no break.
bool BreaksContract(const CheckResult &result) {
    const CheckInfo *check = FindCheck(result.name);
    return result.verdict.Failed() && check != nullptr && check->breaks_contract;
}

// With `only` holding just a contract check's name, `any_alone` stays false and every check runs.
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
    CheckContext context(entry, options);
    for (const CheckEntry &check : CheckTable())
        if (RunsCheck(options, check.name))
            results.push_back(context.RunOne(check.name));
    // Has to follow the loop, since the findings build up as the checks run.
    AddContractResults(context.Found(), results, {}, options.strict);
    return results;
}
