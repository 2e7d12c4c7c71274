// The temporary files of the outputs not yet in place, and what removes them when the process
// ends before they are: handlers of the termination signals (POSIX) and of the console
// (Windows), and an exit from inside a module (UnfinishedGuard, OutputFile.h). The list is plain
// storage that a handler may read, changed only under a ListGuard. For OutputFile.cpp alone.
#pragma once

#include <string>

#if !defined(_WIN32)
#include <csignal>
#endif

class OutputFile;

namespace temporary_files {

/// Held while the list changes: the termination signals blocked in this thread (POSIX), or the
/// lock the console handler takes (Windows).
class ListGuard {
  public:
    ListGuard();
    ~ListGuard();
    ListGuard(const ListGuard &) = delete;
    ListGuard &operator=(const ListGuard &) = delete;

  private:
#if !defined(_WIN32)
    sigset_t m_old;
#endif
};

/// Installs the handlers, once. A signal that was ignored when the process started (as under
/// nohup) stays ignored.
void InstallHandlers();
/// Adds `file`, whose temporary file is at `path`, to the list, with a ListGuard held: a run
/// goes on, and a signal from now on removes the file.
void Remember(OutputFile *file, const std::string &path);
/// Takes `file` off the list, with a ListGuard held.
void Forget(OutputFile *file);
/// The file of the list's last entry, or null when the list is empty.
OutputFile *Last();

/// Held while a commit puts files in place: the list guarded, and a signal that another thread
/// takes meanwhile held back until the commit ends. If it was undone, the run then ends by that
/// signal; if it was done, the signal is let be.
class CommitSection {
  public:
    CommitSection();
    ~CommitSection();
    CommitSection(const CommitSection &) = delete;
    CommitSection &operator=(const CommitSection &) = delete;
    /// True when the console handler removed the temporary files already (Windows).
    bool Interrupted() const;
    /// Every file is in place: the run is done, and a late signal no longer ends it.
    void Done();

  private:
    ListGuard m_guard;
    bool m_done = false;
};

} // namespace temporary_files
