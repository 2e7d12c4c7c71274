// Fuzz target: the host's readers of outside files. The bytes are read as a Standard MIDI File
// and as an event script; neither may crash, read out of bounds or leave events out of order.
#include "tools/host/EventScript.h"
#include "tools/host/MidiFile.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    const uint32_t rate = size > 0 ? 8000u + data[0] * 3000u : 44100u;
    const uint32_t track = size > 1 && data[1] < 8 ? data[1] : 0; // mostly every track
    MidiFile file;
    std::string error;
    if (ParseMidiFile(bytes, rate, file, error, track)) {
        for (size_t i = 1; i < file.events.size(); ++i)
            if (file.events[i].sample < file.events[i - 1].sample) {
                std::fprintf(stderr, "MIDI events out of order at %zu\n", i);
                std::abort();
            }
        if (!file.events.empty() && file.events.back().sample > file.end_sample) {
            std::fprintf(stderr, "MIDI event after the end of the music\n");
            std::abort();
        }
    } else if (error.find("at byte offset") == std::string::npos &&
               error.rfind("there is no track ", 0) != 0) {
        std::fprintf(stderr, "MIDI error without an offset: %s\n", error.c_str());
        std::abort();
    }
    std::vector<ScriptEvent> events;
    if (!ParseEventScript(std::string(bytes.begin(), bytes.end()), rate, events, error) &&
        error.rfind("line ", 0) != 0) {
        std::fprintf(stderr, "script error without a line: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}
