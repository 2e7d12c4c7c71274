// The contract checks: not run alone, but made of what every render of every other check found
// (CheckContext::KeepFindings keeps the first finding of each kind).
#include "tools/host/validator/Checks.h"

namespace validator {

const std::array<CheckInfo, kContracts> &ContractChecks() {
    static const std::array<CheckInfo, kContracts> checks = {{
        // name, description, made of every render's findings, a failure breaks the contract
        {"guards", "writes stay inside [bufferOffset, bufferOffset + sampleFrames)", true, true},
        {"honesty",
         "an output reported Static, or asleep, does not change until the next event, and none "
         "changes before a Streaming report",
         true, true},
        // A sample that is not finite, or an instance that cannot be made, is a fault of its
        // own, not a cause of the comparisons' differences: it does not lead.
        {"finite", "every output sample is finite", true, false},
        {"creation", "every instance could be made", true, false},
        // An unwritten sample is what a host reads from its reused buffer, in place of the
        // module's output: a breach of the contract that makes renders differ.
        {"written", "every sample of a block is written while its output is reported Streaming",
         true, true},
    }};
    return checks;
}

void AddContractResults(const Findings &found, std::vector<CheckResult> &results,
                        const std::vector<std::string> &unreported) {
    std::string lost;
    for (const std::string &name : unreported)
        lost += (lost.empty() ? "" : ", ") + name;
    for (size_t i = 0; i < kContracts; ++i) {
        CheckResult result;
        result.name = ContractChecks()[i].name;
        result.description = ContractChecks()[i].description;
        result.verdict = Verdict::Pass();
        if (!found.first[i].empty()) {
            result.verdict = Verdict::Fail(found.first[i] + " (first seen in the renders of " +
                                           found.seen_in[i] + ")");
            result.seen_in = found.seen_in[i];
        } else if (!unreported.empty()) {
            // Nothing found in what was reported; what the rest held is unknown.
            result.verdict = Verdict::NotJudged(
                (unreported.size() == 1 ? "the check " : "the checks ") + lost +
                " ended before reporting what their renders found (see each); the other "
                "checks' renders found nothing");
        }
        results.push_back(result);
    }
}

} // namespace validator
