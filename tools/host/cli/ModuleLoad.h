// Loading the module a command names, with the failure a person sees for a library that is not
// a usable module.
#pragma once

#include "se_sdk/host/ModuleLibrary.h"
#include "se_sdk/host/Renderer.h"
#include "tools/host/cli/Failure.h"

#include <cstdio>
#include <string>

/// Loads the library and makes one instance of its module.
inline void LoadModule(const std::string &path, ModuleLibrary &library, HostedModule &module) {
    if (!library.Load(path))
        Fail(kExitModule, library.Error());
    std::string error;
    if (!module.Create(library.Entry(), error))
        Fail(kExitModule, path + ": " + error);
}

/// Names on standard error every pin whose hint starts as a range and does not read as one (the
/// host ignores it, and says so rather than checking nothing in silence), and every input whose
/// declared default lies outside its range.
inline void WarnAboutHints(const HostedModule &module) {
    for (const HostPin &pin : module.Pins()) {
        for (const std::string &warning : {RangeHintWarning(pin), DefaultWarning(pin)})
            if (!warning.empty())
                std::fprintf(stderr, "module-host: warning: %s\n", warning.c_str());
    }
}
