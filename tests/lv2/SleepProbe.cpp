// A module that shows how its host calls it, for the LV2 adapter's test: pin 0 "Level" (Float,
// default 0, any update only wakes it), pin 1 "Out" (Stream output). Every stretch it renders
// reports Out Streaming, writes blocks + 1000 × resumes (the stretches rendered and the Resume
// requests received so far) and asks to sleep. A host that honours sleep holds that value until
// an event; one that goes on calling the block entry makes it count on.
#include "se_sdk/SEModule_base.h"
#include "se_sdk/SeModuleMain.h"

#include <algorithm>

namespace {

class SleepProbe final : public SEModule_base {
  public:
    explicit SleepProbe(SeHostCallback host) : SEModule_base(host) {
        InstallBlock(&SleepProbe::Render);
    }
    bool GetModuleProperties(SeModuleProperties *p) override {
        p->name = "Sleep probe";
        p->id = "test sleep probe";
        p->about = "";
        return true;
    }
    bool GetPinProperties(int32_t index, SePinProperties *p) override {
        if (index > 1)
            return false;
        p->name = index == 0 ? "Level" : "Out";
        p->direction = index;
        p->datatype = static_cast<int32_t>(index == 0 ? PinDataType::Float : PinDataType::Stream);
        p->variable = index == 0 ? static_cast<void *>(&m_level) : static_cast<void *>(&m_out);
        p->default_value = "0";
        p->hint = "";
        return true;
    }
    void Resume() override {
        SEModule_base::Resume();
        ++m_resumes;
    }

  private:
    void Render(int32_t bufferOffset, int32_t sampleFrames) {
        ++m_blocks;
        PinAt(1)->SendState(SampleClock(), static_cast<int32_t>(PinState::Streaming));
        std::fill_n(m_out + bufferOffset, sampleFrames,
                    static_cast<float>(m_blocks + 1000 * m_resumes));
        InvokeHost(static_cast<int32_t>(HostOp::RequestSleep), 0, 0, nullptr, 0.0f);
    }

    float *m_out = nullptr;
    float m_level = 0.0f;
    int m_blocks = 0;
    int m_resumes = 0;
};

} // namespace

SE_MODULE_MAIN(SleepProbe)
