// The child processes of the validator on Windows: each in a job object that kills it when the
// validator ends.
#include "tools/host/validator/ChildProcessShared.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <windows.h>

#include <thread>

using namespace child_process;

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
