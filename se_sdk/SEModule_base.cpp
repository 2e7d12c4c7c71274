#include "SEModule_base.h"

#include "SeAssert.h"

#include <cstring>
#include <new>

// ---------------------------------------------------------------------------------------------
// SEPin

void SEPin::Init(SEModule_base *module, int32_t index, int32_t datatype, void *variable) {
    m_module = module;
    m_index = index;
    m_datatype = datatype;
    m_variable = variable;
    m_pin_state = static_cast<int32_t>(PinState::Idle);
}

void SEPin::Update(int32_t state, int32_t value) {
    m_pin_state = state;
    switch (static_cast<PinDataType>(m_datatype)) {
    case PinDataType::Choice: {
        // One 16-bit store: the bytes after it keep their content, so a 32-bit variable keeps
        // its upper half.
        const auto low = static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu);
        std::memcpy(m_variable, &low, sizeof low);
        break;
    }
    case PinDataType::Text:
        m_module->InvokeHost(static_cast<int32_t>(HostOp::TextPinUpdate), m_index, value, nullptr,
                             0.0f);
        break;
    case PinDataType::Bool: {
        const uint8_t flag = value != 0 ? 1 : 0;
        std::memcpy(m_variable, &flag, sizeof flag);
        break;
    }
    case PinDataType::Float:
        std::memcpy(m_variable, &value, sizeof value); // the word carries the float's bits
        break;
    default: // Midi, Stream and unknown codes store nothing
        break;
    }
    m_module->OnPinChanged(this);
    // A Static update is momentary: the module saw it during the notification.
    if (state == static_cast<int32_t>(PinState::Static))
        m_pin_state = static_cast<int32_t>(PinState::Idle);
}

void SEPin::SendState(uint32_t clock, int32_t state) {
    m_module->InvokeHost(static_cast<int32_t>(HostOp::SendPinState), m_index, state,
                         reinterpret_cast<void *>(static_cast<uintptr_t>(clock)), 0.0f);
}

// ---------------------------------------------------------------------------------------------
// SEModule_base: construction, entries and requests

SEModule_base::SEModule_base(SeHostCallback host)
    : m_host(host), m_descriptor(), m_sample_rate(44100.0f), m_block_size(1024), m_pins(nullptr),
      m_sample_clock(0), m_block_fn(&SEModule_base::DefaultBlock), m_events(nullptr),
      m_events_last(nullptr), m_clock_follows_host(false), m_events_in_window(true) {
    std::memset(&m_descriptor, 0, sizeof m_descriptor);
    m_descriptor.magic = kSeDescriptorMagic;
    m_descriptor.dispatch_entry = &SEModule_base::DispatchEntry;
    m_descriptor.object = this;
    m_descriptor.fixed_one = 1;
    m_descriptor.block_entry = &SEModule_base::BlockEntry;
}

SEModule_base::~SEModule_base() {
    delete[] m_pins; // pins are destroyed last to first
    // Events still queued are dropped unhandled; a deferred call they carry is not made.
    while (m_events != nullptr) {
        SeEvent *e = m_events;
        m_events = e->next;
        if (e->event_type == static_cast<int32_t>(SeEventType::DeferredCall))
            delete reinterpret_cast<DeferredCall *>(e->target);
        delete e;
    }
    m_events_last = nullptr;
}

int32_t SE_CALL SEModule_base::DispatchEntry(SeDescriptor *descriptor, int32_t op, int32_t index,
                                             int32_t value, void *pointer, float opt) {
    auto *module = static_cast<SEModule_base *>(descriptor->object);
    const int32_t result = module->Dispatch(op, index, value, pointer, opt);
    if (op == static_cast<int32_t>(DispatchOp::Close)) {
        delete module; // the descriptor ends with it
        return 1;
    }
    return result;
}

void SE_CALL SEModule_base::BlockEntry(SeDescriptor *descriptor, int32_t bufferOffset,
                                       int32_t sampleFrames) {
    static_cast<SEModule_base *>(descriptor->object)->Process(bufferOffset, sampleFrames);
}

namespace {

/// A request's code as Dispatch compares it.
constexpr uint32_t Code(DispatchOp op) {
    return static_cast<uint32_t>(op);
}

} // namespace

int32_t SEModule_base::Dispatch(int32_t op, int32_t index, int32_t value, void *pointer,
                                float opt) {
    // Compared unsigned: a negative code is one of the unknown ones, which answer 0.
    switch (static_cast<uint32_t>(op)) {
    case Code(DispatchOp::Open):
        Open();
        return 0;
    case Code(DispatchOp::Close):
        Close();
        return 0;
    case Code(DispatchOp::SetSampleRate):
        SetSampleRate(opt);
        return 0;
    case Code(DispatchOp::SetBlockSize):
        SetBlockSize(value);
        return 0;
    case Code(DispatchOp::Query4):
        return Query4(pointer) ? 1 : 0;
    case Code(DispatchOp::Query5):
        return Query5(pointer) ? 1 : 0;
    case Code(DispatchOp::GetPinProperties):
        return GetPinProperties(index, static_cast<SePinProperties *>(pointer)) ? 1 : 0;
    case Code(DispatchOp::SendEvent): {
        // Copy exactly the host's five words; the host keeps its record.
        const auto *host_event = static_cast<const SeHostEvent *>(pointer);
        auto *e = new (std::nothrow)
            SeEvent{host_event->time_stamp, host_event->event_type, host_event->value_a,
                    host_event->value_b,    host_event->target,     nullptr};
        if (e != nullptr) // out of memory: the event is lost; there is no error answer
            QueueEvent(e);
        return 0;
    }
    case Code(DispatchOp::Resume):
        Resume();
        return 0;
    case Code(DispatchOp::GetModuleProperties):
        return GetModuleProperties(static_cast<SeModuleProperties *>(pointer)) ? 1 : 0;
    case Code(DispatchOp::IsQueueEmpty):
        return m_events == nullptr ? 1 : 0;
    default:
        return 0;
    }
}

void SEModule_base::Open() {
    m_sample_clock = static_cast<uint32_t>(
        InvokeHost(static_cast<int32_t>(HostOp::GetSampleClock), 0, 0, nullptr, 0.0f));
    m_clock_follows_host = true;
    // Events sent before Open were queued by stamp; the host sees to it that none is late.

    // The module answers into a record with spare room, so an answer that writes a little past
    // the record hurts nothing. It is not cleared between calls: a module that leaves a field
    // unwritten gets the previous pin's value there. It starts out as "no variable, stores
    // nothing", which is what extra pins get when the module declares none.
    struct {
        SePinProperties properties;
        unsigned char spare[8];
    } rec = {{nullptr, 0, static_cast<int32_t>(PinDataType::Midi), nullptr, nullptr, nullptr}, {}};

    int32_t declared = 0;
    while (GetPinProperties(declared, &rec.properties))
        ++declared;

    int32_t count = InvokeHost(static_cast<int32_t>(HostOp::GetPinCount), 0, 0, nullptr, 0.0f);
    if (count < declared)
        count = declared;

    delete[] m_pins; // a second Open replaces the table
    m_pins = nullptr;
    m_pins = new (std::nothrow) SEPin[static_cast<size_t>(count)];
    if (m_pins == nullptr)
        return; // out of memory: no table; the first pin access reports it

    int32_t index = 0;
    while (GetPinProperties(index, &rec.properties)) {
        m_pins[index].Init(this, index, rec.properties.datatype, rec.properties.variable);
        ++index;
    }
    if (index > 0) {
        GetPinProperties(index - 1, &rec.properties); // reload the last declared pin
    } else {
        rec.properties.datatype = static_cast<int32_t>(PinDataType::Midi);
        rec.properties.variable = nullptr;
    }
    for (; index < count; ++index)
        m_pins[index].Init(this, index, rec.properties.datatype, rec.properties.variable);
}

void SEModule_base::Close() {}

void SEModule_base::SetSampleRate(float sampleRate) {
    m_sample_rate = sampleRate;
}

void SEModule_base::SetBlockSize(int32_t blockSize) {
    m_block_size = blockSize;
}

float SEModule_base::GetSampleRate() {
    return m_sample_rate;
}

int32_t SEModule_base::GetBlockSize() {
    return m_block_size;
}

bool SEModule_base::GetModuleProperties(SeModuleProperties *) {
    return false;
}

bool SEModule_base::GetPinProperties(int32_t, SePinProperties *) {
    return false;
}

bool SEModule_base::Query5(void *) {
    return false;
}

bool SEModule_base::Query4(void *) {
    return false;
}

void SEModule_base::OnPinChanged(SEPin *) {}

void SEModule_base::OnMidiMessage(uint32_t, int32_t, int16_t) {}

void SEModule_base::DefaultBlock(int32_t, int32_t) {}

SEPin *SEModule_base::PinAt(int32_t index) {
    SE_ASSERT(m_pins != nullptr, "m_pins != 0", 128);
    return &m_pins[index];
}

int32_t SEModule_base::InvokeHost(int32_t op, int32_t index, int32_t value, void *pointer,
                                  float opt) {
    if (op == static_cast<int32_t>(HostOp::RequestSleep))
        m_clock_follows_host = false; // the host may now stop; its clock runs on without ours
    if (m_host == nullptr)
        return 0;
    return m_host(&m_descriptor, op, index, value, pointer, opt);
}

// ---------------------------------------------------------------------------------------------
// Event queue and block processing
//
// Policies: events with equal stamps are handled in arrival order, back to back; an event
// stamped exactly at a block's end belongs to the next block; a block is cut only at stamps
// inside it, and no stretch is empty. Clock order is judged by signed 32-bit difference so that
// a host running past the 2^32 wrap keeps working. A stamp is judged against the module's clock
// only while that clock follows the host's (after Open, outside sleep): before Open the clock is
// 0, and after a sleep of 2^31 samples or more it is stale, so a valid stamp could look late.
// Events sent while it does not follow are still queued by stamp: they are all stamped near the
// host's clock, so their differences among themselves are small and tell their order.

void SEModule_base::QueueEvent(SeEvent *p_event) {
    SE_ASSERT(!m_clock_follows_host || !ClockBefore(p_event->time_stamp, SampleClock()),
              "p_event->time_stamp >= SampleClock()", 280);
    const uint32_t stamp = p_event->time_stamp;
    if (m_events == nullptr) {
        p_event->next = nullptr;
        m_events = m_events_last = p_event;
        m_events_in_window = true;
        return;
    }
    const uint32_t head = m_events->time_stamp;
    if (m_events_in_window && stamp - head >= m_events_last->time_stamp - head &&
        stamp - head < 0x80000000u) {
        // The usual case: no queued event is later, so the walk below would end at the tail.
        p_event->next = nullptr;
        m_events_last->next = p_event;
        m_events_last = p_event;
        return;
    }
    SeEvent **link = &m_events;
    while (*link != nullptr && !ClockBefore(stamp, (*link)->time_stamp))
        link = &(*link)->next;
    p_event->next = *link;
    *link = p_event;
    if (p_event->next == nullptr)
        m_events_last = p_event;
    if (link == &m_events) // a new head: the others lie further from it, the last maybe too far
        m_events_in_window = m_events_in_window && m_events_last->time_stamp - stamp < 0x80000000u;
}

void SEModule_base::RaiseLateEvents(uint32_t staleClock) {
    // Late: before the clock. After a sleep of 2^31 samples or more the signed difference
    // cannot tell late from early, so then an event is late when it lies between the stale
    // clock and the new one.
    const uint32_t slept = m_sample_clock - staleClock;
    const bool long_sleep = slept >= 0x80000000u;
    auto late = [&](uint32_t stamp) {
        return long_sleep ? stamp - staleClock < slept : ClockBefore(stamp, m_sample_clock);
    };
    // The raised events lead, in queue order. The others follow by distance from the clock, so
    // every block finds the queue in order from its clock on; a stable insertion keeps the
    // order of equal distances. The queue was in that order already unless stamps were queued
    // 2^31 samples or more apart: then each step is one.
    SeEvent *raised = nullptr;
    SeEvent **raised_end = &raised;
    SeEvent *raised_last = nullptr;
    SeEvent *others = nullptr;
    SeEvent *others_last = nullptr;
    for (SeEvent *pending = m_events; pending != nullptr;) {
        SeEvent *e = pending;
        pending = e->next;
        e->next = nullptr;
        if (late(e->time_stamp)) {
            e->time_stamp = m_sample_clock;
            *raised_end = e;
            raised_end = &e->next;
            raised_last = e;
            continue;
        }
        const uint32_t distance = e->time_stamp - m_sample_clock;
        SeEvent **link = &others;
        if (others_last != nullptr && others_last->time_stamp - m_sample_clock <= distance) {
            link = &others_last->next;
        } else {
            while (*link != nullptr && (*link)->time_stamp - m_sample_clock <= distance)
                link = &(*link)->next;
        }
        e->next = *link;
        *link = e;
        if (e->next == nullptr)
            others_last = e;
    }
    *raised_end = others;
    m_events = raised;
    m_events_last = others_last != nullptr ? others_last : raised_last;
    // Raised stamps equal the clock, the others lie less than 2^31 after it, in order.
    m_events_in_window = true;
}

void SEModule_base::Process(int32_t bufferOffset, int32_t sampleFrames) {
    SE_ASSERT(sampleFrames > 0, "sampleFrames > 0", 183);
    // A host that did not stop after a sleep request renders on: its clock is ours again, and
    // what it sent meanwhile is queued by stamp. A stamp before the clock is not raised (only
    // Resume does that) and meets the check below.
    m_clock_follows_host = true;
    uint32_t current_sample_clock = m_sample_clock;
    const uint32_t end_sample_clock = current_sample_clock + static_cast<uint32_t>(sampleFrames);

    while (m_events != nullptr) {
        const SeEvent *next_event = m_events;
        SE_ASSERT(!ClockBefore(next_event->time_stamp, current_sample_clock),
                  "next_event->time_stamp >= current_sample_clock", 202);
        const int32_t length =
            ClockBefore(next_event->time_stamp, end_sample_clock)
                ? static_cast<int32_t>(next_event->time_stamp - current_sample_clock)
                : sampleFrames;
        if (length != 0) {
            (this->*m_block_fn)(bufferOffset, length);
            current_sample_clock += static_cast<uint32_t>(length);
            sampleFrames -= length;
            m_sample_clock = current_sample_clock;
            if (sampleFrames == 0)
                return; // the event waits for a later block
            bufferOffset += length;
        }
        SeEvent *due = m_events;
        m_events = due->next;
        if (m_events == nullptr)
            m_events_last = nullptr;
        HandleEvent(due);
        delete due;
    }

    SE_ASSERT(sampleFrames > 0, "sampleFrames > 0", 192);
    (this->*m_block_fn)(bufferOffset, sampleFrames);
    m_sample_clock = end_sample_clock;
}

void SEModule_base::HandleEvent(SeEvent *e) {
    SE_ASSERT(e->time_stamp == SampleClock(), "e->time_stamp == SampleClock()", 235);
    switch (static_cast<SeEventType>(e->event_type)) {
    case SeEventType::PinUpdate:
        PinAt(static_cast<int32_t>(e->target))->Update(e->value_a, e->value_b);
        break;
    case SeEventType::Midi:
        OnMidiMessage(e->time_stamp, e->value_a,
                      static_cast<int16_t>(static_cast<uint32_t>(e->value_b) & 0xFFFFu));
        break;
    case SeEventType::DeferredCall: {
        auto *call = reinterpret_cast<DeferredCall *>(e->target);
        call->function(call->argument);
        delete call;
        e->target = 0;
        break;
    }
    default: // unknown types are consumed without effect
        break;
    }
}

void SEModule_base::Resume() {
    const uint32_t stale_clock = m_sample_clock;
    m_sample_clock = static_cast<uint32_t>(
        InvokeHost(static_cast<int32_t>(HostOp::GetSampleClock), 0, 0, nullptr, 0.0f));
    m_clock_follows_host = true;
    RaiseLateEvents(stale_clock);
}
