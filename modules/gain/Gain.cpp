#include "modules/gain/Gain.h"

namespace {

const char kName[] = "Gain";
const char kId[] = "morlisk Gain";
const char kAbout[] =
    "Gain V1.0.1\n"
    "Multiplies an audio signal by a control signal and by a gain, and can flip the sign.\n"
    "While no input moves, the output rests and the module asks the host to let it sleep.\n"
    "Copyright (c) 2026 the Quenvar developers. Free software under the MIT licence.";

constexpr auto kInput = SePinDirection::Input;
constexpr auto kOutput = SePinDirection::Output;
constexpr int32_t kIdle = static_cast<int32_t>(PinState::Idle);
constexpr int32_t kStatic = static_cast<int32_t>(PinState::Static);
constexpr int32_t kStreaming = static_cast<int32_t>(PinState::Streaming);

/// Fills the fields a pin declares; the hint is not declared and stays as the host had it.
bool Declare(SePinProperties *properties, void *variable, SePinDirection direction,
             PinDataType datatype, const char *name, const char *default_value) {
    properties->variable = variable;
    properties->direction = static_cast<int32_t>(direction);
    properties->datatype = static_cast<int32_t>(datatype);
    properties->name = name;
    properties->default_value = default_value;
    return true;
}

} // namespace

Gain::Gain(SeHostCallback host)
    : SEModule_base(host), m_signal(nullptr), m_control(nullptr), m_out(nullptr), m_gain(1.0f),
      m_invert(0), m_reported(kIdle) {
    // Before any update the inputs hold their defaults: one stretch of the constant result.
    InstallBlock(&Gain::ConstantBlock);
}

bool Gain::GetModuleProperties(SeModuleProperties *properties) {
    properties->name = kName;
    properties->id = kId;
    properties->about = kAbout;
    return true;
}

bool Gain::GetPinProperties(int32_t index, SePinProperties *properties) {
    switch (index) {
    case kPinSignal:
        return Declare(properties, &m_signal, kInput, PinDataType::Stream, "Signal", "0");
    case kPinControl:
        return Declare(properties, &m_control, kInput, PinDataType::Stream, "Control", "1");
    case kPinGain:
        return Declare(properties, &m_gain, kInput, PinDataType::Float, "Gain", "1");
    case kPinInvert:
        return Declare(properties, &m_invert, kInput, PinDataType::Bool, "Invert", "0");
    case kPinOut:
        return Declare(properties, &m_out, kOutput, PinDataType::Stream, "Out", "0");
    default:
        return false;
    }
}

void Gain::OnPinChanged(SEPin *) {
    // Any update may change the output from its sample on: report it, and write at least the
    // stretch that starts here.
    m_reported = kIdle;
    Report(kStreaming);
    InstallBlock(AnyInputMoves() ? &Gain::MovingBlock : &Gain::ConstantBlock);
}

void Gain::MovingBlock(int32_t bufferOffset, int32_t sampleFrames) {
    Report(kStreaming);
    const float *signal = m_signal + bufferOffset;
    const float *control = m_control + bufferOffset;
    float *out = m_out + bufferOffset;
    for (int32_t i = 0; i < sampleFrames; ++i)
        out[i] = Sample(signal[i], control[i]);
}

void Gain::ConstantBlock(int32_t bufferOffset, int32_t sampleFrames) {
    Report(kStreaming);
    // A resting input's buffer holds its one value across the stretch, read where it starts.
    const float value = Sample(m_signal[bufferOffset], m_control[bufferOffset]);
    float *out = m_out + bufferOffset;
    for (int32_t i = 0; i < sampleFrames; ++i)
        out[i] = value;
    InstallBlock(&Gain::StaticBlock); // reported by the next stretch
}

void Gain::StaticBlock(int32_t, int32_t) {
    Report(kStatic);
    // A queued event, due in this block or later, withholds the request.
    if (m_events == nullptr)
        InvokeHost(static_cast<int32_t>(HostOp::RequestSleep), 0, 0, nullptr, 0.0f);
}

bool Gain::AnyInputMoves() {
    return PinAt(kPinSignal)->GetPinState() == kStreaming ||
           PinAt(kPinControl)->GetPinState() == kStreaming;
}

void Gain::Report(int32_t state) {
    if (state == m_reported)
        return;
    PinAt(kPinOut)->SendState(SampleClock(), state);
    m_reported = state;
}

void Gain::InstallBlock(void (Gain::*block)(int32_t, int32_t)) {
    m_block_fn = static_cast<BlockFunction>(block);
}
