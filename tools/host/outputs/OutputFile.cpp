#include "tools/host/outputs/OutputFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <climits>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The files with a temporary file not yet committed or removed, for RemoveUnfinished. Only the
// thread that renders touches it. Plain storage, never destroyed: exit handlers use it after the
// destructors of statics made later have run. A render has five outputs at most.
OutputFile *g_unfinished[16];
size_t g_unfinished_count = 0;

void Remember(OutputFile *file) {
    if (g_unfinished_count < std::size(g_unfinished))
        g_unfinished[g_unfinished_count++] = file;
}

void Forget(OutputFile *file) {
    OutputFile **end = g_unfinished + g_unfinished_count;
    g_unfinished_count = static_cast<size_t>(std::remove(g_unfinished, end, file) - g_unfinished);
}

#if defined(_WIN32)

/// The system's text for a Windows error code, without its closing line break and full stop.
std::string SystemError(DWORD code) {
    char *text = nullptr;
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

/// Replaces `to` with `from`; rename() on Windows refuses an existing target.
bool ReplaceFile(const std::string &from, const std::string &to, std::string &why) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0)
        return true;
    why = SystemError(GetLastError());
    return false;
}

/// Opens what is at `path` without reading or writing it; INVALID_HANDLE_VALUE when nothing is.
HANDLE Probe(const std::string &path) {
    // Backup semantics open a directory as well.
    return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

/// The file open at `handle` by its own name, through every symbolic link; `path` when that
/// cannot be told.
std::string FinalPath(HANDLE handle, const std::string &path) {
    char name[MAX_PATH * 4];
    const DWORD length = GetFinalPathNameByHandleA(handle, name, sizeof name, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= sizeof name)
        return path;
    std::string final(name, length);
    if (final.rfind("\\\\?\\UNC\\", 0) == 0)
        return "\\\\" + final.substr(8);
    if (final.rfind("\\\\?\\", 0) == 0)
        return final.substr(4);
    return final;
}

std::string HandleIdentity(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || GetFileInformationByHandle(handle, &info) == 0)
        return "";
    return "file:" + std::to_string(info.dwVolumeSerialNumber) + ":" +
           std::to_string((uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
}

#else

bool ReplaceFile(const std::string &from, const std::string &to, std::string &why) {
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    why = std::strerror(errno);
    return false;
}

/// `path` through every symbolic link to what the last one leads to, which need not exist. A
/// loop of links is left as it stands; opening it reports it.
std::string ResolveLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status;
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return path;
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t length = readlink(path.c_str(), target.data(), target.size() - 1);
        if (length <= 0)
            return path;
        const std::string to(target.data(), static_cast<size_t>(length));
        const size_t slash = path.rfind('/');
        path = to[0] == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
    }
    return path;
}

#endif

bool IsStandardOutput(const std::string &path) {
    return path == kStandardOutput;
}

} // namespace

OutputFile::OutputFile(std::string path) : m_path(std::move(path)) {}

OutputFile::~OutputFile() {
    Abandon();
}

void OutputFile::Abandon() {
    if (m_file != nullptr && m_file != stdout)
        std::fclose(m_file);
    m_file = nullptr;
    if (!m_committed && !m_temporary.empty())
        std::remove(m_temporary.c_str());
    Forget(this);
}

void OutputFile::RemoveUnfinished() {
    while (g_unfinished_count > 0)
        g_unfinished[g_unfinished_count - 1]->Abandon(); // which forgets it
}

bool OutputFile::Open(std::string &error) {
    m_target = m_path;
    bool direct = false;
    if (IsStandardOutput(m_path)) {
#if defined(_WIN32)
        _setmode(_fileno(stdout), _O_BINARY); // no line-end translation of the bytes
#endif
        m_file = stdout;
        direct = true;
    } else {
#if defined(_WIN32)
        const HANDLE probe = Probe(m_path);
        if (probe != INVALID_HANDLE_VALUE) {
            BY_HANDLE_FILE_INFORMATION info;
            const DWORD type = GetFileType(probe);
            const bool directory = type == FILE_TYPE_DISK &&
                                   GetFileInformationByHandle(probe, &info) != 0 &&
                                   (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (type == FILE_TYPE_DISK && !directory)
                m_target = FinalPath(probe, m_path);
            CloseHandle(probe);
            if (directory) {
                error = "cannot write " + m_path + ": it is a directory";
                return false;
            }
            direct = type != FILE_TYPE_DISK; // a device such as NUL, or a pipe
        }
#else
        // What the path leads to decides. A node that is not a regular file is opened by the
        // path as given: the links of /dev/stdout end in names such as "pipe:[N]" that are
        // no paths at all.
        struct stat status;
        if (stat(m_path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
            if (S_ISDIR(status.st_mode)) {
                error = "cannot write " + m_path + ": it is a directory";
                return false;
            }
            direct = true;
        } else {
            m_target = ResolveLinks(m_path);
        }
#endif
        if (direct)
            m_file = std::fopen(m_target.c_str(), "wb");
    }
    if (direct) {
#if !defined(_WIN32)
        // A reader that leaves a pipe early makes the next write fail, reported by Commit,
        // instead of ending the process with the other outputs' temporary files left behind.
        std::signal(SIGPIPE, SIG_IGN);
#endif
    } else {
        m_temporary = m_target + ".part";
        m_file = std::fopen(m_temporary.c_str(), "wb");
        if (m_file != nullptr)
            Remember(this);
    }
    if (m_file == nullptr) {
        error = "cannot write " + m_path + ": " + std::strerror(errno);
        m_temporary.clear(); // nothing was made
        return false;
    }
    return true;
}

void OutputFile::Write(const void *data, size_t size) {
    if (m_failed || size == 0)
        return;
    if (std::fwrite(data, 1, size, m_file) != size) {
        m_failed = true;
        m_errno = errno;
    }
}

bool OutputFile::Commit(std::string &error) {
    if (!m_failed && std::fflush(m_file) != 0) {
        m_failed = true;
        m_errno = errno;
    }
    const int closed = m_file == stdout ? 0 : std::fclose(m_file);
    m_file = nullptr;
    if (!m_failed && closed != 0) {
        m_failed = true;
        m_errno = errno;
    }
    const std::string name = IsStandardOutput(m_path) ? "standard output" : m_path;
    if (m_failed) {
        error = "cannot write " + name + ": " +
                (m_errno != 0 ? std::strerror(m_errno) : "the write failed") +
                (m_temporary.empty() ? "; what was written there is incomplete"
                                     : "; no file was left there");
        Abandon();
        return false;
    }
    if (m_temporary.empty()) {
        m_committed = true;
        return true;
    }
    std::string why;
    if (!ReplaceFile(m_temporary, m_target, why)) {
        error = "cannot write " + m_path + ": " + why;
        Abandon();
        return false;
    }
    m_committed = true;
    Forget(this);
    return true;
}

std::string FileIdentity(const std::string &path) {
#if defined(_WIN32)
    if (IsStandardOutput(path)) {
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
    return stat(path.c_str(), &status) == 0;
#endif
}

namespace {

int g_guard_code = 0;
const char *g_guard_message = nullptr; // set while an UnfinishedGuard lives

void EndedElsewhere() {
    if (g_guard_message == nullptr)
        return;
    OutputFile::RemoveUnfinished();
    std::fflush(stdout);
    std::fprintf(stderr, "module-host: %s\n", g_guard_message);
    std::fflush(stderr);
    std::_Exit(g_guard_code); // the other handlers belong to a process that did not finish
}

} // namespace

UnfinishedGuard::UnfinishedGuard(int code, const char *message) {
    static const bool installed = [] {
        std::atexit(EndedElsewhere);
#if !defined(_WIN32)
        std::at_quick_exit(EndedElsewhere);
#endif
        return true;
    }();
    (void)installed;
    g_guard_code = code;
    g_guard_message = message;
}

UnfinishedGuard::~UnfinishedGuard() {
    g_guard_message = nullptr;
}
