// The renderer: plays a timeline of events through one opened module block by block, as a
// synthesizer host does, and makes the host view of every output.
#pragma once

#include "se_sdk/host/ContractMonitor.h"
#include "se_sdk/host/HostedModule.h"
#include "se_sdk/host/InputFeed.h"
#include "se_sdk/host/OutputView.h"
#include "se_sdk/host/RenderResult.h"
#include "se_sdk/host/TimelineEvent.h"

#include <cstdint>
#include <functional>
#include <vector>

struct RenderOptions {
    uint32_t start_clock = 0;
    int32_t block_size = 1024;           // used when `partition` is empty
    std::vector<int32_t> partition;      // block sizes, repeated in turn
    std::vector<int32_t> buffer_offsets; // bufferOffset of each block, repeated in turn; else 0
    uint64_t length = 0;                 // samples to render
    bool honour_sleep = true;            // skip blocks after a sleep request while no event is due
    /// Stream inputs fed other than with their defaults. The host fills every Stream input's
    /// buffer for each block at the block's offset, and renders every block while an input
    /// moves (its last PinUpdate sent was Streaming), waking a sleeping module first.
    std::vector<InputFeed> inputs;
    /// Called before each block the module renders, with the host's position; may be empty.
    std::function<void(HostedModule &, uint64_t position)> before_block;
    /// Called when the host wakes a sleeping module, before its Resume, with the host's
    /// position (a host may send events while the module sleeps); may be empty.
    std::function<void(HostedModule &, uint64_t position)> before_wake;
    /// Called after each block with the samples done so far; may be empty.
    std::function<void(uint64_t done)> progress;
    /// Receives the host view as it is made: `frames` samples of every output from host
    /// sample `position` on, once per rendered block and in chunks while the module sleeps.
    /// May be empty.
    std::function<void(uint64_t position, size_t frames, const std::vector<const float *> &)> sink;
    /// False: the result holds no samples (outputs stay empty), so a render's memory does not
    /// grow with its length; the sink sees every sample.
    bool keep_outputs = true;
};

/// Plays a timeline of events (sorted by sample) through an opened module, block by block, as
/// a host does. The host view holds an output that the module reported Static at the last
/// value written before the report; an unwritten sample keeps the output's last value.
class Renderer {
  public:
    Renderer(HostedModule &module, const std::vector<TimelineEvent> &events,
             const RenderOptions &options);
    Renderer(const Renderer &) = delete; // the monitor writes into this renderer's result
    Renderer &operator=(const Renderer &) = delete;

    /// Renders (or, while the module sleeps, skips) blocks until `position` >= `end`.
    void RunTo(uint64_t end);
    /// Renders or skips the next block of the partition, cut short at `end` (and at the
    /// render's length).
    void Step(uint64_t end);
    /// The module asked to sleep and sleeps, and every output's last report was Static.
    bool Resting() const;
    /// Moves on to `end` without calling the module, as while it sleeps.
    void SkipTo(uint64_t end);
    /// Sends request 8 now and renders the next block whatever is due.
    void Wake();
    bool Sleeping() const { return m_sleeping; }
    uint64_t Position() const { return m_position; }
    RenderResult &Result() { return m_result; }

  private:
    /// One block the module renders: the events due, the block itself, then the host view.
    void RenderBlock(int32_t frames, int32_t offset);
    /// Sends every event before `block_end` and keeps their offsets in the block.
    void DeliverDueEvents(uint64_t block_end);
    /// Notes whether the Stream input `pin` moves after a pin update for it.
    void NoteInputState(int32_t pin, bool moving);
    /// Calls the block entry with the inputs filled; true if the module asked to sleep.
    bool RunBlock(int32_t frames, int32_t offset);
    void FillInputs(int32_t frames, int32_t offset);
    /// Sorts the state reports of the requests from `first_request` on by output, as offsets
    /// from the block's clock `block_clock`; true if one of them asked to sleep.
    bool CollectReports(size_t first_request, uint32_t block_clock, int32_t frames);
    /// Makes this block's host view of every output from its buffer at `offset`.
    void CollectHostView(int32_t frames, int32_t offset);
    /// Where this block's host view of `output` goes: the result, or scratch.
    float *ViewOf(size_t output, int32_t frames);
    /// The host view of `output` from its written `buffer`, event and report by report.
    void ViewOutput(size_t output, const float *buffer, float *out, int32_t frames);
    /// A state report for `output` at host sample `at`: the held spans follow it.
    void TakeReport(size_t output, int32_t state, uint64_t at);
    /// The host view of `output` for [from, until) of the block, between events and reports.
    void CopyRun(size_t output, const float *buffer, float *out, int32_t from, int32_t until);
    /// Counts the samples of [from, until) that `output` left unwritten while Streaming.
    void NoteUnwritten(size_t output, const float *buffer, int32_t from, int32_t until);

    HostedModule &m_module;
    const std::vector<TimelineEvent> &m_events;
    const RenderOptions &m_options;
    RenderResult m_result;
    ContractMonitor m_monitor{m_result, m_module.Outputs().size(), m_module.OutputLabels()};
    /// Delivers [position, position + frames) of `base` (per output) to the sink.
    void Deliver(uint64_t position, size_t frames, const std::vector<const float *> &base);

    std::vector<OutputView> m_views;              // per output
    std::vector<bool> m_streaming;                // per output: its last report was Streaming
    std::vector<std::vector<float>> m_scratch;    // per output: one block, without keep_outputs
    std::vector<const float *> m_block_view;      // per output: this block's host view
    std::vector<int32_t> m_event_offsets;         // per block, kept to spare allocations
    std::vector<std::vector<ReportAt>> m_reports; // per output: this block's state reports
    /// Every Stream input: its pin, its feed (null: the declared default) and that default.
    struct FedInput {
        int32_t pin;
        const InputFeed *feed;
        float fallback;
        bool moving; // the last PinUpdate sent for it was Streaming
    };
    std::vector<FedInput> m_inputs;
    size_t m_moving_inputs = 0;
    bool m_sleeping = false;
    size_t m_next_event = 0;
    uint64_t m_position = 0;
    uint64_t m_block_index = 0;
};

/// Renders the whole timeline: Renderer(...).RunTo(options.length).
RenderResult RenderTimeline(HostedModule &module, const std::vector<TimelineEvent> &events,
                            const RenderOptions &options);
