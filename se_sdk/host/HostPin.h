// A pin as the host sees it, and the questions the host asks of one: its direction and datatype
// by name, and the range its hint declares. The host asks a pin these, never its raw codes.
#pragma once

#include "se_sdk/SeHostInterface.h"
#include "se_sdk/host/BoundaryWords.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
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
    /// What a Stream pin holds before it is written or fed: its default read as a float (a
    /// prefix that reads as a number counts, as strtof reads it), else 0.
    float StreamDefault() const {
        return default_value.empty() ? 0.0f : std::strtof(default_value.c_str(), nullptr);
    }
    /// "input" or "output", as info prints it.
    const char *DirectionName() const { return IsOutput() ? "output" : "input"; }
};

/// Name of a datatype code ("Choice", "Midi", ...), or "code N".
std::string DatatypeName(int32_t datatype);

/// What a pin's hint says about its range. The host honours one form of hint, "range:LOW,HIGH"
/// with LOW <= HIGH, each a decimal number ("0.05", "-1e3", "20") or a 0x hexadecimal whole
/// number, the whole hint and nothing else. Any other hint is text for people (info shows it)
/// and declares no range; a hint that starts with "range:" and does not read is malformed.
struct RangeHint {
    enum class Kind { None, Range, Malformed } kind = Kind::None;
    double low = 0, high = 0; // the bounds, for a Range
    std::string problem;      // what is wrong, for a Malformed hint

    /// The bounds as the floats nearest them, as a Float pin stores its value; a bound beyond a
    /// float's range is infinite.
    float FloatLow() const { return NearestFloat(low); }
    float FloatHigh() const { return NearestFloat(high); }
    /// The lowest and highest value a Float pin of this range takes: the floats nearest the
    /// bounds, held within the finite floats (an infinite value is none that --set, a host's
    /// control or the validator gives a pin).
    float SettableLow() const { return FloatLow() < -FLT_MAX ? -FLT_MAX : FloatLow(); }
    float SettableHigh() const { return FloatHigh() > FLT_MAX ? FLT_MAX : FloatHigh(); }
    /// The float nearest `bound`; infinite past the largest float (a range that wide bounds
    /// nothing a float holds).
    static float NearestFloat(double bound) {
        return bound > FLT_MAX    ? HUGE_VALF
               : bound < -FLT_MAX ? -HUGE_VALF
                                  : static_cast<float>(bound);
    }
};

/// A number as a module declares it (a range bound, a default): a decimal number, or a whole
/// number in 0x hexadecimal, finite, the whole text. strtod alone would also take leading
/// spaces, "inf", "nan" and hexadecimal fractions.
bool ParseDeclaredNumber(const std::string &text, double &value);

/// The one reader of a range hint: --set, event scripts, the validator and the LV2 ports' bounds
/// use it.
RangeHint ParseRangeHint(const std::string &hint);

/// The range a pin's hint declares for its values, as every reader of a pin takes it: its hint
/// by ParseRangeHint, where for a Choice pin a range that holds no whole number a Choice holds
/// is malformed too (no value could be set).
RangeHint PinRange(const HostPin &pin);

/// The whole numbers a Choice pin's range holds that a Choice holds (16 bits, -32768 to 32767),
/// as its first and last: what --set takes, the validator sends and an LV2 port is bounded by.
/// False when PinRange declares no range.
bool ChoiceRange(const HostPin &pin, int32_t &low, int32_t &high);

/// The warning a malformed range hint gets, naming the pin and what is wrong; empty for a pin
/// whose hint is a range or declares none.
std::string RangeHintWarning(const HostPin &pin);

/// The warning for an input whose declared default lies outside its declared range, or for a
/// Choice outside what the pin holds (16 bits), naming the pin; empty when the default is
/// inside, or is not a number.
std::string DefaultWarning(const HostPin &pin);

/// A range bound as a message shows it: "16", "0.05", "-1e+30" (up to 9 significant digits).
std::string RangeBoundText(double bound);

/// How messages name a pin: "Out (pin 3)", or "pin 3" for a pin without a name.
std::string PinLabel(const HostPin &pin);
