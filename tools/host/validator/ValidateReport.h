// The page of a validator run: every verdict and, for a failure, the two renders that differ
// around the first differing sample, in the page the render reports use (HtmlReport.h).
#pragma once

#include "tools/host/validator/Validator.h"

#include <cstdint>
#include <string>
#include <vector>

/// Writes the page of a validator run: the results in the order given, each failure with its
/// reproduce line, and those that break the contract marked as the likely cause of the rest.
bool WriteValidateReport(const std::string &path, const std::string &library, uint64_t seed,
                         int level, const std::vector<CheckResult> &results,
                         const std::string &summary, std::string &error);
