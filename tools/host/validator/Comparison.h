// Renders compared bit for bit as they go: a Render is one render whose host view comes out a
// block at a time, and the comparisons take what two renders have both made and drop it, so a
// render's memory does not grow with its length.
#pragma once

#include "se_sdk/SeHostInterface.h"
#include "se_sdk/host/Renderer.h"
#include "tools/host/validator/Signals.h"
#include "tools/host/validator/Validator.h"
#include "tools/host/validator/Verdict.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace validator {

/// Everything one render needs. The signals' pin updates join the events when it starts.
struct Setup {
    std::vector<TimelineEvent> events;
    std::vector<InputSignal> signals;
    RenderOptions options;
    float sample_rate = 44100.0f;
    bool announce = true; // false: Open sends no sample rate or block size after it
    /// The signals' updates before this sample are not sent (SilentUntil makes them silent).
    uint64_t signal_updates_from = 0;
};

/// One render whose host view comes out a block at a time: the renderer hands each block to a
/// sink that keeps only what has not been compared yet, so a render's memory does not grow
/// with its length. Owns its setup, which its renderer reads. Not movable.
class Render {
  public:
    Render() = default;
    Render(const Render &) = delete;
    Render &operator=(const Render &) = delete;

    /// A fresh instance for `setup`; `before_open` may act on it before Open.
    bool Start(SeMainEntry entry, const Setup &setup, std::string &error,
               const std::function<void(HostedModule &)> &before_open = nullptr);
    /// Renders on until at least `end` samples are made, or the setup's length.
    void RunTo(uint64_t end) { m_renderer->RunTo(end); }
    uint64_t Length() const { return m_setup.options.length; }
    /// Samples handed out so far, and the first of those still pending.
    uint64_t Made() const { return m_first + (m_pending.empty() ? 0 : m_pending[0].size()); }
    uint64_t First() const { return m_first; }
    const std::vector<std::vector<float>> &Pending() const { return m_pending; }
    /// The first `n` pending samples of every output are done with; the last kHistory of them
    /// stay at hand for a trace.
    void Drop(size_t n);
    static constexpr size_t kHistory = 256;
    /// The first sample still at hand (in the history or pending).
    uint64_t Earliest() const { return m_first - (m_history.empty() ? 0 : m_history[0].size()); }
    /// Samples [begin, end) of output `o`, from the history and the pending samples; `begin`
    /// from Earliest() on, `end` up to Made().
    std::vector<float> Window(size_t o, uint64_t begin, uint64_t end) const;
    /// For checks that drive the render by hand.
    Renderer &Driver() { return *m_renderer; }
    HostedModule &Module() { return *m_module; }
    Setup &OwnSetup() { return m_setup; }
    const RenderResult &Result() { return m_renderer->Result(); }
    /// Sees every block as it is made (to look for features of the signal); may be empty.
    std::function<void(uint64_t position, size_t frames, const std::vector<const float *> &)> watch;
    std::string non_finite; // the first sample that is not finite, if any

  private:
    void Take(uint64_t position, size_t frames, const std::vector<const float *> &out);

    Setup m_setup;
    std::unique_ptr<HostedModule> m_module;
    std::unique_ptr<Renderer> m_renderer;
    std::vector<std::vector<float>> m_pending; // per output, from sample m_first on
    std::vector<std::vector<float>> m_history; // per output, up to kHistory before m_first
    uint64_t m_first = 0;
};

/// Samples of every output rendered before two renders are compared and what they made is
/// dropped: what a comparison holds at a time, whatever the render's length.
constexpr uint64_t kSamplesPerComparison = 65536;

/// Where two renders first differ.
struct Difference {
    size_t output = 0;
    uint64_t sample = 0;
    bool found = false; // false where the renders could not be compared sample by sample
};

/// Compares what two renders have both made so far, bit for bit, and drops it. Passed while they
/// agree, else failed saying where and how they differ (and, given `where`, the place).
Verdict CompareMade(Render &a, Render &b, Difference *where = nullptr);

/// Runs both renders to their end in step, comparing as they go.
Verdict CompareToEnd(Render &a, Render &b, Difference *where = nullptr);

/// What the two renders of a comparison are, in words, for the trace.
struct Names {
    std::string reference, candidate;
};

/// A render's setup in words: "block size 17, sleep honoured", "a random partition",
/// "block size 1024, clock from 2^32 - 3089", "block size 1024 at 8000 Hz".
std::string SetupName(const Setup &setup);

/// The names of a comparison of `reference` with `candidate`: each setup's own words, told
/// apart as the first and second render where they are the same.
Names NamesOf(const Setup &reference, const Setup &candidate);

/// Both renders around `where`: up to Render::kHistory samples before it and as many after,
/// named `names`, with the events of either inside the window.
std::shared_ptr<CheckTrace> TraceOf(Render &a, Render &b, const Difference &where,
                                    const Names &names);

/// Runs a render to its end, dropping what it makes (its watch sees every block).
void Drain(Render &render);

} // namespace validator
