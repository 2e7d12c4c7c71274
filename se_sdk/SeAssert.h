// Precondition checks that the host's calling order guarantees. They are compiled into every
// build configuration: NDEBUG does not remove them, because a host that breaks its contract
// must get a report instead of silent memory damage.
//
// A failed check reports "Assertion failed: <text>, file se_sdk/SEModule_base, line <line>" and
// ends the process abnormally. The text and line are fixed for each check; they are part of the
// framework's contract with hosts, not positions in this source.
#pragma once

/// Reports a failed check and ends the process. Never returns.
[[noreturn]] void SeAssertFailed(const char *expression, const char *file, unsigned line);

#define SE_ASSERT(condition, expression_text, line)                                                \
    do {                                                                                           \
        if (!(condition))                                                                          \
            SeAssertFailed(expression_text, "se_sdk/SEModule_base", line);                         \
    } while (0)
