// What a module's own code does inside its block calls that a real-time thread must not: heap
// allocations and lock acquisitions, counted on the thread of each call (HostedModule::Block,
// through se_sdk/host/BlockCallWatch.h) from each instance's kSkippedBlocks-th block on, apart
// for blocks before which events were sent and blocks without. Counted only where this program
// can see the calls: on Linux with glibc, without a sanitizer (which brings its own malloc).
#pragma once

#include <cstdint>
#include <string>

namespace validator {

/// Blocks of each instance not counted: a module may allocate lazily at its first blocks.
constexpr uint64_t kSkippedBlocks = 8;

/// Counts over the blocks counted, apart for blocks with and without events sent before them.
struct BlockCallCounts {
    bool counted = false; // false where this build cannot count (then every count is 0)
    uint64_t blocks_with_events = 0, events = 0, allocations_with_events = 0, locks_with_events = 0;
    uint64_t blocks_without_events = 0, allocations_without_events = 0, locks_without_events = 0;

    /// The counts of both summed, counted where both were.
    BlockCallCounts &operator+=(const BlockCallCounts &other);
    /// What was counted since `before` (an earlier reading).
    BlockCallCounts Since(const BlockCallCounts &before) const;
};

/// Starts counting every block call of this process, once; false (and nothing counted) where
/// this build cannot count.
bool CountBlockCalls();

/// The counts since counting started.
BlockCallCounts BlockCallCountsNow();

/// Why this build does not count ("the address sanitizer's malloc ..."), or empty where it does.
std::string WhyNotCounted();

} // namespace validator
