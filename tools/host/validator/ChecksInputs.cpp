// What goes in: every kind of signal on each Stream input, huge input values, parameter
// updates across their range, and the note patterns around a release.
#include "tools/host/validator/Checks.h"

#include "tools/host/validator/EventLists.h"
#include "tools/host/validator/Signals.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace validator {

namespace {

void StreamInputsFed(CheckContext &check) {
    // Each Stream input in turn steps through every ordinary signal, resting and moving, while
    // the others rest at a constant; block size 1 is the reference.
    const std::vector<const HostPin *> inputs = check.PreparedStreamInputs();
    if (inputs.empty())
        return;
    for (const HostPin *pin : inputs) {
        Setup s = check.Base();
        s.options.block_size = 1;
        s.options.length = std::min<uint64_t>(check.Length(), 100000);
        s.signals.clear();
        for (const HostPin *other : inputs)
            s.signals.push_back(other != pin ? InputSignal{other->index,
                                                           {RandomSegment(check.RandomNumbers(), 0,
                                                                          Signal::Constant, 1.0f)}}
                                             : Cycling(pin->index, kOrdinarySignals, 1.0f,
                                                       s.options.length, check.RandomNumbers()));
        check.Give(check.CompareEach(s, check.Partitioned(s), "input " + PinLabel(*pin) + ", "));
        if (!check.Passed())
            return;
    }
}

void LargeInputs(CheckContext &check) {
    // Values of +-1e30: an output that overflows to infinity is the input's doing, so only
    // crashes (in a child process, they fail this check) and writes outside the block count.
    const std::vector<const HostPin *> inputs = check.PreparedStreamInputs();
    if (inputs.empty())
        return;
    Setup s = check.Base();
    s.options.length = std::min<uint64_t>(check.Length(), 60000);
    s.signals.clear();
    const Signal kinds[] = {Signal::Large, Signal::Constant, Signal::Sine, Signal::Denormals};
    for (const HostPin *pin : inputs)
        s.signals.push_back(
            Cycling(pin->index, kinds, 1e30f, s.options.length, check.RandomNumbers()));
    for (const auto &[name, candidate] : check.Partitioned(s)) {
        std::string error;
        std::unique_ptr<Render> render = check.Open(candidate, error);
        if (!render)
            return check.Fail(error);
        Drain(*render);
        const RenderResult &result = render->Result();
        if (result.guard_violations) {
            check.Note(kGuards, result.first_guard_violation);
            return check.Fail(name + ": " + result.first_guard_violation);
        }
    }
    check.Pass();
}

void Parameters(CheckContext &check) {
    // Updates of every Float, Bool and Choice input at the edges of its range and across it,
    // among the base setup's own events, with the Stream inputs fed; block size 1 is the reference.
    if (!check.Prepare())
        return;
    Setup s = check.Base();
    s.options.block_size = 1;
    bool any = false;
    for (const HostPin &pin : check.Pins()) {
        const std::vector<int32_t> values = ParameterValues(pin, check.RandomNumbers());
        if (!pin.IsInput() || values.empty())
            continue;
        any = true;
        size_t k = 0;
        for (uint64_t t = static_cast<uint64_t>(check.RandomNumbers().Between(0, 500));
             t < check.Length(); t += static_cast<uint64_t>(check.RandomNumbers().Between(1, 3000)))
            s.events.push_back(
                {t, MakePinUpdate(pin.index, PinState::Static, values[k++ % values.size()])});
    }
    if (!any)
        return check.Skip("the module has no Float, Bool or Choice input");
    SortBySample(s.events);
    check.Give(check.CompareEach(s, check.Partitioned(s), ""));
}

void Releases(CheckContext &check) {
    // The release patterns alone, from the start: a resting output must hold what a
    // sample-by-sample render gives.
    if (!check.Prepare())
        return;
    if (MidiInput(check.Pins()) == nullptr)
        return check.Skip("the module has no MIDI input");
    Setup s = check.Base();
    s.events = ReleaseEvents(check.Pins(), check.RandomNumbers(), 0, check.Length());
    s.signals = QuietFrom(check.Base().signals, 0);
    s.options.block_size = 1;
    Candidates candidates;
    for (int32_t size : {17, 64, 1024, 4096}) {
        Setup c = s;
        c.options.block_size = size;
        c.options.honour_sleep = true;
        candidates.push_back({"block size " + std::to_string(size) + " with sleep", c});
    }
    check.Give(check.CompareEach(s, candidates, ""));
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
