// Runs a program as a child process with a time limit, so that a module that crashes, trips an
// assertion or hangs ends only that child, not the caller. The child sends what it found on a
// channel of its own (a pipe whose other end the parent reads), never on its standard output,
// which belongs to the module: whatever the module prints, or however it treats its standard
// output, cannot change or hide the result. Of the standard output and standard error the parent
// keeps only the last kChildOutputTail bytes, for a message, reading them as they come so the
// child never waits on a full pipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// Bytes of the child's standard output and standard error kept: the last ones.
constexpr size_t kChildOutputTail = 16 * 1024;
/// Bytes of the result channel kept; more is taken as a broken channel.
constexpr size_t kChildResultLimit = 4 * 1024 * 1024;

struct ChildResult {
    bool ran = false;       // the child could be started
    bool finished = false;  // it exited normally (by a return from main or exit())
    int exit_code = 0;      // when finished
    bool timed_out = false; // killed at the time limit
    std::string how;        // how it ended, for a message: "exit 1", "signal 6 (Aborted)", ...
    std::string results;    // what it sent with SendToParent, up to kChildResultLimit bytes
    bool results_overflowed = false; // it sent more than kChildResultLimit
    std::string output;              // the last kChildOutputTail bytes of standard output and
                                     // standard error, interleaved as written
    uint64_t output_bytes = 0;       // all it wrote there
};

/// Runs `args[0]` with the arguments `args` (passed as they are, no shell), for at most
/// `timeoutSeconds`, with a result channel that the child takes with ClaimParentChannel. The child
/// and whatever it starts end with this process, however it ends: on POSIX they are in one
/// process group, which a keeper process kills when this one is gone and a handler kills at
/// SIGINT, SIGTERM, SIGHUP and SIGQUIT (the signal then ends this process as it would have), each
/// child also with PR_SET_PDEATHSIG on Linux and /dev/null as its standard input; on Windows they
/// are in a job that kills them when this process's handle to it closes.
ChildResult RunChild(const std::vector<std::string> &args, double timeoutSeconds);

/// The child's side, once, before anything it runs may start processes: takes the result channel
/// from the parent's RunChild (and keeps it from processes started later). False when this
/// process was not started by RunChild.
bool ClaimParentChannel();

/// Writes all of `text` on the claimed result channel; false when it could not.
bool SendToParent(const std::string &text);

/// The path of the running executable, to start it again as a child.
std::string SelfPath();
