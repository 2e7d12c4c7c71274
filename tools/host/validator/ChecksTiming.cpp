// Events take effect at their sample: at block edges, in bursts and on every sample; and at
// any sample rate, also one that changes between blocks or comes after Open.
#include "tools/host/validator/Checks.h"

#include "tools/host/validator/EventLists.h"
#include "tools/host/validator/Signals.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace validator {

namespace {

void Edges(CheckContext &check) {
    if (!check.Prepare())
        return;
    Setup edges = check.Base();
    edges.events = EdgeEvents(check.Base().events, 64, check.Length());
    edges.options.block_size = 64;
    for (int32_t size : {1, 63, 64, 65, 1024}) {
        Setup s = edges;
        s.options.block_size = size;
        s.options.honour_sleep = size == 1024;
        const Verdict compared = check.Compare(edges, s);
        if (!compared.Passed())
            return check.Give(compared.Within("block size " + std::to_string(size) + ": "));
    }
    check.Pass();
}

void Rates(CheckContext &check) {
    if (!check.Prepare())
        return;
    for (float rate : {8000.0f, 11025.0f, 22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f,
                       192000.0f, 768000.0f, 7919.0f, 44101.5f}) {
        Setup s = check.Base();
        s.sample_rate = rate;
        const Verdict compared = check.Compare(s, s);
        if (!compared.Passed())
            return check.Give(compared.Within("at " + std::to_string(rate) + " Hz: "));
    }
    Setup changing = check.Base();
    changing.options.before_block = [](HostedModule &module, uint64_t position) {
        const float rates[] = {8000.0f, 44100.0f, 768000.0f, 22050.0f};
        module.Request(DispatchOp::SetSampleRate, 0, 0, nullptr, rates[(position / 1024) % 4]);
    };
    const Verdict compared = check.Compare(
        changing, changing,
        {"the rate changing between blocks (8000, 44100, 768000, 22050 Hz), first render",
         "the rate changing between blocks, second render"});
    check.Give(compared.Within("with the rate changing between blocks: "));
}

std::string RateText(float rate) {
    return std::to_string(static_cast<long>(rate)) + " Hz";
}

/// Per output, whether two renders of one length differ anywhere from sample `from` on; stops
/// once every output has.
std::vector<bool> OutputsDiffer(Render &a, Render &b, uint64_t from = 0) {
    std::vector<bool> differs(a.Pending().size(), false);
    for (uint64_t at = 0; at < a.Length();) {
        at = std::min(at + kSamplesPerComparison, a.Length());
        a.RunTo(at);
        b.RunTo(at);
        const uint64_t made = std::min(a.Made(), b.Made());
        const size_t n = static_cast<size_t>(made - a.First());
        const size_t skip = static_cast<size_t>(std::min(std::max(from, a.First()), made) -
                                                a.First()); // samples before `from`
        for (size_t o = 0; o < differs.size(); ++o)
            if (!differs[o])
                differs[o] = std::memcmp(a.Pending()[o].data() + skip, b.Pending()[o].data() + skip,
                                         (n - skip) * sizeof(float)) != 0;
        a.Drop(n);
        b.Drop(n);
        if (std::all_of(differs.begin(), differs.end(), [](bool d) { return d; }))
            break;
    }
    return differs;
}

void SampleRate(CheckContext &check) {
    if (!check.Prepare())
        return;
    // The host opens a module with requests 0, 2 (the rate) and 3, and may send the rate again
    // at any time: a rate sent after Open, before the first block, must render as the same rate
    // sent before Open (where a module that reads it in Open sees it).
    const float changes[][2] = {{44100.0f, 96000.0f}, {96000.0f, 22050.0f}};
    for (const auto &change : changes) {
        const float opened = change[0], sent = change[1];
        Setup before = check.Base();
        before.sample_rate = sent;
        Setup after = check.Base();
        after.sample_rate = opened;
        after.options.before_block = [sent](HostedModule &module, uint64_t position) {
            if (position == 0)
                module.Request(DispatchOp::SetSampleRate, 0, 0, nullptr, sent);
        };
        std::string error;
        std::unique_ptr<Render> reference = check.Open(before, error, [sent](HostedModule &module) {
            module.Request(DispatchOp::SetSampleRate, 0, 0, nullptr, sent);
        });
        std::unique_ptr<Render> candidate = reference ? check.Open(after, error) : nullptr;
        if (!candidate)
            return check.Fail("the session does not render: " + error);
        Difference where;
        const Verdict compared = CompareToEnd(*reference, *candidate, &where);
        if (!compared.Passed())
            check.Trace(*reference, *candidate, where,
                        {RateText(sent) + " sent before Open", "opened at " + RateText(opened) +
                                                                   ", then " + RateText(sent) +
                                                                   " sent before the first block"});
        check.KeepFindings(*reference);
        check.KeepFindings(*candidate);
        if (!compared.Passed())
            return check.Fail("opened at " + RateText(opened) + ", then sent " + RateText(sent) +
                              " before the first block, against " + RateText(sent) +
                              " sent before Open: " + compared.Detail() +
                              "; the module must follow every SetSampleRate, not only the rate it "
                              "had in Open");
    }
    // An output that is the same at two rates far apart does not count time in seconds: right
    // for a time fixed in samples by design, so a note and not a failure.
    const float low = 8000.0f, high = 192000.0f;
    Setup slow = check.Base(), fast = check.Base();
    slow.sample_rate = low;
    fast.sample_rate = high;
    std::string error;
    std::unique_ptr<Render> a = check.Open(slow, error);
    std::unique_ptr<Render> c = a ? check.Open(fast, error) : nullptr;
    if (!c)
        return check.Fail("the session does not render: " + error);
    const std::vector<bool> differs = OutputsDiffer(*a, *c);
    check.KeepFindings(*a);
    check.KeepFindings(*c);
    std::string same;
    size_t count = 0;
    for (size_t o = 0; o < differs.size(); ++o) {
        if (differs[o])
            continue;
        const HostPin &pin = check.Pins()[check.ProbeInstance().Outputs()[o]];
        same += (same.empty() ? "" : ", ") + pin.name + " (pin " + std::to_string(pin.index) + ")";
        ++count;
    }
    if (same.empty())
        return check.Pass();
    check.Pass(
        "note: " + same + (count == 1 ? " is" : " are") + " the same at " + RateText(low) +
        " and " + RateText(high) +
        ": right where nothing is timed in seconds (a gain, or a release fixed in samples by "
        "design), else the rate is ignored");
}

/// The base setup at `rate` from Open on, and, where `then` is not 0, sent `then` before the
/// block at sample `at`.
Setup AtRates(const Setup &base, float rate, float then, uint64_t at) {
    Setup s = base;
    s.sample_rate = rate;
    if (then != 0.0f)
        s.options.before_block = [then, at, sent = false](HostedModule &module,
                                                          uint64_t position) mutable {
            if (position >= at && !sent)
                module.Request(DispatchOp::SetSampleRate, 0, 0, nullptr, then);
            sent = sent || position >= at;
        };
    return s;
}

/// Renders the base setup at rates `from` and `to` throughout, and at `from` with `to` sent
/// between blocks at `at`; fails an output that depends on the rate after `at` (the renders at
/// each rate differ there) and yet renders, after the change, bit for bit as at the old rate.
bool CompareRateChange(CheckContext &check, float from, float to, uint64_t at) {
    std::string error;
    std::unique_ptr<Render> old_rate = check.Open(AtRates(check.Base(), from, 0, at), error);
    std::unique_ptr<Render> new_rate =
        old_rate ? check.Open(AtRates(check.Base(), to, 0, at), error) : nullptr;
    if (!new_rate) {
        check.Fail("the session does not render: " + error);
        return false;
    }
    const std::vector<bool> depends = OutputsDiffer(*old_rate, *new_rate, at);
    check.KeepFindings(*old_rate);
    check.KeepFindings(*new_rate);
    old_rate = check.Open(AtRates(check.Base(), from, 0, at), error);
    std::unique_ptr<Render> changed =
        old_rate ? check.Open(AtRates(check.Base(), from, to, at), error) : nullptr;
    if (!changed) {
        check.Fail("the session does not render: " + error);
        return false;
    }
    const std::vector<bool> followed = OutputsDiffer(*old_rate, *changed, at);
    check.KeepFindings(*old_rate);
    check.KeepFindings(*changed);
    for (size_t o = 0; o < depends.size(); ++o) {
        if (!depends[o] || followed[o])
            continue;
        const HostPin &pin = check.Pins()[check.ProbeInstance().Outputs()[o]];
        check.Fail(
            PinLabel(pin) + " differs after sample " + std::to_string(at) + " between renders at " +
            RateText(from) + " and at " + RateText(to) + ", but with " + RateText(to) +
            " sent between blocks at sample " + std::to_string(at) + " (after " + RateText(from) +
            " from Open) it renders bit for bit as at " + RateText(from) +
            " to the end: the rate sent between blocks is ignored; the module must follow every "
            "SetSampleRate");
        return false;
    }
    return true;
}

void RateChanges(CheckContext &check) {
    if (!check.Prepare())
        return;
    // A change a little past the first third, between blocks of the base setup, where its
    // random traffic gives way to notes and releases.
    const uint64_t block = static_cast<uint64_t>(std::max(check.Base().options.block_size, 1));
    const uint64_t at = (check.Length() / 3 / block + 3) * block;
    const float changes[][2] = {{44100.0f, 96000.0f}, {96000.0f, 22050.0f}};
    for (const auto &change : changes)
        if (!CompareRateChange(check, change[0], change[1], at))
            return;
    check.Pass();
}

} // namespace

std::vector<CheckEntry> TimingChecks() {
    return {
        {"edges",
         "events at block edges, in bursts and on every sample take effect at their sample", Edges},
        {"rates", "sample rates 7919 to 768000 Hz, and changes between blocks, render alike twice",
         Rates},
        {"sample-rate",
         "a rate sent after Open renders as the same rate sent before it; an output alike at "
         "8000 and 192000 Hz is noted, not failed",
         SampleRate},
        {"rate-changes",
         "an output that depends on the rate follows a rate sent between blocks, not the rate "
         "before it",
         RateChanges},
    };
}

} // namespace validator
