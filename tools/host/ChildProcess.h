// Runs a program as a child process with a time limit and collects what it printed, so that a
// module that crashes, trips an assertion or hangs ends only that child, not the caller.
#pragma once

#include <string>
#include <vector>

struct ChildResult {
    bool ran = false;       // the child could be started
    bool finished = false;  // it exited normally (by a return from main or exit())
    int exit_code = 0;      // when finished
    bool timed_out = false; // killed at the time limit
    std::string how;        // how it ended, for a message: "exit 1", "signal 6 (Aborted)", ...
    std::string output;     // standard output and standard error, interleaved as written
};

/// Runs `args[0]` with the arguments `args` (passed as they are, no shell), for at most
/// `timeoutSeconds`.
ChildResult RunChild(const std::vector<std::string> &args, double timeoutSeconds);

/// The path of the running executable, to start it again as a child.
std::string SelfPath();
