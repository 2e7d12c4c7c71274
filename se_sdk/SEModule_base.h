// The module framework: the base object every module derives from, its pins and its event queue.
//
// One instance serves one host call at a time, on the host's thread; nothing here locks.
// The object owns its descriptor, its pin table and every queued event.
#pragma once

#include "SeHostInterface.h"

#include <cstdint>
#include <type_traits>

class SEModule_base;

/// One queued event: the host's five words plus the queue link. Allocated with `new` when
/// request 7 arrives, released with `delete` right after it has been handled.
struct SeEvent {
    uint32_t time_stamp; // sample clock at which the event takes effect
    int32_t event_type;  // SeEventType
    int32_t value_a;     // by type (see SeHostEvent)
    int32_t value_b;     // by type
    intptr_t target;     // pin index, or address of an owned DeferredCall record
    SeEvent *next;       // following event in the queue, or null
};

SE_LAYOUT32(sizeof(SeEvent) == 24);
SE_LAYOUT32(offsetof(SeEvent, next) == 0x14);

/// Function of a deferred call; its result, if any, is not used.
using SeDeferredFunction = void(SE_CALL *)(intptr_t argument);

/// The record a DeferredCall event carries. Made with `new` by the module's own code; the
/// event owns it from queueing on, and `delete`s it once the call has returned.
struct DeferredCall {
    intptr_t argument;           // passed to `function`
    SeDeferredFunction function; // called once, when the event falls due
};

SE_LAYOUT32(sizeof(DeferredCall) == 8);

/// The module's end of one connection point. Pins live only in the module's pin table,
/// from request 0 until the module object is destroyed.
class SEPin {
  public:
    /// Leaves the pin unbound; `Open` binds every pin with `Init` before any event can reach it.
    SEPin() {}
    virtual ~SEPin() {}

    /// Binds the pin to its module, index, datatype and variable (not owned; may be null).
    void Init(SEModule_base *module, int32_t index, int32_t datatype, void *variable);

    /// Applies one pin update: stores `value` by datatype, notifies the module, and ends a
    /// Static update's momentary state. Called only from HandleEvent, at the update's time.
    void Update(int32_t state, int32_t value);

    /// Reports this (output) pin's state to the host at sample clock `clock`.
    void SendState(uint32_t clock, int32_t state);

    void *GetVariable() const { return m_variable; }
    SEModule_base *GetModule() const { return m_module; }
    int32_t GetIndex() const { return m_index; }
    int32_t GetPinState() const { return m_pin_state; }
    int32_t GetDatatype() const { return m_datatype; }

  private:
    void *m_variable;        // the bound module variable; not owned
    SEModule_base *m_module; // the owning instance; not owned
    int32_t m_index;         // index in the pin table, the host's name for the pin
    int32_t m_pin_state;     // PinState of the last update; Idle again after a Static one
    int32_t m_datatype;      // PinDataType, fixed by Init
};

/// Base class of every module object. Holds the descriptor the host sees, answers the host's
/// requests, builds the pin table, and renders blocks in stretches between due events.
///
/// The virtual functions below are part of the binary boundary: a module library built against
/// one release of this header is called through its table of virtual functions by code of
/// another, so each function keeps its slot. Never reorder, remove or insert one, nor change a
/// signature; a new virtual function goes after OnMidiMessage, the last. The table is laid out
/// in declaration order (the destructor, second, takes the slots the compiler's ABI gives it);
/// tests/framework/DispatchTest.cpp checks every slot. The queue and the current block function
/// are the base's own: modules reach them through InstallBlock, IsBlockInstalled,
/// HasQueuedEvents and the read-only QueuedEvents.
class SEModule_base {
  public:
    /// A block function: renders `sampleFrames` (> 0) samples starting at `bufferOffset` of
    /// every Stream buffer. While it runs, SampleClock() is the clock of the first sample.
    using BlockFunction = void (SEModule_base::*)(int32_t bufferOffset, int32_t sampleFrames);

    /// `host` may be null: every host request then answers 0.
    explicit SEModule_base(SeHostCallback host);
    SEModule_base(const SEModule_base &) = delete;
    SEModule_base &operator=(const SEModule_base &) = delete;

    // Virtual operations, in their slot order (see the class comment: never reorder them).

    /// Called by a pin after each update, with the new value already stored.
    virtual void OnPinChanged(SEPin *pin);
    /// Releases the pin table, and every event still queued with its deferred-call record.
    virtual ~SEModule_base();
    /// Renders one block of `sampleFrames` (> 0) samples from `bufferOffset` on.
    virtual void Process(int32_t bufferOffset, int32_t sampleFrames);
    /// Answers one host request (DispatchOp); unknown codes answer 0.
    virtual int32_t Dispatch(int32_t op, int32_t index, int32_t value, void *pointer, float opt);
    /// Request 0: reads the host's clock and builds the pin table. Events sent before it are
    /// already in stamp order; none is moved.
    virtual void Open();
    /// Request 1: the close hook; the object is destroyed right after.
    virtual void Close();
    virtual void SetSampleRate(float sampleRate);
    virtual void SetBlockSize(int32_t blockSize);
    /// Sample rate last set by request 2, in Hz (44100 until then).
    virtual float GetSampleRate();
    /// Block size last set by request 3, in samples (1024 until then).
    virtual int32_t GetBlockSize();
    /// Applies one due event; does not release it.
    virtual void HandleEvent(SeEvent *e);
    /// Request 9: fills the record and answers true, or answers false.
    virtual bool GetModuleProperties(SeModuleProperties *properties);
    /// Request 6 and Open: fills the record for pin `index` and answers true, or answers false.
    virtual bool GetPinProperties(int32_t index, SePinProperties *properties);
    /// Request 5 (DispatchOp::Query5), whose pointer has no fixed meaning: answers
    /// true when the module took the request. The base answers false and reads nothing.
    virtual bool Query5(void *pointer);
    /// Request 4 (DispatchOp::Query4), as request 5.
    virtual bool Query4(void *pointer);
    /// Request 8: re-reads the host's clock and raises queued stamps that are now late; they
    /// lead the queue in their stamp order.
    virtual void Resume();
    /// Called for each due Midi event with its stamp, message word and 16-bit pin word.
    virtual void OnMidiMessage(uint32_t clock, int32_t message, int16_t pin);

    /// The record the host holds for this instance.
    SeDescriptor *GetDescriptor() { return &m_descriptor; }
    /// The pin at `index`; needs the pin table (request 0). The index is not range-checked.
    SEPin *PinAt(int32_t index);
    /// The one path to the host. Answers 0 without a call when the host callback is null. A
    /// sleep request (HostOp::RequestSleep) stops the clock following the host's.
    int32_t InvokeHost(int32_t op, int32_t index, int32_t value, void *pointer, float opt);
    /// Clock of the next sample to render; inside a handler, the event's stamp.
    uint32_t SampleClock() const { return m_sample_clock; }
    /// Links `p_event` into the queue behind every event stamped at or before it, whether or
    /// not the clock follows the host's; takes ownership. While it follows, the stamp must not
    /// be before SampleClock(). One step when the stamp is not before the last queued one.
    void QueueEvent(SeEvent *p_event);
    /// True while an event is queued, due in this block or later.
    bool HasQueuedEvents() const { return m_events != nullptr; }

    /// The descriptor's entries. `object` leads back to the instance.
    static int32_t SE_CALL DispatchEntry(SeDescriptor *descriptor, int32_t op, int32_t index,
                                         int32_t value, void *pointer, float opt);
    static void SE_CALL BlockEntry(SeDescriptor *descriptor, int32_t bufferOffset,
                                   int32_t sampleFrames);

  protected:
    /// The base's block function: renders nothing.
    void DefaultBlock(int32_t bufferOffset, int32_t sampleFrames);
    /// Makes a block function of the derived class M the current one, from the next stretch on.
    template <class M> void InstallBlock(void (M::*block)(int32_t, int32_t)) {
        static_assert(std::is_base_of_v<SEModule_base, M>, "a block function of the module");
        m_block_fn = static_cast<BlockFunction>(block);
    }
    /// True when `block`, a block function of the derived class M, is the current one.
    template <class M> bool IsBlockInstalled(void (M::*block)(int32_t, int32_t)) const {
        static_assert(std::is_base_of_v<SEModule_base, M>, "a block function of the module");
        return m_block_fn == static_cast<BlockFunction>(block);
    }
    /// The queue from its head, in time order (null when empty), to look at, not to change:
    /// the base alone links, moves and releases its events.
    const SeEvent *QueuedEvents() const { return m_events; }
    /// The queue's last event, null when empty: the one a new event at or after its stamp
    /// goes behind.
    const SeEvent *LastQueuedEvent() const { return m_events_last; }
    /// Resume's part: events before the new m_sample_clock (judged with `staleClock`, the clock
    /// before the sleep) get the clock as their stamp and lead in their queue order, which is
    /// their stamp order; the others follow in order of distance from the clock.
    void RaiseLateEvents(uint32_t staleClock);

    SeHostCallback m_host;     // the host callback given to main; may be null
    SeDescriptor m_descriptor; // handed out by main; object == this
    float m_sample_rate;       // in Hz
    int32_t m_block_size;      // in samples
    SEPin *m_pins;             // owned pin table, built by Open; null before
    uint32_t m_sample_clock;   // clock of the next sample to render

  private:
    // The members keep their order: a module's own members are laid out after them.
    BlockFunction m_block_fn; // current block function, read anew for every stretch
    SeEvent *m_events;        // owned queue head, in time order; null when empty
    SeEvent *m_events_last;   // the queue's last event, null when empty; only the base moves it
    /// True while m_sample_clock follows the host's clock: from Open, Resume or a block on,
    /// until the module asks to sleep. Before the first Open and while asleep the clock is not
    /// the host's, so new stamps are not judged against it; they are still queued by stamp.
    bool m_clock_follows_host;
    /// True when the queued stamps, as distances from the head's, never fall along the queue
    /// and stay below 2^31: then every queued event is not later than the last one, and a new
    /// event at or after the last one, less than 2^31 after the head, goes behind it in one
    /// step. Only stamps queued 2^31 samples or more apart, which needs a long sleep, clear it,
    /// until Resume or until the queue is empty.
    bool m_events_in_window;
};

// What a compiler can check of the binary boundary of the class: it is called through a table of
// virtual functions, destroyed through it, and its own members end where a module's begin. The
// slots themselves are not visible to a constant expression; DispatchTest checks them.
static_assert(std::is_polymorphic_v<SEModule_base>, "called through its virtual functions");
static_assert(std::has_virtual_destructor_v<SEModule_base>, "destroyed through the base");
SE_LAYOUT32(sizeof(SEModule_base) == 152);

/// Clock order that survives the 32-bit wrap: true when `a` is before `b`, judged by their
/// signed difference. Equal to the plain comparison for clocks within 2^31 samples.
inline bool ClockBefore(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) < 0;
}
