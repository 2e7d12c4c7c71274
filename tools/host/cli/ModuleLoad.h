// Loading the module a command names, with the failure a person sees for a library that is not
// a usable module.
#pragma once

#include "tools/host/cli/Failure.h"
#include "tools/host/hosting/ModuleHost.h"
#include "tools/host/hosting/ModuleLibrary.h"

#include <string>

/// Loads the library and makes one instance of its module.
inline void LoadModule(const std::string &path, ModuleLibrary &library, HostedModule &module) {
    if (!library.Load(path))
        Fail(kExitModule, library.Error());
    std::string error;
    if (!module.Create(library.Entry(), error))
        Fail(kExitModule, path + ": " + error);
}
