// The host boundary: every record and code that crosses between a host and a module library.
//
// All records are plain structs of fixed-width fields. The 32-bit little-endian form is the one
// the host speaks; its sizes and offsets are checked at compile time below. Words that carry an
// address are pointer-sized, so a 64-bit build has the same fields with wider addresses.
//
// This header depends on nothing but the C++ standard library and compiles on its own.
#pragma once

#include <cstddef>
#include <cstdint>

// Calling convention of every function that crosses the boundary.
#if defined(_WIN32) && !defined(_WIN64)
#define SE_CALL __cdecl
#else
#define SE_CALL
#endif

// Marks the library's one exported function. On Windows the module-definition file exports it
// (under the name `main`), so the declaration itself adds no export there.
#if defined(_WIN32)
#define SE_EXPORT
#else
#define SE_EXPORT __attribute__((visibility("default")))
#endif

struct SeDescriptor;

/// The host's callback. `pointer` is address-sized; for SendPinState it carries a sample clock.
/// The module always passes 0 for `opt`. May be called only from inside a host call on the same
/// instance (request 0, request 8, or block rendering).
using SeHostCallback = int32_t(SE_CALL *)(SeDescriptor *descriptor, int32_t op, int32_t index,
                                          int32_t value, void *pointer, float opt);

/// Entry for requests 0 to 10 (`DispatchOp`). Stored in `SeDescriptor::dispatch_entry`.
using SeDispatchEntry = int32_t(SE_CALL *)(SeDescriptor *descriptor, int32_t op, int32_t index,
                                           int32_t value, void *pointer, float opt);

/// Entry for rendering one block of `sampleFrames` samples into every Stream pin's buffer from
/// index `bufferOffset` on. Stored in `SeDescriptor::block_entry`.
using SeBlockEntry = void(SE_CALL *)(SeDescriptor *descriptor, int32_t bufferOffset,
                                     int32_t sampleFrames);

/// The library's one export, `main`: makes one instance and answers its descriptor, or null.
using SeMainEntry = SeDescriptor *(SE_CALL *)(SeHostCallback host);

/// `SeDescriptor::magic`: bytes 7B 50 45 53 in memory.
constexpr int32_t kSeDescriptorMagic = 0x5345507B;

/// One per instance, embedded in the module object and alive exactly as long as it.
/// Filled once at construction; reserved words are 0.
struct SeDescriptor {
    int32_t magic;                  // kSeDescriptorMagic
    SeDispatchEntry dispatch_entry; // requests 0 to 10
    int32_t reserved_08[6];
    void *object; // the module object that embeds this descriptor
    int32_t reserved_24;
    int32_t fixed_one;        // always 1
    SeBlockEntry block_entry; // block rendering
    int32_t reserved_30[15];
};

/// Filled by request 9. Belongs to the caller; the module writes exactly these three words.
/// The texts stay valid while the library is loaded.
struct SeModuleProperties {
    const char *name;  // display name
    const char *id;    // unique identifier
    const char *about; // lines separated by 0x0A
};

/// Filled by request 6 for one pin. Belongs to the caller. A module writes only the fields its
/// pin declares and never beyond offset 0x1f of the 32-bit form.
struct SePinProperties {
    void *variable;            // the module variable bound to the pin, or null
    int32_t direction;         // SePinDirection
    int32_t datatype;          // PinDataType
    const char *name;          // pin name
    const char *default_value; // default value as text
    const char *hint;          // e.g. "range:1,16"
};

/// The event record the host passes with request 7. The module copies these five words during
/// the call and keeps no reference to the record.
struct SeHostEvent {
    uint32_t time_stamp; // sample clock at which the event takes effect
    int32_t event_type;  // SeEventType
    int32_t value_a;     // by type: PinState of the update, or MIDI message word
    int32_t value_b;     // by type: new value word, or a 16-bit word handed on with MIDI
    intptr_t target;     // by type: pin index, or address of a DeferredCall record
};

/// Request codes of `SeDescriptor::dispatch_entry`, compared unsigned; others, negative codes
/// too, do nothing and answer 0. Each names the arguments it reads (no other is read) and what
/// it answers.
enum class DispatchOp : int32_t {
    Open = 0,             // reads the host's sample clock, builds the pin table; answers 0
    Close = 1,            // the close hook, then the dispatch entry destroys the object; answers 1
    SetSampleRate = 2,    // opt: the sample rate in Hz; answers 0
    SetBlockSize = 3,     // value: the block size in samples; answers 0
    Query4 = 4,           // pointer: of no fixed meaning; an overridable query, the base answers 0
    Query5 = 5,           // pointer: of no fixed meaning; an overridable query, the base answers 0
    GetPinProperties = 6, // index: the pin; pointer: SePinProperties*; 1 if filled, else 0
    SendEvent = 7,        // pointer: SeEvent*, copied (20 bytes) into the queue; answers 0
    Resume = 8,           // reads the clock again, moves late events up to it; answers 0
    GetModuleProperties = 9, // pointer: SeModuleProperties*; 1 if filled, else 0
    IsQueueEmpty = 10,       // answers 1 when no event is queued, else 0
};

/// Request codes a module sends through `SeHostCallback`.
enum class HostOp : int32_t {
    SendPinState = 0,   // index: pin, value: PinState, pointer: sample clock
    TextPinUpdate = 2,  // index: pin, value: the update's value word
    GetSampleClock = 3, // answers the host's clock, unsigned 32-bit
    RequestSleep = 10,  // the module's output rests; the host may stop rendering
    GetPinCount = 14,   // answers the number of pins the host holds, signed
};

enum class PinDataType : int32_t {
    Choice = 0, // low 16 bits stored as a 16-bit integer
    Text = 1,   // value word handed to the host, nothing stored
    Midi = 2,   // nothing stored; input arrives as Midi events
    Bool = 4,   // one byte stored: 1 if the value word is nonzero
    Stream = 5, // variable holds the host's sample buffer address
    Float = 6,  // the 32-bit value word stored unchanged
};

enum class PinState : int32_t {
    Idle = 0,      // before the first update, and after a Static update was handled
    Static = 1,    // changed at this time, constant from then on
    Streaming = 2, // may change at every sample
};

enum class SePinDirection : int32_t {
    Input = 0,
    Output = 1,
};

enum class SeEventType : int32_t {
    PinUpdate = 0,
    Midi = 2,
    DeferredCall = 3,
};

// Layout of the 32-bit form, which the host relies on byte for byte.
#define SE_LAYOUT32(cond) static_assert(sizeof(void *) != 4 || (cond), #cond)

SE_LAYOUT32(sizeof(SeDescriptor) == 108);
SE_LAYOUT32(offsetof(SeDescriptor, magic) == 0x00);
SE_LAYOUT32(offsetof(SeDescriptor, dispatch_entry) == 0x04);
SE_LAYOUT32(offsetof(SeDescriptor, reserved_08) == 0x08);
SE_LAYOUT32(offsetof(SeDescriptor, object) == 0x20);
SE_LAYOUT32(offsetof(SeDescriptor, reserved_24) == 0x24);
SE_LAYOUT32(offsetof(SeDescriptor, fixed_one) == 0x28);
SE_LAYOUT32(offsetof(SeDescriptor, block_entry) == 0x2c);
SE_LAYOUT32(offsetof(SeDescriptor, reserved_30) == 0x30);

SE_LAYOUT32(sizeof(SeModuleProperties) == 12);
SE_LAYOUT32(offsetof(SeModuleProperties, name) == 0x00);
SE_LAYOUT32(offsetof(SeModuleProperties, id) == 0x04);
SE_LAYOUT32(offsetof(SeModuleProperties, about) == 0x08);

SE_LAYOUT32(sizeof(SePinProperties) == 24);
SE_LAYOUT32(offsetof(SePinProperties, variable) == 0x00);
SE_LAYOUT32(offsetof(SePinProperties, direction) == 0x04);
SE_LAYOUT32(offsetof(SePinProperties, datatype) == 0x08);
SE_LAYOUT32(offsetof(SePinProperties, name) == 0x0c);
SE_LAYOUT32(offsetof(SePinProperties, default_value) == 0x10);
SE_LAYOUT32(offsetof(SePinProperties, hint) == 0x14);

SE_LAYOUT32(sizeof(SeHostEvent) == 20);
SE_LAYOUT32(offsetof(SeHostEvent, time_stamp) == 0x00);
SE_LAYOUT32(offsetof(SeHostEvent, event_type) == 0x04);
SE_LAYOUT32(offsetof(SeHostEvent, value_a) == 0x08);
SE_LAYOUT32(offsetof(SeHostEvent, value_b) == 0x0c);
SE_LAYOUT32(offsetof(SeHostEvent, target) == 0x10);

static_assert(sizeof(intptr_t) == sizeof(void *), "address words are pointer-sized");
static_assert(sizeof(float) == 4, "opt and samples are 32-bit floats");
