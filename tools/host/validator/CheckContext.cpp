/*
 * Runs one check at a time against a module and gathers what its renders reveal. RunOne clears the
 * state of the check before, seeds the generator and calls the check, which leaves its verdict in
 * the context. Most checks first call Prepare, which builds the base setup on the pins that Probe
 * read; both keep their result for later checks on the same context. Comparisons then go from
 * Compare through Open to CompareRenders, which keeps the trace of a difference and the contract
 * findings. Unlike verdict and trace, the findings add up over all checks run here.
 */
#include "tools/host/validator/CheckContext.h"

#include "tools/host/validator/Checks.h"
#include "tools/host/validator/EventLists.h"
#include "tools/host/validator/Signals.h"

#include <chrono>

namespace validator {

namespace {

uint64_t NameHash(const std::string &name) {
    uint64_t hash = 1469598103934665603ull; // FNV-1a
    // Unsigned, so that a byte above 127 is not sign-extended into the upper bits of the hash.
    for (unsigned char c : name)
        hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

} // namespace

// A level other than 1 or 2 gets the longest length, as there is no range check here.
CheckContext::CheckContext(SeMainEntry entry, const ValidateOptions &options)
    : m_entry(entry), m_options(options), m_length(options.level == 1   ? 60000
                                                   : options.level == 2 ? 200000
                                                                        : 1000000) {
    CountBlockCalls();
}

CheckResult CheckContext::RunOne(const std::string &name) {
    CheckResult result;
    result.name = name;
    for (const CheckEntry &entry : CheckTable()) {
        if (entry.name != name)
            continue;
        result.description = entry.description;
        // Seeding from the name as well makes a check draw the same numbers whether it runs alone
        // or after others.
        m_random = Random(m_options.seed ^ NameHash(name));
        m_check = name;
        m_verdict = Verdict();
        m_trace.reset();
        const auto started = std::chrono::steady_clock::now();
        const BlockCallCounts counted = BlockCallCountsNow();
        entry.run(*this);
        // Only the growth since the snapshot is added, so calls counted before this check are not
        // added again.
        m_found.block_calls += BlockCallCountsNow().Since(counted);
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        result.verdict = m_options.strict ? m_verdict.Strict() : m_verdict;
        // A failed comparison leaves a trace even if the check goes on to give another verdict, so
        // the trace is handed over only with a failure.
        if (m_verdict.Failed())
            result.trace = m_trace;
        return result;
    }
    result.verdict = Verdict::Fail("no such check");
    return result;
}

bool CheckContext::Probe() {
    // Only success is remembered. RunOne clears the verdict, so after a failure each later check
    // has to come through here again to fail on its own account.
    if (m_probed)
        return true;
    std::string error;
    if (!m_probe.Create(m_entry, error)) {
        Fail("no instance could be made: " + error);
        return false;
    }
    m_pins = m_probe.Pins();
    const std::string unbound = m_probe.UnboundStreamPin();
    if (!unbound.empty()) {
        Fail("nothing can be rendered: " + unbound);
        return false;
    }
    m_probed = true;
    return true;
}

bool CheckContext::Prepare() {
    if (m_prepared)
        return true;
    if (!Probe())
        return false;
    // Random traffic over the first third, the release patterns over the rest, and
    // controllers on samples after a last nonzero sample of a sample-by-sample render. The
    // seed alone decides it, so every check sees the same base setup.
    Random random(m_options.seed);
    m_base.events = RandomEvents(m_pins, random, m_length / 3);
    for (const TimelineEvent &e : ReleaseEvents(m_pins, random, m_length / 3, m_length))
        m_base.events.push_back(e);
    // The Stream inputs, from a generator of their own, so that a module without any sees the
    // same events as before they were fed.
    Random signals(m_options.seed ^ 0x5157u);
    m_base.signals = RandomSignals(m_pins, signals, m_length);
    m_base.options.length = m_length;
    m_base.options.honour_sleep = false;
    // Copied before the events after the falls exist, because finding the falls takes a render of
    // this very setup. The events are copied over again once they are complete.
    m_by_sample = m_base;
    m_by_sample.options.block_size = 1;
    std::string error;
    std::unique_ptr<Render> probe = Open(m_by_sample, error);
    if (!probe) {
        Fail("the session does not render: " + error);
        return false;
    }
    // Where each output falls from a nonzero value to 0, found as the render goes.
    std::vector<std::vector<uint64_t>> falls(m_probe.Outputs().size());
    // Kept across calls of the watch, which with blocks of 1 sample sees one sample at a time. An
    // output of 0.5 at sample 99 and 0 at sample 100 records a fall at 100.
    std::vector<float> last(falls.size(), 0.0f);
    probe->watch = [&](uint64_t position, size_t frames, const std::vector<const float *> &out) {
        for (size_t o = 0; o < out.size(); ++o)
            for (size_t k = 0; k < frames; ++k) {
                if (position + k > 0 && last[o] != 0.0f && out[o][k] == 0.0f)
                    falls[o].push_back(position + k);
                last[o] = out[o][k];
            }
    };
    // The watch fills the falls during this run, so it has to finish before they are turned into
    // events.
    Drain(*probe);
    KeepFindings(*probe);
    AddEventsAfterLastNonzero(m_pins, falls, m_base.events);
    m_by_sample.events = m_base.events;
    m_prepared = true;
    return true;
}

// An empty result means that the verdict is already given, so the caller only has to return.
std::vector<const HostPin *> CheckContext::PreparedStreamInputs() {
    if (!Prepare())
        return {};
    std::vector<const HostPin *> inputs = StreamInputPins(m_pins);
    if (inputs.empty())
        Skip("the module has no Stream input");
    return inputs;
}

std::unique_ptr<Render> CheckContext::Open(const Setup &setup, std::string &error,
                                           const std::function<void(HostedModule &)> &before_open) {
    // The --set values come first: in the timeline at sample 0, or, for a check that sends
    // events before Open, sent before its own, so that the two orders agree.
    Setup started = setup;
    std::function<void(HostedModule &)> first = before_open;
    if (before_open)
        first = [&](HostedModule &instance) {
            for (const TimelineEvent &e : m_options.start) {
                SeHostEvent event = e.event;
                // The start clock is the stamp of sample 0, where the other branch puts the same
                // values in the timeline.
                event.time_stamp = setup.options.start_clock;
                instance.SendEvent(event);
            }
            before_open(instance);
        };
    else
        started.events.insert(started.events.begin(), m_options.start.begin(),
                              m_options.start.end());
    auto render = std::make_unique<Render>();
    if (!render->Start(m_entry, started, error, first)) {
        m_found.Note(kCreation, error, m_check);
        return nullptr;
    }
    return render;
}

/// Guard findings count from every render; honesty findings only from renders that call the
/// module every block, because a host that honours sleep wakes the module without an event, after
/// which a change is no lie (the reasons in hosting/ContractMonitor.h).
void CheckContext::KeepFindings(Render &render) {
    // Call it once for each render, after its run, since each call counts one more render.
    ++m_found.renders;
    const RenderResult &result = render.Result();
    if (result.guard_violations)
        m_found.Note(kGuards, result.first_guard_violation, m_check);
    if (!render.OwnSetup().options.honour_sleep && result.honesty_violations)
        m_found.Note(kHonesty, result.first_honesty_violation, m_check);
    // Passed without a test because Note ignores an empty detail.
    m_found.Note(kFinite, render.non_finite, m_check);
    if (result.unwritten_while_streaming)
        m_found.Note(kWritten, result.first_unwritten_while_streaming, m_check);
}

// If either setup cannot be opened, nothing is rendered and only the creation failure noted by
// Open joins the findings. Names count as given only when the reference has one.
Verdict CheckContext::Compare(const Setup &reference, const Setup &candidate, const Names &names) {
    std::string error;
    std::unique_ptr<Render> a = Open(reference, error);
    if (!a)
        return Verdict::Fail(error);
    std::unique_ptr<Render> b = Open(candidate, error);
    if (!b)
        return Verdict::Fail(error);
    return CompareRenders(*a, *b, names.reference.empty() ? NamesOf(reference, candidate) : names);
}

Verdict CheckContext::CompareRenders(Render &reference, Render &candidate, const Names &names) {
    Difference where;
    const Verdict verdict = CompareToEnd(reference, candidate, &where);
    if (verdict.Failed())
        Trace(reference, candidate, where, names);
    // Kept whatever the verdict, so a render that differs still counts for the contract checks.
    KeepFindings(reference);
    KeepFindings(candidate);
    return verdict;
}

void CheckContext::Trace(Render &reference, Render &candidate, const Difference &where,
                         const Names &names) {
    // The first located difference wins. A failure without a position leaves the trace empty, so a
    // later comparison can still fill it.
    if (!m_trace && where.found)
        m_trace = TraceOf(reference, candidate, where, names);
}

// Stops at the first candidate that does not pass; an empty list passes. Compare opens the
// reference anew each time, so the four candidates of Partitioned cost eight renders.
Verdict CheckContext::CompareEach(const Setup &reference, const Candidates &candidates,
                                  const std::string &what) {
    for (const auto &[name, candidate] : candidates) {
        const Verdict verdict = Compare(reference, candidate);
        if (!verdict.Passed())
            return verdict.Within(what + name + ": ");
    }
    return Verdict::Pass();
}

// Draws from the check's own generator, so a second call within one check gives another random
// partition.
Candidates CheckContext::Partitioned(const Setup &reference) {
    Candidates candidates;
    for (int32_t size : {17, 64, 1024}) {
        Setup s = reference;
        s.options.block_size = size;
        s.options.buffer_offsets = {0, 5, 1};
        s.options.honour_sleep = size == 1024;
        candidates.push_back(
            {"block size " + std::to_string(size) + (size == 1024 ? " with sleep" : ""), s});
    }
    Setup s = reference;
    // Lengths start at 1 so that no block is empty, and the extra chance of a 1 makes
    // single-sample blocks far more frequent than the even draw would.
    for (int i = 0; i < 100; ++i)
        s.options.partition.push_back(
            m_random.Chance(20) ? 1 : static_cast<int32_t>(m_random.Between(1, 2000)));
    for (int i = 0; i < 7; ++i)
        s.options.buffer_offsets.push_back(static_cast<int32_t>(m_random.Between(0, 200)));
    candidates.push_back({"a random partition", s});
    return candidates;
}

} // namespace validator
