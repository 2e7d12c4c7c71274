// Fuzz target: the host's readers of outside files. The bytes are read as a Standard MIDI File,
// as an event script and as a WAV file; none may crash, read out of bounds, leave events out of
// order, or scale an integer or G.711 sample outside [-1, 1].
#include "tools/host/readers/EventScript.h"
#include "tools/host/readers/MidiFile.h"
#include "tools/host/readers/WavReader.h"

#include <cmath>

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
    // Every error names its line, but that a whole script is UTF-16.
    if (!ParseEventScript(std::string(bytes.begin(), bytes.end()), rate, events, error) &&
        error.rfind("line ", 0) != 0 && error.rfind("the script is UTF-16 text", 0) != 0) {
        std::fprintf(stderr, "script error without a line: %s\n", error.c_str());
        std::abort();
    }
    WavReader wav;
    wav.OnNote([](const std::string &) {}); // notes on placeholders and partial frames
    if (wav.OpenBytes(std::string(bytes.begin(), bytes.end()), "input.wav", error)) {
        if (wav.Frames() * wav.Channels() > size) {
            std::fprintf(stderr, "WAV of %zu bytes claims %llu samples\n", size,
                         static_cast<unsigned long long>(wav.Frames() * wav.Channels()));
            std::abort();
        }
        if (wav.Format().empty()) {
            std::fprintf(stderr, "WAV opened without a name for its encoding\n");
            std::abort();
        }
        const bool integer = wav.Bounded();
        float piece[61];
        for (uint64_t at = 0; at < wav.Frames() + 3; at += 61) {
            const uint32_t channel = static_cast<uint32_t>(at / 61 % wav.Channels());
            if (!wav.Read(channel, at, piece, 61, error)) {
                std::fprintf(stderr, "WAV read failed after its header was read: %s\n",
                             error.c_str());
                std::abort();
            }
            for (float sample : piece)
                if (integer && !(sample >= -1.0f && sample <= 1.0f)) {
                    std::fprintf(stderr, "%s sample scaled to %g\n", wav.Format().c_str(),
                                 static_cast<double>(sample));
                    std::abort();
                }
        }
    } else if (error.rfind("input.wav", 0) != 0) {
        std::fprintf(stderr, "WAV error that does not name the file: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}
