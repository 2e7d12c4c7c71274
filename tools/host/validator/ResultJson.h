// The one form of the validator's results: a check's result as a JSON object, and a run's as a
// document of them. The child process of a check sends its result in this form, the parent reads
// it back, --json prints the run's document and the page carries it with the traces; so a field
// is named, and its value decided, in this file alone.
#pragma once

#include "tools/host/text/Json.h"
#include "tools/host/validator/Validator.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// A check's result: {"check", "description", "verdict", "passed", "breaks_contract", "seconds",
/// "detail"}, then "reproduce" where there is a reproduce line, then with `with_trace` "trace"
/// (null, or the two renders of a failed comparison: {"output", "label", "pin", "begin", "at",
/// "names", "a", "b", "marks"}, each sample a number of 9 digits or, where it is not finite, the
/// string "NaN", "Infinity" or "-Infinity").
Json CheckResultJson(const CheckResult &result, bool with_trace);

/// Reads the verdict, its detail and the trace of a result in that form into `result`; false,
/// with `result` as it was, where the form is not kept.
bool ReadCheckVerdict(const Json &json, CheckResult &result);

/// How many checks of a run gave each verdict.
struct VerdictCounts {
    size_t passed = 0, failed = 0, skipped = 0, not_judged = 0;
    explicit VerdictCounts(const std::vector<CheckResult> &results);
    /// "N passed, M failed" with ", K skipped" and ", J not judged" where there are any.
    std::string Summary() const;
};

/// A run's document: {"seed", "level", "passed", "failed", "skipped", "not_judged", "checks"},
/// the counts of every result and, in "checks", those `shown` lets through, each as
/// CheckResultJson writes it.
Json RunJson(uint64_t seed, int level, const std::vector<CheckResult> &results, bool with_traces,
             bool (*shown)(const CheckResult &) = nullptr);
