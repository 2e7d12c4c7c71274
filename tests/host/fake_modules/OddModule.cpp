// Modules that are legal on the boundary but hard on a host. The build defines one of these
// (the fake's name in capitals):
//   FAKE_UNBOUND_OUTPUT    its Stream output declares no variable, so the host cannot give it a
//                          buffer
//   FAKE_ODD_PIN_NAMES     its pin names hold a comma, quotes, a control character and a byte
//                          that is not UTF-8
//   FAKE_TWO_OUTPUTS       two Stream outputs, "Left" (0.25) and "Right" (-0.5)
//   FAKE_EXITS_MID_RENDER  ends the process with exit(0) from its block function once 4096
//                          samples are rendered
//   FAKE_DECIMAL_RANGE     Float inputs "Rate" (hint range:0.05,20) and "Depth" (the malformed
//                          hint range:1,0); Out is Rate while Rate lies in its range, else NaN
//   FAKE_WIDE_CHOICE       Choice inputs "C" (range:-9999999999,9999999999, wider than the 16
//                          bits a Choice holds) and "D" (range:0,3, default 7, outside it); Out
//                          is C as the module holds it
#include "se_sdk/SEModule_base.h"
#include "se_sdk/SeModuleMain.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

enum class Kind {
    UnboundOutput,
    OddPinNames,
    TwoOutputs,
    ExitsMidRender,
    DecimalRange,
    WideChoice
};
#if defined(FAKE_UNBOUND_OUTPUT)
constexpr Kind kKind = Kind::UnboundOutput;
#elif defined(FAKE_ODD_PIN_NAMES)
constexpr Kind kKind = Kind::OddPinNames;
#elif defined(FAKE_TWO_OUTPUTS)
constexpr Kind kKind = Kind::TwoOutputs;
#elif defined(FAKE_EXITS_MID_RENDER)
constexpr Kind kKind = Kind::ExitsMidRender;
#elif defined(FAKE_DECIMAL_RANGE)
constexpr Kind kKind = Kind::DecimalRange;
#elif defined(FAKE_WIDE_CHOICE)
constexpr Kind kKind = Kind::WideChoice;
#else
#error "build with one of the FAKE_ definitions above"
#endif

class OddModule : public SEModule_base {
  public:
    explicit OddModule(SeHostCallback host) : SEModule_base(host) {
        InstallBlock(&OddModule::Render);
    }
    bool GetModuleProperties(SeModuleProperties *p) override {
        p->name = kKind == Kind::OddPinNames    ? "Odd <&> \"names\""
                  : kKind == Kind::DecimalRange ? "Decimal range"
                  : kKind == Kind::WideChoice   ? "Wide choice"
                                                : "Unbound";
        p->id = "test odd";
        p->about = "";
        return true;
    }
    bool GetPinProperties(int32_t index, SePinProperties *p) override {
        if (kKind == Kind::DecimalRange) {
            if (index > 2)
                return false;
            p->name = index == 0 ? "Rate" : index == 1 ? "Depth" : "Out";
            p->direction = index == 2 ? 1 : 0;
            p->datatype =
                static_cast<int32_t>(index == 2 ? PinDataType::Stream : PinDataType::Float);
            p->variable = index == 0   ? static_cast<void *>(&m_rate)
                          : index == 1 ? static_cast<void *>(&m_depth)
                                       : static_cast<void *>(&m_out);
            p->default_value = index == 0 ? "1" : index == 1 ? "0" : "0";
            p->hint = index == 0 ? "range:0.05,20" : index == 1 ? "range:1,0" : "";
            return true;
        }
        if (kKind == Kind::WideChoice) {
            if (index > 2)
                return false;
            p->name = index == 0 ? "C" : index == 1 ? "D" : "Out";
            p->direction = index == 2 ? 1 : 0;
            p->datatype =
                static_cast<int32_t>(index == 2 ? PinDataType::Stream : PinDataType::Choice);
            p->variable = index == 0   ? static_cast<void *>(&m_c)
                          : index == 1 ? static_cast<void *>(&m_d)
                                       : static_cast<void *>(&m_out);
            p->default_value = index == 0 ? "0" : index == 1 ? "7" : "";
            p->hint = index == 0 ? "range:-9999999999,9999999999" : index == 1 ? "range:0,3" : "";
            return true;
        }
        if (kKind == Kind::TwoOutputs && index == 1) {
            p->name = "Right";
            p->direction = 1;
            p->datatype = static_cast<int32_t>(PinDataType::Stream);
            p->variable = &m_right;
            return true;
        }
        if (index != 0)
            return false;
        p->name = kKind == Kind::OddPinNames  ? "Out, \"left\"\x01\xFF"
                  : kKind == Kind::TwoOutputs ? "Left"
                                              : "Out";
        p->direction = 1;
        p->datatype = static_cast<int32_t>(PinDataType::Stream);
        p->variable = kKind == Kind::UnboundOutput ? nullptr : &m_out;
        return true;
    }
    void Render(int32_t bufferOffset, int32_t sampleFrames) {
        if (kKind == Kind::ExitsMidRender && (m_rendered += sampleFrames) > 4096)
            std::exit(0);
        if ((kKind == Kind::DecimalRange || kKind == Kind::WideChoice) && !m_streaming) {
            // Honest about its output, so that the validator judges the range alone.
            PinAt(2)->SendState(SampleClock(), static_cast<int32_t>(PinState::Streaming));
            m_streaming = true;
        }
        // The floats nearest the bounds are inside, as the host reads a Float pin's range.
        const float in_range =
            m_rate >= 0.05f && m_rate <= 20.0f ? m_rate : std::numeric_limits<float>::quiet_NaN();
        for (int32_t i = 0; i < sampleFrames; ++i) {
            m_out[bufferOffset + i] = kKind == Kind::DecimalRange ? in_range
                                      : kKind == Kind::WideChoice ? static_cast<float>(m_c)
                                      : kKind == Kind::TwoOutputs ? 0.25f
                                                                  : 0.5f;
            if (kKind == Kind::TwoOutputs)
                m_right[bufferOffset + i] = -0.5f;
        }
    }

  private:
    float *m_out = nullptr;
    float *m_right = nullptr;
    int64_t m_rendered = 0; // samples, for FAKE_EXITS_MID_RENDER
    float m_rate = 1.0f;    // FAKE_DECIMAL_RANGE's pins, stored by the framework
    float m_depth = 0.0f;
    bool m_streaming = false; // FAKE_DECIMAL_RANGE: Out reported Streaming
    int16_t m_c = 0;          // FAKE_WIDE_CHOICE's pins, stored by the framework
    int16_t m_d = 0;
};

} // namespace

SE_MODULE_MAIN(OddModule)
