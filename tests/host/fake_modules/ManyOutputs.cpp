// A module with MANY_OUTPUTS Stream outputs, "Out 1" to "Out N", for the host's memory with
// many outputs: output k plays a triangle wave of period 100 + 7 k samples, from -1 to 1, so
// every output moves and no two move alike.
#include "se_sdk/SEModule_base.h"
#include "se_sdk/SeModuleMain.h"

#include <string>
#include <vector>

namespace {

class ManyOutputs : public SEModule_base {
  public:
    explicit ManyOutputs(SeHostCallback host)
        : SEModule_base(host), m_outs(MANY_OUTPUTS, nullptr), m_phase(MANY_OUTPUTS, 0) {
        InstallBlock(&ManyOutputs::Render);
        for (int k = 0; k < MANY_OUTPUTS; ++k)
            m_names.push_back("Out " + std::to_string(k + 1));
    }
    bool GetModuleProperties(SeModuleProperties *p) override {
        p->name = "Many outputs";
        p->id = "test many outputs";
        p->about = "";
        return true;
    }
    bool GetPinProperties(int32_t index, SePinProperties *p) override {
        if (index < 0 || index >= MANY_OUTPUTS)
            return false;
        p->name = m_names[static_cast<size_t>(index)].c_str();
        p->direction = 1;
        p->datatype = static_cast<int32_t>(PinDataType::Stream);
        p->variable = &m_outs[static_cast<size_t>(index)];
        return true;
    }
    void Render(int32_t bufferOffset, int32_t sampleFrames) {
        for (size_t k = 0; k < m_outs.size(); ++k) {
            const int32_t period = 100 + 7 * static_cast<int32_t>(k);
            float *out = m_outs[k] + bufferOffset;
            int32_t phase = m_phase[k];
            for (int32_t i = 0; i < sampleFrames; ++i) {
                const float t = static_cast<float>(phase) / static_cast<float>(period);
                out[i] = t < 0.5f ? 4 * t - 1 : 3 - 4 * t;
                if (++phase == period)
                    phase = 0;
            }
            m_phase[k] = phase;
        }
    }

  private:
    std::vector<float *> m_outs; // bound to the pins, one buffer per output
    std::vector<int32_t> m_phase;
    std::vector<std::string> m_names;
};

} // namespace

SE_MODULE_MAIN(ManyOutputs)
