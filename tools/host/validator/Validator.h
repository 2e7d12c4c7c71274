// A table of named checks of the host contract that any module built on the framework must
// pass: independence of instances, block sizes and partitions, sample rates, events at block
// edges, guard zones, unknown requests, determinism, sleep, rest, static honesty, the clock
// wrap, Resume and events before Open. Each check can run in a child process of its own, so a
// module that crashes, trips an assertion or hangs fails that check and no other.
#pragma once

#include "se_sdk/SeHostInterface.h"
#include "se_sdk/host/TimelineEvent.h"
#include "tools/host/hosting/Timeline.h"
#include "tools/host/validator/Verdict.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CheckInfo {
    const char *name;        // short, for --only
    const char *description; // one line: what must hold
    bool contract = false;   // made of what the other checks' renders found; not run alone
    /// A failure of it breaks the host contract (a write outside the block, a state that lies)
    /// and leads the report, in the text, --json ("breaks_contract") and the page alike, as the
    /// likely cause of the failures after it. The one place this is decided.
    bool breaks_contract = false;
};

/// An event inside a trace's window, as the page marks it: a note, or an update of a pin that
/// is not a Render (a Stream input's updates are its signal's run states).
struct TraceMark {
    uint64_t sample = 0;
    int kind = 0;          // as PlotMark::Kind: 0 note-off, 1 note-on, 2 pin update
    uint32_t channel = 0;  // notes: the MIDI channel, 1 to 16
    uint32_t key = 0;      // notes
    uint32_t velocity = 0; // notes
    std::string pin;       // pin updates: the pin's name
    std::string value;     // pin updates: the value as the pin's datatype reads it
};

/// The two renders of a failed comparison around the first sample where they differ.
struct CheckTrace {
    size_t output = 0;       // the output that differs
    std::string label;       // its name and pin, "Out (pin 3)"
    std::string output_name; // its pin's name alone, "Out"
    uint64_t begin = 0;      // the host sample of the first value below
    uint64_t at = 0;         // the first differing sample
    std::vector<float> reference, candidate;
    /// What each render was, in words: "block size 1", "block size 17, sleep honoured".
    std::string reference_name = "reference", candidate_name = "candidate";
    /// The events of either render inside the window, in sample order.
    std::vector<TraceMark> marks;
};

struct CheckResult {
    std::string name;
    std::string description;
    Verdict verdict;
    double seconds = 0; // time taken
    /// For a check failed by two renders that differ, both around the difference; else null.
    std::shared_ptr<CheckTrace> trace;
    /// For a contract check that failed: the check whose renders found it first.
    std::string seen_in;
    /// For a failure: the command line that gives the same verdict again (filled by the caller).
    std::string reproduce;
};

struct ValidateOptions {
    uint64_t seed = 1;
    int level = 2;                 // 1 quick, 2 default, 3 long renders and more partitions
    std::vector<std::string> only; // names of the checks to run; empty: all
    /// --set PIN=VALUE as read, and the pin update each became (at sample 0, in that order):
    /// every render starts from them.
    std::vector<PinSetting> sets;
    std::vector<TimelineEvent> start;
    std::string expect; // --expect: the recording the check `recorded` compares with, or empty
    /// --strict: every check that passes with a note fails, the note its detail.
    bool strict = false;
};

/// Whether `name` runs under `options`: every check when `only` names none but contract checks,
/// which are made of what all the others find.
bool RunsCheck(const ValidateOptions &options, const std::string &name);

/// Every check in running order, then the contract checks made of what all renders found.
const std::vector<CheckInfo> &ValidatorChecks();

/// The check named `name`, or null.
const CheckInfo *FindCheck(const std::string &name);

/// Whether `result` is a failure that breaks the host contract (CheckInfo::breaks_contract),
/// and so leads the report.
bool BreaksContract(const CheckResult &result);

/// Runs the checks in this process against the module behind `entry`.
std::vector<CheckResult> ValidateModule(SeMainEntry entry, const ValidateOptions &options);

/// Runs each check as `childCommand` + its name in a child process, for at most `timeLimit`
/// seconds each; a crash, an assertion report or a hang fails that check, naming how it ended.
/// Up to `jobs` children run at once; the results and their order are those of one at a time.
std::vector<CheckResult> ValidateIsolated(const std::vector<std::string> &childCommand,
                                          const ValidateOptions &options, double timeLimit,
                                          unsigned jobs = 1);

/// The number of checks `validate` runs at once by default: the machine's cores, at least 1.
unsigned DefaultJobs();

/// The child's side: runs one check and prints its verdict and findings for the parent.
int RunCheckAsChild(SeMainEntry entry, const ValidateOptions &options, const std::string &name);
