#include "tools/host/outputs/OutputFile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/xattr.h>
#endif

namespace {

// The temporary files not yet in place or removed, for the signal handlers and
// RemoveUnfinished. Plain storage, never destroyed: exit and signal handlers use it after the
// destructors of statics made later have run, and a handler may only read it. Changed only
// with the termination signals blocked (POSIX) or under g_lock (Windows). A render has five
// outputs at most.
struct Unfinished {
    OutputFile *file;
    char path[4200]; // the temporary file's path, for a handler that may not allocate
};
Unfinished g_unfinished[16];
volatile size_t g_unfinished_count = 0;

// Bytes of buffer for each file: a render writes blocks of a few KiB to several files at once.
constexpr size_t kFileBuffer = 256 * 1024;

/// Six letters and digits, different in every call and every process.
std::string RandomTag() {
    static std::mt19937_64 generator = [] {
        std::random_device device;
        const auto now = static_cast<uint64_t>(
            std::chrono::high_resolution_clock::now().time_since_epoch().count());
        std::seed_seq seed{device(), device(), static_cast<unsigned>(now),
                           static_cast<unsigned>(now >> 32)};
        return std::mt19937_64(seed);
    }();
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string tag(6, ' ');
    for (char &c : tag)
        c = kLetters[generator() % (sizeof kLetters - 1)];
    return tag;
}

/// The folder part of `path` with its separator ("" for a bare name) and the name after it.
void SplitPath(const std::string &path, std::string &folder, std::string &name) {
#if defined(_WIN32)
    const size_t slash = path.find_last_of("/\\:");
#else
    const size_t slash = path.rfind('/');
#endif
    folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

/// A fresh name beside `target` for a temporary file: ".NAME.XXXXXX.part", the name cut so
/// that the whole stays within the 255 bytes a file name may have.
std::string TemporaryName(const std::string &target) {
    std::string folder, name;
    SplitPath(target, folder, name);
    constexpr size_t kAdded = 1 + 1 + 6 + 5; // ".", ".", the tag, ".part"
    if (name.size() > 255 - kAdded)
        name.resize(255 - kAdded);
    return folder + "." + name + "." + RandomTag() + ".part";
}

/// How a message names the folder of `target`.
std::string FolderName(const std::string &target) {
    std::string folder, name;
    SplitPath(target, folder, name);
    if (folder.empty())
        return "the current folder";
    if (folder.size() > 1)
        folder.pop_back(); // the separator
    return "the folder " + folder;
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

#if defined(_WIN32)

// Held while the list of temporary files changes, while a commit is under way, and by the
// console handler, which runs on a thread of its own.
CRITICAL_SECTION g_lock;
const bool g_lock_made = [] {
    InitializeCriticalSection(&g_lock);
    return true;
}();
bool g_interrupted = false; // the console handler removed the temporary files
bool g_all_placed = false;  // a commit succeeded: the run is done

class Locked {
  public:
    Locked() { EnterCriticalSection(&g_lock); }
    ~Locked() { LeaveCriticalSection(&g_lock); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
};

/// Ctrl-C, Ctrl-Break and closing the console: the temporary files go, then the default
/// handler ends the process. After a successful commit the run is done and Ctrl-C is let be.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    const Locked locked; // waits for a commit under way
    if (g_all_placed)
        return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
    for (size_t i = 0; i < g_unfinished_count; ++i)
        DeleteFileA(g_unfinished[i].path); // opened with FILE_SHARE_DELETE: gone at exit
    g_unfinished_count = 0;
    g_interrupted = true;
    return FALSE;
}

void InstallHandlers() {
    static const bool installed = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
    (void)installed;
}

/// What a commit holds while it puts files in place.
class CommitSection {
  public:
    bool Interrupted() const { return g_interrupted; }
    void Done() { g_all_placed = true; }

  private:
    Locked m_locked;
};

std::string LastError() {
    return SystemError(GetLastError());
}

#else

// Every signal that ends a process and that a process may catch: SIGINT, SIGTERM and SIGHUP
// (Ctrl-C, kill, a closed terminal), SIGQUIT (Ctrl-\\), SIGPIPE (a reader of standard error
// gone), SIGXFSZ and SIGXCPU (resource limits), and the timers' and users' signals.
const int kTerminationSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGPIPE, SIGXFSZ,
                                   SIGXCPU, SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2};
struct sigaction g_previous[std::size(kTerminationSignals)];
volatile sig_atomic_t g_committing = 0;     // a commit is putting files in place
volatile sig_atomic_t g_pending_signal = 0; // one that came meanwhile, on another thread
volatile sig_atomic_t g_all_placed = 0;     // a commit succeeded, and no file was opened since

sigset_t TerminationSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kTerminationSignals)
        sigaddset(&set, signal);
    return set;
}

/// Blocks the termination signals in this thread while it lives.
class SignalsBlocked {
  public:
    SignalsBlocked() {
        const sigset_t set = TerminationSet();
        pthread_sigmask(SIG_BLOCK, &set, &m_old);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }
    SignalsBlocked(const SignalsBlocked &) = delete;
    SignalsBlocked &operator=(const SignalsBlocked &) = delete;

  private:
    sigset_t m_old;
};

void OnTerminationSignal(int signal) {
    if (g_committing) {
        g_pending_signal = signal; // the commit finishes or undoes itself, then acts on it
        return;
    }
    if (g_all_placed)
        return; // the run is done: a late Ctrl-C can no longer leave it half undone
    const int saved = errno;
    for (size_t i = 0; i < g_unfinished_count; ++i)
        unlink(g_unfinished[i].path);
    g_unfinished_count = 0;
    for (size_t k = 0; k < std::size(kTerminationSignals); ++k)
        if (kTerminationSignals[k] == signal)
            sigaction(signal, &g_previous[k], nullptr);
    errno = saved;
    raise(signal); // delivered as this handler returns, to what handled it before
}

void InstallHandlers() {
    static const bool installed = [] {
        for (size_t k = 0; k < std::size(kTerminationSignals); ++k) {
            sigaction(kTerminationSignals[k], nullptr, &g_previous[k]);
            // A process started to ignore it (as under nohup) goes on ignoring it.
            if (g_previous[k].sa_handler == SIG_IGN)
                continue;
            struct sigaction action {};
            action.sa_handler = OnTerminationSignal;
            action.sa_mask = TerminationSet();
            sigaction(kTerminationSignals[k], &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

/// What a commit holds while it puts files in place: the signals blocked in this thread, and a
/// mark for the handler, should another thread take one.
class CommitSection {
  public:
    CommitSection() { g_committing = 1; }
    ~CommitSection() {
        g_committing = 0;
        const int signal = g_pending_signal;
        if (!m_done && signal != 0) {
            g_pending_signal = 0;
            raise(signal); // nothing was put in place: the run ends as it was asked to
        }
    }
    CommitSection(const CommitSection &) = delete;
    CommitSection &operator=(const CommitSection &) = delete;
    bool Interrupted() const { return false; }
    void Done() {
        m_done = true;
        g_all_placed = 1; // before the signals are let through again
    }

  private:
    SignalsBlocked m_blocked;
    bool m_done = false;
};

std::string LastError() {
    return std::strerror(errno);
}

/// The mode a new file gets: 0666 less the umask.
mode_t NewFileMode() {
    static const mode_t mode = [] {
        const mode_t mask = umask(0);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

#endif

/// Adds `file` and its temporary file at `path` to the list the handlers remove.
void Remember(OutputFile *file, const std::string &path) {
    if (g_unfinished_count >= std::size(g_unfinished) || path.size() >= sizeof g_unfinished[0].path)
        return;
    Unfinished &slot = g_unfinished[g_unfinished_count];
    slot.file = file;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    g_unfinished_count = g_unfinished_count + 1; // visible to a handler only once complete
}

void Forget(OutputFile *file) {
    size_t kept = 0;
    for (size_t i = 0; i < g_unfinished_count; ++i)
        if (g_unfinished[i].file != file)
            g_unfinished[kept++] = g_unfinished[i];
    g_unfinished_count = kept;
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

/// A second name for the file at `target`, made beside it, so that a commit that fails later
/// can put it back: a hard link where one may be made, else (a file system without hard links,
/// a file another user owns where links to it are protected) the file itself moved aside, which
/// `moved` tells. Empty when neither could be done.
std::string MakeBackup(const std::string &target, bool &moved) {
    moved = false;
    for (int tries = 0; tries < 100; ++tries) {
        const std::string name = TemporaryName(target);
#if defined(_WIN32)
        if (CreateHardLinkA(name.c_str(), target.c_str(), nullptr) != 0)
            return name;
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS)
            break;
#else
        if (link(target.c_str(), name.c_str()) == 0)
            return name;
        if (errno != EEXIST)
            break;
#endif
    }
#if !defined(_WIN32)
    // rename() replaces what has the name, so the name must be free: exclusive creation first.
    for (int tries = 0; tries < 100; ++tries) {
        const std::string name = TemporaryName(target);
        const int fd =
            open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return "";
        }
        close(fd);
        if (std::rename(target.c_str(), name.c_str()) == 0) {
            moved = true;
            return name;
        }
        unlink(name.c_str());
        return "";
    }
#endif
    return "";
}

#if defined(__linux__)
/// Gives the file open at `fd` the extended attributes of the file at `from`, its access control
/// list among them, as a file written in place would keep them. What cannot be set (a security
/// label the process may not give) is let be.
void CopyAttributes(const std::string &from, int fd) {
    const ssize_t size = listxattr(from.c_str(), nullptr, 0);
    if (size <= 0)
        return;
    std::vector<char> names(static_cast<size_t>(size));
    const ssize_t got = listxattr(from.c_str(), names.data(), names.size());
    std::vector<char> value;
    for (ssize_t at = 0; got > 0 && at < got;) {
        const char *name = names.data() + at;
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
        const ssize_t length = getxattr(from.c_str(), name, nullptr, 0);
        if (length < 0)
            continue;
        value.resize(static_cast<size_t>(length));
        if (getxattr(from.c_str(), name, value.data(), value.size()) == length)
            (void)fsetxattr(fd, name, value.data(), value.size(), 0);
    }
}
#endif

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

/// "-", and on POSIX the names of standard output itself: written to the open stream, as the
/// shell opened it (`>>` appends), not replaced through the link they are.
bool IsStandardOutput(const std::string &path) {
#if !defined(_WIN32)
    if (path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1")
        return true;
#endif
    return path == kStandardOutput;
}

void IgnoreBrokenPipes() {
#if !defined(_WIN32)
    // A reader that leaves a pipe early makes the next write fail, reported by Close, instead
    // of ending the process with the other outputs' temporary files left behind.
    std::signal(SIGPIPE, SIG_IGN);
#endif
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
    if (m_temporary.empty())
        return;
#if defined(_WIN32)
    const Locked locked;
#else
    const SignalsBlocked blocked;
#endif
    std::remove(m_temporary.c_str());
    m_temporary.clear();
    Forget(this);
}

void OutputFile::RemoveUnfinished() {
    while (g_unfinished_count > 0)
        g_unfinished[g_unfinished_count - 1].file->Abandon(); // which forgets it
}

bool OutputFile::Open(std::string &error) {
    m_target = m_path;
    if (IsStandardOutput(m_path)) {
#if defined(_WIN32)
        _setmode(_fileno(stdout), _O_BINARY); // no line-end translation of the bytes
#endif
        m_file = stdout;
        IgnoreBrokenPipes();
        return true;
    }
    const std::string cannot = "cannot write " + m_path + ": ";
#if defined(_WIN32)
    bool exists = false;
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
            error = cannot + "it is a directory";
            return false;
        }
        if (type != FILE_TYPE_DISK) { // a device such as NUL, or a pipe
            m_file = std::fopen(m_path.c_str(), "wb");
            if (m_file == nullptr) {
                error = cannot + std::strerror(errno);
                return false;
            }
            return true;
        }
        exists = true;
    } else {
        // Nothing there is the one case for a new file. A name that is there but cannot be
        // opened (a link that leads nowhere, a loop of links) is refused: a rename would put a
        // file in place of the link.
        const DWORD why = GetLastError();
        const DWORD attributes = GetFileAttributesA(m_path.c_str());
        const DWORD looked = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
        const auto absent = [](DWORD code) {
            return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        };
        if (!absent(why) || !absent(looked)) {
            error = cannot + "it cannot be opened (" + SystemError(absent(why) ? looked : why) +
                    "): a symbolic link that leads nowhere is not followed on Windows";
            return false;
        }
    }
    if (exists) {
        const DWORD attributes = GetFileAttributesA(m_target.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            error = cannot + "it is read-only; clear its read-only attribute to replace it";
            return false;
        }
        // Opened for writing and closed untouched: what the process may not write is refused.
        const HANDLE writable = CreateFileA(m_target.c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (writable == INVALID_HANDLE_VALUE) {
            error = cannot + LastError();
            return false;
        }
        CloseHandle(writable);
    }
    InstallHandlers();
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int tries = 0; tries < 100 && handle == INVALID_HANDLE_VALUE; ++tries) {
        const std::string name = TemporaryName(m_target);
        const Locked locked;
        // CREATE_NEW opens nothing that exists; FILE_SHARE_DELETE lets the console handler
        // remove it while it is open.
        handle = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            m_temporary = name;
            Remember(this, name);
            g_all_placed = false; // a run goes on
        } else if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    if (handle == INVALID_HANDLE_VALUE) {
        error = cannot + "cannot create a temporary file in " + FolderName(m_target) + ": " +
                LastError();
        return false;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    m_file = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (m_file == nullptr) {
        if (fd >= 0)
            _close(fd);
        else
            CloseHandle(handle);
    }
#else
    struct stat status;
    const bool exists = stat(m_path.c_str(), &status) == 0;
    if (!exists && errno != ENOENT) {
        error = cannot + std::strerror(errno);
        return false;
    }
    if (exists && S_ISDIR(status.st_mode)) {
        error = cannot + "it is a directory";
        return false;
    }
    if (exists && !S_ISREG(status.st_mode)) {
        // Written in place, by the path as given: the links of /dev/stdout end in names such as
        // "pipe:[N]" that are no paths at all. Neither created nor truncated.
        const int fd = open(m_path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        m_file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (m_file == nullptr) {
            error = cannot + std::strerror(errno);
            if (fd >= 0)
                close(fd);
            return false;
        }
        IgnoreBrokenPipes();
        return true;
    }
    m_target = ResolveLinks(m_path);
    mode_t mode = NewFileMode();
    if (exists) {
        // As cp: what the process may not write is refused, and a file that nobody may write
        // is refused even where the process could replace it (as root).
        if ((status.st_mode & 0222) == 0) {
            char octal[16];
            std::snprintf(octal, sizeof octal, "%04o",
                          static_cast<unsigned>(status.st_mode & 07777));
            error = cannot + "it is read-only (mode " + octal + "); make it writable to replace it";
            return false;
        }
        if (access(m_target.c_str(), W_OK) != 0) {
            error = cannot + std::strerror(errno);
            return false;
        }
        mode = status.st_mode & 0777;
        // In a folder where only a file's owner may replace it (sticky, as /tmp), another
        // user's file may be written but not replaced: refused now, not after the render.
        std::string folder, name;
        SplitPath(m_target, folder, name);
        struct stat where;
        if (geteuid() != 0 && status.st_uid != geteuid() &&
            stat(folder.empty() ? "." : folder.c_str(), &where) == 0 &&
            (where.st_mode & S_ISVTX) != 0 && where.st_uid != geteuid()) {
            error = cannot + "it belongs to another user, and in " + FolderName(m_target) +
                    " (sticky, as /tmp) only a file's owner may replace it";
            return false;
        }
    }
    InstallHandlers();
    int fd = -1;
    for (int tries = 0; tries < 100 && fd < 0; ++tries) {
        const std::string name = TemporaryName(m_target);
        const SignalsBlocked blocked;
        fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            m_temporary = name;
            Remember(this, name);
            g_all_placed = false; // a run goes on
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        error = cannot + "cannot create a temporary file in " + FolderName(m_target) + ": " +
                std::strerror(errno);
        return false;
    }
    // The owner first: a change of owner may clear mode bits; the mode last, as the access
    // control list among the attributes carries the group's bits.
    if (exists && fchown(fd, status.st_uid, status.st_gid) != 0)
        (void)!fchown(fd, static_cast<uid_t>(-1), status.st_gid);
#if defined(__linux__)
    if (exists)
        CopyAttributes(m_target, fd);
#endif
    (void)!fchmod(fd, mode);
    m_file = fdopen(fd, "wb");
    if (m_file == nullptr)
        close(fd);
#endif
    if (m_file == nullptr) {
        error = cannot + std::strerror(errno);
        Abandon();
        return false;
    }
    std::setvbuf(m_file, nullptr, _IOFBF, kFileBuffer);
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

bool OutputFile::Close(std::string &error) {
    if (m_closed)
        return true;
    m_closed = true;
    if (m_file == nullptr) {
        error = "cannot write " + m_path + ": it was never opened";
        return false;
    }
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
    if (!m_failed)
        return true;
    const std::string name = IsStandardOutput(m_path) ? "standard output" : m_path;
    error = "cannot write " + name + ": " +
            (m_errno != 0 ? std::strerror(m_errno) : "the write failed") +
            (m_temporary.empty() ? "; what was written there is incomplete"
                                 : "; nothing was put in its place");
    Abandon();
    return false;
}

bool OutputFile::Place(std::string &backup, std::string &error) {
    if (m_temporary.empty()) // written in place
        return true;
    m_backup_moved = false;
    backup = IsRegularFile(m_target) ? MakeBackup(m_target, m_backup_moved) : "";
    std::string why;
    if (!RenameOver(m_temporary, m_target, why)) {
        error = "cannot write " + m_path + ": " + why;
        if (m_backup_moved)
            RenameOver(backup, m_target, why); // back where it was
        else if (!backup.empty())
            std::remove(backup.c_str());
        backup.clear();
        return false;
    }
    m_renamed = true;
    m_temporary.clear();
    Forget(this);
    return true;
}

bool OutputFile::Commit(std::string &error) {
    return CommitAll({this}, error);
}

bool OutputFile::CommitAll(const std::vector<OutputFile *> &files, std::string &error) {
    return CloseAll(files, error) && PlaceAll(files, error);
}

bool OutputFile::CloseAll(const std::vector<OutputFile *> &given, std::string &error) {
    for (OutputFile *file : given)
        if (file != nullptr && !file->Close(error)) {
            for (OutputFile *other : given)
                if (other != nullptr)
                    other->Abandon();
            return false;
        }
    return true;
}

bool OutputFile::PlaceAll(const std::vector<OutputFile *> &given, std::string &error) {
    std::vector<OutputFile *> files;
    for (OutputFile *file : given)
        if (file != nullptr)
            files.push_back(file);
    const auto abandon_all = [&files] {
        for (OutputFile *file : files)
            file->Abandon();
    };
    for (OutputFile *file : files)
        if (!file->m_closed && !file->Close(error)) {
            abandon_all();
            return false;
        }
    CommitSection section;
    if (section.Interrupted()) {
        error = "the run was interrupted; nothing was put in place";
        abandon_all();
        return false;
    }
    std::vector<std::string> backups(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i]->Place(backups[i], error))
            continue;
        // Back as it was: an earlier file's backup returns, a file that was new goes.
        for (size_t k = i; k-- > 0;) {
            if (!files[k]->m_renamed)
                continue;
            std::string why;
            if (!backups[k].empty())
                RenameOver(backups[k], files[k]->m_target, why);
            else
                std::remove(files[k]->m_target.c_str());
        }
        abandon_all();
        return false;
    }
    for (const std::string &backup : backups)
        if (!backup.empty())
            std::remove(backup.c_str());
    section.Done();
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
