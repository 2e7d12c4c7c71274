// The page of a validator run: every verdict and, for a failure, the two renders that differ
// around the first differing sample, in the page the render reports use (HtmlReport.h).
#pragma once

#include "tools/host/outputs/OutputFile.h"
#include "tools/host/validator/Validator.h"

#include <cstdint>
#include <string>
#include <vector>

/// Writes the page of a validator run into `file`, opened before the run and not yet written,
/// and puts it in place: the results in the order given, each failure with its reproduce line,
/// and those that break the contract marked as the likely cause of the rest.
bool WriteValidateReport(OutputFile &file, const std::string &library, uint64_t seed, int level,
                         const std::vector<CheckResult> &results, const std::string &summary,
                         std::string &error);
