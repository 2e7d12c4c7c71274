// validate --record and --expect on the command line: the recording made and put in place, and
// the recording to compare with read before any check runs.
#pragma once

#include "se_sdk/SeHostInterface.h"

#include <cstdint>
#include <string>

/// Makes the recording of the module behind `entry` from the takes of `seed` and puts it at
/// `path` whole or not at all; prints what it wrote. Throws a Failure (exit 3 for a file that
/// cannot be written, 4 for a module whose takes do not render).
int RecordModule(SeMainEntry entry, uint64_t seed, const std::string &path);

/// Throws a Failure (exit 3) naming the file and what is wrong unless `path` is a recording.
void RequireRecording(const std::string &path);
