// The words the boundary carries for the codes it names (SeHostInterface.h), and the events the
// host sends built from those names, so the host's code reads names and not casts or numbers.
// The one place besides HostPin.h where the host turns a named code into its word.
#pragma once

#include "se_sdk/SeHostInterface.h"

#include <cstdint>
#include <type_traits>

/// The word the boundary carries for `code`, one of its named codes.
template <typename Code, typename = std::enable_if_t<std::is_enum_v<Code>>>
constexpr int32_t Word(Code code) {
    return static_cast<int32_t>(code);
}

/// A pin update of `pin` to the value word `value`, reported as `state`; its time stamp is set
/// when it is sent.
inline SeHostEvent MakePinUpdate(int32_t pin, PinState state, int32_t value) {
    return {0, Word(SeEventType::PinUpdate), Word(state), value, pin};
}

/// A MIDI message for the MIDI input `pin` (status in bits 0 to 7, data bytes above).
inline SeHostEvent MakeMidiEvent(int32_t pin, uint32_t message) {
    return {0, Word(SeEventType::Midi), static_cast<int32_t>(message), pin, pin};
}
