// An output file that appears only when it is complete: written to a temporary file beside its
// path and renamed into place once closed without error. A failed write (disk full, a file-size
// limit) leaves any earlier file at the path as it was and no partial file behind.
//
// Only a regular file is replaced that way. A path that names anything else (a FIFO, a
// character device such as /dev/null, a pipe as /dev/stdout, or "-" for standard output) is
// written directly, in order and without seeking: a rename would put a regular file in its
// place. A symbolic link stays: the temporary file is made beside the file the link leads to
// (through every link), and replaces that file.
#pragma once

#include <cstdio>
#include <string>

/// The path that names standard output.
inline constexpr const char *kStandardOutput = "-";

class OutputFile {
  public:
    explicit OutputFile(std::string path);
    /// Removes the temporary file unless Commit succeeded.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    /// Creates the temporary file, or opens the path itself when it is not a regular file. On
    /// failure answers false and sets `error`.
    bool Open(std::string &error);
    /// Writes `size` bytes; a failure is remembered and reported by Commit.
    void Write(const void *data, size_t size);
    /// Flushes, closes and renames the file into place. On failure removes it, answers false
    /// and sets `error` to what went wrong, naming the path.
    bool Commit(std::string &error);

    /// Closes and removes every temporary file not yet committed, for an exit that skips the
    /// destructors. Call it only from the thread that writes the files.
    static void RemoveUnfinished();

  private:
    void Abandon();

    std::string m_path;      // as given, for messages
    std::string m_temporary; // empty when the path is written directly
    std::string m_target;    // what the temporary file replaces: m_path through its links
    std::FILE *m_file = nullptr;
    bool m_failed = false;
    int m_errno = 0;
    bool m_committed = false;
};

/// A key naming the file at `path`, equal for two paths exactly when they name one file: the
/// device and inode (on Windows the volume serial number and file index) where the file exists,
/// else its absolute path through every link (on Windows the full path name, in lower case).
/// "-" names whatever standard output is.
std::string FileIdentity(const std::string &path);

/// True when something exists at `path`. Looks without opening it: opening a FIFO would wait
/// for its writer and take what it writes away from the reader that comes later.
bool FileExists(const std::string &path);

/// While one lives, an exit of the process that does not come back through the host (a module
/// that calls exit() from its block function) is not taken for the host's own: the handler it
/// installs removes the temporary files, prints "module-host: " and `message` to standard error
/// and ends the process with `code`. One at a time; `message` must outlive it.
class UnfinishedGuard {
  public:
    UnfinishedGuard(int code, const char *message);
    ~UnfinishedGuard();
    UnfinishedGuard(const UnfinishedGuard &) = delete;
    UnfinishedGuard &operator=(const UnfinishedGuard &) = delete;
};
