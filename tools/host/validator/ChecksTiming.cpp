// Events take effect at their sample: at block edges, in bursts and on every sample; and at
// any sample rate, also one that changes between blocks.
#include "tools/host/validator/Checks.h"

#include "tools/host/validator/Sessions.h"
#include "tools/host/validator/Signals.h"

#include <memory>
#include <string>
#include <vector>

namespace validator {

namespace {

void Edges(Battery &b) {
    if (!b.Prepare())
        return;
    Setup edges = b.Base();
    edges.events = EdgeSession(b.Base().events, 64, b.Length());
    edges.options.block_size = 64;
    for (int32_t size : {1, 63, 64, 65, 1024}) {
        Setup s = edges;
        s.options.block_size = size;
        s.options.honour_sleep = size == 1024;
        const std::string difference = b.Against(edges, s);
        if (!difference.empty())
            return b.Fail("block size " + std::to_string(size) + ": " + difference);
    }
    b.Pass();
}

void Rates(Battery &b) {
    if (!b.Prepare())
        return;
    for (float rate : {8000.0f, 11025.0f, 22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f,
                       192000.0f, 768000.0f, 7919.0f, 44101.5f}) {
        Setup s = b.Base();
        s.sample_rate = rate;
        const std::string difference = b.Against(s, s);
        if (!difference.empty())
            return b.Fail("at " + std::to_string(rate) + " Hz: " + difference);
    }
    Setup changing = b.Base();
    changing.options.before_block = [](HostedModule &module, uint64_t position) {
        const float rates[] = {8000.0f, 44100.0f, 768000.0f, 22050.0f};
        module.Request(DispatchOp::SetSampleRate, 0, 0, nullptr, rates[(position / 1024) % 4]);
    };
    const std::string difference = b.Against(changing, changing);
    b.Verdict(difference.empty() ? "" : "with the rate changing between blocks: " + difference);
}

} // namespace

std::vector<CheckEntry> TimingChecks() {
    return {
        {"edges",
         "events at block edges, in bursts and on every sample take effect at their sample", Edges},
        {"rates", "sample rates 7919 to 768000 Hz, and changes between blocks, render alike twice",
         Rates},
    };
}

} // namespace validator
