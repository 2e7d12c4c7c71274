// A library whose main answers a descriptor without the magic word.
#include "se_sdk/SeHostInterface.h"

extern "C" SE_EXPORT SeDescriptor *SE_CALL FakeMain(SeHostCallback)
#if !defined(_WIN32)
    __asm__("main")
#endif
        ;

namespace {
SeDescriptor g_descriptor = {0x12345678, nullptr, {}, nullptr, 0, 1, nullptr, {}};
}

extern "C" SeDescriptor *SE_CALL FakeMain(SeHostCallback) {
    return &g_descriptor;
}
