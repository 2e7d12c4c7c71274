#include "tools/host/cli/Record.h"

#include "tools/host/cli/Failure.h"
#include "tools/host/outputs/OutputFile.h"
#include "tools/host/validator/Recording.h"

#include <cstdio>

int RecordModule(SeMainEntry entry, uint64_t seed, const std::string &path) {
    OutputFile file(path);
    std::string error;
    if (!file.Open(error))
        Fail(kExitInput, error);
    validator::Recording recording;
    if (!validator::MakeRecording(entry, seed, recording, error))
        Fail(kExitModule, "cannot make the recording: " + error);
    const std::string text = validator::RecordingText(recording);
    file.Write(text.data(), text.size());
    if (!file.Commit(error))
        Fail(kExitInput, error);
    std::printf("recorded %zu takes of %zu outputs (seed %llu) to %s\n", recording.takes.size(),
                recording.outputs.size(), static_cast<unsigned long long>(seed), path.c_str());
    return 0;
}

void RequireRecording(const std::string &path) {
    validator::Recording recording;
    std::string error;
    if (!validator::LoadRecording(path, recording, error))
        Fail(kExitInput, error);
}
