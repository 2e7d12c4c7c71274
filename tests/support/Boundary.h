// Drives an instance only through its descriptor, as a host does.
#pragma once

#include "se_sdk/SeHostInterface.h"

#include <cstdint>
#include <cstring>

namespace boundary {

inline int32_t Request(SeDescriptor *d, DispatchOp op, int32_t index = 0, int32_t value = 0,
                       void *pointer = nullptr, float opt = 0.0f) {
    return d->dispatch_entry(d, static_cast<int32_t>(op), index, value, pointer, opt);
}

inline int32_t RawRequest(SeDescriptor *d, int32_t op, int32_t index = 0, int32_t value = 0,
                          void *pointer = nullptr, float opt = 0.0f) {
    return d->dispatch_entry(d, op, index, value, pointer, opt);
}

inline void SendEvent(SeDescriptor *d, uint32_t stamp, SeEventType type, int32_t value_a,
                      int32_t value_b = 0, intptr_t target = 0) {
    SeHostEvent e{stamp, static_cast<int32_t>(type), value_a, value_b, target};
    Request(d, DispatchOp::SendEvent, 0, 0, &e);
}

inline void SendPinUpdate(SeDescriptor *d, uint32_t stamp, int32_t pin, int32_t value,
                          PinState state = PinState::Static) {
    SendEvent(d, stamp, SeEventType::PinUpdate, static_cast<int32_t>(state), value, pin);
}

/// A MIDI message word: status in bits 0 to 7, data bytes in bits 8 to 15 and 16 to 23.
constexpr int32_t MidiWord(uint32_t status, uint32_t data1, uint32_t data2) {
    return static_cast<int32_t>(status | (data1 << 8) | (data2 << 16));
}

inline void SendMidi(SeDescriptor *d, uint32_t stamp, uint32_t status, uint32_t data1,
                     uint32_t data2) {
    SendEvent(d, stamp, SeEventType::Midi, MidiWord(status, data1, data2));
}

/// Hands `buffer` to a Stream pin as a host does: writes its address into the pin's variable.
inline void BindBuffer(const SePinProperties &pin, float *buffer) {
    std::memcpy(pin.variable, &buffer, sizeof buffer);
}

/// Asks for the properties of pin `index` and hands `buffer` to it.
inline void BindBuffer(SeDescriptor *d, int32_t index, float *buffer) {
    SePinProperties pin{};
    Request(d, DispatchOp::GetPinProperties, index, 0, &pin);
    BindBuffer(pin, buffer);
}

inline void Block(SeDescriptor *d, int32_t bufferOffset, int32_t sampleFrames) {
    d->block_entry(d, bufferOffset, sampleFrames);
}

inline void Close(SeDescriptor *d) {
    Request(d, DispatchOp::Close);
}

/// Every reserved word of the descriptor is 0.
inline bool ReservedWordsAreZero(const SeDescriptor *d) {
    for (int32_t word : d->reserved_08)
        if (word != 0)
            return false;
    for (int32_t word : d->reserved_30)
        if (word != 0)
            return false;
    return d->reserved_24 == 0;
}

} // namespace boundary
