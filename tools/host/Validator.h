// A battery of checks of the host contract that any module built on the framework must pass:
// independence of instances, block sizes and partitions, sample rates, events at block edges,
// guard zones, unknown requests, determinism, sleep, static honesty and the clock wrap.
#pragma once

#include "se_sdk/SeHostInterface.h"

#include <cstdint>
#include <string>
#include <vector>

struct CheckResult {
    std::string name;
    bool passed;
    std::string detail; // what was seen, for a failure or a check that did not apply
};

struct ValidateOptions {
    uint64_t seed = 1;
    int level = 2; // 1 quick, 2 default, 3 long sessions and more partitions
};

/// Runs every check against the module behind `entry`, each with fresh instances.
std::vector<CheckResult> ValidateModule(SeMainEntry entry, const ValidateOptions &options);
