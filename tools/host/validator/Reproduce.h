// The command line that gives a check's verdict again, written for the shell the validator was
// started from: this program as it was started (under wine, the runner and the program's Unix
// path), then the arguments, each quoted where that shell needs it.
#pragma once

#include <string>

/// The words that start this program again from where it was started, quoted: `argv0` natively;
/// under wine the runner (cmake/wine-run.sh and its prefix, which it names to this program in
/// MODULE_HOST_RUNNER and MODULE_HOST_RUNNER_PREFIX, else `wine`) and the program's Unix path.
std::string ProgramCommand(const std::string &argv0);

/// `word` as one word of that shell: as it is when it needs no quotes.
std::string ShellWord(const std::string &word);

/// True when this program runs under wine (ntdll exports wine_get_version).
bool UnderWine();
