/*
 * Runs a command with its output and error streams joined in one pipe, collects the text and sorts
 * the outcome into not started, finished, faulted or killed at the time limit. On Windows a thread
 * drains the pipe while the caller waits for the process; elsewhere one loop polls the pipe and a
 * second one reaps the child. Both variants close the parent's write end right after the start,
 * because end of output arrives only once no writer is left.
 */
#include "ChildProcess.h"

#include <chrono>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>

#include <thread>
#else
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
#endif

#if defined(_WIN32)

namespace {

/// One argument quoted so that the child's C runtime reads it back unchanged.
std::string Quote(const std::string &arg) {
    // An empty argument needs quotes too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        // Backslashes are held back because their meaning depends on what follows. Before a quote
        // they double and one more escapes the quote, so \" becomes \\\"; before another character
        // they stay as they are.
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

} // namespace

ChildResult RunChild(const std::vector<std::string> &args, double timeoutSeconds) {
    ChildResult result;
    std::string command;
    for (const std::string &arg : args)
        command += (command.empty() ? "" : " ") + Quote(arg);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
        result.how = "cannot make a pipe";
        return result;
    }
    // The pipe was made with both ends inheritable, but the child needs only the write end.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process{};
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    // No error dialogs in the child: a crash must end it, not wait for a click.
    const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    // The child took over the error mode when it was created, so the parent's own can return at
    // once.
    SetErrorMode(old_mode);
    CloseHandle(write_end);
    if (!started) {
        CloseHandle(read_end);
        result.how = "cannot start " + args[0];
        return result;
    }
    result.ran = true;
    // Reading must go on beside the wait: a child that fills the pipe blocks in its write and
    // would run into the time limit instead of ending.
    std::thread reader([&] {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0)
            result.output.append(buffer, n);
    });
    const DWORD wait =
        WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeoutSeconds * 1000.0));
    if (wait == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 1);
        // TerminateProcess does not wait for the process to be gone, so this does.
        WaitForSingleObject(process.hProcess, INFINITE);
        result.timed_out = true;
    }
    // The thread appends to `result.output`, so the result may be returned only after the join.
    reader.join();
    CloseHandle(read_end);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    if (result.timed_out) {
        result.how =
            "no answer within " + std::to_string(static_cast<int>(timeoutSeconds)) + " s: killed";
    } else {
        // A C program that returns or calls exit() ends with its code; abort() and the runtime's
        // assertion report end with 3, faults with an exception code.
        result.finished = code != 3 && code < 0xC0000000u;
        // Filled in for code 3 and for exceptions as well; `finished` tells them from a normal
        // end.
        result.exit_code = static_cast<int>(code);
        result.how = DescribeExit(code);
    }
    return result;
}

std::string SelfPath() {
    char path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A path that does not fit makes the call return the full buffer size, which gives an empty
    // string here, as a failure does.
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

#else

ChildResult RunChild(const std::vector<std::string> &args, double timeoutSeconds) {
    ChildResult result;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        result.how = std::string("cannot make a pipe: ") + std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries these out in order: both copies of the write end must exist before the
    // original is closed.
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The error number comes back as the result, not in errno, and `args[0]` is taken as a path
    // without a search through PATH.
    const int spawned = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    if (spawned != 0) {
        close(pipe_ends[0]);
        result.how = "cannot start " + args[0] + ": " + std::strerror(spawned);
        return result;
    }
    result.ran = true;

    // One deadline serves both loops, so time spent reading is not granted again for the exit. The
    // steady clock ignores changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000));
    char buffer[4096];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        pollfd poll_fd{pipe_ends[0], POLLIN, 0};
        // Each wait is capped at a second, which also keeps a long limit within int. With 2500 ms
        // left, a silent child is polled for about 1000, 1000 and 500 ms.
        const int ready = poll(&poll_fd, 1, static_cast<int>(left < 1000 ? left : 1000));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        const ssize_t n = read(pipe_ends[0], buffer, sizeof buffer);
        if (n <= 0)
            break; // end of output: the child has closed it, normally by ending
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(pipe_ends[0]);
    // The output has ended; the child may still run (it closed its output and hangs).
    int status = 0;
    while (true) {
        // A blocking wait would never get to the deadline check below. After a kill, from here or
        // from the read loop, `timed_out` prevents a second one and the loop goes on until the
        // child is reaped.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() >= deadline && !result.timed_out) {
            kill(pid, SIGKILL);
            result.timed_out = true;
        }
        usleep(10000);
    }
    // Tested first, since a killed child would otherwise be reported as ended by a signal.
    if (result.timed_out) {
        result.how =
            "no answer within " + std::to_string(static_cast<int>(timeoutSeconds)) + " s: killed";
    } else if (WIFEXITED(status)) {
        // Any exit code counts as finished here, 3 included, because abort() shows up as a signal
        // on this side.
        result.finished = true;
        result.exit_code = WEXITSTATUS(status);
        result.how = "exit " + std::to_string(result.exit_code);
    } else if (WIFSIGNALED(status)) {
        const int signal_number = WTERMSIG(status);
        const char *name = strsignal(signal_number);
        result.how = "signal " + std::to_string(signal_number) + " (" + (name ? name : "?") + ")";
    }
    return result;
}

std::string SelfPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    // readlink cuts a long path silently and adds no terminator, so a full buffer counts as
    // unknown: 4095 bytes are accepted, 4096 give an empty string.
    return n > 0 && static_cast<size_t>(n) < sizeof path ? std::string(path, static_cast<size_t>(n))
                                                         : std::string();
}

#endif
