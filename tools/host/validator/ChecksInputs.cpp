// What goes in: every kind of signal on each Stream input, huge input values, parameter
// updates across their range, and the note patterns around a release.
#include "tools/host/validator/Checks.h"

#include "tools/host/validator/Sessions.h"
#include "tools/host/validator/Signals.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace validator {

namespace {

void StreamInputsFed(Battery &b) {
    // Each Stream input in turn steps through every ordinary signal, resting and moving, while
    // the others rest at a constant; block size 1 is the reference.
    const std::vector<const HostPin *> inputs = b.PreparedStreamInputs();
    if (inputs.empty())
        return;
    for (const HostPin *pin : inputs) {
        Setup s = b.Base();
        s.options.block_size = 1;
        s.options.length = std::min<uint64_t>(b.Length(), 100000);
        s.signals.clear();
        for (const HostPin *other : inputs)
            s.signals.push_back(
                other != pin
                    ? InputSignal{other->index,
                                  {RandomSegment(b.Dice(), 0, Signal::Constant, 1.0f)}}
                    : Cycling(pin->index, kOrdinarySignals, 1.0f, s.options.length, b.Dice()));
        b.SameAll(s, b.Partitioned(s), "input " + PinLabel(*pin) + ", ");
        if (!b.Passed())
            return;
    }
}

void LargeInputs(Battery &b) {
    // Values of +-1e30: an output that overflows to infinity is the input's doing, so only
    // crashes (in a child process, they fail this check) and writes outside the stretch count.
    const std::vector<const HostPin *> inputs = b.PreparedStreamInputs();
    if (inputs.empty())
        return;
    Setup s = b.Base();
    s.options.length = std::min<uint64_t>(b.Length(), 60000);
    s.signals.clear();
    const Signal kinds[] = {Signal::Large, Signal::Constant, Signal::Sine, Signal::Denormals};
    for (const HostPin *pin : inputs)
        s.signals.push_back(Cycling(pin->index, kinds, 1e30f, s.options.length, b.Dice()));
    for (const auto &[name, candidate] : b.Partitioned(s)) {
        std::string error;
        std::unique_ptr<Stream> stream = b.Open(candidate, error);
        if (!stream)
            return b.Fail(error);
        Drain(*stream);
        const RenderResult &result = stream->Result();
        if (result.guard_violations) {
            b.Note(kGuards, result.first_guard_violation);
            return b.Fail(name + ": " + result.first_guard_violation);
        }
    }
    b.Pass();
}

void Parameters(Battery &b) {
    // Updates of every Float, Bool and Choice input at the edges of its range and across it,
    // among the session's own events, with the Stream inputs fed; block size 1 is the reference.
    if (!b.Prepare())
        return;
    Setup s = b.Base();
    s.options.block_size = 1;
    bool any = false;
    for (const HostPin &pin : b.Pins()) {
        const std::vector<int32_t> values = ParameterValues(pin, b.Dice());
        if (!pin.IsInput() || values.empty())
            continue;
        any = true;
        size_t k = 0;
        for (uint64_t t = static_cast<uint64_t>(b.Dice().Between(0, 500)); t < b.Length();
             t += static_cast<uint64_t>(b.Dice().Between(1, 3000)))
            s.events.push_back(
                {t, MakePinUpdate(pin.index, PinState::Static, values[k++ % values.size()])});
    }
    if (!any)
        return b.Skip("the module has no Float, Bool or Choice input");
    SortBySample(s.events);
    b.SameAll(s, b.Partitioned(s), "");
}

void Releases(Battery &b) {
    // The release patterns alone, from the start: a resting output must hold what a
    // sample-by-sample render gives.
    if (!b.Prepare())
        return;
    if (MidiInput(b.Pins()) == nullptr)
        return b.Skip("the module has no MIDI input");
    Setup s = b.Base();
    s.events = ReleaseSession(b.Pins(), b.Dice(), 0, b.Length());
    s.signals = QuietFrom(b.Base().signals, 0);
    s.options.block_size = 1;
    Candidates candidates;
    for (int32_t size : {17, 64, 1024, 4096}) {
        Setup c = s;
        c.options.block_size = size;
        c.options.honour_sleep = true;
        candidates.push_back({"block size " + std::to_string(size) + " with sleep", c});
    }
    b.SameAll(s, candidates, "");
}

} // namespace

std::vector<CheckEntry> InputChecks() {
    return {
        {"stream-inputs",
         "each Stream input through silence, constants, a sine, noise, impulses and denormals, "
         "resting and moving, changing at block edges, renders alike in any partition",
         StreamInputsFed},
        {"large-inputs",
         "Stream inputs of +-1e30 crash nothing and write nothing outside the stretch",
         LargeInputs},
        {"parameters",
         "Float, Bool and Choice updates at the edges of and across their range take effect at "
         "their sample",
         Parameters},
        {"releases",
         "notes and chords whose next note-on comes during or just after the release render alike "
         "with sleep",
         Releases},
    };
}

} // namespace validator
