// The contract checks: not run alone, but made of what every render of every other check found
// (CheckContext::KeepFindings keeps the first finding of each kind; realtime sums the counts of
// every block call, BlockCallCount.h).
#include "tools/host/validator/Checks.h"

#include <string>

namespace validator {

namespace {

static_assert(kSkippedBlocks == 8, "the realtime check's description names the blocks skipped");
const char kRealtimeDescription[] =
    "the block call allocates and locks nothing after each instance's first 8 blocks";

/// `n` with its thousands grouped: 56,789.
std::string Grouped(uint64_t n) {
    std::string digits = std::to_string(n);
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

std::string Counted(uint64_t n, const char *one, const char *many) {
    return Grouped(n) + " " + (n == 1 ? one : many);
}

/// "once per block", "3 times per block", or empty where the count is no whole multiple.
std::string PerBlock(uint64_t allocations, uint64_t blocks) {
    if (blocks == 0 || allocations % blocks != 0)
        return "";
    const uint64_t times = allocations / blocks;
    return (times == 1 ? std::string("once") : Grouped(times) + " times") + " per block";
}

/// The note on the allocations and locks of every block call counted, or empty where the
/// module made none.
std::string RealtimeNote(const BlockCallCounts &c) {
    const uint64_t locks = c.locks_with_events + c.locks_without_events;
    if (c.allocations_with_events == 0 && c.allocations_without_events == 0 && locks == 0)
        return "";
    const std::string with = Counted(c.blocks_with_events, "block", "blocks") + " with " +
                             Counted(c.events, "queued event", "queued events");
    std::string note;
    if (c.allocations_with_events == 0)
        note = "no allocation in " + with;
    else if (c.allocations_with_events == c.events)
        note = "allocates once per queued event (" +
               Counted(c.allocations_with_events, "allocation", "allocations") + " in " + with +
               ")";
    else
        note = Counted(c.allocations_with_events, "allocation", "allocations") + " in " + with;
    const std::string without =
        Counted(c.blocks_without_events, "block", "blocks") + " without queued events";
    if (c.allocations_without_events == 0) {
        note += "; no allocation in " + without;
    } else {
        const std::string per = PerBlock(c.allocations_without_events, c.blocks_without_events);
        note += "; " + (per.empty() ? "" : "allocates " + per + " (") +
                Counted(c.allocations_without_events, "allocation", "allocations") + " in " +
                without + (per.empty() ? "" : ")");
    }
    if (locks == 0)
        return note + "; no lock";
    return note + "; " + Counted(locks, "lock taken", "locks taken") + " (" +
           Grouped(c.locks_with_events) + " in blocks with queued events, " +
           Grouped(c.locks_without_events) + " without)";
}

/// The realtime check's verdict from the counts of every check that reported; `lost` names those
/// that did not, and `not_judged` says so.
Verdict RealtimeVerdict(const BlockCallCounts &counts, const std::string &lost,
                        const std::string &not_judged) {
    if (!counts.counted)
        return Verdict::Skip(WhyNotCounted());
    const std::string note = RealtimeNote(counts);
    if (!note.empty())
        return Verdict::Pass("note: " + note +
                             (lost.empty() ? ""
                                           : "; counted in the renders of every check but " + lost +
                                                 ", which ended before reporting"));
    if (!lost.empty())
        return Verdict::NotJudged(not_judged);
    if (counts.blocks_with_events + counts.blocks_without_events == 0)
        return Verdict::Skip("no instance rendered more than its first " +
                             std::to_string(kSkippedBlocks) + " blocks");
    return Verdict::Pass();
}

} // namespace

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
        // Allocation and locks are a note for a person, a failure only under --strict: the
        // renders agree whatever the module does to its thread.
        {"realtime", kRealtimeDescription, true, false},
    }};
    return checks;
}

void AddContractResults(const Findings &found, std::vector<CheckResult> &results,
                        const std::vector<std::string> &unreported, bool strict) {
    std::string lost;
    for (const std::string &name : unreported)
        lost += (lost.empty() ? "" : ", ") + name;
    const bool one = unreported.size() == 1;
    const std::string not_judged = (one ? "the check " : "the checks ") + lost +
                                   " ended before reporting what " + (one ? "its" : "their") +
                                   " renders found (see each); the other checks' renders found "
                                   "nothing";
    for (size_t i = 0; i < kContracts; ++i) {
        CheckResult result;
        result.name = ContractChecks()[i].name;
        result.description = ContractChecks()[i].description;
        result.verdict = Verdict::Pass();
        if (i == kRealtime) {
            result.verdict = RealtimeVerdict(found.block_calls, lost, not_judged);
        } else if (!found.first[i].empty()) {
            result.verdict = Verdict::Fail(found.first[i] + " (first seen in the renders of " +
                                           found.seen_in[i] + ")");
            result.seen_in = found.seen_in[i];
        } else if (!unreported.empty()) {
            // Nothing found in what was reported; what the rest held is unknown.
            result.verdict = Verdict::NotJudged(not_judged);
        } else if (found.renders == 0) {
            result.verdict = Verdict::Skip("no render reported to it: the checks that ran "
                                           "rendered nothing");
        }
        if (strict)
            result.verdict = result.verdict.Strict();
        results.push_back(result);
    }
}

} // namespace validator
