// The child processes of the validator: what both platforms share. The platform halves are
// ChildProcessPosix.cpp and ChildProcessWindows.cpp.
#include "tools/host/validator/ChildProcessShared.h"

namespace child_process {

std::mutex g_starting;

void KeepTail(ChildResult &result, const char *data, size_t n) {
    result.output_bytes += n;
    if (n >= kChildOutputTail) {
        result.output.assign(data + (n - kChildOutputTail), kChildOutputTail);
        return;
    }
    result.output.append(data, n);
    if (result.output.size() > 2 * kChildOutputTail) // trimmed now and then, not at every read
        result.output.erase(0, result.output.size() - kChildOutputTail);
}

void KeepResults(ChildResult &result, const char *data, size_t n) {
    if (result.results.size() + n > kChildResultLimit)
        result.results_overflowed = true;
    else
        result.results.append(data, n);
}

long long ChannelNumber(const char *text) {
    if (text == nullptr || *text == '\0')
        return -1;
    long long value = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || value > (1LL << 40))
            return -1;
        value = value * 10 + (*c - '0');
    }
    return value;
}

} // namespace child_process
