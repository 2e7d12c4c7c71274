#include "tools/host/outputs/TemporaryFiles.h"

#include "tools/host/outputs/OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// The temporary files not yet in place or removed. Plain storage, never destroyed: exit and
// signal handlers use it after the destructors of statics made later have run, and a handler
// may only read it. A render has five outputs at most.
struct Unfinished {
    OutputFile *file;
    char path[4200]; // the temporary file's path, for a handler that may not allocate
};
Unfinished g_unfinished[16];
volatile size_t g_unfinished_count = 0;

#if defined(_WIN32)

// Held while the list changes, while a commit is under way, and by the console handler, which
// runs on a thread of its own.
CRITICAL_SECTION g_lock;
const bool g_lock_made = [] {
    InitializeCriticalSection(&g_lock);
    return true;
}();
bool g_interrupted = false; // the console handler removed the temporary files
bool g_all_placed = false;  // a commit succeeded, and no file was opened since

/// Ctrl-C, Ctrl-Break and closing the console: the temporary files go, then the default
/// handler ends the process. After a successful commit the run is done and Ctrl-C is let be.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    const temporary_files::ListGuard guard; // waits for a commit under way
    if (g_all_placed)
        return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
    for (size_t i = 0; i < g_unfinished_count; ++i)
        DeleteFileA(g_unfinished[i].path); // opened with FILE_SHARE_DELETE: gone at exit
    g_unfinished_count = 0;
    g_interrupted = true;
    return FALSE;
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

#endif

} // namespace

namespace temporary_files {

#if defined(_WIN32)

ListGuard::ListGuard() {
    EnterCriticalSection(&g_lock);
}

ListGuard::~ListGuard() {
    LeaveCriticalSection(&g_lock);
}

void InstallHandlers() {
    static const bool installed = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
    (void)installed;
}

CommitSection::CommitSection() = default;

CommitSection::~CommitSection() = default;

bool CommitSection::Interrupted() const {
    return g_interrupted;
}

void CommitSection::Done() {
    m_done = true;
    g_all_placed = true;
}

#else

ListGuard::ListGuard() {
    const sigset_t set = TerminationSet();
    pthread_sigmask(SIG_BLOCK, &set, &m_old);
}

ListGuard::~ListGuard() {
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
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

CommitSection::CommitSection() {
    g_committing = 1;
}

CommitSection::~CommitSection() {
    g_committing = 0;
    const int signal = g_pending_signal;
    if (!m_done && signal != 0) {
        g_pending_signal = 0;
        raise(signal); // nothing was put in place: the run ends as it was asked to, once the
                       // guard lets the signal through
    }
}

bool CommitSection::Interrupted() const {
    return false;
}

void CommitSection::Done() {
    m_done = true;
    g_all_placed = 1; // before the signals are let through again
}

#endif

void Remember(OutputFile *file, const std::string &path) {
    if (g_unfinished_count >= std::size(g_unfinished) || path.size() >= sizeof g_unfinished[0].path)
        return;
    Unfinished &slot = g_unfinished[g_unfinished_count];
    slot.file = file;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    g_unfinished_count = g_unfinished_count + 1; // visible to a handler only once complete
    g_all_placed = false;                        // a run goes on
}

void Forget(OutputFile *file) {
    size_t kept = 0;
    for (size_t i = 0; i < g_unfinished_count; ++i)
        if (g_unfinished[i].file != file)
            g_unfinished[kept++] = g_unfinished[i];
    g_unfinished_count = kept;
}

OutputFile *Last() {
    return g_unfinished_count > 0 ? g_unfinished[g_unfinished_count - 1].file : nullptr;
}

} // namespace temporary_files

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
