/*
 * Drives one module instance through a render and builds the output a host would hear.
 * HostedModule takes the module's descriptor, reads its pins, gives Stream pins buffers between
 * guards and logs the requests arriving through Callback. Renderer walks the timeline in blocks,
 * either skipping one while the module sleeps or sending its due events, running the module and
 * turning its reports and samples into the host's view, where an unwritten sample repeats the last
 * value. Create comes first, then Open, then a Renderer, whose position moves in step with the
 * module's.
 */
#include "tools/host/hosting/ModuleHost.h"

#include "tools/host/hosting/BoundaryWords.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// Bounds the pin loop in Create, which otherwise ends only when the module answers 0.
constexpr int32_t kMaxPins = 1024;

// The callback carries only the descriptor; it leads back to the instance here. The host is
// single-threaded, as the module contract requires.
std::map<SeDescriptor *, HostedModule *> &Routes() {
    static std::map<SeDescriptor *, HostedModule *> routes;
    return routes;
}

std::string Text(const char *text) {
    return text != nullptr ? text : "";
}

} // namespace

std::string HostOpName(int32_t op) {
    switch (static_cast<HostOp>(op)) {
    case HostOp::SendPinState:
        return "SendPinState";
    case HostOp::TextPinUpdate:
        return "TextPinUpdate";
    case HostOp::GetSampleClock:
        return "GetSampleClock";
    case HostOp::RequestSleep:
        return "RequestSleep";
    case HostOp::GetPinCount:
        return "GetPinCount";
    }
    return "request " + std::to_string(op);
}

std::string PinStateName(int32_t state) {
    switch (static_cast<PinState>(state)) {
    case PinState::Idle:
        return "Idle";
    case PinState::Static:
        return "Static";
    case PinState::Streaming:
        return "Streaming";
    }
    return "state " + std::to_string(state);
}

// A null descriptor means Create never took one, so there is nothing to close. The route is erased
// after Close so that requests the module makes while closing still reach this instance; by then
// the pointer serves only as a map key.
HostedModule::~HostedModule() {
    if (m_descriptor == nullptr)
        return;
    Request(DispatchOp::Close); // the descriptor is gone after this
    Routes().erase(m_descriptor);
}

// Logs the request at the position where the current block starts, since Block advances only after
// the module returns. The pointer is kept as a plain integer because CollectReports reads it as a
// clock value for SendPinState. Requests without an answer of their own get 0, but stay in the
// log.
int32_t SE_CALL HostedModule::Callback(SeDescriptor *descriptor, int32_t op, int32_t index,
                                       int32_t value, void *pointer, float) {
    const auto route = Routes().find(descriptor);
    // True of a module that calls back from inside its entry function: its route is added only
    // once Create has the descriptor, so the call gets 0 and is not logged.
    if (route == Routes().end())
        return 0;
    HostedModule &host = *route->second;
    host.requests.push_back(
        {host.m_position, op, index, value, reinterpret_cast<uintptr_t>(pointer)});
    switch (static_cast<HostOp>(op)) {
    case HostOp::GetSampleClock:
        return static_cast<int32_t>(host.m_clock);
    case HostOp::GetPinCount:
        // During Create this counts only the pins read so far.
        return static_cast<int32_t>(host.m_pins.size());
    default:
        return 0;
    }
}

// Checks the descriptor before using it, then reads the module's names and its pins. On false,
// `error` says why.
bool HostedModule::Create(SeMainEntry entry, std::string &error) {
    SeDescriptor *descriptor = entry(&HostedModule::Callback);
    if (descriptor == nullptr) {
        error = "the module's main answered null: it could not create an instance";
        return false;
    }
    if (descriptor->magic != kSeDescriptorMagic) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "the descriptor's magic is 0x%08X, expected 0x%08X: not a module of this "
                      "kind",
                      static_cast<unsigned>(descriptor->magic),
                      static_cast<unsigned>(kSeDescriptorMagic));
        error = text;
        return false;
    }
    if (descriptor->dispatch_entry == nullptr || descriptor->block_entry == nullptr) {
        error = "the descriptor has no dispatch or block entry";
        return false;
    }
    // From here the destructor closes the instance, even if Create still fails on the number of
    // pins. The route must exist before the first request, as the module may call back while
    // answering it.
    m_descriptor = descriptor;
    Routes()[descriptor] = this;

    SeModuleProperties properties{};
    if (Request(DispatchOp::GetModuleProperties, 0, 0, &properties) != 0) {
        m_name = Text(properties.name);
        m_id = Text(properties.id);
        m_about = Text(properties.about);
    }
    // Pins are read from 0 up to the first index the module answers with 0, so a pin's index
    // equals its place in m_pins. Open and FindGuardWrite rely on this when they match buffers to
    // pins.
    for (int32_t index = 0;; ++index) {
        if (index == kMaxPins) {
            error = "the module declares more than " + std::to_string(kMaxPins) + " pins";
            return false;
        }
        // Zeroed anew for each pin, so a field the module leaves alone reads as null or 0 and not
        // as the previous pin's. The spare bytes take up what a module with a longer record writes
        // past the end of SePinProperties.
        struct {
            SePinProperties properties;
            unsigned char spare[64];
        } record{};
        if (Request(DispatchOp::GetPinProperties, index, 0, &record.properties) == 0)
            break;
        const SePinProperties &p = record.properties;
        m_pins.push_back({index, Text(p.name), p.direction, p.datatype, Text(p.default_value),
                          Text(p.hint), p.variable});
        if (p.datatype == Word(PinDataType::Stream) && p.direction == Word(SePinDirection::Output))
            m_outputs.push_back(m_pins.size() - 1);
    }
    return true;
}

int32_t HostedModule::Request(int32_t op, int32_t index, int32_t value, void *pointer, float opt) {
    return m_descriptor->dispatch_entry(m_descriptor, op, index, value, pointer, opt);
}

namespace {
// Copies the bits rather than converting the number, so the sample holds exactly the pattern that
// marks a place as unwritten.
float UnwrittenSample() {
    float f;
    std::memcpy(&f, &HostedModule::kUnwrittenBits, sizeof f);
    return f;
}
} // namespace

// Starts the clock at `clock` and the position at 0, then tells the module its rate and block size
// before binding buffers. `capacity` is the most samples a block may reach, counted from the
// buffer's start and including its offset.
void HostedModule::Open(uint32_t clock, float sampleRate, int32_t blockSize, int32_t capacity) {
    m_clock = clock;
    m_position = 0;
    m_capacity = capacity;
    Request(DispatchOp::Open);
    Request(DispatchOp::SetSampleRate, 0, 0, nullptr, sampleRate);
    Request(DispatchOp::SetBlockSize, 0, blockSize);
    m_buffers.assign(m_pins.size(), {});
    for (const HostPin &pin : m_pins) {
        if (!pin.Is(PinDataType::Stream) || pin.variable == nullptr)
            continue;
        std::vector<float> &buffer = m_buffers[static_cast<size_t>(pin.index)];
        // Laid out as guard, `capacity` samples, guard. The module is given the address just past
        // the first guard, so its sample 0 is element kGuard and a small negative index still
        // lands in memory the host can inspect.
        buffer.assign(static_cast<size_t>(kGuard + capacity + kGuard), UnwrittenSample());
        float *address = buffer.data() + kGuard;
        std::memcpy(pin.variable, &address, sizeof address);
    }
}

std::vector<std::string> HostedModule::OutputLabels() const {
    std::vector<std::string> labels;
    for (size_t pin : m_outputs)
        labels.push_back(PinLabel(m_pins[pin]));
    return labels;
}

// Open gives such a pin no buffer, and CollectHostView uses an output's buffer without a null
// test, so a render needs this to answer empty.
std::string HostedModule::UnboundStreamPin() const {
    for (const HostPin &pin : m_pins)
        if (pin.Is(PinDataType::Stream) && pin.variable == nullptr)
            return PinLabel(pin) + " is a Stream " + pin.DirectionName() +
                   " without a variable: the host has nowhere to put its buffer's address";
    return "";
}

float *HostedModule::Buffer(int32_t pin) {
    if (pin < 0 || static_cast<size_t>(pin) >= m_buffers.size() ||
        m_buffers[static_cast<size_t>(pin)].empty())
        return nullptr;
    return m_buffers[static_cast<size_t>(pin)].data() + kGuard;
}

// Marks both guards and the first `count` samples, where `count` is the block's offset plus its
// frames. Samples beyond the second guard keep what they held, so the cost follows the block and
// not the capacity.
void HostedModule::MarkUnwritten(int32_t count) {
    for (std::vector<float> &buffer : m_buffers)
        if (!buffer.empty())
            std::fill_n(buffer.begin(), kGuard + count + kGuard, UnwrittenSample());
}

// Looks for a sample outside the block that no longer holds the mark, so MarkUnwritten must have
// run before the block with the same reach. Input buffers are searched too. With offset 16 and 32
// frames it checks from -kGuard to 15, then from 48 to 47 + kGuard, and reports the first hit.
std::string HostedModule::FindGuardWrite(int32_t offset, int32_t frames) const {
    for (size_t pin = 0; pin < m_buffers.size(); ++pin) {
        const std::vector<float> &buffer = m_buffers[pin];
        if (buffer.empty())
            continue;
        const int32_t end = std::min(offset + frames + kGuard, m_capacity + kGuard);
        for (int32_t i = -kGuard; i < end; ++i) {
            // Jumps over the block itself, where writing is allowed and FillInputs has already
            // replaced the marks of the inputs.
            if (i == offset)
                i = offset + frames;
            if (i < end && !Unwritten(buffer[static_cast<size_t>(i + kGuard)]))
                return PinLabel(m_pins[pin]) + " sample " + std::to_string(i) +
                       " (block at offset " + std::to_string(offset) + ", " +
                       std::to_string(frames) + " samples)";
        }
    }
    return "";
}

void HostedModule::SendEvent(const SeHostEvent &event) {
    SeHostEvent copy = event;
    Request(DispatchOp::SendEvent, 0, 0, &copy);
}

void HostedModule::Resume() {
    Request(DispatchOp::Resume);
}

// The clock moves after the call, so GetSampleClock answers the block's first sample for as long
// as the module is processing it.
void HostedModule::Block(int32_t bufferOffset, int32_t frames) {
    m_descriptor->block_entry(m_descriptor, bufferOffset, frames);
    Advance(static_cast<uint32_t>(frames));
}

void HostedModule::Advance(uint32_t frames) {
    m_clock += frames;
    m_position += frames;
}

// An output starts from its pin's declared default, or 0, and holds that until the module writes a
// sample the host takes. Inputs keep pointers into `options.inputs`, so the options must outlive
// the renderer. If two feeds name one pin, the later one is used.
Renderer::Renderer(HostedModule &module, const std::vector<TimelineEvent> &events,
                   const RenderOptions &options)
    : m_module(module), m_events(events), m_options(options) {
    const std::vector<size_t> &outputs = module.Outputs();
    const size_t count = outputs.size();
    if (options.keep_outputs)
        m_result.outputs.assign(count, std::vector<float>(options.length, 0.0f));
    else
        m_result.outputs.assign(count, {});
    m_scratch.assign(count, {});
    m_result.static_spans.assign(count, {});
    m_last.assign(count, 0.0f);
    m_holding.assign(count, false);
    for (size_t o = 0; o < count; ++o) {
        const std::string &text = module.Pins()[outputs[o]].default_value;
        m_last[o] = text.empty() ? 0.0f : std::strtof(text.c_str(), nullptr);
    }
    for (const HostPin &pin : module.Pins()) {
        if (!pin.IsStreamInput())
            continue;
        FedInput input{pin.index, nullptr, 0.0f, false};
        for (const InputFeed &feed : options.inputs)
            if (feed.pin == pin.index)
                input.feed = &feed;
        if (!pin.default_value.empty())
            input.fallback = std::strtof(pin.default_value.c_str(), nullptr);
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

// Passes over samples without calling the module: outputs hold their last value, the sink still
// receives every sample, and both positions move to `end`.
void Renderer::SkipTo(uint64_t end) {
    end = std::min(end, m_options.length);
    if (end <= m_position)
        return;
    if (m_options.keep_outputs) {
        std::vector<const float *> base(m_last.size());
        for (size_t o = 0; o < m_last.size(); ++o) {
            std::fill(m_result.outputs[o].begin() + static_cast<std::ptrdiff_t>(m_position),
                      m_result.outputs[o].begin() + static_cast<std::ptrdiff_t>(end), m_last[o]);
            base[o] = m_result.outputs[o].data() + m_position;
        }
        Deliver(m_position, static_cast<size_t>(end - m_position), base);
    } else if (m_options.sink) {
        // The held values, a piece at a time: a sleep may last the whole render.
        const size_t piece = 65536;
        std::vector<const float *> base(m_last.size());
        for (size_t o = 0; o < m_last.size(); ++o) {
            // One piece is filled per output and delivered repeatedly, as its values are constant.
            // A skip of 150000 samples goes out as 65536, 65536 and 18928.
            m_scratch[o].assign(static_cast<size_t>(std::min<uint64_t>(piece, end - m_position)),
                                m_last[o]);
            base[o] = m_scratch[o].data();
        }
        for (uint64_t at = m_position; at < end; at += piece)
            Deliver(at, static_cast<size_t>(std::min<uint64_t>(piece, end - at)), base);
    }
    // Adjoining skips become one span: 128 to 192 followed by 192 to 256 is recorded as 128 to
    // 256. A rendered block in between starts a new one.
    if (!m_result.sleep_spans.empty() && m_result.sleep_spans.back().end == m_position)
        m_result.sleep_spans.back().end = end;
    else
        m_result.sleep_spans.push_back({m_position, end});
    m_module.Advance(static_cast<uint32_t>(end - m_position));
    m_position = end;
}

void Renderer::Wake() {
    m_module.Resume();
    m_sleeping = false;
}

void Renderer::RunTo(uint64_t end) {
    end = std::min(end, m_options.length);
    while (m_position < end)
        Step(end);
}

// Runs one block, cut short at `end`: at position 960 with size 64 and end 1000 it has 40 frames.
// Sizes and offsets cycle through their own lists, and a slept block uses up a turn in both.
void Renderer::Step(uint64_t end) {
    end = std::min(end, m_options.length);
    if (m_position >= end)
        return;
    const std::vector<int32_t> &sizes = m_options.partition;
    const int32_t size = sizes.empty() ? m_options.block_size : sizes[m_block_index % sizes.size()];
    const std::vector<int32_t> &offsets = m_options.buffer_offsets;
    const int32_t offset = offsets.empty() ? 0 : offsets[m_block_index % offsets.size()];
    ++m_block_index;
    const auto frames =
        static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(size), end - m_position));
    // An event exactly at the block's end belongs to the next block, here and in DeliverDueEvents;
    // the two tests must agree, or the module would be woken for an event that is not sent.
    const uint64_t block_end = m_position + static_cast<uint64_t>(frames);
    const bool event_due =
        m_next_event < m_events.size() && m_events[m_next_event].sample < block_end;
    // A Stream input last reported as Streaming keeps the module running even without an event,
    // since its samples may change at any time.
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

// Sleep alone is not enough: each output must also be held by a Static report. With no outputs,
// sleep suffices.
bool Renderer::Resting() const {
    return m_sleeping && std::all_of(m_holding.begin(), m_holding.end(), [](bool h) { return h; });
}

void Renderer::RenderBlock(int32_t frames, int32_t offset) {
    if (m_options.before_block)
        m_options.before_block(m_module, m_position);
    DeliverDueEvents(m_position + static_cast<uint64_t>(frames));
    const bool asked_to_sleep = RunBlock(frames, offset);
    CollectHostView(frames, offset);
    // Applied after the block's samples were judged, so a request to sleep makes outputs quiet
    // from the next block on. The monitor hears of it even when the render does not honour sleep,
    // and the module is then called as before.
    if (asked_to_sleep) {
        m_monitor.AskedToSleep();
        m_sleeping = m_options.honour_sleep;
    }
    Deliver(m_position, static_cast<size_t>(frames), m_block_view);
    m_position += static_cast<uint64_t>(frames);
}

// Walks forward only, so the events must be in sample order (SortBySample). It also notes where
// each one falls in the block, for ViewOutput; at position 128 an event at sample 130 gets offset
// 2, and a late one at 120 gets 0.
void Renderer::DeliverDueEvents(uint64_t block_end) {
    m_event_offsets.clear();
    for (; m_next_event < m_events.size() && m_events[m_next_event].sample < block_end;
         ++m_next_event) {
        const TimelineEvent &timed = m_events[m_next_event];
        SeHostEvent e = timed.event;
        // Stamped on a copy, in the module's clock; the 32-bit sum wraps around as a sample clock
        // does.
        e.time_stamp = m_options.start_clock + static_cast<uint32_t>(timed.sample);
        m_module.SendEvent(e);
        ++m_result.events_sent;
        if (e.event_type == Word(SeEventType::PinUpdate))
            NoteInputState(e.target, e.value_a == Word(PinState::Streaming));
        m_event_offsets.push_back(
            static_cast<int32_t>(timed.sample > m_position ? timed.sample - m_position : 0));
    }
}

void Renderer::NoteInputState(int32_t pin, bool moving) {
    for (FedInput &input : m_inputs)
        if (input.pin == pin) {
            // Takes out the input's old state before adding the new one, so a repeated Streaming
            // update does not count twice. A pin that is not a Stream input changes nothing.
            m_moving_inputs = m_moving_inputs - (input.moving ? 1 : 0) + (moving ? 1 : 0);
            input.moving = moving;
        }
}

bool Renderer::RunBlock(int32_t frames, int32_t offset) {
    // Marking comes before filling, or it would wipe out the input samples.
    m_module.MarkUnwritten(offset + frames);
    FillInputs(frames, offset);
    // Both are taken before the call: Block appends the module's requests to the log and moves the
    // clock on, and the reports are placed relative to the block's start.
    const size_t first_request = m_module.requests.size();
    const uint32_t block_clock = m_module.Clock();
    m_module.Block(offset, frames);
    ++m_result.blocks_rendered;
    m_monitor.BlockWritten(m_module.FindGuardWrite(offset, frames), m_position);
    return CollectReports(first_request, block_clock, frames);
}

// Sorts the requests logged since `first_request` into a list of reports per output, and answers
// whether the module asked to sleep.
bool Renderer::CollectReports(size_t first_request, uint32_t block_clock, int32_t frames) {
    const std::vector<size_t> &outputs = m_module.Outputs();
    bool asked_to_sleep = false;
    m_reports.resize(outputs.size());
    for (auto &list : m_reports)
        list.clear();
    for (size_t r = first_request; r < m_module.requests.size(); ++r) {
        const HostRequestRecord &request = m_module.requests[r];
        if (request.op == Word(HostOp::RequestSleep)) {
            asked_to_sleep = true;
            ++m_result.sleep_requests;
            continue;
        }
        if (request.op != Word(HostOp::SendPinState))
            continue;
        for (size_t o = 0; o < outputs.size(); ++o) {
            if (m_module.Pins()[outputs[o]].index != request.index)
                continue;
            // The request's pointer carries the report's clock. Unsigned subtraction stays right
            // across a wrap: 0x00000005 minus 0xFFFFFFF0 is 21. A clock before the block gives a
            // huge number, which is cut to `frames`, so that report takes effect after the block's
            // last sample.
            const uint32_t at = static_cast<uint32_t>(request.pointer) - block_clock;
            m_reports[o].push_back(
                {static_cast<int32_t>(std::min<uint32_t>(at, static_cast<uint32_t>(frames))),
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

// Points straight into the kept output at the current position, or at a scratch buffer that later
// blocks overwrite.
float *Renderer::ViewOf(size_t output, int32_t frames) {
    if (m_options.keep_outputs)
        return m_result.outputs[output].data() + m_position;
    if (m_scratch[output].size() < static_cast<size_t>(frames))
        m_scratch[output].resize(static_cast<size_t>(frames));
    return m_scratch[output].data();
}

// Cuts the block where an event or report falls, so the output's state is constant within each
// run. With 64 frames, an event at 10 and a report at 20, CopyRun gets 0 to 10, 10 to 20 and 20 to
// 64.
void Renderer::ViewOutput(size_t output, const float *buffer, float *out, int32_t frames) {
    const std::vector<int32_t> &events = m_event_offsets;
    const std::vector<std::pair<int32_t, int32_t>> &reports = m_reports[output];
    size_t r = 0;
    size_t next = 0;
    int32_t i = 0;
    while (true) {
        // Events and reports at this sample take effect before it.
        for (; next < events.size() && events[next] <= i; ++next)
            m_monitor.Event(output);
        for (; r < reports.size() && reports[r].first <= i; ++r)
            TakeReport(output, reports[r].second, m_position + static_cast<uint64_t>(i));
        // Tested only after the two loops above, so that a report placed at `frames` is still
        // taken before the block ends.
        if (i == frames)
            break;
        // The samples up to the next event or report.
        int32_t until = frames;
        if (next < events.size())
            until = std::min(until, events[next]);
        if (r < reports.size())
            until = std::min(until, reports[r].first);
        CopyRun(output, buffer, out, i, until);
        i = until;
    }
}

// Tells the monitor and keeps the output's Static spans. A span is opened as lasting to the end of
// the render and is shortened if another state follows; a second Static report in a row opens no
// new one.
void Renderer::TakeReport(size_t output, int32_t state, uint64_t at) {
    m_monitor.Reported(output, state);
    std::vector<Span> &spans = m_result.static_spans[output];
    if (state == Word(PinState::Static)) {
        if (!m_holding[output])
            spans.push_back({at, m_options.length});
        m_holding[output] = true;
    } else if (m_holding[output]) {
        // Streaming again: the module announces that the output may change.
        m_holding[output] = false;
        spans.back().end = at;
    }
}

void Renderer::CopyRun(size_t output, const float *buffer, float *out, int32_t from,
                       int32_t until) {
    float last = m_last[output];
    const bool holding = m_holding[output];
    if (m_monitor.Free(output)) {
        // The common case: take every written sample, keep the last value elsewhere.
        for (int32_t i = from; i < until; ++i) {
            const float written = buffer[i];
            if (!holding && !HostedModule::Unwritten(written))
                last = written;
            out[i] = last;
        }
    } else {
        // Not free to change: each written sample is compared with the held value. After a Static
        // report at 0.5, a written 0.7 is a finding and the host still hears 0.5. Without such a
        // report it is a finding too, but the host takes the 0.7.
        for (int32_t i = from; i < until; ++i) {
            const float written = buffer[i];
            if (!HostedModule::Unwritten(written)) {
                m_monitor.Written(output, last, written, m_position + static_cast<uint64_t>(i));
                // Static: the value before the report stays, whatever the module writes.
                if (!holding)
                    last = written;
            }
            out[i] = last;
        }
    }
    m_last[output] = last;
}

// The pointers are good for the length of the call, since scratch buffers are reused for later
// samples.
void Renderer::Deliver(uint64_t position, size_t frames, const std::vector<const float *> &base) {
    if (m_options.sink)
        m_options.sink(position, frames, base);
}

// The stable sort keeps events of one sample in the order they were given, which is the order the
// module receives them.
void SortBySample(std::vector<TimelineEvent> &events) {
    std::stable_sort(
        events.begin(), events.end(),
        [](const TimelineEvent &a, const TimelineEvent &b) { return a.sample < b.sample; });
}

// Renders the whole length in one go. The module must already be open, with `options.start_clock`
// as its clock so that event stamps match its blocks, and with capacity for the largest offset
// plus block size.
RenderResult RenderTimeline(HostedModule &module, const std::vector<TimelineEvent> &events,
                            const RenderOptions &options) {
    Renderer renderer(module, events, options);
    renderer.RunTo(options.length);
    return std::move(renderer.Result());
}
