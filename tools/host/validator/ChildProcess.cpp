#include "tools/host/validator/ChildProcess.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(_WIN32)
#include <windows.h>

#include <thread>
#else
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
#endif

namespace {

/// Names the result channel in the child's environment: a file descriptor on POSIX, an
/// inherited handle's value on Windows, in decimal.
const char kChannelVariable[] = "MODULE_HOST_RESULT_CHANNEL";

/// Held while a child is started with the ends of its pipes that it inherits, until the parent
/// has closed its copies: a child started meanwhile by another thread would inherit them too and
/// hold those pipes open, and on Windows the channel is named through the process's environment.
std::mutex g_starting;

/// Appends `data` to the child's output, keeping the last kChildOutputTail bytes.
void KeepTail(ChildResult &result, const char *data, size_t n) {
    result.output_bytes += n;
    if (n >= kChildOutputTail) {
        result.output.assign(data + (n - kChildOutputTail), kChildOutputTail);
        return;
    }
    result.output.append(data, n);
    if (result.output.size() > 2 * kChildOutputTail) // trimmed now and then, not at every read
        result.output.erase(0, result.output.size() - kChildOutputTail);
}

void KeepResults(ChildResult &result, const char *data, size_t n) {
    if (result.results.size() + n > kChildResultLimit)
        result.results_overflowed = true;
    else
        result.results.append(data, n);
}

/// The decimal number in `text`, or -1 when it is not one.
long long ChannelNumber(const char *text) {
    if (text == nullptr || *text == '\0')
        return -1;
    long long value = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || value > (1LL << 40))
            return -1;
        value = value * 10 + (*c - '0');
    }
    return value;
}

} // namespace

#if defined(_WIN32)

namespace {

/// One argument quoted so that the child's C runtime reads it back unchanged.
std::string Quote(const std::string &arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

std::string DescribeExit(DWORD code) {
    char text[96];
    switch (code) {
    case 3: // what abort() and a failed assertion end with
        return "exit 3 (abort or a failed assertion)";
    case 0xC0000005u:
        return "exception 0xC0000005 (access violation)";
    case 0xC00000FDu:
        return "exception 0xC00000FD (stack overflow)";
    case 0xC0000094u:
        return "exception 0xC0000094 (integer division by zero)";
    default:
        std::snprintf(text, sizeof text, code >= 0xC0000000u ? "exception 0x%08lX" : "exit %lu",
                      static_cast<unsigned long>(code));
        return text;
    }
}

// This process is in the job itself, so that every child is in it from its creation.
bool g_in_job = false;

/// The job every child is put in, made at the first child: it kills them all when its last
/// handle closes, and this process holds that handle alone (not inherited) until it ends, by any
/// means. This process joins it where it may, so that a child is in it from its creation: a
/// child started suspended and put in afterwards would be left outside, suspended for good, by
/// an end of this process between the two. What a child starts is in the job too. Null when it
/// could not be made. Called with g_starting held.
HANDLE ChildJob() {
    static HANDLE job = [] {
        HANDLE made = CreateJobObjectA(nullptr, nullptr);
        if (made == nullptr)
            return made;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits)) {
            CloseHandle(made);
            return static_cast<HANDLE>(nullptr);
        }
        g_in_job = AssignProcessToJobObject(made, GetCurrentProcess()) != 0;
        return made;
    }();
    return job;
}

/// Starts `args` with `output` as its standard output and standard error and `results` (both
/// inheritable write ends) named as its result channel; false when it could not be started.
bool StartChild(const std::vector<std::string> &args, HANDLE output, HANDLE results,
                PROCESS_INFORMATION &process) {
    std::string command;
    for (const std::string &arg : args)
        command += (command.empty() ? "" : " ") + Quote(arg);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    // The child finds the channel's handle in its environment, set here for this one start (while
    // g_starting keeps other threads from starting processes).
    const std::string channel =
        std::to_string(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(results)));
    SetEnvironmentVariableA(kChannelVariable, channel.c_str());
    // No error dialogs in the child: a crash must end it, not wait for a click.
    const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    // In the job from its creation when this process is; else suspended until it is put in,
    // so that it starts no process of its own outside it.
    const bool in_job = ChildJob() != nullptr && g_in_job;
    const BOOL started =
        CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, in_job ? 0 : CREATE_SUSPENDED,
                       nullptr, nullptr, &startup, &process);
    SetErrorMode(old_mode);
    SetEnvironmentVariableA(kChannelVariable, nullptr);
    if (!started)
        return false;
    if (!in_job) {
        if (ChildJob() != nullptr)
            AssignProcessToJobObject(ChildJob(), process.hProcess); // on failure, it runs outside
        ResumeThread(process.hThread);
    }
    return true;
}

/// Reads both pipes into `result` until the child ends (killed at `timeoutSeconds`) and every
/// write end is closed; the child's exit code.
DWORD Collect(const PROCESS_INFORMATION &process, HANDLE output, HANDLE results,
              double timeoutSeconds, ChildResult &result) {
    // One reader for each pipe, so that neither fills while the other is read; each ends when
    // every write end is closed, normally when the child ends.
    std::thread output_reader([&] {
        std::vector<char> buffer(64 * 1024);
        DWORD n = 0;
        while (ReadFile(output, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) &&
               n > 0)
            KeepTail(result, buffer.data(), n);
    });
    std::thread results_reader([&] {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(results, buffer, sizeof buffer, &n, nullptr) && n > 0)
            KeepResults(result, buffer, n);
    });
    const DWORD wait =
        WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeoutSeconds * 1000.0));
    if (wait == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        result.timed_out = true;
    }
    output_reader.join();
    results_reader.join();
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    return code;
}

} // namespace

ChildResult RunChild(const std::vector<std::string> &args, double timeoutSeconds) {
    ChildResult result;
    // Both write ends are inherited by the child; the read ends stay here.
    std::unique_lock<std::mutex> starting(g_starting);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE output_read = nullptr, output_write = nullptr;
    HANDLE results_read = nullptr, results_write = nullptr;
    if (!CreatePipe(&output_read, &output_write, &inherit, 64 * 1024)) {
        result.how = "cannot make a pipe";
        return result;
    }
    if (!CreatePipe(&results_read, &results_write, &inherit, 64 * 1024)) {
        CloseHandle(output_read);
        CloseHandle(output_write);
        result.how = "cannot make a pipe";
        return result;
    }
    SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(results_read, HANDLE_FLAG_INHERIT, 0);
    PROCESS_INFORMATION process{};
    const bool started = StartChild(args, output_write, results_write, process);
    CloseHandle(output_write);
    CloseHandle(results_write);
    starting.unlock();
    if (!started) {
        CloseHandle(output_read);
        CloseHandle(results_read);
        result.how = "cannot start " + args[0];
        return result;
    }
    result.ran = true;
    const DWORD code = Collect(process, output_read, results_read, timeoutSeconds, result);
    CloseHandle(output_read);
    CloseHandle(results_read);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    if (result.timed_out) {
        result.how =
            "no answer within " + std::to_string(static_cast<int>(timeoutSeconds)) + " s: killed";
    } else {
        // A C program that returns or calls exit() ends with its code; abort() and the runtime's
        // assertion report end with 3, faults with an exception code.
        result.finished = code != 3 && code < 0xC0000000u;
        result.exit_code = static_cast<int>(code);
        result.how = DescribeExit(code);
    }
    return result;
}

namespace {
HANDLE g_channel = nullptr; // the claimed result channel's write end; this process owns it
}

bool ClaimParentChannel() {
    char text[32];
    const DWORD n = GetEnvironmentVariableA(kChannelVariable, text, sizeof text);
    if (n == 0 || n >= sizeof text)
        return false;
    SetEnvironmentVariableA(kChannelVariable, nullptr);
    const long long value = ChannelNumber(text);
    if (value <= 0)
        return false;
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
    // Also proves the handle is open; processes this one starts do not get it.
    if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0))
        return false;
    g_channel = handle;
    return true;
}

bool SendToParent(const std::string &text) {
    if (g_channel == nullptr)
        return false;
    for (size_t done = 0; done < text.size();) {
        DWORD n = 0;
        if (!WriteFile(g_channel, text.data() + done, static_cast<DWORD>(text.size() - done), &n,
                       nullptr) ||
            n == 0)
            return false;
        done += n;
    }
    return true;
}

std::string SelfPath() {
    char path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

#else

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

#endif
