/*
 * Builds the words that start this program again, each quoted for the shell the user has at hand.
 * ProgramCommand picks the launcher and the program's path, and passes each through ShellWord,
 * which quotes by the rules PosixShell selects. Both choices rest on UnderWine, so a Unix path
 * goes with POSIX quotes and a Windows path with cmd's.
 */
#include "tools/host/validator/Reproduce.h"

#include "tools/host/validator/ChildProcess.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

/// What the shell of a reproduce line is: a POSIX shell natively and under wine (whose user
/// runs it from Linux), cmd on Windows itself.
bool PosixShell() {
#ifdef _WIN32
    return UnderWine();
#else
    return true;
#endif
}

#ifdef _WIN32
std::string Variable(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

/// The Unix path wine gives a Windows path (kernel32's wine_get_unix_file_name), or empty.
std::string UnixPath(const std::string &path) {
    using Convert = char *(CDECL *)(const wchar_t *);
    const FARPROC proc =
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    // An empty result tells ProgramCommand to fall back to argv0.
    if (proc == nullptr || path.empty())
        return "";
    const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void (*)()>(proc));
    // The length -1 counts the terminating null too, so the wide string ends properly for the call
    // below.
    const int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], n);
    char *unix_path = convert(wide.c_str());
    if (unix_path == nullptr)
        return "";
    std::string out = unix_path;
    // The path was allocated on the process heap and belongs to the caller, so it is copied before
    // it is freed.
    HeapFree(GetProcessHeap(), 0, unix_path);
    return out;
}
#endif

} // namespace

bool UnderWine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

std::string ShellWord(const std::string &word) {
    // An empty word must be quoted, or it would vanish from the command line and shift the words
    // after it.
    bool plain = !word.empty();
    for (char c : word)
        plain &= (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string("_-+./:=,@%").find(c) != std::string::npos;
    if (plain)
        return word;
    if (!PosixShell()) // cmd: double quotes, a quote inside doubled
        return "\"" + [&] {
            std::string out;
            for (char c : word)
                out += c == '"' ? std::string("\"\"") : std::string(1, c);
            return out;
        }() + "\"";
    // A single quote can't stand inside single quotes, so each one closes them, adds an escaped
    // quote and reopens them: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string ProgramCommand(const std::string &argv0) {
#ifdef _WIN32
    if (UnderWine()) {
        std::string program = UnixPath(SelfPath());
        if (program.empty())
            program = argv0;
        const std::string runner = Variable("MODULE_HOST_RUNNER");
        if (!runner.empty())
            return ShellWord(runner) + " " + ShellWord(Variable("MODULE_HOST_RUNNER_PREFIX")) +
                   " " + ShellWord(program);
        // Only the value is quoted: with the name inside the quotes, the shell would not see an
        // assignment.
        const std::string prefix = Variable("WINEPREFIX");
        return (prefix.empty() ? "" : "WINEPREFIX=" + ShellWord(prefix) + " ") + "wine " +
               ShellWord(program);
    }
    const std::string self = SelfPath();
    return ShellWord(self.empty() ? argv0 : self);
#else
    return ShellWord(argv0);
#endif
}
