// The child processes of the validator on POSIX: each in a process group that a keeper process
// and the validator's signal handlers kill when the validator ends.
#include "tools/host/validator/ChildProcessShared.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <unistd.h>

extern char **environ;

using namespace child_process;

namespace {

/// Reads what `fd` holds now into `keep`, without waiting; false at its end (or an error).
template <typename Keep> bool ReadAvailable(int fd, std::vector<char> &buffer, Keep keep) {
    // Bounded, so that a writer as fast as this reader cannot keep it here.
    for (int reads = 0; reads < 256; ++reads) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            keep(buffer.data(), static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

/// The environment of the child: this one's, with the result channel named as `channel`
/// ("NAME=fd") in place of any inherited name. Points into `environ` and `channel`.
std::vector<char *> ChildEnvironment(const std::string &channel) {
    std::vector<char *> environment;
    const size_t name_length = std::strlen(kChannelVariable);
    for (char **entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, kChannelVariable, name_length) != 0 ||
            (*entry)[name_length] != '=')
            environment.push_back(*entry);
    environment.push_back(const_cast<char *>(channel.c_str()));
    environment.push_back(nullptr);
    return environment;
}

/// The signals that end this process and take its children with it: each, while
/// StartChildGroup's handler is installed, kills the group and then ends this process as it would
/// have without the handler.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t kEndings = sizeof kEndingSignals / sizeof kEndingSignals[0];

/// The process group of every child, led by the keeper (StartChildGroup); 0 when there is none.
/// Read by the signal handler, so lock-free.
std::atomic<pid_t> g_group{0};
/// What each of kEndingSignals did before the handler, put back before the signal is raised
/// again. Written once, before the handler is installed.
struct sigaction g_before[kEndings];
/// Which of kEndingSignals have the handler: not one that was ignored (by nohup, say).
bool g_handled[kEndings] = {};
/// /dev/null, the children's standard input (open for this process's life, close-on-exec): a
/// child in a group of its own that read the terminal would be stopped.
int g_no_input = -1;

void KillGroupAndEnd(int signal_number) {
    const int saved = errno;
    const pid_t group = g_group.load();
    if (group > 0)
        kill(-group, SIGKILL);
    for (size_t i = 0; i < kEndings; ++i)
        if (kEndingSignals[i] == signal_number)
            sigaction(signal_number, &g_before[i], nullptr);
    // Delivered as the handler returns, with the disposition from before: for the default one,
    // this process ends by the signal, and whoever started it sees which.
    raise(signal_number);
    errno = saved;
}

static_assert(std::atomic<pid_t>::is_always_lock_free, "read in a signal handler");

/// In a process forked from this one: the ending signals that were not ignored back to their
/// default action, so that no handler of this process's (this file's, or another part's) runs
/// there. Async-signal-safe.
void DefaultEndings() {
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    for (size_t i = 0; i < kEndings; ++i)
        if (g_handled[i])
            sigaction(kEndingSignals[i], &plain, nullptr);
}

/// The keeper's life after fork, in async-signal-safe calls only (other threads may hold
/// locks): leads the group, holds no descriptor of this process's but the read end of
/// `lifeline`, and when that ends (every copy of its write end closed: this process ended, by
/// any means, SIGKILL included) kills the whole group, itself last.
[[noreturn]] void Keep(int lifeline, int null_fd) {
    setpgid(0, 0);
    const int kept = fcntl(lifeline, F_DUPFD, 3); // not among 0 to 2, replaced next
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    if (kept != 3)
        dup2(kept, 3);
    if (close_range(4, ~0u, 0) != 0)
        for (int fd = 4; fd < 4096; ++fd)
            close(fd);
    // A signal sent to the whole group ends the keeper too, and runs no handler of this
    // process's in it.
    DefaultEndings();
    char byte;
    while (true) {
        const ssize_t n = read(3, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    kill(0, SIGKILL);
    _exit(0);
}

/// Once, before the first child: a process group that every child joins and that ends with this
/// process. Its leader is a keeper, forked from this process, that waits for this process to end
/// and then kills the group, so a child cannot outlive the validator even when it is killed by
/// SIGKILL (Linux's PR_SET_PDEATHSIG in each child is a second guard, and one for a child
/// started before the keeper could be). The keeper lives as long as this process, so the group
/// exists all that time and its number never names another process's group. The ending signals
/// get a handler that kills the group first. Called with g_starting held.
void StartChildGroup() {
    static bool started = false;
    if (started)
        return;
    started = true;
    // Above 2, so that it is not one of the numbers a child's standard files are moved to.
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    g_no_input = null_fd < 0 ? -1 : fcntl(null_fd, F_DUPFD_CLOEXEC, 3);
    if (null_fd >= 0)
        close(null_fd);
    for (size_t i = 0; i < kEndings; ++i) {
        sigaction(kEndingSignals[i], nullptr, &g_before[i]);
        g_handled[i] = g_before[i].sa_handler != SIG_IGN;
    }
    int lifeline[2];
    if (g_no_input < 0 || pipe2(lifeline, O_CLOEXEC) != 0)
        return; // children without a group: PR_SET_PDEATHSIG alone guards them
    const pid_t keeper = fork();
    if (keeper == 0)
        Keep(lifeline[0], g_no_input);
    close(lifeline[0]);
    if (keeper < 0) {
        close(lifeline[1]);
        return;
    }
    // Also here, so that the group exists before the first child asks to join it. The write end
    // of the lifeline stays open, unused, until this process ends.
    setpgid(keeper, keeper);
    g_group = keeper;
    struct sigaction handler {};
    handler.sa_handler = KillGroupAndEnd;
    sigemptyset(&handler.sa_mask);
    for (int signal_number : kEndingSignals)
        sigaddset(&handler.sa_mask, signal_number);
    for (size_t i = 0; i < kEndings; ++i)
        if (g_handled[i])
            sigaction(kEndingSignals[i], &handler, nullptr);
}

/// `fd` as `target` in the child, open across exec (dup2 of a descriptor onto itself keeps its
/// close-on-exec flag).
void MoveTo(int fd, int target) {
    if (fd == target)
        fcntl(fd, F_SETFD, 0);
    else
        dup2(fd, target);
}

/// Starts `args` with `output` as its standard output and standard error, /dev/null as its
/// standard input and `results` as its result channel (which keeps its number in the child), in
/// the children's group; 0 or the error number. Called with g_starting held.
int Spawn(const std::vector<std::string> &args, int output, int results, pid_t &pid) {
    fcntl(results, F_SETFD, 0);
    const std::string channel = std::string(kChannelVariable) + "=" + std::to_string(results);
    std::vector<char *> environment = ChildEnvironment(channel);
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    // Tells the parent why exec failed (its errno); closed by a successful exec.
    int failure[2];
    if (pipe2(failure, O_CLOEXEC) != 0)
        return errno;
    // The ending signals wait until the child is in the group, so that the handler's kill
    // reaches it (the child puts them back before exec).
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int signal_number : kEndingSignals)
        sigaddset(&ending, signal_number);
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    const pid_t group = g_group.load();
    const pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
        // Async-signal-safe calls only, up to exec: other threads may hold locks.
        if (group > 0)
            setpgid(0, group);
#if defined(__linux__)
        // Killed when the thread that forked it ends. That thread is the one in RunChild, which
        // waits for this child before it returns, so that is only ever this process's end.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) // the parent ended before the line above
            _exit(127);
#endif
        MoveTo(output, STDOUT_FILENO);
        MoveTo(output, STDERR_FILENO);
        if (g_no_input >= 0)
            dup2(g_no_input, STDIN_FILENO);
        DefaultEndings(); // as exec would leave them, before they are let through
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        execve(argv[0], argv.data(), environment.data());
        const int error = errno;
        while (write(failure[1], &error, sizeof error) < 0 && errno == EINTR) {
        }
        _exit(127);
    }
    const int fork_error = errno;
    if (pid > 0 && group > 0)
        setpgid(pid, group); // as the child does; whichever comes first
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    close(failure[1]);
    fcntl(results, F_SETFD, FD_CLOEXEC);
    if (pid < 0) {
        close(failure[0]);
        return fork_error;
    }
    int error = 0;
    ssize_t n;
    while ((n = read(failure[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(failure[0]);
    if (n != static_cast<ssize_t>(sizeof error))
        return 0;
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return error;
}

/// Reads both pipes (set non-blocking) into `result` until both end, the child ends or the
/// deadline passes (then kills it); true when the child was seen to end, with its `status`.
bool Collect(pid_t pid, int output, int results, std::chrono::steady_clock::time_point deadline,
             ChildResult &result, int &status) {
    std::vector<char> buffer(64 * 1024);
    const auto keep_output = [&](const char *data, size_t n) { KeepTail(result, data, n); };
    const auto keep_results = [&](const char *data, size_t n) { KeepResults(result, data, n); };
    bool output_open = true, results_open = true;
    while (output_open || results_open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            result.timed_out = true;
            return false;
        }
        pollfd polled[2];
        nfds_t count = 0;
        if (output_open)
            polled[count++] = pollfd{output, POLLIN, 0};
        if (results_open)
            polled[count++] = pollfd{results, POLLIN, 0};
        // Woken by output or by both pipes' ends; the short timeout finds a child that ended
        // while a process it started still holds a pipe.
        const int ready = poll(polled, count, static_cast<int>(left < 100 ? left : 100));
        if (ready < 0 && errno != EINTR)
            return false;
        for (nfds_t i = 0; ready > 0 && i < count; ++i) {
            if (polled[i].revents == 0)
                continue;
            if (polled[i].fd == output)
                output_open = ReadAvailable(output, buffer, keep_output);
            else
                results_open = ReadAvailable(results, buffer, keep_results);
        }
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // Everything the child wrote is in the pipes now.
            if (output_open)
                ReadAvailable(output, buffer, keep_output);
            if (results_open)
                ReadAvailable(results, buffer, keep_results);
            return true;
        }
    }
    return false;
}

/// Waits for a child that closed its pipes but may still run (it hangs), killing it at the
/// deadline.
void Reap(pid_t pid, std::chrono::steady_clock::time_point deadline, ChildResult &result,
          int &status) {
    while (true) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            return;
        if (std::chrono::steady_clock::now() >= deadline && !result.timed_out) {
            kill(pid, SIGKILL);
            result.timed_out = true;
        }
        usleep(10000);
    }
}

/// How the child ended, from its wait `status`, into `result`.
void DescribeEnd(int status, double timeoutSeconds, ChildResult &result) {
    if (result.timed_out) {
        result.how =
            "no answer within " + std::to_string(static_cast<int>(timeoutSeconds)) + " s: killed";
    } else if (WIFEXITED(status)) {
        result.finished = true;
        result.exit_code = WEXITSTATUS(status);
        result.how = "exit " + std::to_string(result.exit_code);
    } else if (WIFSIGNALED(status)) {
        const int signal_number = WTERMSIG(status);
        const char *name = strsignal(signal_number);
        result.how = "signal " + std::to_string(signal_number) + " (" + (name ? name : "?") + ")";
    }
}

} // namespace

ChildResult RunChild(const std::vector<std::string> &args, double timeoutSeconds) {
    ChildResult result;
    // Standard output and standard error share one pipe; the results have their own. None of
    // the ends is passed to the child but the two write ends it is given.
    int output[2], results[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        result.how = std::string("cannot make a pipe: ") + std::strerror(errno);
        return result;
    }
    if (pipe2(results, O_CLOEXEC) != 0) {
        result.how = std::string("cannot make a pipe: ") + std::strerror(errno);
        close(output[0]);
        close(output[1]);
        return result;
    }
    pid_t pid = 0;
    std::unique_lock<std::mutex> starting(g_starting);
    StartChildGroup();
    const int spawned = Spawn(args, output[1], results[1], pid);
    close(output[1]);
    close(results[1]);
    starting.unlock();
    if (spawned != 0) {
        close(output[0]);
        close(results[0]);
        result.how = "cannot start " + args[0] + ": " + std::strerror(spawned);
        return result;
    }
    result.ran = true;
    fcntl(output[0], F_SETFL, O_NONBLOCK);
    fcntl(results[0], F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000));
    int status = 0;
    const bool ended = Collect(pid, output[0], results[0], deadline, result, status);
    close(output[0]);
    close(results[0]);
    // Both pipes have ended, or the time is up; the child may still run.
    if (!ended)
        Reap(pid, deadline, result, status);
    DescribeEnd(status, timeoutSeconds, result);
    return result;
}

namespace {
int g_channel = -1; // the claimed result channel's write end; this process owns it
}

bool ClaimParentChannel() {
    const char *text = std::getenv(kChannelVariable);
    const long long fd = ChannelNumber(text);
    unsetenv(kChannelVariable);
    // Also proves the descriptor is open; processes this one starts do not get it.
    if (fd < 0 || fd > 1 << 20 || fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC) != 0)
        return false;
    g_channel = static_cast<int>(fd);
    return true;
}

bool SendToParent(const std::string &text) {
    if (g_channel < 0)
        return false;
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(g_channel, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string SelfPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    return n > 0 && static_cast<size_t>(n) < sizeof path ? std::string(path, static_cast<size_t>(n))
                                                         : std::string();
}
