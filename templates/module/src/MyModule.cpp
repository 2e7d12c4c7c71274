// MyModule: a starting point. Out holds the value of the Float input Level: after each change
// the module writes it for one stretch, reports Out Static, and asks the host to let it sleep.
// Rename the class, the name and the id, then give it pins and a sample of your own.
#include "se_sdk/SEModule_base.h"
#include "se_sdk/SeModuleMain.h"

#include <cstdint>

namespace {

constexpr int32_t kIdle = static_cast<int32_t>(PinState::Idle);
constexpr int32_t kStatic = static_cast<int32_t>(PinState::Static);
constexpr int32_t kStreaming = static_cast<int32_t>(PinState::Streaming);

} // namespace

class MyModule final : public SEModule_base {
  public:
    enum : int32_t { kPinLevel = 0, kPinOut = 1 };

    explicit MyModule(SeHostCallback host) : SEModule_base(host) {
        // Before any update Level holds its default: one stretch of it, then rest.
        InstallBlock(&MyModule::ConstantBlock);
    }

    bool GetModuleProperties(SeModuleProperties *properties) override {
        properties->name = "MyModule";
        properties->id = "my-company MyModule"; // unique among every module a host loads
        properties->about = "MyModule V0.1\nOut holds the value of Level.";
        return true;
    }

    bool GetPinProperties(int32_t index, SePinProperties *properties) override {
        switch (index) {
        case kPinLevel: // Float: the variable is a float, stored as the host sends it
            properties->variable = &m_level;
            properties->direction = static_cast<int32_t>(SePinDirection::Input);
            properties->datatype = static_cast<int32_t>(PinDataType::Float);
            properties->name = "Level";
            properties->default_value = "0.5";
            properties->hint = "range:0,1";
            return true;
        case kPinOut: // Stream: the variable receives the address of the host's buffer
            properties->variable = &m_out;
            properties->direction = static_cast<int32_t>(SePinDirection::Output);
            properties->datatype = static_cast<int32_t>(PinDataType::Stream);
            properties->name = "Out";
            properties->default_value = "0";
            return true;
        default:
            return false;
        }
    }

    void OnPinChanged(SEPin *) override {
        // The output changes from this sample on: report it, write the stretch that starts here.
        m_reported = kIdle;
        Report(kStreaming);
        InstallBlock(&MyModule::ConstantBlock);
    }

  private:
    /// Writes Level into every sample of the stretch; the next stretch reports Static.
    void ConstantBlock(int32_t bufferOffset, int32_t sampleFrames) {
        Report(kStreaming);
        float *out = m_out + bufferOffset; // write only [bufferOffset, bufferOffset + frames)
        for (int32_t i = 0; i < sampleFrames; ++i)
            out[i] = m_level;
        InstallBlock(&MyModule::StaticBlock);
    }

    /// The output rests: report it once, then ask to sleep unless an event is still queued.
    void StaticBlock(int32_t, int32_t) {
        Report(kStatic);
        if (m_events == nullptr)
            InvokeHost(static_cast<int32_t>(HostOp::RequestSleep), 0, 0, nullptr, 0.0f);
    }

    /// Sends Out's state at the stretch's clock, only when it changes.
    void Report(int32_t state) {
        if (state == m_reported)
            return;
        PinAt(kPinOut)->SendState(SampleClock(), state);
        m_reported = state;
    }

    void InstallBlock(void (MyModule::*block)(int32_t, int32_t)) {
        m_block_fn = static_cast<BlockFunction>(block);
    }

    float m_level = 0.5f;
    float *m_out = nullptr;
    int32_t m_reported = kIdle;
};

SE_MODULE_MAIN(MyModule)
