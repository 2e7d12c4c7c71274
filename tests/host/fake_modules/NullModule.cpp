// A library whose main answers null: it cannot create an instance.
#include "se_sdk/SeModuleMain.h"

extern "C" SE_EXPORT SeDescriptor *SE_CALL ModuleMain(SeHostCallback) SE_MAIN_SYMBOL;

extern "C" SeDescriptor *SE_CALL ModuleMain(SeHostCallback) {
    return nullptr;
}
