/*
 * Path and error helpers for writing output files, with Windows and POSIX variants behind the same
 * calls. SplitPath is the base of both TemporaryName and FolderName, so a temporary name falls in
 * the folder that a message would report. FileIdentity prefers the identity the system gives an
 * existing file and falls back to a resolved path name, so its keys carry the prefix "file:" or
 * "path:", or read "standard output". The random generator is the one piece of state kept here
 * between calls. LastError reads the system's own error state, so it has to run before another
 * call can overwrite it.
 */
#include "tools/host/outputs/OutputPaths.h"

#include "tools/host/outputs/OutputFile.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#if !defined(_WIN32)
#include <climits>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

/// Six letters and digits, different in every call and every process.
std::string RandomTag() {
    // Seeded once, on the first call; later calls continue the same sequence.
    static std::mt19937_64 generator = [] {
        std::random_device device;
        const auto now = static_cast<uint64_t>(
            std::chrono::high_resolution_clock::now().time_since_epoch().count());
        // The clock is mixed in because a random_device may be deterministic. It goes in as two
        // halves since seed_seq keeps 32 bits of each value.
        std::seed_seq seed{device(), device(), static_cast<unsigned>(now),
                           static_cast<unsigned>(now >> 32)};
        return std::mt19937_64(seed);
    }();
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string tag(6, ' ');
    // sizeof counts the closing null, so the subtraction leaves indices 0 to 61.
    for (char &c : tag)
        c = kLetters[generator() % (sizeof kLetters - 1)];
    return tag;
}

#if defined(_WIN32)
std::string HandleIdentity(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    // A pipe or console has no volume and index to compare; the empty answer sends FileIdentity to
    // its fallback.
    if (GetFileType(handle) != FILE_TYPE_DISK || GetFileInformationByHandle(handle, &info) == 0)
        return "";
    return "file:" + std::to_string(info.dwVolumeSerialNumber) + ":" +
           std::to_string((uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
}
#endif

} // namespace

namespace output_paths {

void SplitPath(const std::string &path, std::string &folder, std::string &name) {
#if defined(_WIN32)
    // The colon counts as a separator too: "C:a.wav" splits into "C:" and "a.wav".
    const size_t slash = path.find_last_of("/\\:");
#else
    const size_t slash = path.rfind('/');
#endif
    // Folder and name joined give the path again: "/tmp/a.wav" splits into "/tmp/" and "a.wav".
    folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TemporaryName(const std::string &target) {
    std::string folder, name;
    SplitPath(target, folder, name);
    constexpr size_t kAdded = 1 + 1 + 6 + 5; // ".", ".", the tag, ".part"
    // kAdded is 13, so at most 242 bytes of the name stay. The folder is never cut, which keeps
    // the file beside its target.
    if (name.size() > 255 - kAdded)
        name.resize(255 - kAdded);
    return folder + "." + name + "." + RandomTag() + ".part";
}

std::string FolderName(const std::string &target) {
    std::string folder, name;
    SplitPath(target, folder, name);
    if (folder.empty())
        return "the current folder";
    // The root "/" is a separator alone and must stay.
    if (folder.size() > 1)
        folder.pop_back(); // the separator
    return "the folder " + folder;
}

/// Replaces `to` with `from`, which lie in one folder.
bool RenameOver(const std::string &from, const std::string &to, std::string &why) {
#if defined(_WIN32)
    // rename() on Windows refuses an existing target.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0)
        return true;
#else
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
#endif
    why = LastError();
    return false;
}

bool IsRegularFile(const std::string &path) {
#if defined(_WIN32)
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
#else
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
#endif
}
bool IsStandardOutput(const std::string &path) {
#if !defined(_WIN32)
    if (path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1")
        return true;
#endif
    return path == kStandardOutput;
}

std::string LastError() {
#if defined(_WIN32)
    return SystemError(GetLastError());
#else
    return std::strerror(errno);
#endif
}

#if defined(_WIN32)

std::string SystemError(DWORD code) {
    char *text = nullptr;
    // The system allocates the buffer, hence the cast pointer and the LocalFree below. Ignoring
    // inserts matters because no arguments are passed for placeholders in the text.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string message =
        length > 0 && text != nullptr ? std::string(text, length) : "error " + std::to_string(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' '))
        message.pop_back();
    return message;
}

// Asks for no access and shares everything, so other users of the file are not blocked. The caller
// closes the handle.
HANDLE Probe(const std::string &path) {
    // Backup semantics open a directory as well.
    return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::string FinalPath(HANDLE handle, const std::string &path) {
    char name[MAX_PATH * 4];
    const DWORD length = GetFinalPathNameByHandleA(handle, name, sizeof name, FILE_NAME_NORMALIZED);
    // When the buffer is too small, the call returns the size it needs, which the second test
    // catches.
    if (length == 0 || length >= sizeof name)
        return path;
    std::string final(name, length);
    // Tested before the shorter prefix, which it also begins with: "\\?\UNC\server\share" becomes
    // "\\server\share", and "\\?\C:\a" becomes "C:\a".
    if (final.rfind("\\\\?\\UNC\\", 0) == 0)
        return "\\\\" + final.substr(8);
    if (final.rfind("\\\\?\\", 0) == 0)
        return final.substr(4);
    return final;
}
#else

std::string ResolveLinks(std::string path) {
    // The limit ends a loop of links.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status;
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return path;
        std::vector<char> target(PATH_MAX + 1);
        // readlink adds no closing null, so the string is built from the returned length.
        const ssize_t length = readlink(path.c_str(), target.data(), target.size() - 1);
        if (length <= 0)
            return path;
        const std::string to(target.data(), static_cast<size_t>(length));
        const size_t slash = path.rfind('/');
        // A relative link counts from the link's own folder: "/a/link" leading to "../b" becomes
        // "/a/../b".
        path = to[0] == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
    }
    return path;
}

#endif

} // namespace output_paths

using namespace output_paths;

std::string FileIdentity(const std::string &path) {
#if defined(_WIN32)
    if (IsStandardOutput(path)) {
        // Standard output redirected to a file gets the same key as that file's path.
        const std::string id = HandleIdentity(GetStdHandle(STD_OUTPUT_HANDLE));
        return id.empty() ? "standard output" : id;
    }
    const HANDLE probe = Probe(path);
    if (probe != INVALID_HANDLE_VALUE) {
        const std::string id = HandleIdentity(probe);
        CloseHandle(probe);
        if (!id.empty())
            return id;
    }
    char full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    std::string name = length > 0 && length < sizeof full ? std::string(full, length) : path;
    for (char &c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "path:" + name;
#else
    struct stat status;
    // stat follows links, so a link and its target share a key. The device is included because
    // inode numbers are unique only within one file system.
    if (IsStandardOutput(path) ? fstat(STDOUT_FILENO, &status) == 0
                               : stat(path.c_str(), &status) == 0)
        return "file:" + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    if (IsStandardOutput(path))
        return "standard output";
    // Nothing there yet: the folder it would be made in, through its links, and the name.
    const std::string target = ResolveLinks(path);
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // Only the folder is resolved, since realpath fails on a name that does not exist. If the
    // folder is missing too, its unresolved name is used.
    char *real = realpath(folder.empty() ? "/" : folder.c_str(), nullptr);
    const std::string where = real != nullptr ? real : folder;
    std::free(real);
    return "path:" + where + "/" + name;
#endif
}

bool FileExists(const std::string &path) {
#if defined(_WIN32)
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat status;
    // Follows links, so a link that leads to nothing answers false.
    return stat(path.c_str(), &status) == 0;
#endif
}
