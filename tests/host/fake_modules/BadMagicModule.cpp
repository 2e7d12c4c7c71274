// A library whose main answers a descriptor without the magic word.
#include "se_sdk/SeModuleMain.h"

extern "C" SE_EXPORT SeDescriptor *SE_CALL ModuleMain(SeHostCallback) SE_MAIN_SYMBOL;

namespace {
SeDescriptor g_descriptor = {0x12345678, nullptr, {}, nullptr, 0, 1, nullptr, {}};
}

extern "C" SeDescriptor *SE_CALL ModuleMain(SeHostCallback) {
    return &g_descriptor;
}
