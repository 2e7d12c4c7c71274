// An output file that appears only when it is complete, and that never destroys anything but
// what it is named to replace.
//
// A regular file (or a name where nothing is yet) is written to a temporary file of its own,
// ".NAME.XXXXXX.part" in the folder of the file it replaces, created exclusively (it follows no
// link and opens nothing that exists), and renamed into place once complete. Nothing else that
// is there, whatever its name, is opened, truncated or removed. A replaced file keeps its mode
// (and its owner where the process may set it); a new file gets the mode the umask leaves of
// 0666. A symbolic link stays: the file it leads to (through every link) is replaced.
//
// A path that names anything else (a FIFO, a character device such as /dev/null, a pipe as
// /dev/stdout, or "-" for standard output) is written in place, in order and without seeking: a
// rename would put a regular file there. A failure leaves there what was written.
//
// The temporary files never outlive the process: they are removed on every failure, by the
// destructor, on SIGINT, SIGTERM and SIGHUP (then the process ends by that signal), on Ctrl-C
// and console close on Windows, and on an exit from inside a module (UnfinishedGuard). Only
// SIGKILL, which no process can catch, leaves one behind.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

/// The path that names standard output.
inline constexpr const char *kStandardOutput = "-";

class OutputFile {
  public:
    explicit OutputFile(std::string path);
    /// Removes the temporary file unless it was put in place.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    /// Creates the temporary file, or opens the path itself when it is not a regular file.
    /// Refuses a directory, a file the process may not write or that is read-only, and a folder
    /// that cannot take the temporary file. On failure answers false and sets `error`.
    bool Open(std::string &error);
    /// Writes `size` bytes; a failure is remembered and reported by Close or Commit.
    void Write(const void *data, size_t size);
    /// Flushes and closes the file, leaving the temporary file to be put in place. On failure
    /// removes it, answers false and sets `error` to what went wrong, naming the path.
    bool Close(std::string &error);
    /// Closes the file and puts it in place, alone (CommitAll for several together).
    bool Commit(std::string &error);

    /// Closes every file and then puts them all in place together: when one cannot be closed
    /// or renamed, the ones already in place are put back as they were and every temporary
    /// file is removed, so a failure leaves every path as it was. On success the termination
    /// signals stay blocked (POSIX) or are swallowed (Windows Ctrl-C): the run is done, and a
    /// late Ctrl-C can no longer leave it half undone. Null entries are skipped.
    static bool CommitAll(const std::vector<OutputFile *> &files, std::string &error);
    /// The two halves of CommitAll, for a caller with something to finish between them (the
    /// summary a render prints): CloseAll closes every file (on failure abandons them all) and
    /// PlaceAll puts every closed file in place.
    static bool CloseAll(const std::vector<OutputFile *> &files, std::string &error);
    static bool PlaceAll(const std::vector<OutputFile *> &files, std::string &error);

    /// Closes and removes every temporary file not yet in place, for an exit that skips the
    /// destructors. Call it only from the thread that writes the files.
    static void RemoveUnfinished();

    /// The temporary file's path while there is one, else empty; for tests.
    const std::string &TemporaryPath() const { return m_temporary; }

  private:
    void Abandon();
    bool Place(std::string &backup, std::string &error);

    std::string m_path;      // as given, for messages
    std::string m_temporary; // empty when the path is written in place, or once placed
    std::string m_target;    // what the temporary file replaces: m_path through its links
    std::FILE *m_file = nullptr;
    bool m_failed = false;
    int m_errno = 0;
    bool m_closed = false;
    bool m_renamed = false;      // put in place by a rename, which a failed commit undoes
    bool m_backup_moved = false; // the file it replaced was moved aside, not linked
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
