#include "se_sdk/host/ModuleLibrary.h"

#include "se_sdk/host/Paths.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>

#include <cstring>
#endif

#if defined(_WIN32)
namespace {
std::string LastWindowsError() {
    const DWORD code = GetLastError();
    char text[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}
} // namespace
#endif

ModuleLibrary::~ModuleLibrary() {
    if (m_handle == nullptr)
        return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(m_handle));
#else
    dlclose(m_handle);
#endif
}

namespace {

/// `path` as a file path even when it is a bare name: the loaders look a bare name up in the
/// library search path (on Windows also in the system's folders), so "Module.so" in the current
/// folder would not be found, or a system library of that name would be loaded instead.
std::string AsFilePath(const std::string &path) {
#if defined(_WIN32)
    if (path.find_first_of("/\\:") == std::string::npos)
        return ".\\" + path;
#else
    if (path.find('/') == std::string::npos)
        return "./" + path;
#endif
    return path;
}

} // namespace

bool ModuleLibrary::Load(const std::string &given) {
    if (IsDirectory(given)) {
        m_error = "cannot load " + given + ": it is a directory, not a module library";
        return false;
    }
    const std::string path = AsFilePath(given);
#if defined(_WIN32)
    HMODULE handle = LoadLibraryA(path.c_str());
    if (handle == nullptr) {
        m_error = "cannot load " + given + ": " + LastWindowsError();
        return false;
    }
    m_handle = handle;
    FARPROC entry = GetProcAddress(handle, "main");
    // The entry's true type is known only by convention; the cast goes through a plain
    // function pointer as the platform requires.
    m_entry = reinterpret_cast<SeMainEntry>(reinterpret_cast<void (*)()>(entry));
#else
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        m_error = "cannot load " + given + ": " + (why != nullptr ? why : "unknown error");
        return false;
    }
    m_handle = handle;
    void *symbol = dlsym(handle, "main");
    static_assert(sizeof symbol == sizeof m_entry, "function and object pointers differ");
    std::memcpy(&m_entry, &symbol, sizeof m_entry); // dlsym answers functions as objects

#endif
    if (m_entry == nullptr) {
        m_error = path + " is not a module: it exports no function named main";
        return false;
    }
    return true;
}
