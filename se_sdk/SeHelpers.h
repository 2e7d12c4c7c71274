// Helpers every module needs: the pin states as words, a pin declaration checked against how
// the framework stores each datatype, and the state report of one output.
//
// Header only; nothing here changes what SEModule_base does. A module may use any part alone.
#pragma once

#include "SEModule_base.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

/// The pin states as the words SendPinState carries and SEPin::GetPinState answers.
inline constexpr int32_t kStateIdle = static_cast<int32_t>(PinState::Idle);
inline constexpr int32_t kStateStatic = static_cast<int32_t>(PinState::Static);
inline constexpr int32_t kStateStreaming = static_cast<int32_t>(PinState::Streaming);

/// The variable type SEPin::Update stores into for datatype D, as `type`. Datatypes that store
/// nothing (Midi, Text) have none and are declared with a null variable.
template <PinDataType D> struct SePinVariable {};
/// The update's 32-bit word, unchanged.
template <> struct SePinVariable<PinDataType::Float> { using type = float; };
/// The word's low 16 bits, in one 16-bit store.
template <> struct SePinVariable<PinDataType::Choice> { using type = int16_t; };
/// One byte, 1 when the word is nonzero, else 0.
template <> struct SePinVariable<PinDataType::Bool> { using type = uint8_t; };
/// The host writes its buffer's address there; the module reads and writes 32-bit floats.
template <> struct SePinVariable<PinDataType::Stream> { using type = float *; };

namespace se_detail {
template <PinDataType D, typename = void> struct StoresIntoVariable : std::false_type {};
template <PinDataType D>
struct StoresIntoVariable<D, std::void_t<typename SePinVariable<D>::type>> : std::true_type {};

template <PinDataType D, typename T> constexpr bool VariableFits() {
    if constexpr (StoresIntoVariable<D>::value)
        return std::is_same_v<T, typename SePinVariable<D>::type>;
    else
        return false;
}

inline bool Fill(SePinProperties *properties, void *variable, SePinDirection direction,
                 PinDataType datatype, const char *name, const char *default_value) {
    properties->variable = variable;
    properties->direction = static_cast<int32_t>(direction);
    properties->datatype = static_cast<int32_t>(datatype);
    properties->name = name;
    properties->default_value = default_value;
    return true;
}
} // namespace se_detail

/// Declares a pin of datatype D bound to `variable` (not owned; a member of the module): fills
/// the variable, direction, datatype, name and default, leaves the hint as the caller had it,
/// and answers true, for a GetPinProperties override to return. It does not compile when the
/// variable's type is not the one the framework stores D into (SePinVariable): a Float pin on
/// a `double`, a Choice pin on an `int32_t`, which would build and silently misread updates.
template <PinDataType D, typename T>
bool DeclarePin(SePinProperties *properties, T *variable, SePinDirection direction,
                const char *name, const char *default_value) {
    static_assert(se_detail::StoresIntoVariable<D>::value,
                  "this datatype stores nothing: declare it with nullptr as its variable");
    static_assert(se_detail::VariableFits<D, T>(),
                  "the variable's type is not the one the framework stores this datatype into "
                  "(SePinVariable<D>::type: Float float, Choice int16_t, Bool uint8_t, Stream "
                  "float*)");
    return se_detail::Fill(properties, variable, direction, D, name, default_value);
}

/// The same with a hint ("range:LOW,HIGH", or "" for none), which it writes too: a host that
/// does not clear its record between pins otherwise shows the previous pin's hint.
template <PinDataType D, typename T>
bool DeclarePin(SePinProperties *properties, T *variable, SePinDirection direction,
                const char *name, const char *default_value, const char *hint) {
    const bool declared = DeclarePin<D>(properties, variable, direction, name, default_value);
    properties->hint = hint;
    return declared;
}

/// A pin of a datatype that stores nothing (Midi, Text), with no variable.
template <PinDataType D>
bool DeclarePin(SePinProperties *properties, std::nullptr_t, SePinDirection direction,
                const char *name, const char *default_value) {
    static_assert(!se_detail::StoresIntoVariable<D>::value,
                  "the framework stores this datatype into a variable: bind one");
    return se_detail::Fill(properties, nullptr, direction, D, name, default_value);
}

/// The same with a hint, which it writes too.
template <PinDataType D>
bool DeclarePin(SePinProperties *properties, std::nullptr_t, SePinDirection direction,
                const char *name, const char *default_value, const char *hint) {
    const bool declared = DeclarePin<D>(properties, nullptr, direction, name, default_value);
    properties->hint = hint;
    return declared;
}

/// The state one output pin last reported to the host, and the reports that change it. Every
/// report goes at the module's SampleClock(): the clock of the stretch being rendered, or of
/// the update being handled. Lives in the module object, as long as it.
///
/// The rest pattern for an output that becomes constant: the stretch that writes the constant
/// reports Streaming (its value may differ from the one held), and the stretch after it calls
/// RestAndSleep, which reports Static (the host then holds the last value written) and asks the
/// host to let the module sleep.
class SeOutputState {
  public:
    /// For the output at pin index `pin`; nothing reported yet.
    explicit SeOutputState(int32_t pin) : m_pin(pin), m_reported(kStateIdle) {}

    /// Reports `state` at module.SampleClock() unless it is the state last reported.
    void Report(SEModule_base &module, int32_t state) {
        if (state == m_reported)
            return;
        module.PinAt(m_pin)->SendState(module.SampleClock(), state);
        m_reported = state;
    }

    /// Makes the next Report send whatever it reports.
    void Forget() { m_reported = kStateIdle; }

    /// Reports Static, then asks the host to sleep unless an event is queued (one due in this
    /// block or later withholds the request). For the stretch after the constant was written.
    void RestAndSleep(SEModule_base &module) {
        Report(module, kStateStatic);
        if (!module.HasQueuedEvents())
            module.InvokeHost(static_cast<int32_t>(HostOp::RequestSleep), 0, 0, nullptr, 0.0f);
    }

    /// The state last reported; Idle before the first report and after Forget.
    int32_t Reported() const { return m_reported; }

  private:
    int32_t m_pin;      // index of the output pin in the pin table
    int32_t m_reported; // PinState word last sent; kStateIdle when none counts
};
