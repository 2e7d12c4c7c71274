/*
 * Plays a sorted list of events through one module in blocks and turns what the module writes into
 * held, gap-free output samples. Step picks the next block from the partition and either skips it
 * while the module sleeps or renders it: due events go out, the module runs, its reports are
 * sorted by output, and each output is copied run by run between events and reports. m_position is
 * the host sample at which the current block starts; the steps of a block read it, so it moves
 * only after the sink has been called. The per-output vectors share one numbering, that of the
 * module's Outputs().
 */
#include "se_sdk/host/Renderer.h"

#include "se_sdk/host/BoundaryWords.h"

#include <algorithm>
#include <cstring>
#include <string>

Renderer::Renderer(HostedModule &module, const std::vector<TimelineEvent> &events,
                   const RenderOptions &options)
    : m_module(module), m_events(events), m_options(options) {
    // Outputs() holds places in Pins(), not pin indexes: output o is Pins()[outputs[o]], and its
    // `index` is what buffers and requests go by.
    const std::vector<size_t> &outputs = module.Outputs();
    const size_t count = outputs.size();
    // Kept outputs get their full length at once, because ViewOf and SkipTo hand out pointers into
    // them at m_position.
    if (options.keep_outputs)
        m_result.outputs.assign(count, std::vector<float>(options.length, 0.0f));
    else
        m_result.outputs.assign(count, {});
    m_scratch.assign(count, {});
    m_result.static_spans.assign(count, {});
    m_streaming.assign(count, false);
    for (size_t o = 0; o < count; ++o)
        m_views.emplace_back(module.Pins()[outputs[o]].StreamDefault());
    for (const HostPin &pin : module.Pins()) {
        if (!pin.IsStreamInput())
            continue;
        FedInput input{pin.index, nullptr, 0.0f, false};
        // If two feeds name the same pin, the later one wins.
        for (const InputFeed &feed : options.inputs)
            if (feed.pin == pin.index)
                input.feed = &feed;
        input.fallback = pin.StreamDefault();
        m_inputs.push_back(input);
    }
}

void Renderer::FillInputs(int32_t frames, int32_t offset) {
    for (const FedInput &input : m_inputs) {
        float *buffer = m_module.Buffer(input.pin);
        if (buffer == nullptr)
            continue;
        if (input.feed != nullptr)
            input.feed->fill(m_position, buffer + offset, static_cast<size_t>(frames));
        else
            std::fill_n(buffer + offset, frames, input.fallback);
    }
}

void Renderer::SkipTo(uint64_t end) {
    end = std::min(end, m_options.length);
    if (end <= m_position)
        return;
    if (m_options.keep_outputs) {
        std::vector<const float *> base(m_views.size());
        for (size_t o = 0; o < m_views.size(); ++o) {
            m_views[o].Hold(m_result.outputs[o].data() + m_position,
                            static_cast<size_t>(end - m_position));
            base[o] = m_result.outputs[o].data() + m_position;
        }
        // The position is still the old one here, so the sink is told where the held stretch
        // begins.
        Deliver(m_position, static_cast<size_t>(end - m_position), base);
    } else if (m_options.sink) {
        // The held values, a chunk at a time: a sleep may last the whole render.
        const size_t chunk = 65536;
        // One chunk of constant values serves every call, so `base` need not move along. A skip of
        // 150000 samples goes out as 65536, 65536 and 18928.
        std::vector<const float *> base(m_views.size());
        for (size_t o = 0; o < m_views.size(); ++o) {
            m_scratch[o].assign(static_cast<size_t>(std::min<uint64_t>(chunk, end - m_position)),
                                m_views[o].Last());
            base[o] = m_scratch[o].data();
        }
        for (uint64_t at = m_position; at < end; at += chunk)
            Deliver(at, static_cast<size_t>(std::min<uint64_t>(chunk, end - at)), base);
    }
    // Consecutive skipped blocks join into one span: skipping [0, 64) and then [64, 128) leaves
    // the single span [0, 128).
    if (!m_result.sleep_spans.empty() && m_result.sleep_spans.back().end == m_position)
        m_result.sleep_spans.back().end = end;
    else
        m_result.sleep_spans.push_back({m_position, end});
    m_module.Advance(static_cast<uint32_t>(end - m_position));
    m_position = end;
}

void Renderer::Wake() {
    // Runs while the module still counts as sleeping, so what the callback sends arrives before
    // Resume.
    if (m_options.before_wake)
        m_options.before_wake(m_module, m_position);
    m_module.Resume();
    m_sleeping = false;
}

void Renderer::RunTo(uint64_t end) {
    end = std::min(end, m_options.length);
    while (m_position < end)
        Step(end);
}

void Renderer::Step(uint64_t end) {
    end = std::min(end, m_options.length);
    if (m_position >= end)
        return;
    const std::vector<int32_t> &sizes = m_options.partition;
    // The index also counts skipped blocks, so sleeping does not shift the partition: with sizes
    // {64, 128} the third block is 64 long whether or not the second was rendered. A size must be
    // above 0, or the position would stand still and RunTo would not end.
    const int32_t size = sizes.empty() ? m_options.block_size : sizes[m_block_index % sizes.size()];
    const std::vector<int32_t> &offsets = m_options.buffer_offsets;
    const int32_t offset = offsets.empty() ? 0 : offsets[m_block_index % offsets.size()];
    ++m_block_index;
    const auto frames =
        static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(size), end - m_position));
    const uint64_t block_end = m_position + static_cast<uint64_t>(frames);
    // An event exactly at block_end belongs to the next block.
    const bool event_due =
        m_next_event < m_events.size() && m_events[m_next_event].sample < block_end;
    if (m_sleeping && !event_due && m_moving_inputs == 0) {
        // The module rests: the host keeps its clock and holds every output.
        SkipTo(block_end);
        ++m_result.blocks_slept;
    } else {
        if (m_sleeping)
            Wake();
        RenderBlock(frames, offset);
    }
    if (m_options.progress)
        m_options.progress(m_position);
}

// With no outputs, sleeping alone counts as resting, since all_of is true for an empty range.
bool Renderer::Resting() const {
    return m_sleeping && std::all_of(m_views.begin(), m_views.end(),
                                     [](const OutputView &view) { return view.Holding(); });
}

void Renderer::RenderBlock(int32_t frames, int32_t offset) {
    if (m_options.before_block)
        m_options.before_block(m_module, m_position);
    DeliverDueEvents(m_position + static_cast<uint64_t>(frames));
    const bool asked_to_sleep = RunBlock(frames, offset);
    CollectHostView(frames, offset);
    // Told to the monitor only after the block's samples were viewed, so this block is judged by
    // the state before the request. With honour_sleep off the monitor still hears of it, but the
    // next block is rendered as usual.
    if (asked_to_sleep) {
        m_monitor.AskedToSleep();
        m_sleeping = m_options.honour_sleep;
    }
    Deliver(m_position, static_cast<size_t>(frames), m_block_view);
    m_position += static_cast<uint64_t>(frames);
}

void Renderer::DeliverDueEvents(uint64_t block_end) {
    m_event_offsets.clear();
    for (; m_next_event < m_events.size() && m_events[m_next_event].sample < block_end;
         ++m_next_event) {
        const TimelineEvent &timed = m_events[m_next_event];
        SeHostEvent e = timed.event;
        // The sum wraps at 32 bits, as the clock does: start clock 0xFFFFFFF0 and sample 32 give
        // stamp 0x10.
        e.time_stamp = m_options.start_clock + static_cast<uint32_t>(timed.sample);
        m_module.SendEvent(e);
        ++m_result.events_sent;
        if (e.event_type == Word(SeEventType::PinUpdate))
            NoteInputState(e.target, e.value_a == Word(PinState::Streaming));
        // In a block starting at 1024, an event at sample 1100 gets offset 76. One already passed,
        // as after a SkipTo over it, gets 0. Sorted events thus give ascending offsets, which
        // ViewOutput relies on.
        m_event_offsets.push_back(
            static_cast<int32_t>(timed.sample > m_position ? timed.sample - m_position : 0));
    }
}

void Renderer::NoteInputState(int32_t pin, bool moving) {
    for (FedInput &input : m_inputs)
        if (input.pin == pin) {
            // Takes out the pin's old share before adding the new one, so a repeated Streaming
            // update is not counted twice and the unsigned count cannot drop below 0.
            m_moving_inputs = m_moving_inputs - (input.moving ? 1 : 0) + (moving ? 1 : 0);
            input.moving = moving;
        }
}

bool Renderer::RunBlock(int32_t frames, int32_t offset) {
    // Must precede the block: a sample the module does not write is recognised by the mark still
    // being there.
    m_module.MarkUnwritten(offset + frames);
    FillInputs(frames, offset);
    // Log size and clock are taken just before the call, so the records from here on are those of
    // this block and their stamps can be turned into offsets from its start.
    const size_t first_request = m_module.Requests().Size();
    const uint32_t block_clock = m_module.Clock();
    m_module.Block(offset, frames);
    ++m_result.blocks_rendered;
    m_monitor.BlockWritten(m_module.FindGuardWrite(offset, frames), m_position);
    return CollectReports(first_request, block_clock, frames);
}

bool Renderer::CollectReports(size_t first_request, uint32_t block_clock, int32_t frames) {
    const std::vector<size_t> &outputs = m_module.Outputs();
    bool asked_to_sleep = false;
    m_reports.resize(outputs.size());
    // Clears the inner lists one by one so that they keep their memory from block to block.
    for (auto &list : m_reports)
        list.clear();
    for (size_t r = first_request; r < m_module.Requests().Size(); ++r) {
        const HostRequestRecord &request = m_module.Requests()[r];
        if (request.op == Word(HostOp::RequestSleep)) {
            asked_to_sleep = true;
            ++m_result.sleep_requests;
            continue;
        }
        if (request.op != Word(HostOp::SendPinState))
            continue;
        // A report for a pin that is not among the outputs matches nothing and is dropped.
        for (size_t o = 0; o < outputs.size(); ++o) {
            if (m_module.Pins()[outputs[o]].index != request.index)
                continue;
            // With block clock 1000 and 256 frames, a stamp of 1100 gives offset 100, and one of
            // 2000 is cut to 256, the end of the block.
            m_reports[o].push_back(
                {ReportOffset(static_cast<uint32_t>(request.pointer), block_clock, frames),
                 request.value});
        }
    }
    return asked_to_sleep;
}

void Renderer::CollectHostView(int32_t frames, int32_t offset) {
    const std::vector<size_t> &outputs = m_module.Outputs();
    m_block_view.assign(outputs.size(), nullptr);
    for (size_t o = 0; o < outputs.size(); ++o) {
        const float *buffer = m_module.Buffer(m_module.Pins()[outputs[o]].index) + offset;
        float *out = ViewOf(o, frames);
        m_block_view[o] = out;
        ViewOutput(o, buffer, out, frames);
    }
}

float *Renderer::ViewOf(size_t output, int32_t frames) {
    if (m_options.keep_outputs)
        return m_result.outputs[output].data() + m_position;
    // SkipTo may have left the scratch shorter than this block, so the size is checked each time.
    if (m_scratch[output].size() < static_cast<size_t>(frames))
        m_scratch[output].resize(static_cast<size_t>(frames));
    return m_scratch[output].data();
}

// Cuts the block wherever an event or report falls, so that state is constant within each run.
// With 64 frames, an event at 10 and a report at 40, the runs are [0, 10), [10, 40) and [40, 64).
void Renderer::ViewOutput(size_t output, const float *buffer, float *out, int32_t frames) {
    const std::vector<int32_t> &events = m_event_offsets;
    const std::vector<ReportAt> &reports = m_reports[output];
    size_t r = 0;
    size_t next = 0;
    int32_t i = 0;
    while (true) {
        // Events and reports at this sample take effect before it.
        for (; next < events.size() && events[next] <= i; ++next)
            m_monitor.Event(output);
        // Events go before reports at the same sample, so a report answering an event is judged
        // after it. A report with a smaller offset than the one before it is taken at once.
        for (; r < reports.size() && reports[r].offset <= i; ++r)
            TakeReport(output, reports[r].state, m_position + static_cast<uint64_t>(i));
        // Checked only after the reports are taken, so that one at offset `frames` still takes
        // effect, ahead of the next block.
        if (i == frames)
            break;
        // The samples up to the next event or report.
        int32_t until = frames;
        // Whatever is still pending lies beyond i, so `until` is greater than i and the loop moves
        // on.
        if (next < events.size())
            until = std::min(until, events[next]);
        if (r < reports.size())
            until = std::min(until, reports[r].offset);
        CopyRun(output, buffer, out, i, until);
        i = until;
    }
}

void Renderer::TakeReport(size_t output, int32_t state, uint64_t at) {
    m_monitor.Reported(output, state);
    m_streaming[output] = state == Word(PinState::Streaming);
    std::vector<Span> &spans = m_result.static_spans[output];
    const bool was_holding = m_views[output].Holding();
    m_views[output].Report(state);
    if (m_views[output].Holding()) {
        // A span opens as if it lasted to the end of the render and is shortened when the output
        // is released. A repeated Static report opens no second one, so the last span is the open
        // one whenever the output was holding.
        if (!was_holding)
            spans.push_back({at, m_options.length});
    } else if (was_holding) {
        spans.back().end = at; // Streaming again: the module announces that the output may change
    }
}

void Renderer::CopyRun(size_t output, const float *buffer, float *out, int32_t from,
                       int32_t until) {
    OutputView &view = m_views[output];
    if (m_streaming[output])
        NoteUnwritten(output, buffer, from, until);
    // Both copies produce the same samples; the watched one also shows the monitor each written
    // sample, even while the output is held.
    if (m_monitor.Free(output)) {
        view.Copy(buffer, out, from, until); // the common case: nothing to judge
        return;
    }
    view.CopyWatched(buffer, out, from, until, [&](float before, float written, int32_t i) {
        m_monitor.Written(output, before, written, m_position + static_cast<uint64_t>(i));
    });
}

void Renderer::NoteUnwritten(size_t output, const float *buffer, int32_t from, int32_t until) {
    for (int32_t i = from; i < until; ++i) {
        if (!IsUnwritten(buffer[i]))
            continue;
        // Every such sample is counted, but the text is built for the first alone.
        if (m_result.unwritten_while_streaming++ == 0)
            m_result.first_unwritten_while_streaming =
                PinLabel(m_module.Pins()[m_module.Outputs()[output]]) + " left sample " +
                std::to_string(m_position + static_cast<uint64_t>(i)) +
                " unwritten while it was reported Streaming (a host reads whatever its buffer "
                "held there)";
    }
}

// Without keep_outputs the pointers lead into scratch that later blocks overwrite, so a sink must
// use the samples before it returns.
void Renderer::Deliver(uint64_t position, size_t frames, const std::vector<const float *> &base) {
    if (m_options.sink)
        m_options.sink(position, frames, base);
}

RenderResult RenderTimeline(HostedModule &module, const std::vector<TimelineEvent> &events,
                            const RenderOptions &options) {
    Renderer renderer(module, events, options);
    renderer.RunTo(options.length);
    // Result() returns a reference, so without the move all the samples would be copied out of a
    // renderer about to be destroyed.
    return std::move(renderer.Result());
}
