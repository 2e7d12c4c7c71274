// A module whose Float inputs carry awkward range hints, one pin each (pin N is named "pN"),
// and one Stream output "Out" that holds 0. For the test that module-host's --set and the LV2
// ports' bounds agree on every hint.
#include "se_sdk/SEModule_base.h"
#include "se_sdk/SeModuleMain.h"

#include <algorithm>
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

class AwkwardHints final : public SEModule_base {
  public:
    explicit AwkwardHints(SeHostCallback host) : SEModule_base(host) {
        InstallBlock(&AwkwardHints::Render);
        std::fill(std::begin(m_values), std::end(m_values), 0.0f);
    }
    bool GetModuleProperties(SeModuleProperties *p) override {
        p->name = "Awkward hints";
        p->id = "test awkward hints";
        p->about = "";
        return true;
    }
    bool GetPinProperties(int32_t index, SePinProperties *p) override {
        if (index > kFloatPins)
            return false;
        if (index == kFloatPins) {
            p->name = "Out";
            p->direction = static_cast<int32_t>(SePinDirection::Output);
            p->datatype = static_cast<int32_t>(PinDataType::Stream);
            p->variable = &m_out;
            p->default_value = "0";
            p->hint = "";
            return true;
        }
        m_names[index] = "p" + std::to_string(index);
        p->name = m_names[index].c_str();
        p->direction = static_cast<int32_t>(SePinDirection::Input);
        p->datatype = static_cast<int32_t>(PinDataType::Float);
        p->variable = &m_values[index];
        p->default_value = "";
        p->hint = kHints[index];
        return true;
    }

  private:
    void Render(int32_t bufferOffset, int32_t sampleFrames) {
        std::fill_n(m_out + bufferOffset, sampleFrames, 0.0f);
    }

    float *m_out = nullptr;
    float m_values[kFloatPins];
    std::string m_names[kFloatPins];
};

} // namespace

SE_MODULE_MAIN(AwkwardHints)
