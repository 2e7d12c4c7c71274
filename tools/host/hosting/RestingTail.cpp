#include "tools/host/hosting/RestingTail.h"

#include <algorithm>
#include <cmath>

uint64_t RestingTail(HostedModule &probe, const std::vector<TimelineEvent> &events,
                     RenderOptions options, uint64_t musicEnd, uint32_t sampleRate) {
    const auto shortest = static_cast<uint64_t>(std::llround(kShortestTail * sampleRate));
    const auto longest = static_cast<uint64_t>(std::llround(kLongestTail * sampleRate));
    // Rest counts only once every event is delivered: an event is sent in the block it falls in.
    const uint64_t from = std::max(musicEnd, events.empty() ? 0 : events.back().sample + 1);
    options.length = musicEnd + longest;
    options.honour_sleep = true;
    options.keep_outputs = false;
    options.before_block = nullptr;
    // Nothing of this render is kept: its requests go as each block's are read.
    options.sink = [&probe](uint64_t, size_t, const std::vector<const float *> &) {
        probe.requests.clear();
    };
    Renderer renderer(probe, events, options);
    bool rested_once = false;
    // Whole blocks of the render's partition, so the render that follows meets the same blocks.
    while (renderer.Position() < options.length) {
        renderer.Step(options.length);
        const bool resting = renderer.Resting();
        if (resting && renderer.Position() >= from)
            return std::max(shortest, renderer.Position() - musicEnd);
        rested_once = rested_once || resting;
    }
    return rested_once ? longest : shortest;
}
