// The library's one export, `main`, for a module class: SE_MODULE_MAIN(MyModule) in one source
// file of the module. The host calls `main` once per instance with its callback; it answers the
// new instance's descriptor, or null when the instance cannot be made.
#pragma once

#include "SeHostInterface.h"

// Exported under the name `main`: on Windows through the definition file se_add_module writes,
// elsewhere through the assembler name, since C++ reserves the identifier `main` for programs.
#if defined(_WIN32)
#define SE_MAIN_SYMBOL
#else
#define SE_MAIN_SYMBOL __asm__("main")
#endif

#define SE_MODULE_MAIN(ModuleClass)                                                                \
    extern "C" SE_EXPORT SeDescriptor *SE_CALL ModuleMain(SeHostCallback host) SE_MAIN_SYMBOL;     \
    extern "C" SeDescriptor *SE_CALL ModuleMain(SeHostCallback host) {                             \
        try {                                                                                      \
            ModuleClass *module = new ModuleClass(host);                                           \
            return module->GetDescriptor();                                                        \
        } catch (...) { /* nothing may unwind into the host */                                     \
            return nullptr;                                                                        \
        }                                                                                          \
    }
