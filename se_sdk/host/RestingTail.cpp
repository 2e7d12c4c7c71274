#include "se_sdk/host/RestingTail.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

bool SameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

uint64_t RestingTail(HostedModule &probe, const std::vector<TimelineEvent> &events,
                     RenderOptions options, uint64_t musicEnd, uint32_t sampleRate,
                     TailFinding *finding) {
    TailFinding seen;
    const auto shortest = static_cast<uint64_t>(std::llround(kShortestTail * sampleRate));
    const auto longest = static_cast<uint64_t>(std::llround(kLongestTail * sampleRate));
    const auto search = static_cast<uint64_t>(std::llround(kRestSearch * sampleRate));
    const uint64_t bound = musicEnd + longest;
    // Rest counts only once every event is delivered: an event is sent in the block it falls in.
    const uint64_t from = std::max(musicEnd, events.empty() ? 0 : events.back().sample + 1);
    // A rest may be reported some blocks after the outputs settled: four blocks past the bound
    // at least, however long the blocks.
    int32_t block = options.block_size;
    for (const int32_t size : options.partition)
        block = std::max(block, size);
    const uint64_t reported = bound + 4 * static_cast<uint64_t>(block);
    options.length = std::max(musicEnd + search, reported);
    options.honour_sleep = true;
    options.keep_outputs = false;
    options.before_block = nullptr;
    // Where the outputs took their latest values: one past the first sample of the last run
    // of unchanging samples (bit for bit) across every output, so that sample is rendered.
    uint64_t settled = 0;
    std::vector<float> last(probe.Outputs().size());
    // Nothing of this render is kept: its requests go as each block's are read.
    options.sink = [&](uint64_t position, size_t frames, const std::vector<const float *> &out) {
        probe.Requests().Clear();
        for (size_t o = 0; o < out.size() && frames > 0; ++o) {
            // From the end: a moving output is judged by its last samples alone.
            size_t i = frames;
            while (i > 1 && SameBits(out[o][i - 1], out[o][i - 2]))
                --i;
            if (i > 1 || position == 0 || !SameBits(out[o][0], last[o]))
                settled = std::max(settled, position + i);
            last[o] = out[o][frames - 1];
        }
    };
    Renderer renderer(probe, events, options);
    bool rested_once = false;
    // Whole blocks of the render's partition, so the render that follows meets the same blocks.
    while (renderer.Position() < options.length) {
        renderer.Step(options.length);
        const bool resting = renderer.Resting();
        if (resting && renderer.Position() >= from) {
            const uint64_t end = std::max(settled, from);
            if (end <= bound) {
                if (finding != nullptr)
                    *finding = seen;
                return std::max(shortest, end - musicEnd);
            }
            seen.settled = end - musicEnd; // at rest past the bound: the tail that covers it
            break;
        }
        rested_once = rested_once || resting;
        // Moving past the bound: the tail is known; a module once at rest is followed on to
        // its rest, to say how long a tail would cover it.
        if (renderer.Position() >= bound && settled > bound && (!rested_once || finding == nullptr))
            break;
        // Never at rest: the search for a covering tail is only for a module once at rest.
        if (renderer.Position() >= reported && !rested_once)
            break;
    }
    seen.rest = rested_once ? TailFinding::Rest::Moving : TailFinding::Rest::Never;
    if (finding != nullptr)
        *finding = seen;
    return rested_once ? longest : shortest;
}
