// The table of checks. Each theme's file holds its checks and returns their entries (name,
// one-line description, function); CheckTable() joins the themes in running order, so a new
// check touches its theme's file alone. The themes are listed by hand in Checks.cpp, not
// registered by static objects: this folder is a static library, and a linker drops an object
// file that nothing references, with its registrations. Every check runs at every --level: the
// level sets how long a check's renders are and how many partitions it tries
// (CheckContext::Level).
#pragma once

#include "tools/host/validator/CheckContext.h"
#include "tools/host/validator/Validator.h"

#include <array>
#include <string>
#include <vector>

namespace validator {

struct CheckEntry {
    const char *name;            // short, for --only and the child's command line
    const char *description;     // one line: what must hold
    void (*run)(CheckContext &); // gives its verdict through the context (Give, Pass, Fail, Skip)
};

// The themes, in running order.
std::vector<CheckEntry> AnswerChecks();    // ChecksAnswers.cpp
std::vector<CheckEntry> BlockChecks();     // ChecksBlocks.cpp
std::vector<CheckEntry> SleepChecks();     // ChecksSleep.cpp
std::vector<CheckEntry> TimingChecks();    // ChecksTiming.cpp
std::vector<CheckEntry> InstanceChecks();  // ChecksInstances.cpp
std::vector<CheckEntry> ClockChecks();     // ChecksClock.cpp
std::vector<CheckEntry> InputChecks();     // ChecksInputs.cpp
std::vector<CheckEntry> OutputChecks();    // ChecksOutputs.cpp
std::vector<CheckEntry> RecordingChecks(); // ChecksRecording.cpp

/// Every check that runs alone, in running order.
const std::vector<CheckEntry> &CheckTable();

/// The checks made of what every render of every check found, in the order of `Contract`
/// (ChecksContract.cpp).
const std::array<CheckInfo, kContracts> &ContractChecks();

/// Appends the verdicts of the contract checks from what the checks found. `unreported` names the
/// checks whose findings never arrived (a child killed at the time limit, or ended before it
/// answered): a contract check with no finding is then "not judged", not passed. With `strict`
/// (--strict) a pass with a note fails.
void AddContractResults(const Findings &found, std::vector<CheckResult> &results,
                        const std::vector<std::string> &unreported = {}, bool strict = false);

} // namespace validator
