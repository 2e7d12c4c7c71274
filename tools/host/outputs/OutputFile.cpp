#include "tools/host/outputs/OutputFile.h"

#include "tools/host/outputs/OutputPaths.h"
#include "tools/host/outputs/TemporaryFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/xattr.h>
#endif

using namespace output_paths;

namespace {

// Bytes of buffer for each file: a render writes blocks of a few KiB to several files at once.
constexpr size_t kFileBuffer = 256 * 1024;

#if !defined(_WIN32)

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

void IgnoreBrokenPipes() {
#if !defined(_WIN32)
    // A reader that leaves a pipe early makes the next write fail, reported by Close, instead
    // of ending the process with the other outputs' temporary files left behind.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

/// Opens a path that is not a regular file (a FIFO, a device, a pipe) to be written in place,
/// by the path as given (the links of /dev/stdout end in names such as "pipe:[N]" that are no
/// paths at all), neither created nor truncated. Null with errno set when it cannot.
std::FILE *OpenInPlace(const std::string &path) {
#if defined(_WIN32)
    return std::fopen(path.c_str(), "wb");
#else
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    std::FILE *stream = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (stream == nullptr && fd >= 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    if (stream != nullptr)
        IgnoreBrokenPipes();
    return stream;
#endif
}

#if defined(_WIN32)

/// Refuses, with `error`, a name that is there but cannot be opened (a link that leads nowhere,
/// a loop of links): nothing there is the one case for a new file, and a rename would put a
/// file in place of the link.
bool RefuseUnopenable(const std::string &path, const std::string &cannot, std::string &error) {
    const DWORD why = GetLastError(); // of the Probe that failed
    const DWORD attributes = GetFileAttributesA(path.c_str());
    const DWORD looked = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
    const auto absent = [](DWORD code) {
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    };
    if (absent(why) && absent(looked))
        return false;
    error = cannot + "it cannot be opened (" + SystemError(absent(why) ? looked : why) +
            "): a symbolic link that leads nowhere is not followed on Windows";
    return true;
}

/// Looks at what is at `path` without opening it for writing: refuses a directory and a name
/// that cannot be opened; sets `exists` for a file on disk (and `target` to it, through every
/// link) and `inPlace` for a device or a pipe.
bool Inspect(const std::string &path, const std::string &cannot, std::string &target, bool &exists,
             bool &inPlace, std::string &error) {
    const HANDLE probe = Probe(path);
    if (probe == INVALID_HANDLE_VALUE)
        return !RefuseUnopenable(path, cannot, error);
    BY_HANDLE_FILE_INFORMATION info;
    const DWORD type = GetFileType(probe);
    const bool directory = type == FILE_TYPE_DISK &&
                           GetFileInformationByHandle(probe, &info) != 0 &&
                           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (type == FILE_TYPE_DISK && !directory)
        target = FinalPath(probe, path);
    CloseHandle(probe);
    if (directory) {
        error = cannot + "it is a directory";
        return false;
    }
    inPlace = type != FILE_TYPE_DISK; // a device such as NUL, or a pipe
    exists = !inPlace;
    return true;
}

/// Refuses, with `error`, an existing `target` that may not be replaced: read-only, or not
/// writable by this process.
bool RefuseUnreplaceable(const std::string &target, const std::string &cannot, std::string &error) {
    const DWORD attributes = GetFileAttributesA(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        error = cannot + "it is read-only; clear its read-only attribute to replace it";
        return true;
    }
    // Opened for writing and closed untouched: what the process may not write is refused.
    const HANDLE writable = CreateFileA(target.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writable == INVALID_HANDLE_VALUE) {
        error = cannot + LastError();
        return true;
    }
    CloseHandle(writable);
    return false;
}

/// Creates `file`'s temporary file beside `target` and puts it on the list; null with the
/// system's error when it cannot, else the stream and its name in `made`.
std::FILE *CreateTemporary(OutputFile *file, const std::string &target, std::string &made) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int tries = 0; tries < 100 && handle == INVALID_HANDLE_VALUE; ++tries) {
        const std::string name = TemporaryName(target);
        const temporary_files::ListGuard guard;
        // CREATE_NEW opens nothing that exists; FILE_SHARE_DELETE lets the console handler
        // remove it while it is open.
        handle = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            made = name;
            temporary_files::Remember(file, name);
        } else if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            return nullptr;
        }
    }
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    std::FILE *stream = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (stream == nullptr) {
        if (fd >= 0)
            _close(fd);
        else
            CloseHandle(handle);
    }
    return stream;
}

#else

/// Refuses, with `error`, an existing `target` (of `status`) that may not be replaced.
bool RefuseUnreplaceable(const std::string &target, const struct stat &status,
                         const std::string &cannot, std::string &error) {
    // As cp: what the process may not write is refused, and a file that nobody may write is
    // refused even where the process could replace it (as root).
    if ((status.st_mode & 0222) == 0) {
        char octal[16];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        error = cannot + "it is read-only (mode " + octal + "); make it writable to replace it";
        return true;
    }
    if (access(target.c_str(), W_OK) != 0) {
        error = cannot + std::strerror(errno);
        return true;
    }
    // In a folder where only a file's owner may replace it (sticky, as /tmp), another user's
    // file may be written but not replaced: refused now, not after the render.
    std::string folder, name;
    SplitPath(target, folder, name);
    struct stat where;
    if (geteuid() != 0 && status.st_uid != geteuid() &&
        stat(folder.empty() ? "." : folder.c_str(), &where) == 0 &&
        (where.st_mode & S_ISVTX) != 0 && where.st_uid != geteuid()) {
        error = cannot + "it belongs to another user, and in " + FolderName(target) +
                " (sticky, as /tmp) only a file's owner may replace it";
        return true;
    }
    return false;
}

/// Creates `file`'s temporary file beside `target` and puts it on the list; -1 with errno set
/// when it cannot, else its descriptor and its name in `made`.
int CreateTemporary(OutputFile *file, const std::string &target, std::string &made) {
    for (int tries = 0; tries < 100; ++tries) {
        const std::string name = TemporaryName(target);
        const temporary_files::ListGuard guard;
        const int fd =
            open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            made = name;
            temporary_files::Remember(file, name);
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    return -1;
}

/// Gives the new file at `fd` what the file it replaces had (of `status`, at `target`, null
/// for none): owner and group where the process may set them, extended attributes, and the
/// mode, or for a new file 0666 less the umask.
void CarryOver(int fd, const std::string &target, const struct stat *status) {
    // The owner first: a change of owner may clear mode bits; the mode last, as the access
    // control list among the attributes carries the group's bits.
    if (status != nullptr && fchown(fd, status->st_uid, status->st_gid) != 0)
        (void)!fchown(fd, static_cast<uid_t>(-1), status->st_gid);
#if defined(__linux__)
    if (status != nullptr)
        CopyAttributes(target, fd);
#else
    (void)target;
#endif
    (void)!fchmod(fd, status != nullptr ? status->st_mode & 0777 : NewFileMode());
}

#endif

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
    const temporary_files::ListGuard guard;
    std::remove(m_temporary.c_str());
    m_temporary.clear();
    temporary_files::Forget(this);
}

void OutputFile::RemoveUnfinished() {
    while (OutputFile *file = temporary_files::Last())
        file->Abandon(); // which forgets it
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
    bool exists = false, in_place = false;
    if (!Inspect(m_path, cannot, m_target, exists, in_place, error))
        return false;
    if (in_place) {
        m_file = OpenInPlace(m_path);
        if (m_file == nullptr)
            error = cannot + std::strerror(errno);
        return m_file != nullptr;
    }
    if (exists && RefuseUnreplaceable(m_target, cannot, error))
        return false;
    temporary_files::InstallHandlers();
    m_file = CreateTemporary(this, m_target, m_temporary);
    if (m_file == nullptr && m_temporary.empty()) {
        error = cannot + "cannot create a temporary file in " + FolderName(m_target) + ": " +
                LastError();
        return false;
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
        m_file = OpenInPlace(m_path);
        if (m_file == nullptr)
            error = cannot + std::strerror(errno);
        return m_file != nullptr;
    }
    m_target = ResolveLinks(m_path);
    if (exists && RefuseUnreplaceable(m_target, status, cannot, error))
        return false;
    temporary_files::InstallHandlers();
    const int fd = CreateTemporary(this, m_target, m_temporary);
    if (fd < 0) {
        error = cannot + "cannot create a temporary file in " + FolderName(m_target) + ": " +
                std::strerror(errno);
        return false;
    }
    CarryOver(fd, m_target, exists ? &status : nullptr);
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
    temporary_files::Forget(this);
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
    temporary_files::CommitSection section;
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
