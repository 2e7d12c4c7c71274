#include "modules/lfo/Lfo.h"

#include "modules/lfo/LfoWave.h"

#include <algorithm>
#include <cmath>

namespace {

const char kName[] = "Lfo";
const char kId[] = "morlisk Lfo";
const char kAbout[] =
    "Lfo V1.0.1\n"
    "A low-frequency oscillator: a sine, triangle, saw or square wave of the given frequency\n"
    "and amplitude. While the frequency or the amplitude is 0 the output holds its value, and\n"
    "the module asks the host to let it sleep.\n"
    "Copyright (c) 2026 the Quenvar developers. Free software under the MIT licence.";

constexpr auto kInput = SePinDirection::Input;
constexpr auto kOutput = SePinDirection::Output;

} // namespace

Lfo::Lfo(SeHostCallback host)
    : SEModule_base(host), m_out(nullptr), m_frequency(1.0f), m_amplitude(1.0f), m_shape(kSine),
      m_phase(0.0), m_increment(0.0), m_out_state(kPinOut) {
    UpdateIncrement();
    // Before any update the pins hold their defaults, as after an update.
    if (Resting())
        InstallBlock(&Lfo::ConstantBlock);
    else
        InstallBlock(&Lfo::MovingBlock);
}

bool Lfo::GetModuleProperties(SeModuleProperties *properties) {
    properties->name = kName;
    properties->id = kId;
    properties->about = kAbout;
    return true;
}

bool Lfo::GetPinProperties(int32_t index, SePinProperties *properties) {
    // Every pin writes its hint, so none shows the one a host's record held before.
    switch (index) {
    case kPinFrequency:
        return DeclarePin<PinDataType::Float>(properties, &m_frequency, kInput, "Frequency", "1",
                                              "range:0,100");
    case kPinAmplitude:
        return DeclarePin<PinDataType::Float>(properties, &m_amplitude, kInput, "Amplitude", "1",
                                              "range:0,1");
    case kPinShape: // 0 sine, 1 triangle, 2 saw, 3 square
        return DeclarePin<PinDataType::Choice>(properties, &m_shape, kInput, "Shape", "0",
                                               "range:0,3");
    case kPinOut:
        return DeclarePin<PinDataType::Stream>(properties, &m_out, kOutput, "Out", "0", "");
    default:
        return false;
    }
}

void Lfo::OnPinChanged(SEPin *) {
    UpdateIncrement();
    // The output may differ from this sample on; a Static report before it no longer holds.
    m_out_state.Report(*this, kStateStreaming);
    if (Resting())
        InstallBlock(&Lfo::ConstantBlock);
    else
        InstallBlock(&Lfo::MovingBlock);
}

void Lfo::SetSampleRate(float sampleRate) {
    SEModule_base::SetSampleRate(sampleRate);
    UpdateIncrement();
}

double Lfo::Hertz() const {
    double hertz = m_frequency;
    if (!(hertz > 0.0) || !std::isfinite(hertz)) // NaN fails the first test
        return 0.0;
    const double rate = m_sample_rate;
    if (rate > 0.0 && std::isfinite(rate))
        hertz = std::min(hertz, 0.5 * rate);
    return hertz;
}

double Lfo::Amplitude() const {
    return std::isfinite(m_amplitude) ? static_cast<double>(m_amplitude) : 0.0;
}

void Lfo::UpdateIncrement() {
    const double rate = m_sample_rate;
    // A rate that is no rate (0, negative, non-finite) stops the phase rather than making it NaN.
    m_increment = rate > 0.0 && std::isfinite(rate) ? Hertz() / rate : 0.0;
}

float Lfo::Value() const {
    double wave;
    switch (m_shape) {
    case kTriangle:
        wave = lfo::Triangle(m_phase);
        break;
    case kSaw:
        wave = lfo::Saw(m_phase);
        break;
    case kSquare:
        wave = lfo::Square(m_phase);
        break;
    default:
        wave = lfo::Sine(m_phase);
        break;
    }
    return static_cast<float>(Amplitude() * wave);
}

template <double (*wave)(double)> void Lfo::Render(float *out, int32_t sampleFrames) {
    const double amplitude = Amplitude();
    const double increment = m_increment;
    double phase = m_phase;
    for (int32_t i = 0; i < sampleFrames; ++i) {
        out[i] = static_cast<float>(amplitude * wave(phase));
        phase = lfo::Advance(phase, increment);
    }
    m_phase = phase;
}

void Lfo::MovingBlock(int32_t bufferOffset, int32_t sampleFrames) {
    m_out_state.Report(*this, kStateStreaming);
    float *out = m_out + bufferOffset;
    switch (m_shape) {
    case kTriangle:
        Render<lfo::Triangle>(out, sampleFrames);
        break;
    case kSaw:
        Render<lfo::Saw>(out, sampleFrames);
        break;
    case kSquare:
        Render<lfo::Square>(out, sampleFrames);
        break;
    default:
        Render<lfo::Sine>(out, sampleFrames);
        break;
    }
}

void Lfo::ConstantBlock(int32_t bufferOffset, int32_t sampleFrames) {
    m_out_state.Report(*this, kStateStreaming);
    // The phase stands still while the output rests: the value it held when it came to rest.
    std::fill_n(m_out + bufferOffset, sampleFrames, Value());
    InstallBlock(&Lfo::StaticBlock); // reported by the next stretch
}

void Lfo::StaticBlock(int32_t, int32_t) {
    m_out_state.RestAndSleep(*this);
}
