// A module whose Float inputs (pin N named "pN") and Choice inputs (named "cN") carry awkward
// range hints, one pin each, and one Stream output "Out": 0 while every input holds a value a
// host may give it (a finite Float; a Choice within its range), infinity otherwise, so the
// validator's `finite` fails a validator that sends a value no host may send. For the test that
// module-host's --set and the LV2 ports' bounds agree on every hint.
#include "se_sdk/SEModule_base.h"
#include "se_sdk/SeModuleMain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>

namespace {

// Spaces, hexadecimal, bounds past the floats' range or below their precision, reversed or
// equal bounds, words strtod would take, other separators and spellings, hints for people.
const char *const kHints[] = {
    "range:0,1",
    "range: 1,16",
    "range:1 ,16",
    "range:1, 16",
    "range:0x10,0x20",
    "range:-0x10,0x10",
    "range:0X10,0x20",
    "range:0x1p3,9",
    "range:0,1e40",
    "range:-1e40,1e40",
    "range:1e308,1e309",
    "range:1e-50,1",
    "range:0.1,0.2",
    "range:5,5",
    "range:2,1",
    "range:inf,1",
    "range:nan,1",
    "range:+1,2",
    "range:1,2,3",
    "range:",
    "range:0..2",
    "Range:0,1",
    "range:.5,1.",
    "range:-0,0",
    "range:0,1 ",
    "range:\t0,1",
    "range:1e5,1E6",
    "range:-3.5e-3,-1e-3",
    "0 to 1",
    "",
    "range:0,0x7FFFFFFF",
    "range:16777217,16777219",
};
constexpr int32_t kFloatPins = static_cast<int32_t>(std::size(kHints));
// The Choice pins' hints (bounds between whole numbers, past 16 bits, none, none inside), and
// the whole numbers a host may set each to: a Choice holds 16 bits, so a value past them would
// reach the module as another (-40000 as 25536).
struct ChoiceHint {
    const char *hint;
    int32_t low, high;
};
const ChoiceHint kChoiceHints[] = {
    {"range:1,16", 1, 16},
    {"range:0.5,2.5", 1, 2},
    {"range:-40000,40000", INT16_MIN, INT16_MAX},
    {"", INT16_MIN, INT16_MAX},
    {"range:-0x8000,0x7FFF", INT16_MIN, INT16_MAX},
    {"range:0.2,0.8", INT16_MIN, INT16_MAX},
    {"range:3,3", 3, 3},
    {"range: 1,16", INT16_MIN, INT16_MAX},
    {"range:2,1", INT16_MIN, INT16_MAX},
    {"range:-1e40,1e40", INT16_MIN, INT16_MAX},
    {"range:40000,50000", INT16_MIN, INT16_MAX},
    {"range:-40000,5", INT16_MIN, 5},
};
constexpr int32_t kChoicePins = static_cast<int32_t>(std::size(kChoiceHints));
constexpr int32_t kPins = kFloatPins + kChoicePins;

class AwkwardHints final : public SEModule_base {
  public:
    explicit AwkwardHints(SeHostCallback host) : SEModule_base(host) {
        InstallBlock(&AwkwardHints::Render);
        std::fill(std::begin(m_values), std::end(m_values), 0.0f);
        for (int32_t c = 0; c < kChoicePins; ++c) {
            m_choices[c] = static_cast<int16_t>(kChoiceHints[c].low);
            m_defaults[c] = std::to_string(kChoiceHints[c].low);
        }
    }
    bool GetModuleProperties(SeModuleProperties *p) override {
        p->name = "Awkward hints";
        p->id = "test awkward hints";
        p->about = "";
        return true;
    }
    bool GetPinProperties(int32_t index, SePinProperties *p) override {
        if (index > kPins)
            return false;
        if (index == kPins) {
            p->name = "Out";
            p->direction = static_cast<int32_t>(SePinDirection::Output);
            p->datatype = static_cast<int32_t>(PinDataType::Stream);
            p->variable = &m_out;
            p->default_value = "0";
            p->hint = "";
            return true;
        }
        const bool choice = index >= kFloatPins;
        m_names[index] = (choice ? "c" : "p") + std::to_string(index);
        p->name = m_names[index].c_str();
        p->direction = static_cast<int32_t>(SePinDirection::Input);
        p->datatype = static_cast<int32_t>(choice ? PinDataType::Choice : PinDataType::Float);
        p->variable = choice ? static_cast<void *>(&m_choices[index - kFloatPins])
                             : static_cast<void *>(&m_values[index]);
        p->default_value = choice ? m_defaults[index - kFloatPins].c_str() : "";
        p->hint = choice ? kChoiceHints[index - kFloatPins].hint : kHints[index];
        return true;
    }

  private:
    void Render(int32_t bufferOffset, int32_t sampleFrames) {
        bool settable = true;
        for (const float value : m_values)
            settable = settable && std::isfinite(value);
        for (int32_t c = 0; c < kChoicePins; ++c)
            settable = settable && m_choices[c] >= kChoiceHints[c].low &&
                       m_choices[c] <= kChoiceHints[c].high;
        if (!m_reported) { // the output may change with any update
            PinAt(kPins)->SendState(SampleClock(), static_cast<int32_t>(PinState::Streaming));
            m_reported = true;
        }
        std::fill_n(m_out + bufferOffset, sampleFrames, settable ? 0.0f : HUGE_VALF);
    }

    float *m_out = nullptr;
    float m_values[kFloatPins];
    int16_t m_choices[kChoicePins];
    std::string m_defaults[kChoicePins]; // each Choice starts at the first value it may take
    bool m_reported = false;
    std::string m_names[kPins];
};

} // namespace

SE_MODULE_MAIN(AwkwardHints)
