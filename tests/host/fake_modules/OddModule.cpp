// Modules that are legal on the boundary but hard on a host, chosen by ODD_KIND:
//   1  its Stream output declares no variable, so the host cannot give it a buffer
//   2  its pin names hold a comma, quotes, a control character and a byte that is not UTF-8
//   3  two Stream outputs, "Left" (0.25) and "Right" (-0.5)
//   4  ends the process with exit(0) from its block function once 4096 samples are rendered
#include "se_sdk/SEModule_base.h"

#include <cstdlib>

namespace {

class OddModule : public SEModule_base {
  public:
    explicit OddModule(SeHostCallback host) : SEModule_base(host) {
        m_block_fn = static_cast<BlockFunction>(&OddModule::Render);
    }
    bool GetModuleProperties(SeModuleProperties *p) override {
        p->name = ODD_KIND == 2 ? "Odd <&> \"names\"" : "Unbound";
        p->id = "test odd";
        p->about = "";
        return true;
    }
    bool GetPinProperties(int32_t index, SePinProperties *p) override {
        if (ODD_KIND == 3 && index == 1) {
            p->name = "Right";
            p->direction = 1;
            p->datatype = static_cast<int32_t>(PinDataType::Stream);
            p->variable = &m_right;
            return true;
        }
        if (index != 0)
            return false;
        p->name = ODD_KIND == 2 ? "Out, \"left\"\x01\xFF" : ODD_KIND == 3 ? "Left" : "Out";
        p->direction = 1;
        p->datatype = static_cast<int32_t>(PinDataType::Stream);
        p->variable = ODD_KIND == 1 ? nullptr : &m_out;
        return true;
    }
    void Render(int32_t bufferOffset, int32_t sampleFrames) {
        if (ODD_KIND == 4 && (m_rendered += sampleFrames) > 4096)
            std::exit(0);
        for (int32_t i = 0; i < sampleFrames; ++i) {
            m_out[bufferOffset + i] = ODD_KIND == 3 ? 0.25f : 0.5f;
            if (ODD_KIND == 3)
                m_right[bufferOffset + i] = -0.5f;
        }
    }

  private:
    float *m_out = nullptr;
    float *m_right = nullptr;
    int64_t m_rendered = 0; // samples, for ODD_KIND 4
};

} // namespace

extern "C" SE_EXPORT SeDescriptor *SE_CALL FakeMain(SeHostCallback host)
#if !defined(_WIN32)
    __asm__("main")
#endif
        ;

extern "C" SeDescriptor *SE_CALL FakeMain(SeHostCallback host) {
    return (new OddModule(host))->GetDescriptor();
}
