#include "se_sdk/lv2/SeLv2Adapter.h"

#include <lv2/atom/util.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace se_lv2 {

namespace {

// The adapter whose call into its module is under way on this thread: the callback carries
// only the module's descriptor, and a module calls back only from inside a host call.
thread_local Adapter *t_current = nullptr;

class Current {
  public:
    explicit Current(Adapter *adapter) : m_previous(t_current) { t_current = adapter; }
    ~Current() { t_current = m_previous; }
    Current(const Current &) = delete;
    Current &operator=(const Current &) = delete;

  private:
    Adapter *m_previous;
};

// What an output sample holds before the module writes it: a NaN with a payload, the value
// module-host marks unwritten samples with.
constexpr uint32_t kUnwrittenBits = 0x7FC0DEADu;

uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float FromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

float DefaultOf(const ModulePin &pin) {
    return pin.default_value.empty() ? 0.0f : std::strtof(pin.default_value.c_str(), nullptr);
}

SeHostEvent PinUpdate(int32_t pin, PinState state, int32_t value) {
    return {0, static_cast<int32_t>(SeEventType::PinUpdate), static_cast<int32_t>(state), value,
            pin};
}

} // namespace

Adapter::Adapter(SeMainEntry entry, const PortMap &map, float sampleRate, int32_t blockSize,
                 Urids urids)
    : m_entry(entry), m_map(map), m_sample_rate(sampleRate), m_block_size(blockSize),
      m_urids(urids), m_data(map.ports.size(), nullptr), m_variables(map.ports.size(), nullptr) {
    int32_t pins = 0;
    for (const Port &port : map.ports)
        pins = std::max(pins, port.pin + 1);
    m_output_of_pin.assign(static_cast<size_t>(pins), -1);
    for (size_t p = 0; p < map.ports.size(); ++p) {
        const Port &port = map.ports[p];
        switch (port.kind) {
        case PortKind::AudioOutput:
            m_output_of_pin[static_cast<size_t>(port.pin)] = static_cast<int32_t>(m_outputs.size());
            m_outputs.push_back({p, 0.0f, 0.0f, false});
            break;
        case PortKind::AudioInput:
            m_inputs.push_back({p, port.pin, StreamInput::State::Unknown, 0});
            break;
        case PortKind::ControlInput: {
            const int32_t word = ControlWord(port.datatype, port.default_value);
            m_controls.push_back({p, port.pin, port.datatype, word, word});
            break;
        }
        case PortKind::MidiInput:
            m_midi_ports.push_back(p);
            break;
        }
    }
    m_events.reserve(4096);
    m_updates.reserve(m_inputs.size());
    m_reports.reserve(256);
}

Adapter::~Adapter() {
    Deactivate();
}

void Adapter::Connect(uint32_t port, void *data) {
    if (port < m_data.size())
        m_data[port] = data;
}

int32_t Adapter::Request(DispatchOp op, int32_t index, int32_t value, void *pointer, float opt) {
    Current current(this);
    return m_module->dispatch_entry(m_module, static_cast<int32_t>(op), index, value, pointer, opt);
}

void Adapter::Activate() {
    Deactivate();
    {
        Current current(this);
        m_module = m_entry(&Adapter::Callback);
    }
    if (m_module == nullptr)
        return;
    if (m_module->magic != kSeDescriptorMagic || m_module->dispatch_entry == nullptr ||
        m_module->block_entry == nullptr) {
        m_module = nullptr; // not a descriptor that can be closed: left alone
        return;
    }
    if (!BindVariables()) {
        Deactivate();
        return;
    }
    m_clock = 0;
    m_sleeping = false;
    m_moving = 0;
    for (StreamInput &input : m_inputs)
        input.state = StreamInput::State::Unknown;
    for (Control &control : m_controls)
        control.sent = control.initial;
    for (Output &output : m_outputs) {
        output.last = output.initial;
        output.holding = false;
    }
    Request(DispatchOp::Open);
    Request(DispatchOp::SetSampleRate, 0, 0, nullptr, m_sample_rate);
    Request(DispatchOp::SetBlockSize, 0, m_block_size);
}

bool Adapter::BindVariables() {
    // This instance's variables; its pins must be those the plug-in's ports were made from.
    ModuleInfo info;
    std::string error;
    {
        Current current(this);
        if (!ReadModule(m_module, info, error))
            return false;
    }
    m_pin_count = static_cast<int32_t>(info.pins.size());
    for (size_t p = 0; p < m_map.ports.size(); ++p) {
        const Port &port = m_map.ports[p];
        if (port.pin >= m_pin_count)
            return false;
        const ModulePin &pin = info.pins[static_cast<size_t>(port.pin)];
        if (pin.datatype != port.datatype)
            return false;
        m_variables[p] = pin.variable;
    }
    for (Output &output : m_outputs)
        output.initial = DefaultOf(info.pins[static_cast<size_t>(m_map.ports[output.port].pin)]);
    return true;
}

void Adapter::Deactivate() {
    if (m_module == nullptr)
        return;
    Request(DispatchOp::Close); // the module deletes itself and its descriptor
    m_module = nullptr;
}

int32_t SE_CALL Adapter::Callback(SeDescriptor *descriptor, int32_t op, int32_t index,
                                  int32_t value, void *pointer, float) {
    Adapter *self = t_current;
    if (self == nullptr || descriptor != self->m_module)
        return 0;
    switch (static_cast<HostOp>(op)) {
    case HostOp::GetSampleClock:
        return static_cast<int32_t>(self->m_clock);
    case HostOp::GetPinCount:
        return self->m_pin_count;
    case HostOp::SendPinState:
        // Only a block's reports shape the host view, as in module-host's renderer.
        if (self->m_in_block && index >= 0 &&
            static_cast<size_t>(index) < self->m_output_of_pin.size() &&
            self->m_output_of_pin[static_cast<size_t>(index)] >= 0)
            self->m_reports.push_back(
                {static_cast<size_t>(self->m_output_of_pin[static_cast<size_t>(index)]), value,
                 static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer))});
        return 0;
    case HostOp::RequestSleep:
        if (self->m_in_block)
            self->m_asked_to_sleep = true;
        return 0;
    default:
        return 0;
    }
}

void Adapter::Run(uint32_t frames) {
    if (frames == 0)
        return; // nothing to render; changed controls are sent with the next run
    // No instance (main answered null, or its pins differ), or an audio port the host left
    // unconnected, which the module would write through a null address: silence.
    bool unconnected = false;
    for (size_t p = 0; p < m_map.ports.size(); ++p)
        unconnected =
            unconnected || (m_data[p] == nullptr && (m_map.ports[p].kind == PortKind::AudioInput ||
                                                     m_map.ports[p].kind == PortKind::AudioOutput));
    if (m_module == nullptr || unconnected) {
        Silence(frames);
        return;
    }
    m_events.clear();
    m_next_event = 0;
    m_run_clock = m_clock;
    CollectControls();
    CollectMidi(frames);
    const auto block = static_cast<uint32_t>(m_block_size);
    for (uint32_t done = 0; done < frames;) {
        const uint32_t piece = std::min(frames - done, block);
        RunPiece(done, piece);
        done += piece;
    }
}

void Adapter::CollectControls() {
    for (Control &control : m_controls) {
        const auto *value = static_cast<const float *>(m_data[control.port]);
        if (value == nullptr)
            continue;
        const int32_t word = ControlWord(control.datatype, *value);
        if (word == control.sent)
            continue;
        control.sent = word;
        Insert(0, PinUpdate(control.pin, PinState::Static, word));
    }
}

void Adapter::CollectMidi(uint32_t frames) {
    if (m_urids.midi_event == 0)
        return;
    for (const size_t port : m_midi_ports) {
        const auto *sequence = static_cast<const LV2_Atom_Sequence *>(m_data[port]);
        if (sequence == nullptr)
            continue;
        const int32_t pin = m_map.ports[port].pin;
        LV2_ATOM_SEQUENCE_FOREACH(sequence, ev) {
            if (ev->body.type != m_urids.midi_event || ev->body.size == 0 || ev->body.size > 3)
                continue;
            const auto *bytes = reinterpret_cast<const uint8_t *>(ev + 1);
            // Channel messages only, as the MIDI reader of module-host passes them.
            if (bytes[0] < 0x80 || bytes[0] >= 0xF0)
                continue;
            uint32_t message = bytes[0];
            for (uint32_t b = 1; b < ev->body.size; ++b)
                message |= static_cast<uint32_t>(bytes[b]) << (8 * b);
            const int64_t at = std::clamp<int64_t>(ev->time.frames, 0, frames - 1);
            Insert(static_cast<uint32_t>(at), {0, static_cast<int32_t>(SeEventType::Midi),
                                               static_cast<int32_t>(message), pin, pin});
        }
    }
}

void Adapter::Insert(uint32_t frame, const SeHostEvent &event) {
    // Behind every event of the same frame or earlier, so each sequence keeps its order.
    m_events.push_back({frame, event});
    for (size_t i = m_events.size() - 1; i > 0 && m_events[i - 1].frame > frame; --i)
        std::swap(m_events[i - 1], m_events[i]);
}

void Adapter::NoteStreamInputs(uint32_t start, uint32_t frames) {
    // LV2 says nothing of how an input moves: a block whose samples are all the same bits rests
    // (a Static update when that value is new), any other moves (a Streaming update when it
    // rested), so a module on a silent or constant input may sleep as under module-host.
    m_updates.clear();
    for (StreamInput &input : m_inputs) {
        const auto *buffer = static_cast<const float *>(m_data[input.port]);
        if (buffer == nullptr)
            continue;
        const uint32_t first = Bits(buffer[start]);
        bool constant = true;
        for (uint32_t i = start + 1; i < start + frames && constant; ++i)
            constant = Bits(buffer[i]) == first;
        if (constant) {
            if (input.state == StreamInput::State::Resting && input.bits == first)
                continue;
            if (input.state == StreamInput::State::Moving)
                --m_moving;
            input.state = StreamInput::State::Resting;
            input.bits = first;
            m_updates.push_back(PinUpdate(input.pin, PinState::Static, 0));
        } else if (input.state != StreamInput::State::Moving) {
            input.state = StreamInput::State::Moving;
            ++m_moving;
            m_updates.push_back(PinUpdate(input.pin, PinState::Streaming, 0));
        }
    }
}

void Adapter::RunPiece(uint32_t start, uint32_t frames) {
    NoteStreamInputs(start, frames);
    const uint32_t end = start + frames;
    const bool due = m_next_event < m_events.size() && m_events[m_next_event].frame < end;
    if (m_sleeping && !due && m_updates.empty() && m_moving == 0) {
        Hold(start, frames); // the module rests: the host holds every output
        m_clock += frames;
        return;
    }
    if (m_sleeping) {
        Request(DispatchOp::Resume);
        m_sleeping = false;
    }
    // The buffers may have moved since the last block: their addresses go in before each one.
    for (size_t p = 0; p < m_variables.size(); ++p)
        if (m_variables[p] != nullptr && (m_map.ports[p].kind == PortKind::AudioInput ||
                                          m_map.ports[p].kind == PortKind::AudioOutput)) {
            auto *address = static_cast<float *>(m_data[p]);
            std::memcpy(m_variables[p], &address, sizeof address);
        }
    for (SeHostEvent update : m_updates) {
        update.time_stamp = m_clock;
        Request(DispatchOp::SendEvent, 0, 0, &update);
    }
    for (; m_next_event < m_events.size() && m_events[m_next_event].frame < end; ++m_next_event) {
        SeHostEvent event = m_events[m_next_event].event;
        event.time_stamp = m_run_clock + m_events[m_next_event].frame;
        Request(DispatchOp::SendEvent, 0, 0, &event);
    }
    MarkOutputs(start, frames);
    m_reports.clear();
    m_asked_to_sleep = false;
    const uint32_t block_clock = m_clock;
    {
        Current current(this);
        m_in_block = true;
        m_module->block_entry(m_module, static_cast<int32_t>(start), static_cast<int32_t>(frames));
        m_in_block = false;
    }
    for (size_t o = 0; o < m_outputs.size(); ++o)
        ViewOutput(o, start, frames, block_clock);
    m_clock += frames;
    m_sleeping = m_asked_to_sleep;
}

void Adapter::Hold(uint32_t start, uint32_t frames) {
    for (const Output &output : m_outputs)
        if (auto *buffer = static_cast<float *>(m_data[output.port]))
            std::fill_n(buffer + start, frames, output.last);
}

void Adapter::MarkOutputs(uint32_t start, uint32_t frames) {
    const float unwritten = FromBits(kUnwrittenBits);
    for (const Output &output : m_outputs) {
        auto *buffer = static_cast<float *>(m_data[output.port]);
        // A buffer the host shares with an input (in place) holds the input: it is not marked,
        // and every sample of it counts as written.
        const bool shared = std::any_of(m_inputs.begin(), m_inputs.end(),
                                        [&](const auto &in) { return m_data[in.port] == buffer; });
        if (buffer != nullptr && !shared)
            std::fill_n(buffer + start, frames, unwritten);
    }
}

void Adapter::ViewOutput(size_t output, uint32_t start, uint32_t frames, uint32_t blockClock) {
    // module-host's host view: a report at its sample takes effect before it; while the output
    // is reported Static the value before the report stays, and an unwritten sample keeps the
    // last value.
    Output &o = m_outputs[output];
    auto *buffer = static_cast<float *>(m_data[o.port]);
    if (buffer == nullptr)
        return;
    buffer += start;
    float last = o.last;
    bool holding = o.holding;
    size_t r = 0;
    auto next_report = [&]() {
        while (r < m_reports.size() && m_reports[r].output != output)
            ++r;
        return r < m_reports.size() ? std::min(m_reports[r].clock - blockClock, frames) : frames;
    };
    uint32_t i = 0;
    while (true) {
        uint32_t at = next_report();
        for (; r < m_reports.size() && at <= i; ++r, at = next_report())
            holding = m_reports[r].state == static_cast<int32_t>(PinState::Static);
        if (i == frames)
            break;
        const uint32_t until = std::min(at, frames);
        for (; i < until; ++i) {
            const float written = buffer[i];
            if (!holding && Bits(written) != kUnwrittenBits)
                last = written;
            buffer[i] = last;
        }
    }
    o.last = last;
    o.holding = holding;
}

void Adapter::Silence(uint32_t frames) {
    for (const Output &output : m_outputs)
        if (auto *buffer = static_cast<float *>(m_data[output.port]))
            std::fill_n(buffer, frames, 0.0f);
}

} // namespace se_lv2
