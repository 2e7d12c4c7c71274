// The library's one export. The host calls it once per instance with its callback.
#include "module/Module.h"

#include <new>

// Exported under the name `main`: on Windows through Module.def, elsewhere through the
// assembler name, since C++ reserves the identifier `main` for programs.
extern "C" SE_EXPORT SeDescriptor *SE_CALL ModuleMain(SeHostCallback host)
#if !defined(_WIN32)
    __asm__("main")
#endif
        ;

extern "C" SeDescriptor *SE_CALL ModuleMain(SeHostCallback host) {
    try {
        Module *module = new Module(host);
        return module->GetDescriptor();
    } catch (...) { // nothing may unwind into the host
        return nullptr;
    }
}

#if defined(_WIN32)
// The library's description text. Entry 7 of the image's data directory points here; the
// post-link step in tools/pe/ stamps that entry, since the linker cannot.
extern "C" __attribute__((section(".sedesc"), used)) const char kSeModuleDescription[10] =
    "SE_MODULE";
#endif
