/*
 * Drives one module instance through the two entries of its descriptor: requests go through
 * dispatch_entry and rendering through block_entry. A CallbackRoute to this object is in scope
 * around each such call, so what the module asks meanwhile arrives in Answer, which logs it and
 * replies from the host's clock and pin count. Create has to succeed first, then Open sets the
 * clock and binds the buffers, and Block or Advance moves time on. Overruns are found by calling
 * MarkUnwritten before a block and FindGuardWrite after it.
 */
#include "se_sdk/host/HostedModule.h"

#include "se_sdk/host/BlockCallWatch.h"
#include "se_sdk/host/BoundaryWords.h"
#include "se_sdk/host/ModuleDeclarations.h"

#include <algorithm>
#include <cstring>
#include <utility>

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

// Create stores the descriptor once it has passed DescriptorProblem, so a null or refused one is
// not closed here, while an instance whose declarations failed to read still is.
HostedModule::~HostedModule() {
    if (m_descriptor != nullptr)
        Request(DispatchOp::Close); // the descriptor is gone after this
}

int32_t HostedModule::Answer(SeDescriptor *descriptor, int32_t op, int32_t index, int32_t value,
                             void *pointer, float) {
    if (descriptor == nullptr || descriptor != m_descriptor)
        return 0; // from inside main, or from another instance than this one
    // The log is the host's doing, not the module's: a block call's watch does not count it.
    const BlockCallWatch *watch = BlockCallWatcher();
    if (watch != nullptr)
        watch->host_answers();
    // The position moves only after a block returns, so a request made during a block is logged at
    // that block's first sample. The pointer is kept as a number, not to be followed later.
    m_requests.Add({m_position, op, index, value, reinterpret_cast<uintptr_t>(pointer)});
    if (watch != nullptr)
        watch->host_answered();
    switch (static_cast<HostOp>(op)) {
    case HostOp::GetSampleClock:
        // The unsigned clock is handed over as the same 32 bits, so from 0x80000000 on the module
        // sees a negative number.
        return static_cast<int32_t>(m_clock);
    // While Create is still reading the declarations m_pins is empty, and the answer is the extra
    // pins alone.
    case HostOp::GetPinCount:
        return static_cast<int32_t>(m_pins.size()) + m_extra_pins;
    default:
        return 0;
    }
}

bool HostedModule::Create(SeMainEntry entry, std::string &error) {
    SeDescriptor *descriptor = nullptr;
    {
        CallbackRoute route(this);
        descriptor = entry(&CallbackRoute::Callback);
    }
    error = DescriptorProblem(descriptor);
    if (!error.empty())
        return false;
    // Stored before the declarations are read: Answer gives 0 to any descriptor but this one, and
    // the destructor needs it to close the instance if reading fails.
    m_descriptor = descriptor;
    ModuleDeclarations declared;
    bool read = false;
    {
        CallbackRoute route(this);
        read = ReadDeclarations(descriptor, declared, error);
    }
    // Taken over before the result is checked, so after a failed read the identity and the pins
    // read so far can still be looked at; the list of outputs stays empty.
    m_name = declared.name;
    m_id = declared.id;
    m_about = declared.about;
    m_pins = std::move(declared.pins);
    if (!read)
        return false;
    for (size_t p = 0; p < m_pins.size(); ++p)
        if (m_pins[p].IsStreamOutput())
            m_outputs.push_back(p);
    return true;
}

// Needs a successful Create, since the descriptor is used without a null check.
int32_t HostedModule::Request(int32_t op, int32_t index, int32_t value, void *pointer, float opt) {
    CallbackRoute route(this);
    return m_descriptor->dispatch_entry(m_descriptor, op, index, value, pointer, opt);
}

int32_t HostedModule::Open(uint32_t clock, float sampleRate, int32_t blockSize, int32_t capacity,
                           bool announce) {
    // The clock is set before the first request, so a module that asks for it while opening gets
    // the starting value.
    m_clock = clock;
    m_position = 0;
    m_capacity = capacity;
    m_blocks = 0;
    const int32_t answer = Request(DispatchOp::Open);
    if (announce) {
        Request(DispatchOp::SetSampleRate, 0, 0, nullptr, sampleRate);
        Request(DispatchOp::SetBlockSize, 0, blockSize);
    }
    // Buffers are made only after the opening requests, so addresses from this Open are not yet in
    // the pins' variables during them. The outer vector gets its full size first and is not
    // resized afterwards, which keeps the stored addresses valid until the next Open.
    m_buffers.assign(m_pins.size(), {});
    for (const HostPin &pin : m_pins) {
        // A Stream pin without a variable is passed over silently and gets no buffer;
        // UnboundStreamPin is how a caller learns of it.
        if (!pin.Is(PinDataType::Stream) || pin.variable == nullptr)
            continue;
        std::vector<float> &buffer = m_buffers[static_cast<size_t>(pin.index)];
        // With a capacity of 256 this is 64 + 256 + 64 = 384 floats, and the module is given the
        // address of element 64, so its sample -1 lands in the front guard.
        buffer.assign(static_cast<size_t>(kGuard + capacity + kGuard), UnwrittenSample());
        float *address = buffer.data() + kGuard;
        std::memcpy(pin.variable, &address, sizeof address);
    }
    return answer;
}

std::vector<std::string> HostedModule::OutputLabels() const {
    std::vector<std::string> labels;
    for (size_t pin : m_outputs)
        labels.push_back(PinLabel(m_pins[pin]));
    return labels;
}

std::string HostedModule::UnboundStreamPin() const {
    for (const HostPin &pin : m_pins)
        if (pin.Is(PinDataType::Stream) && pin.variable == nullptr)
            return PinLabel(pin) + " is a Stream " + pin.DirectionName() +
                   " without a variable: the host has nowhere to put its buffer's address";
    return "";
}

// Answers the same address the module was given, past the front guard. Null also before Open, when
// there are no buffers yet.
float *HostedModule::Buffer(int32_t pin) {
    if (pin < 0 || static_cast<size_t>(pin) >= m_buffers.size() ||
        m_buffers[static_cast<size_t>(pin)].empty())
        return nullptr;
    return m_buffers[static_cast<size_t>(pin)].data() + kGuard;
}

// The count must not exceed the capacity, or the fill runs past the buffer. Samples inside the
// block are overwritten too, so inputs have to be filled after this call.
void HostedModule::MarkUnwritten(int32_t count) {
    for (std::vector<float> &buffer : m_buffers)
        if (!buffer.empty())
            std::fill_n(buffer.begin(), kGuard + count + kGuard, UnwrittenSample());
}

std::string HostedModule::FindGuardWrite(int32_t offset, int32_t frames) const {
    for (size_t pin = 0; pin < m_buffers.size(); ++pin) {
        const std::vector<float> &buffer = m_buffers[pin];
        if (buffer.empty())
            continue;
        // For offset 32 and 64 frames in a buffer of 256, end is 160: samples -64 to 31 are
        // checked, the block itself is jumped over, and 96 to 159 follow. MarkUnwritten must have
        // covered at least offset + frames samples, or older output is reported as a stray write.
        const int32_t end = std::min(offset + frames + kGuard, m_capacity + kGuard);
        for (int32_t i = -kGuard; i < end; ++i) {
            if (i == offset)
                i = offset + frames;
            if (i < end && !IsUnwritten(buffer[static_cast<size_t>(i + kGuard)]))
                return PinLabel(m_pins[pin]) + " sample " + std::to_string(i) +
                       " (block at offset " + std::to_string(offset) + ", " +
                       std::to_string(frames) + " samples)";
        }
    }
    return "";
}

void HostedModule::SendEvent(const SeHostEvent &event) {
    // The request takes a non-const pointer, so the module gets a copy that lives for this call
    // only, and the caller's event cannot be changed.
    SeHostEvent copy = event;
    Request(DispatchOp::SendEvent, 0, 0, &copy);
    ++m_sent;
}

void HostedModule::Resume() {
    Request(DispatchOp::Resume);
}

void HostedModule::Block(int32_t bufferOffset, int32_t frames) {
    {
        CallbackRoute route(this);
        const BlockCallWatch *watch = BlockCallWatcher();
        if (watch != nullptr)
            watch->begins(m_blocks, m_sent);
        // The watch begins and ends right around this call, so the host's own work stays outside
        // it. The clock advances afterwards: a module asking during the block gets the time of its
        // first sample.
        m_descriptor->block_entry(m_descriptor, bufferOffset, frames);
        if (watch != nullptr)
            watch->ends();
    }
    ++m_blocks;
    m_sent = 0;
    Advance(static_cast<uint32_t>(frames));
}

void HostedModule::Advance(uint32_t frames) {
    // The clock wraps at 32 bits while the position does not: 0xFFFFFF00 plus 512 frames gives
    // clock 0x100.
    m_clock += frames;
    m_position += frames;
}

// The first match wins when pins share a name. The pointer refers into the module's own pin list.
const HostPin *FindPin(const HostedModule &module, const std::string &name) {
    for (const HostPin &pin : module.Pins())
        if (pin.name == name)
            return &pin;
    // Only then an index: decimal digits, as `info` prints it.
    if (name.empty() || name.size() > 9 ||
        name.find_first_not_of("0123456789") != std::string::npos)
        return nullptr;
    const auto index = static_cast<int64_t>(std::stoul(name));
    for (const HostPin &pin : module.Pins())
        if (pin.index == index)
            return &pin;
    return nullptr;
}

void SortBySample(std::vector<TimelineEvent> &events) {
    // Stable, so events on the same sample keep the order they were given in.
    std::stable_sort(
        events.begin(), events.end(),
        [](const TimelineEvent &a, const TimelineEvent &b) { return a.sample < b.sample; });
}
