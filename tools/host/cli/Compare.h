// module-host compare: two WAV files, sample by sample, for golden-render tests.
#pragma once

#include <string>
#include <vector>

/// Compares the WAV files the arguments name (A.wav B.wav [--tolerance X]) and prints what it
/// found. Answers 0 when they agree, 1 at the first difference; fails (Fail) with exit 2 for a
/// bad command line and 3 for a file that cannot be read.
int Compare(const std::vector<std::string> &args);
