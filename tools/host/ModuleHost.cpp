/*
 * Drives one module instance through its descriptor and renders a timeline of events with it.
 * Create obtains and checks the descriptor and reads the pins, Open sets the clock and binds the
 * sample buffers, and only then can events be sent and blocks rendered. While it is being called,
 * the module may call back; Callback finds the instance through a shared map, answers from its
 * state and logs the request. RenderTimeline reads that log after each block to learn of sleep and
 * pin states, and builds from it and the buffers what a host would hear.
 */
#include "ModuleHost.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// Bounds the pin loop in Create, which would otherwise not end for a module that answers every
// index.
constexpr int32_t kMaxPins = 1024;

// The callback carries only the descriptor; it leads back to the instance here. The host is
// single-threaded, as the module contract requires.
std::map<SeDescriptor *, HostedModule *> &Routes() {
    // The map does not own its instances: Create adds an entry and the destructor removes it.
    static std::map<SeDescriptor *, HostedModule *> routes;
    return routes;
}

// Copies the text, with null read as empty, so that nothing here depends on how long the module
// keeps its strings.
std::string Text(const char *text) { return text != nullptr ? text : ""; }

} // namespace

std::string DatatypeName(int32_t datatype) {
    switch (static_cast<PinDataType>(datatype)) {
    case PinDataType::Choice:
        return "Choice";
    case PinDataType::Text:
        return "Text";
    case PinDataType::Midi:
        return "Midi";
    case PinDataType::Bool:
        return "Bool";
    case PinDataType::Stream:
        return "Stream";
    case PinDataType::Float:
        return "Float";
    }
    // The switch has no default, so a code outside the enumeration arrives here and is shown as
    // its number. The two functions below work the same way.
    return "code " + std::to_string(datatype);
}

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

HostedModule::~HostedModule() {
    if (m_descriptor == nullptr)
        return;
    // Sent while the route still exists, so that a request the module makes during its close still
    // reaches this instance. Afterwards the pointer serves only as the map key.
    Request(static_cast<int32_t>(DispatchOp::Close)); // the descriptor is gone after this
    Routes().erase(m_descriptor);
}

int32_t SE_CALL HostedModule::Callback(SeDescriptor *descriptor, int32_t op, int32_t index,
                                       int32_t value, void *pointer, float) {
    // A descriptor without a route, as during the module's main before Create has registered it,
    // gets 0 and leaves no record.
    const auto route = Routes().find(descriptor);
    if (route == Routes().end())
        return 0;
    HostedModule &host = *route->second;
    // Logged before it is answered, whatever the code. Block advances the position only after the
    // module returns, so a request made while rendering carries the start of its block.
    host.requests.push_back(
        {host.m_position, op, index, value, reinterpret_cast<uintptr_t>(pointer)});
    switch (static_cast<HostOp>(op)) {
    case HostOp::GetSampleClock:
        return static_cast<int32_t>(host.m_clock);
    case HostOp::GetPinCount:
        return static_cast<int32_t>(host.m_pins.size());
    // Sleep and pin state requests have no effect here; RenderTimeline acts on them from the log.
    default:
        return 0;
    }
}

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
    // Set only after the checks, so the destructor sends no close to a descriptor that was
    // refused. Both lines must come before the first Request, which calls through m_descriptor and
    // may lead the module to call back. If reading the pins fails later, the destructor still
    // closes the instance.
    m_descriptor = descriptor;
    Routes()[descriptor] = this;

    SeModuleProperties properties{};
    if (Request(static_cast<int32_t>(DispatchOp::GetModuleProperties), 0, 0, &properties) != 0) {
        m_name = Text(properties.name);
        m_id = Text(properties.id);
        m_about = Text(properties.about);
    }
    // Asks for index 0, 1, 2 and so on until the module answers 0. A pin's index therefore equals
    // its place in m_pins, which Open and Buffer rely on.
    for (int32_t index = 0;; ++index) {
        if (index == kMaxPins) {
            error = "the module declares more than " + std::to_string(kMaxPins) + " pins";
            return false;
        }
        // Zeroed anew for each pin, so that fields the module leaves alone read as null or 0 and
        // not as the previous pin's. The spare bytes give room to a module that writes a longer
        // record.
        struct {
            SePinProperties properties;
            unsigned char spare[64];
        } record{};
        if (Request(static_cast<int32_t>(DispatchOp::GetPinProperties), index, 0,
                    &record.properties) == 0)
            break;
        const SePinProperties &p = record.properties;
        m_pins.push_back({index, Text(p.name), p.direction, p.datatype, Text(p.default_value),
                          Text(p.hint), p.variable});
        if (p.datatype == static_cast<int32_t>(PinDataType::Stream) &&
            p.direction == static_cast<int32_t>(SePinDirection::Output))
            m_outputs.push_back(m_pins.size() - 1);
    }
    return true;
}

// Needs the descriptor that Create stores; there is no check for null.
int32_t HostedModule::Request(int32_t op, int32_t index, int32_t value, void *pointer, float opt) {
    return m_descriptor->dispatch_entry(m_descriptor, op, index, value, pointer, opt);
}

void HostedModule::Open(uint32_t clock, float sampleRate, int32_t blockSize, int32_t maxFrames) {
    // Set before the first request, so that a module asking for the clock while it opens gets the
    // starting value.
    m_clock = clock;
    m_position = 0;
    Request(static_cast<int32_t>(DispatchOp::Open));
    Request(static_cast<int32_t>(DispatchOp::SetSampleRate), 0, 0, nullptr, sampleRate);
    Request(static_cast<int32_t>(DispatchOp::SetBlockSize), 0, blockSize);
    // Opening again replaces the buffers, and the loop then writes the new addresses to the
    // module.
    m_buffers.assign(m_pins.size(), {});
    for (const HostPin &pin : m_pins) {
        // Such pins keep an empty vector, for which Buffer answers null.
        if (pin.datatype != static_cast<int32_t>(PinDataType::Stream) || pin.variable == nullptr)
            continue;
        std::vector<float> &buffer = m_buffers[static_cast<size_t>(pin.index)];
        buffer.assign(static_cast<size_t>(maxFrames), 0.0f);
        float *address = buffer.data();
        // The pin's variable is the module's own float pointer. The module keeps this address, so
        // the buffer must not be resized or moved while it may still render.
        std::memcpy(pin.variable, &address, sizeof address);
    }
}

float *HostedModule::Buffer(int32_t pin) {
    if (pin < 0 || static_cast<size_t>(pin) >= m_buffers.size() ||
        m_buffers[static_cast<size_t>(pin)].empty())
        return nullptr;
    return m_buffers[static_cast<size_t>(pin)].data();
}

void HostedModule::SendEvent(const SeHostEvent &event) {
    // Request takes a pointer to non-const data, so the module is given a copy and the caller's
    // event stays as it was.
    SeHostEvent copy = event;
    Request(static_cast<int32_t>(DispatchOp::SendEvent), 0, 0, &copy);
}

void HostedModule::Resume() { Request(static_cast<int32_t>(DispatchOp::Resume)); }

void HostedModule::Block(int32_t bufferOffset, int32_t frames) {
    m_descriptor->block_entry(m_descriptor, bufferOffset, frames);
    // Comes after the call, so that the module sees the clock of the block's first sample while it
    // renders.
    Advance(static_cast<uint32_t>(frames));
}

void HostedModule::Advance(uint32_t frames) {
    // The clock has 32 bits and may wrap; the position has 64 and gives the log an unbroken time
    // line.
    m_clock += frames;
    m_position += frames;
}

// Needs a freshly opened module whose clock was start_clock, and a block size above 0 and no
// larger than the maxFrames given to Open. Each round either sleeps through a block or sends its
// events, renders it and copies the host view out.
RenderResult RenderTimeline(HostedModule &module, const std::vector<TimelineEvent> &events,
                            const RenderOptions &options) {
    RenderResult result;
    const std::vector<size_t> &outputs = module.Outputs();
    const size_t count = outputs.size();
    result.outputs.assign(count, std::vector<float>(options.length, 0.0f));
    result.static_spans.assign(count, {});

    // Per output: the last host-view sample, and whether the module has reported it Static.
    std::vector<float> last(count, 0.0f);
    std::vector<bool> holding(count, false);
    for (size_t o = 0; o < count; ++o) {
        const std::string &text = module.Pins()[outputs[o]].default_value;
        // Until the module writes something, an output shows its declared default; text that is
        // not a number counts as 0.
        last[o] = text.empty() ? 0.0f : std::strtof(text.c_str(), nullptr);
    }

    bool sleeping = false;
    size_t next_event = 0;
    uint64_t position = 0;
    while (position < options.length) {
        // The last block is cut to fit: 2500 samples in blocks of 1024 run as 1024, 1024 and 452.
        const auto frames = static_cast<int32_t>(
            std::min<uint64_t>(static_cast<uint64_t>(options.block_size), options.length - position));
        const uint64_t block_end = position + static_cast<uint64_t>(frames);
        // Looks only at the next event, which is enough because the events are sorted by sample.
        const bool event_due = next_event < events.size() && events[next_event].sample < block_end;

        if (sleeping && !event_due) {
            // The module rests: the host keeps its clock and holds every output.
            for (size_t o = 0; o < count; ++o)
                std::fill_n(result.outputs[o].begin() + static_cast<std::ptrdiff_t>(position),
                            frames, last[o]);
            // Adjoining slept blocks grow one span: blocks at 2048 and 3072 of 1024 samples give
            // [2048, 4096).
            if (!result.sleep_spans.empty() && result.sleep_spans.back().end == position)
                result.sleep_spans.back().end = block_end;
            else
                result.sleep_spans.push_back({position, block_end});
            module.Advance(static_cast<uint32_t>(frames));
            ++result.blocks_slept;
            position = block_end;
            continue;
        }
        if (sleeping) {
            module.Resume();
            sleeping = false;
        }
        // All events of the block go out before it is rendered; their time stamps tell the module
        // where in the block each belongs.
        for (; next_event < events.size() && events[next_event].sample < block_end; ++next_event) {
            SeHostEvent e = events[next_event].event;
            e.time_stamp = options.start_clock + static_cast<uint32_t>(events[next_event].sample);
            module.SendEvent(e);
            ++result.events_sent;
        }

        // Samples the module leaves unwritten then show the held value and not remains of an
        // earlier block.
        for (size_t o = 0; o < count; ++o)
            std::fill_n(module.Buffer(module.Pins()[outputs[o]].index), frames, last[o]);
        // Both are taken before the call, since Block adds to the log and moves the clock.
        const size_t first_request = module.requests.size();
        const uint32_t block_clock = module.Clock();
        module.Block(0, frames);
        ++result.blocks_rendered;

        // Reports of this block per output, as (offset in the block, state).
        std::vector<std::vector<std::pair<int32_t, int32_t>>> reports(count);
        for (size_t r = first_request; r < module.requests.size(); ++r) {
            const HostRequestRecord &request = module.requests[r];
            if (request.op == static_cast<int32_t>(HostOp::RequestSleep)) {
                // Takes effect from the next block; the samples of this one are still copied out
                // below.
                sleeping = options.honour_sleep;
                continue;
            }
            if (request.op != static_cast<int32_t>(HostOp::SendPinState))
                continue;
            for (size_t o = 0; o < count; ++o) {
                // The request names a pin, while `o` counts output streams only.
                if (module.Pins()[outputs[o]].index != request.index)
                    continue;
                // Unsigned subtraction stays right when the clock wraps within the block: a report
                // at 0x00000010 in a block that began at 0xFFFFFF00 is at offset 272. Offsets past
                // the block are limited to `frames`.
                const uint32_t offset = static_cast<uint32_t>(request.pointer) - block_clock;
                reports[o].push_back(
                    {static_cast<int32_t>(std::min<uint32_t>(offset, static_cast<uint32_t>(frames))),
                     request.value});
            }
        }

        for (size_t o = 0; o < count; ++o) {
            float *buffer = module.Buffer(module.Pins()[outputs[o]].index);
            std::vector<float> &out = result.outputs[o];
            std::vector<Span> &spans = result.static_spans[o];
            size_t r = 0;
            auto apply_reports = [&](int32_t i) {
                // `r` only moves forward, so each report is applied once, in the order it was
                // made.
                for (; r < reports[o].size() && reports[o][r].first <= i; ++r) {
                    const uint64_t at = position + static_cast<uint64_t>(i);
                    if (reports[o][r].second == static_cast<int32_t>(PinState::Static)) {
                        // A repeated Static opens no second span. The end is provisional and
                        // stands if the output is still held when the render ends.
                        if (!holding[o])
                            spans.push_back({at, options.length});
                        holding[o] = true;
                    } else if (holding[o]) {
                        holding[o] = false;
                        spans.back().end = at;
                    }
                }
            };
            for (int32_t i = 0; i < frames; ++i) {
                apply_reports(i);
                // Static: the value before the report stays; the module writes nothing then.
                if (!holding[o])
                    last[o] = buffer[i];
                out[position + static_cast<uint64_t>(i)] = last[o];
            }
            // Reports placed at the very end of the block were not reached by the loop; they count
            // from the first sample of the next block.
            apply_reports(frames);
        }
        position = block_end;
        if (options.progress)
            options.progress(position);
    }
    return result;
}
