#include "SeAssert.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
// The C runtime's own report: a line on the console, the standard dialog in a windowed host.
extern "C" __declspec(dllimport) void __cdecl _assert(const char *message, const char *file,
                                                      unsigned line);
#endif

void SeAssertFailed(const char *expression, const char *file, unsigned line) {
#if defined(_WIN32)
    _assert(expression, file, line);
#else
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %u\n", expression, file, line);
    std::fflush(stderr);
#endif
    std::abort(); // _assert ends the process itself; this keeps [[noreturn]] honest.
}
