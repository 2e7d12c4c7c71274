// MyModule: a starting point. Out holds the value of the Float input Level: after each change
// the module writes it for one stretch, reports Out Static, and asks the host to let it sleep.
// Rename the class, the name and the id, then give it pins and a sample of your own.
#include "se_sdk/SEModule_base.h"
#include "se_sdk/SeHelpers.h"
#include "se_sdk/SeModuleMain.h"

#include <cstdint>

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
        // DeclarePin does not compile when a variable's type is not the one the framework
        // stores the datatype into (Float: float; Stream: float*, the host's buffer address).
        switch (index) {
        case kPinLevel:
            return DeclarePin<PinDataType::Float>(properties, &m_level, SePinDirection::Input,
                                                  "Level", "0.5", "range:0,1");
        case kPinOut:
            return DeclarePin<PinDataType::Stream>(properties, &m_out, SePinDirection::Output,
                                                   "Out", "0");
        default:
            return false;
        }
    }

    void OnPinChanged(SEPin *) override {
        // The output changes from this sample on: report it, write the stretch that starts here.
        m_out_state.Forget();
        m_out_state.Report(*this, kStateStreaming);
        InstallBlock(&MyModule::ConstantBlock);
    }

  private:
    /// Writes Level into every sample of the stretch; the next stretch reports Static.
    void ConstantBlock(int32_t bufferOffset, int32_t sampleFrames) {
        m_out_state.Report(*this, kStateStreaming);
        float *out = m_out + bufferOffset; // write only [bufferOffset, bufferOffset + frames)
        for (int32_t i = 0; i < sampleFrames; ++i)
            out[i] = m_level;
        InstallBlock(&MyModule::StaticBlock);
    }

    /// The output rests: Static once, then a sleep request unless an event is still queued.
    void StaticBlock(int32_t, int32_t) { m_out_state.RestAndSleep(*this); }

    float m_level = 0.5f;
    float *m_out = nullptr;
    SeOutputState m_out_state{kPinOut}; // what Out last reported
};

SE_MODULE_MAIN(MyModule)
