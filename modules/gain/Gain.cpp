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

} // namespace

Gain::Gain(SeHostCallback host)
    : SEModule_base(host), m_signal(nullptr), m_control(nullptr), m_out(nullptr), m_gain(1.0f),
      m_invert(0), m_out_state(kPinOut) {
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
    // The hint is not declared and stays as the host had it.
    switch (index) {
    case kPinSignal:
        return DeclarePin<PinDataType::Stream>(properties, &m_signal, kInput, "Signal", "0");
    case kPinControl:
        return DeclarePin<PinDataType::Stream>(properties, &m_control, kInput, "Control", "1");
    case kPinGain:
        return DeclarePin<PinDataType::Float>(properties, &m_gain, kInput, "Gain", "1");
    case kPinInvert:
        return DeclarePin<PinDataType::Bool>(properties, &m_invert, kInput, "Invert", "0");
    case kPinOut:
        return DeclarePin<PinDataType::Stream>(properties, &m_out, kOutput, "Out", "0");
    default:
        return false;
    }
}

void Gain::OnPinChanged(SEPin *) {
    // Any update may change the output from its sample on: report it, and write at least the
    // stretch that starts here.
    m_out_state.Forget();
    m_out_state.Report(*this, kStateStreaming);
    InstallBlock(AnyInputMoves() ? &Gain::MovingBlock : &Gain::ConstantBlock);
}

void Gain::MovingBlock(int32_t bufferOffset, int32_t sampleFrames) {
    m_out_state.Report(*this, kStateStreaming);
    const float *signal = m_signal + bufferOffset;
    const float *control = m_control + bufferOffset;
    float *out = m_out + bufferOffset;
    for (int32_t i = 0; i < sampleFrames; ++i)
        out[i] = Sample(signal[i], control[i]);
}

void Gain::ConstantBlock(int32_t bufferOffset, int32_t sampleFrames) {
    m_out_state.Report(*this, kStateStreaming);
    // A resting input's buffer holds its one value across the stretch, read where it starts.
    const float value = Sample(m_signal[bufferOffset], m_control[bufferOffset]);
    float *out = m_out + bufferOffset;
    for (int32_t i = 0; i < sampleFrames; ++i)
        out[i] = value;
    InstallBlock(&Gain::StaticBlock); // reported by the next stretch
}

void Gain::StaticBlock(int32_t, int32_t) {
    m_out_state.RestAndSleep(*this);
}

bool Gain::AnyInputMoves() {
    return PinAt(kPinSignal)->GetPinState() == kStateStreaming ||
           PinAt(kPinControl)->GetPinState() == kStateStreaming;
}
