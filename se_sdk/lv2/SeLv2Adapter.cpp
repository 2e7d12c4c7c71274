/*
 * Runs one module instance on LV2's buffers. Activate makes the instance and matches its pins to
 * the port map; Run turns control changes and MIDI into events in frame order, then cuts the run
 * into blocks. RunBlock puts buffer addresses in the module's variables, sends the events due,
 * calls the block entry and passes the outputs through their views. Answer serves the module's
 * callbacks meanwhile, noting state reports and sleep requests that RunBlock uses once the block
 * returns. A sleeping module is not called until an event is due or an input moves or changes; its
 * outputs are held instead.
 */
#include "se_sdk/lv2/SeLv2Adapter.h"

#include "se_sdk/host/BoundaryWords.h"
#include "se_sdk/host/ModuleDeclarations.h"
#include "se_sdk/host/Unwritten.h"

#include <lv2/atom/util.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace se_lv2 {

namespace {

// Comparing bits rather than floats makes a NaN equal to itself and keeps 0.0 apart from -0.0.
uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

} // namespace

Adapter::Adapter(SeMainEntry entry, const PortMap &map, float sampleRate, int32_t blockSize,
                 Urids urids)
    : m_entry(entry), m_map(map), m_sample_rate(sampleRate), m_block_size(blockSize),
      m_urids(urids), m_data(map.ports.size(), nullptr), m_variables(map.ports.size(), nullptr) {
    // Pins without a port leave gaps in the numbering, so the table is sized by the highest pin
    // number in the map, not by the number of ports.
    int32_t pins = 0;
    for (const Port &port : map.ports)
        pins = std::max(pins, port.pin + 1);
    m_output_of_pin.assign(static_cast<size_t>(pins), -1);
    for (size_t p = 0; p < map.ports.size(); ++p) {
        const Port &port = map.ports[p];
        switch (port.kind) {
        case PortKind::AudioOutput:
            m_output_of_pin[static_cast<size_t>(port.pin)] = static_cast<int32_t>(m_outputs.size());
            m_outputs.push_back({p, 0.0f, OutputView()});
            break;
        case PortKind::AudioInput:
            m_inputs.push_back({p, port.pin, StreamInput::State::Unknown, 0});
            break;
        case PortKind::ControlInput: {
            // The default's word counts as already sent, so a host value equal to the default
            // causes no update.
            const int32_t word = ControlWord(port.datatype, port.default_value);
            m_controls.push_back({p, port.pin, port.datatype, word, word});
            break;
        }
        case PortKind::MidiInput:
            m_midi_ports.push_back(p);
            break;
        }
    }
    // Room is set aside here so that ordinary runs need not allocate while rendering; a busier run
    // still grows the vector.
    m_events.reserve(4096);
    m_updates.reserve(m_inputs.size());
    // Runs parallel to m_outputs: m_output_of_pin gives the index into both.
    m_reports.assign(m_outputs.size(), {});
    for (std::vector<ReportAt> &reports : m_reports)
        reports.reserve(256);
}

Adapter::~Adapter() {
    Deactivate();
}

void Adapter::Connect(uint32_t port, void *data) {
    if (port < m_data.size())
        m_data[port] = data;
}

int32_t Adapter::Request(DispatchOp op, int32_t index, int32_t value, void *pointer, float opt) {
    // Needs a live m_module. The route lasts as long as the call, so what the module asks while
    // handling the request reaches Answer.
    CallbackRoute route(this);
    return m_module->dispatch_entry(m_module, Word(op), index, value, pointer, opt);
}

void Adapter::Activate() {
    // An instance still live is closed first; the pointer to it would otherwise be overwritten
    // below.
    Deactivate();
    SeDescriptor *made = nullptr;
    {
        // m_module is still null here, so Answer gives 0 to whatever main asks.
        CallbackRoute route(this);
        made = m_entry(&CallbackRoute::Callback);
    }
    if (!DescriptorProblem(made).empty())
        return; // not a descriptor that can be closed: left alone
    m_module = made;
    // An instance whose pins do not fit the map is closed at once. m_module is then null, and Run
    // gives silence.
    if (!BindVariables()) {
        Deactivate();
        return;
    }
    // The state left by an earlier instance is cleared before Open, so a module that asks for the
    // clock while opening gets 0.
    m_clock = 0;
    m_sleeping = false;
    m_moving = 0;
    // Unknown matches neither a resting nor a moving block, so the first block sends an update for
    // each input, whatever it holds.
    for (StreamInput &input : m_inputs)
        input.state = StreamInput::State::Unknown;
    // A new instance holds its defaults again; the next run therefore resends the controls that
    // differ from them.
    for (Control &control : m_controls)
        control.sent = control.initial;
    for (Output &output : m_outputs)
        output.view = OutputView(output.initial);
    Request(DispatchOp::Open);
    Request(DispatchOp::SetSampleRate, 0, 0, nullptr, m_sample_rate);
    Request(DispatchOp::SetBlockSize, 0, m_block_size);
}

bool Adapter::BindVariables() {
    // This instance's variables; its pins must be those the plug-in's ports were made from.
    ModuleDeclarations info;
    std::string error;
    {
        CallbackRoute route(this);
        if (!ReadDeclarations(m_module, info, error))
            return false;
    }
    m_pin_count = static_cast<int32_t>(info.pins.size());
    for (size_t p = 0; p < m_map.ports.size(); ++p) {
        const Port &port = m_map.ports[p];
        // Number and datatype must both agree: a shorter pin list or another type would send
        // events to the wrong pin or in the wrong form.
        if (port.pin >= m_pin_count)
            return false;
        const HostPin &pin = info.pins[static_cast<size_t>(port.pin)];
        if (pin.datatype != port.datatype)
            return false;
        // The address belongs to this instance, which is why binding is repeated at each
        // activation.
        m_variables[p] = pin.variable;
    }
    for (Output &output : m_outputs)
        output.initial =
            info.pins[static_cast<size_t>(m_map.ports[output.port].pin)].StreamDefault();
    return true;
}

void Adapter::Deactivate() {
    // Without an instance there is nothing to close, so the destructor may follow an earlier
    // Deactivate.
    if (m_module == nullptr)
        return;
    Request(DispatchOp::Close); // the module deletes itself and its descriptor
    // Cleared only after the request, which goes through the descriptor and during which Answer
    // still has to recognise it.
    m_module = nullptr;
}

int32_t Adapter::Answer(SeDescriptor *descriptor, int32_t op, int32_t index, int32_t value,
                        void *pointer, float) {
    // Also turns away calls made before m_module is set, as from main.
    if (descriptor == nullptr || descriptor != m_module)
        return 0;
    switch (static_cast<HostOp>(op)) {
    case HostOp::GetSampleClock:
        // m_clock moves on only after the block entry returns, so during a block this is the clock
        // of its first sample.
        return static_cast<int32_t>(m_clock);
    case HostOp::GetPinCount:
        return m_pin_count;
    // The pointer argument is read as a number, a sample clock, and never followed; ReportOffset
    // sets it against the start and length of the block.
    case HostOp::SendPinState:
        // Only a block's reports shape the host view, as in module-host's renderer.
        if (m_in_block && index >= 0 && static_cast<size_t>(index) < m_output_of_pin.size() &&
            m_output_of_pin[static_cast<size_t>(index)] >= 0)
            m_reports[static_cast<size_t>(m_output_of_pin[static_cast<size_t>(index)])].push_back(
                {ReportOffset(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)),
                              m_block_clock, m_block_frames),
                 value});
        return 0;
    case HostOp::RequestSleep:
        // Only noted here: RunBlock makes it the sleeping state once the block is finished.
        if (m_in_block)
            m_asked_to_sleep = true;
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
    // Control and MIDI ports may stay unconnected, since CollectControls and CollectMidi skip a
    // null buffer.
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
    // Event frames count from the start of the run while m_clock moves with each block, so the
    // starting clock is kept for their time stamps.
    m_run_clock = m_clock;
    // Controls go in before MIDI: at frame 0 a note then meets the new control values, because
    // Insert keeps the order of arrival.
    CollectControls();
    CollectMidi(frames);
    const auto block = static_cast<uint32_t>(m_block_size);
    // With a block size of 512, a run of 1000 frames becomes blocks of 512 and 488. The block size
    // must be positive for the loop to advance.
    for (uint32_t done = 0; done < frames;) {
        const uint32_t length = std::min(frames - done, block);
        RunBlock(done, length);
        done += length;
    }
}

void Adapter::CollectControls() {
    for (Control &control : m_controls) {
        const auto *value = static_cast<const float *>(m_data[control.port]);
        if (value == nullptr)
            continue;
        // Words are compared, not floats: a Choice port going from 2.1 to 2.3 stays at word 2 and
        // sends nothing.
        const int32_t word = ControlWord(control.datatype, *value);
        if (word == control.sent)
            continue;
        // Recorded when queued, not when delivered; that holds because an event at frame 0 is due
        // in the run's first block.
        control.sent = word;
        Insert(0, MakePinUpdate(control.pin, PinState::Static, word));
    }
}

void Adapter::CollectMidi(uint32_t frames) {
    // Without a mapped URID no atom can be recognised as MIDI.
    if (m_urids.midi_event == 0)
        return;
    for (const size_t port : m_midi_ports) {
        const auto *sequence = static_cast<const LV2_Atom_Sequence *>(m_data[port]);
        if (sequence == nullptr)
            continue;
        const int32_t pin = m_map.ports[port].pin;
        LV2_ATOM_SEQUENCE_FOREACH(sequence, ev) {
            // A message has to fit the three low bytes of the event's word.
            if (ev->body.type != m_urids.midi_event || ev->body.size == 0 || ev->body.size > 3)
                continue;
            const auto *bytes = reinterpret_cast<const uint8_t *>(ev + 1);
            // Channel messages only, as the MIDI reader of module-host passes them.
            if (bytes[0] < 0x80 || bytes[0] >= 0xF0)
                continue;
            uint32_t message = bytes[0];
            // The status byte is lowest: 0x90, 0x3C, 0x64 become 0x643C90.
            for (uint32_t b = 1; b < ev->body.size; ++b)
                message |= static_cast<uint32_t>(bytes[b]) << (8 * b);
            // Keeps each event inside the run, so that some block sends it: frame 600 in a run of
            // 512 becomes 511. Run has already returned for 0 frames, so frames - 1 cannot wrap.
            const int64_t at = std::clamp<int64_t>(ev->time.frames, 0, frames - 1);
            Insert(static_cast<uint32_t>(at), MakeMidiEvent(pin, message));
        }
    }
}

void Adapter::Insert(uint32_t frame, const SeHostEvent &event) {
    // Behind every event of the same frame or earlier, so each sequence keeps its order.
    m_events.push_back({frame, event});
    // Sinks the new event from the back. Frame 5 added to 0, 10, 10 swaps twice, giving 0, 5, 10,
    // 10; the strict comparison stops it behind events of its own frame.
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
        // Relies on a block having at least one frame.
        const uint32_t first = Bits(buffer[start]);
        bool constant = true;
        for (uint32_t i = start + 1; i < start + frames && constant; ++i)
            constant = Bits(buffer[i]) == first;
        if (constant) {
            if (input.state == StreamInput::State::Resting && input.bits == first)
                continue;
            // Only an input that was Moving is in the count; one coming from Unknown was never
            // added.
            if (input.state == StreamInput::State::Moving)
                --m_moving;
            input.state = StreamInput::State::Resting;
            input.bits = first;
            // The word is 0 because the value itself stands in the buffer, which the module reads
            // through its variable.
            m_updates.push_back(MakePinUpdate(input.pin, PinState::Static, 0));
        } else if (input.state != StreamInput::State::Moving) {
            input.state = StreamInput::State::Moving;
            ++m_moving;
            m_updates.push_back(MakePinUpdate(input.pin, PinState::Streaming, 0));
        }
    }
}

void Adapter::RunBlock(uint32_t start, uint32_t frames) {
    // Comes before the sleep decision, which depends on the updates and on m_moving.
    NoteStreamInputs(start, frames);
    const uint32_t end = start + frames;
    // Events are in frame order, so looking at the next one is enough.
    const bool due = m_next_event < m_events.size() && m_events[m_next_event].frame < end;
    // m_moving is checked too, since an input that simply keeps moving produces no update.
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
            // The variable gets the buffer's start, not the block's: the block entry receives
            // `start` as its offset.
            auto *address = static_cast<float *>(m_data[p]);
            std::memcpy(m_variables[p], &address, sizeof address);
        }
    // Input updates carry the block's first clock and go before the timed events. Each is sent
    // from a copy, leaving the list untouched.
    for (SeHostEvent update : m_updates) {
        update.time_stamp = m_clock;
        Request(DispatchOp::SendEvent, 0, 0, &update);
    }
    for (; m_next_event < m_events.size() && m_events[m_next_event].frame < end; ++m_next_event) {
        SeHostEvent event = m_events[m_next_event].event;
        // With the run starting at clock 1000, an event at frame 600 is stamped 1600, whichever
        // block sends it.
        event.time_stamp = m_run_clock + m_events[m_next_event].frame;
        Request(DispatchOp::SendEvent, 0, 0, &event);
    }
    MarkOutputs(start, frames);
    for (std::vector<ReportAt> &reports : m_reports)
        reports.clear();
    m_asked_to_sleep = false;
    // Set before the entry is called, because Answer places the module's reports by them.
    m_block_clock = m_clock;
    m_block_frames = static_cast<int32_t>(frames);
    {
        CallbackRoute route(this);
        m_in_block = true;
        m_module->block_entry(m_module, static_cast<int32_t>(start), static_cast<int32_t>(frames));
        m_in_block = false;
    }
    for (size_t o = 0; o < m_outputs.size(); ++o)
        ViewOutput(o, start, frames);
    m_clock += frames;
    // Takes effect with the next block; this one has been rendered in full.
    m_sleeping = m_asked_to_sleep;
}

void Adapter::Hold(uint32_t start, uint32_t frames) {
    for (const Output &output : m_outputs)
        if (auto *buffer = static_cast<float *>(m_data[output.port]))
            output.view.Hold(buffer + start, frames);
}

void Adapter::MarkOutputs(uint32_t start, uint32_t frames) {
    const float unwritten = UnwrittenSample();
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

void Adapter::ViewOutput(size_t output, uint32_t start, uint32_t frames) {
    // The host view in place: what the module wrote is replaced where the output is held.
    Output &o = m_outputs[output];
    auto *buffer = static_cast<float *>(m_data[o.port]);
    if (buffer == nullptr)
        return;
    const std::vector<ReportAt> &reports = m_reports[output];
    o.view.Block(buffer + start, buffer + start, static_cast<int32_t>(frames), reports.data(),
                 reports.size());
}

void Adapter::Silence(uint32_t frames) {
    // An unconnected output may be the very reason for the silence, so null buffers are passed
    // over.
    for (const Output &output : m_outputs)
        if (auto *buffer = static_cast<float *>(m_data[output.port]))
            std::fill_n(buffer, frames, 0.0f);
}

} // namespace se_lv2
