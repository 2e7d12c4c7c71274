// The options of a command, read from one table: each option's name, whether it takes a value,
// and what to do with it. Arguments are taken in order, so the first wrong one is the one named.
#pragma once

#include "tools/host/hosting/InputFeeds.h"
#include "tools/host/hosting/Timeline.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Option {
    const char *name;
    const char *alias; // another name for the same option, or null
    bool takes_value;
    /// Receives the value (empty for an option without one). Fails with Fail to refuse it.
    std::function<void(const std::string &value)> take;
    bool stops = false; // the command does nothing else: the arguments after it are not read
};

/// Reads `args` against `options`. An argument that is not an option goes to `positional`; one
/// that starts with '-' and is not in the table fails as an unknown option for `command`.
/// Answers false when an option that stops was taken.
bool ParseOptions(const std::string &command, const std::vector<std::string> &args,
                  const std::vector<Option> &options,
                  const std::function<void(const std::string &)> &positional);

/// The whole number `text` (decimal) from `low` to `high`, or a failure naming `option`.
int64_t WholeOption(const std::string &option, const std::string &text, int64_t low, int64_t high);

/// A duration as --length takes it, in samples at `sample_rate`: a whole number of samples
/// ("88200"), or seconds with "s" ("2s", "0.5s") or milliseconds with "ms" ("250ms"), rounded
/// once to the sample, halves up. From 1 sample to 2^40; anything else fails naming `option`.
uint64_t DurationOption(const std::string &option, const std::string &text, uint32_t sample_rate);

/// A duration in seconds, from `low` to `high`: a bare decimal number of seconds ("2", "0.5"),
/// or one with "s" or "ms" as --length takes it; anything else fails naming `option`.
double SecondsOption(const std::string &option, const std::string &text, double low, double high);

/// A file named after `option`: refused (exit 2) when the name is empty.
std::string NamedFile(const std::string &option, const std::string &text);

/// A number as a message or a command line shows it: up to 9 significant digits ("600", "1.5").
std::string RealText(double value);

/// Reads --set's value PIN=VALUE, split at its first '='. Fails (exit 2) without one.
PinSetting SetOptionValue(const std::string &given);

/// One --input PIN=SOURCE, read once where the option is taken: what the checks before the render
/// and the render itself read.
struct InputOption {
    std::string given;     // PIN=SOURCE as given, for messages
    InputSource source;    // SOURCE is a number if decimal, else a WAV's path, with :N its channel
    bool shadowed = false; // files exist both at SOURCE and before its :N: SOURCE is read whole
};

/// Reads --input's value. PATH:N is channel N of PATH when N is decimal digits at the very end,
/// PATH is not empty and nothing exists at the whole of SOURCE: a file whose name itself ends in
/// ":2" wins, and "C:\x.wav" is a path. Fails (exit 2) without '=', with nothing after it, for
/// channel 0 and for a number past a 32-bit float's range.
InputOption InputOptionValue(const std::string &given);
