// A library whose main answers null: it cannot create an instance.
#include "se_sdk/SeHostInterface.h"

extern "C" SE_EXPORT SeDescriptor *SE_CALL FakeMain(SeHostCallback)
#if !defined(_WIN32)
    __asm__("main")
#endif
        ;

extern "C" SeDescriptor *SE_CALL FakeMain(SeHostCallback) {
    return nullptr;
}
