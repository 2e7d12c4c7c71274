// Loads a module library and finds its entry `main`: a Windows DLL on Windows, a shared
// object elsewhere. Used by the host program and by the tests that load the built module.
#pragma once

#include "se_sdk/SeHostInterface.h"

#include <string>

class ModuleLibrary {
  public:
    ModuleLibrary() = default;
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary &) = delete;
    ModuleLibrary &operator=(const ModuleLibrary &) = delete;

    /// Loads `path` and looks up `main`. On failure answers false and sets Error().
    bool Load(const std::string &path);
    /// The library's entry, valid while this object is loaded.
    SeMainEntry Entry() const { return m_entry; }
    const std::string &Error() const { return m_error; }

  private:
    void *m_handle = nullptr;
    SeMainEntry m_entry = nullptr;
    std::string m_error;
};
