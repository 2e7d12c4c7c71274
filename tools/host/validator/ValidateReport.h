// The page of a validator run: every verdict and, for a failure, the two renders that differ
// around the first differing sample, in the page the render reports use (HtmlReport.h).
#pragma once

#include "tools/host/validator/Validator.h"

#include <cstdint>
#include <string>
#include <vector>

/// Writes the page of a validator run. `reproduce` is the command line for a check, less the
/// check's name.
bool WriteValidateReport(const std::string &path, const std::string &library, uint64_t seed,
                         int level, const std::vector<CheckResult> &results,
                         const std::string &summary, const std::string &reproduce,
                         std::string &error);
