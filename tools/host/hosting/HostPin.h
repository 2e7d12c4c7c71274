// A pin as the host sees it, and the questions the host asks of one: its direction and datatype
// by name, and the range its hint declares. The host asks a pin these, never its raw codes.
#pragma once

#include "se_sdk/SeHostInterface.h"
#include "tools/host/hosting/BoundaryWords.h"

#include <cstdint>
#include <string>

/// A pin as the module declares it (request 6).
struct HostPin {
    int32_t index;
    std::string name;
    int32_t direction;
    int32_t datatype;
    std::string default_value; // empty when not declared
    std::string hint;          // empty when not declared
    void *variable;

    bool IsInput() const { return direction == Word(SePinDirection::Input); }
    bool IsOutput() const { return direction == Word(SePinDirection::Output); }
    /// Whether the pin's datatype is `type`; a code the boundary does not name is none of them.
    bool Is(PinDataType type) const { return datatype == Word(type); }
    /// The datatype by name, for a switch; a code the boundary does not name matches no case.
    PinDataType Datatype() const { return static_cast<PinDataType>(datatype); }
    bool IsStreamInput() const { return IsInput() && Is(PinDataType::Stream); }
    bool IsStreamOutput() const { return IsOutput() && Is(PinDataType::Stream); }
    bool IsMidiInput() const { return IsInput() && Is(PinDataType::Midi); }
    /// "input" or "output", as info prints it.
    const char *DirectionName() const { return IsOutput() ? "output" : "input"; }
};

/// Name of a datatype code ("Choice", "Midi", ...), or "code N".
std::string DatatypeName(int32_t datatype);

/// The range a hint declares, "range:LOW,HIGH" with whole numbers LOW <= HIGH (ParseInteger:
/// decimal or 0x hex) and nothing after them. False for any other hint, so a hint with trailing
/// text declares no range.
bool ParseRangeHint(const std::string &hint, int64_t &low, int64_t &high);

/// How messages name a pin: "Out (pin 3)", or "pin 3" for a pin without a name.
std::string PinLabel(const HostPin &pin);
