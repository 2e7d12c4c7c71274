// A generator that rests only at a value off its defaults, for the validator's --set: pin 0
// "Amplitude" (Float, default 1, range 0 to 1) scales a sawtooth of period 100 samples on pin 1
// "Out", whose phase moves while the amplitude is not 0. At Amplitude 0 it writes one stretch of 0,
// then reports Static and asks to sleep; at its default it never rests. The build defines one of
// these (the fake's name in capitals):
//   FAKE_GENERATOR_RESTS_AT_ZERO     as above
//   FAKE_GENERATOR_BROKEN_RESUME     the same, but its Resume raises stale stamps 64 samples past
//                                    the host's clock, so an update sent while it sleeps takes
//                                    effect late
#include "se_sdk/SEModule_base.h"
#include "se_sdk/SeModuleMain.h"

namespace {

class RestingGenerator : public SEModule_base {
  public:
    explicit RestingGenerator(SeHostCallback host) : SEModule_base(host) {
        InstallBlock(&RestingGenerator::Render);
    }
    bool GetModuleProperties(SeModuleProperties *p) override {
        p->name = "Resting generator";
        p->id = "test resting generator";
        p->about = "";
        return true;
    }
    bool GetPinProperties(int32_t index, SePinProperties *p) override {
        if (index == 0) {
            p->name = "Amplitude";
            p->direction = 0;
            p->datatype = static_cast<int32_t>(PinDataType::Float);
            p->variable = &m_amplitude;
            p->default_value = "1";
            p->hint = "range:0,1";
            return true;
        }
        if (index == 1) {
            p->name = "Out";
            p->direction = 1;
            p->datatype = static_cast<int32_t>(PinDataType::Stream);
            p->variable = &m_out;
            return true;
        }
        return false;
    }
    void OnPinChanged(SEPin *) override {
        Report(PinState::Streaming);
        m_zero_written = false;
    }
#if defined(FAKE_GENERATOR_BROKEN_RESUME)
    void Resume() override {
        SEModule_base::Resume();
        // The fault this fake exists for: the framework's queue rewritten behind its back.
        for (const SeEvent *e = QueuedEvents(); e != nullptr; e = e->next)
            if (e->time_stamp == SampleClock())
                const_cast<SeEvent *>(e)->time_stamp += 64; // the wrong clock
    }
#endif

  private:
    void Render(int32_t bufferOffset, int32_t sampleFrames) {
        if (m_amplitude == 0.0f && m_zero_written) {
            Report(PinState::Static);
            if (!HasQueuedEvents())
                InvokeHost(static_cast<int32_t>(HostOp::RequestSleep), 0, 0, nullptr, 0.0f);
            return;
        }
        Report(PinState::Streaming);
        for (int32_t i = 0; i < sampleFrames; ++i) {
            m_out[bufferOffset + i] = m_amplitude * static_cast<float>(m_phase) / 100.0f;
            if (m_amplitude != 0.0f)
                m_phase = (m_phase + 1) % 100;
        }
        m_zero_written = m_amplitude == 0.0f;
    }
    void Report(PinState state) {
        if (state == m_reported)
            return;
        PinAt(1)->SendState(SampleClock(), static_cast<int32_t>(state));
        m_reported = state;
    }

    float *m_out = nullptr;
    float m_amplitude = 1.0f;
    PinState m_reported = PinState::Idle;
    bool m_zero_written = false; // a stretch of 0 is written since the last update
    int m_phase = 0;             // samples rendered at an amplitude other than 0, modulo 100
};

} // namespace

SE_MODULE_MAIN(RestingGenerator)
