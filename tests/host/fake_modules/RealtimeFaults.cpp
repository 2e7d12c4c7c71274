// Generators (a saw at 441 Hz on the Stream output "Out", times the Float input "Level",
// reported Streaming from the first block) that do in their block call what a real-time thread
// must not, for showing that the validator counts it. The build defines one of these (the
// fake's name in capitals):
//   FAKE_ALLOCATES_EVERY_BLOCK  keeps a copy of its output, made anew in every block
//   FAKE_LOCKS_EVERY_BLOCK      takes a std::mutex in every block
//   FAKE_ALLOCATES_PER_EVENT    makes a record of Level anew at every update of it
//   FAKE_ALLOCATES_AT_FIRST     no fault: allocates a buffer once, at its first block
#include "se_sdk/SEModule_base.h"
#include "se_sdk/SeModuleMain.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace {

class RealtimeFault : public SEModule_base {
  public:
    explicit RealtimeFault(SeHostCallback host) : SEModule_base(host) {
        InstallBlock(&RealtimeFault::Render);
    }
    bool GetPinProperties(int32_t index, SePinProperties *p) override {
        if (index == 0) {
            *p = {&m_out, 1, static_cast<int32_t>(PinDataType::Stream), "Out", "0", ""};
            return true;
        }
        if (index == 1) {
            *p = {&m_level, 0,     static_cast<int32_t>(PinDataType::Float),
                  "Level",  "0.5", "range:0,1"};
            return true;
        }
        return false;
    }
    void OnPinChanged(SEPin *) override {
#if defined(FAKE_ALLOCATES_PER_EVENT)
        m_record = std::make_unique<float>(m_level); // the fault: an allocation per update
#endif
    }
    void Render(int32_t bufferOffset, int32_t sampleFrames) {
        if (!m_started) {
            PinAt(0)->SendState(SampleClock(), static_cast<int32_t>(PinState::Streaming));
            m_started = true;
#if defined(FAKE_ALLOCATES_AT_FIRST)
            m_copy.reserve(4096); // lazily, as a module may
#endif
        }
#if defined(FAKE_LOCKS_EVERY_BLOCK)
        const std::lock_guard<std::mutex> hold(m_mutex); // the fault: a lock in every block
#endif
        const float step = 441.0f / GetSampleRate();
        float *out = m_out + bufferOffset;
        for (int32_t i = 0; i < sampleFrames; ++i) {
            out[i] = (2.0f * m_phase - 1.0f) * m_level;
            m_phase += step;
            if (m_phase >= 1.0f)
                m_phase -= 1.0f;
        }
#if defined(FAKE_ALLOCATES_EVERY_BLOCK)
        m_copy = std::vector<float>(out, out + sampleFrames); // the fault: an allocation per block
#endif
    }

  private:
    float *m_out = nullptr;
    float m_level = 0.5f; // stored by the framework
    float m_phase = 0.0f;
    bool m_started = false;
    std::vector<float> m_copy; // FAKE_ALLOCATES_EVERY_BLOCK: the last block's samples
    std::unique_ptr<float> m_record;
    std::mutex m_mutex;
};

} // namespace

SE_MODULE_MAIN(RealtimeFault)
