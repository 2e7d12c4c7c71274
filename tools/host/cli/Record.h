// validate --record and --expect on the command line: the recording made in a child process of
// its own and put in place, and the recording to compare with read before any check runs.
#pragma once

#include "se_sdk/SeHostInterface.h"

#include <cstdint>
#include <string>

/// How validate --record runs.
struct RecordJob {
    std::string lib;  // the module library, as given
    std::string path; // the recording to write
    uint64_t seed = 1;
    double time_limit = 600; // seconds the child may take
    bool in_process = false; // make it here, not in a child
};

/// Makes the recording of the module behind `entry` and puts it at the job's path whole or not
/// at all; prints what it wrote. By default a child process makes it, so that a module that
/// crashes, exits or hangs (past the time limit) leaves the path as it was and this process
/// says so. Throws a Failure: exit 3 for a file that cannot be written, 4 for a module whose
/// takes do not render.
int RecordModule(SeMainEntry entry, const RecordJob &job);

/// The child's side of RecordModule: makes the recording and sends it to the parent.
int RecordAsChild(SeMainEntry entry, uint64_t seed);

/// Throws a Failure (exit 3) naming the file and what is wrong unless `path` is a recording.
void RequireRecording(const std::string &path);
