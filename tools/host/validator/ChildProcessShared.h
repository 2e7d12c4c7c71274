// What the two platforms' halves of ChildProcess share: the result channel's name in a child's
// environment, the lock held while a child is started, and how a child's output and results are
// kept. For ChildProcess*.cpp alone.
#pragma once

#include "tools/host/validator/ChildProcess.h"

#include <mutex>

namespace child_process {

/// Names the result channel in the child's environment: a file descriptor on POSIX, an
/// inherited handle's value on Windows, in decimal.
inline constexpr char kChannelVariable[] = "MODULE_HOST_RESULT_CHANNEL";

/// Held while a child is started with the ends of its pipes that it inherits, until the parent
/// has closed its copies: a child started meanwhile by another thread would inherit them too and
/// hold those pipes open, and on Windows the channel is named through the process's environment.
extern std::mutex g_starting;

/// Appends `data` to the child's output, keeping the last kChildOutputTail bytes.
void KeepTail(ChildResult &result, const char *data, size_t n);
/// Appends `data` to the child's results, up to kChildResultLimit bytes.
void KeepResults(ChildResult &result, const char *data, size_t n);
/// The decimal number in `text`, or -1 when it is not one.
long long ChannelNumber(const char *text);

} // namespace child_process
