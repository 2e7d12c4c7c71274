// One render as the command line asks for it: the module, its inputs, the render's settings and
// the files to write. The command line fills it (main.cpp); RunRenderJob runs it.
#pragma once

#include "tools/host/cli/Options.h"
#include "tools/host/outputs/RenderOutputs.h"

#include <cstdint>
#include <string>
#include <vector>

struct RenderJob {
    std::string lib;                           // the module library
    std::string input;                         // a MIDI file or an event script, or empty for none
    std::vector<PinSetting> sets;              // --set PIN=VALUE, read where the option is taken
    std::vector<InputOption> feeds;            // --input PIN=SOURCE, each read once
    std::string output, csv, log, plot, html;  // the WAV is required, the rest empty for none
    uint32_t asked_rate = 0;                   // --sample-rate in Hz, 0 when not given
    uint32_t sample_rate = kDefaultSampleRate; // Hz: the asked rate, then the render's (InputFeeds)
    std::string length_text; // --length as given: seconds count at the render's rate
    int32_t block_size = 1024;
    double tail = -1;    // seconds; below 0: the default
    uint64_t length = 0; // --length in samples, music and tail alike; 0: music then tail
    uint32_t track = 0;  // 0: every track
    uint64_t wav_limit = RenderOutputs::kWavDataLimit; // bytes of WAV data before RF64
    WavSamples wav_samples = WavSamples::Float32;      // --bits
    uint32_t start_clock = 0;
    bool sleep = true; // honour the module's sleep requests
    bool json = false; // the summary as JSON
};

/// Renders `job` and prints its summary; fails (Fail) with a message and an exit code.
int RunRenderJob(const RenderJob &job);
