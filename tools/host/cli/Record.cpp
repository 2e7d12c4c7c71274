/*
 * Makes a module's recording and writes it to a file, by default with the module running in a
 * child process. RecordModule opens the output, gets the text from MakeText, parses it back and
 * only then commits it. MakeText starts this same program with --record-child, which leads to
 * RecordAsChild on the other side. The two sides agree on a marker line that opens the answer,
 * followed by the recording or the error.
 */
#include "tools/host/cli/Record.h"

#include "tools/host/cli/Failure.h"
#include "tools/host/outputs/OutputFile.h"
#include "tools/host/validator/ChildProcess.h"
#include "tools/host/validator/Recording.h"

#include <cstdio>
#include <vector>

namespace {

// The child's answer: its first line says which.
constexpr const char *kMade = "made\n";
constexpr const char *kNotMade = "not made\n";

// compare clamps its count to the text's length, so an empty or cut-off answer simply does not
// match.
bool StartsWith(const std::string &text, const char *start) {
    return text.compare(0, std::char_traits<char>::length(start), start) == 0;
}

/// The recording's text, made in a child process (or here, for --in-process).
std::string MakeText(SeMainEntry entry, const RecordJob &job) {
    std::string error;
    if (job.in_process) {
        validator::Recording recording;
        if (!validator::MakeRecording(entry, job.seed, recording, error))
            Fail(kExitModule, "cannot make the recording: " + error);
        return validator::RecordingText(recording);
    }
    const std::string self = SelfPath();
    if (self.empty())
        Fail(kExitModule, "cannot find this program's own path to make the recording in a child "
                          "process; --in-process makes it here");
    // The child gets the library's path and loads it itself, since entry is an address in this
    // process only. The seed goes along so that both ways of making the recording use the same
    // one.
    const ChildResult child =
        RunChild({self, "validate", job.lib, "--seed", std::to_string(job.seed), "--record-child"},
                 job.time_limit);
    const std::string kept = "; " + job.path + " is as it was";
    if (child.timed_out)
        Fail(kExitModule, "the module did not finish its takes within the time limit (" +
                              child.how + "); no recording was written" + kept);
    // Tested before the exit code, so a reason the child managed to send is reported even if the
    // process then ended badly.
    if (StartsWith(child.results, kNotMade))
        Fail(kExitModule, "cannot make the recording: " +
                              child.results.substr(std::char_traits<char>::length(kNotMade)));
    // A complete answer is not enough: a module that crashes while the child exits also fails the
    // recording.
    if (!child.finished || child.exit_code != 0 || !StartsWith(child.results, kMade))
        Fail(kExitModule, "the module ended the process while its takes were rendered (" +
                              (child.ran ? child.how : std::string("not started")) +
                              "); no recording was written" + kept);
    return child.results.substr(std::char_traits<char>::length(kMade));
}

} // namespace

int RecordModule(SeMainEntry entry, const RecordJob &job) {
    OutputFile file(job.path); // refused at once, before the takes are rendered
    std::string error;
    if (!file.Open(error))
        Fail(kExitInput, error);
    const std::string text = MakeText(entry, job);
    // Parsing the text back keeps anything that is not a recording from reaching the path, and
    // supplies the counts for the summary.
    validator::Recording recording;
    if (!validator::ReadRecording(text, recording, error))
        Fail(kExitModule, "the recording made is not one: " + error);
    file.Write(text.data(), text.size());
    if (!file.Commit(error))
        Fail(kExitInput, error);
    std::printf("recorded %zu takes of %zu output%s (seed %llu) to %s\n", recording.takes.size(),
                recording.outputs.size(), recording.outputs.size() == 1 ? "" : "s",
                static_cast<unsigned long long>(job.seed), job.path.c_str());
    return 0;
}

int RecordAsChild(SeMainEntry entry, uint64_t seed) {
    const bool have_channel = ClaimParentChannel();
    validator::Recording recording;
    std::string error;
    // A recording that cannot be made is still an answer, so it too exits with 0 once sent; the
    // marker line tells the parent which it is. Exit 1 means that the sending failed.
    const std::string answer = validator::MakeRecording(entry, seed, recording, error)
                                   ? kMade + validator::RecordingText(recording)
                                   : kNotMade + error;
    std::fflush(stdout); // the module's; its buffered text goes before any fault at exit
    if (have_channel)
        return SendToParent(answer) ? 0 : 1;
    std::fwrite(answer.data(), 1, answer.size(), stdout); // run by hand
    return 0;
}

// The recording loaded here is dropped; only whether it can be read matters.
void RequireRecording(const std::string &path) {
    validator::Recording recording;
    std::string error;
    if (!validator::LoadRecording(path, recording, error))
        Fail(kExitInput, error);
}
