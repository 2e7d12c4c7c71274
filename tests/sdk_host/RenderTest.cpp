// The host's render loop: sleeping, resuming, holding Static outputs, and the clock wrap.
#include "modules/quenvar/Module.h"
#include "se_sdk/host/Renderer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

SeDescriptor *SE_CALL MakeQuenvar(SeHostCallback host) {
    return (new Module(host))->GetDescriptor();
}

TimelineEvent Midi(uint64_t sample, uint32_t status, uint32_t note, uint32_t velocity) {
    return {sample,
            {0, static_cast<int32_t>(SeEventType::Midi),
             static_cast<int32_t>(status | (note << 8) | (velocity << 16)), 0, 0}};
}

TimelineEvent Channel(uint64_t sample, int32_t value) {
    return {sample, {0, static_cast<int32_t>(SeEventType::PinUpdate), 1, value, 1}};
}

const std::vector<TimelineEvent> kSession = {Channel(0, 1),
                                             Midi(100, 0x90, 60, 100),
                                             Midi(3000, 0x80, 60, 0),
                                             Midi(20000, 0x90, 62, 127),
                                             Midi(20500, 0x90, 64, 40),
                                             Midi(21000, 0x80, 62, 0),
                                             Midi(26000, 0x80, 64, 0)};

RenderResult RenderQuenvar(const std::vector<TimelineEvent> &events, RenderOptions options,
                           std::vector<HostRequestRecord> *requests = nullptr) {
    HostedModule module;
    std::string error;
    EXPECT_TRUE(module.Create(&MakeQuenvar, error)) << error;
    module.Open(options.start_clock, 44100.0f, options.block_size, options.block_size);
    RenderResult result = RenderTimeline(module, events, options);
    if (requests != nullptr)
        *requests = module.Requests().Records();
    return result;
}

void ExpectSameBits(const std::vector<float> &a, const std::vector<float> &b) {
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

TEST(Render, SleepingGivesTheSameOutputAsRenderingEveryBlock) {
    RenderOptions awake;
    awake.length = 40000;
    awake.honour_sleep = false;
    RenderOptions asleep = awake;
    asleep.honour_sleep = true;
    std::vector<HostRequestRecord> requests;
    const RenderResult a = RenderQuenvar(kSession, awake);
    const RenderResult b = RenderQuenvar(kSession, asleep, &requests);
    ExpectSameBits(a.outputs[0], b.outputs[0]);
    EXPECT_EQ(a.blocks_slept, 0u);
    EXPECT_GT(b.blocks_slept, 10u);
    EXPECT_EQ(b.blocks_rendered + b.blocks_slept, a.blocks_rendered);
    ASSERT_FALSE(b.sleep_spans.empty());
    // After each sleep the module re-reads the clock (request 8) before the next block.
    size_t resumes = 0;
    for (const HostRequestRecord &r : requests)
        if (r.op == static_cast<int32_t>(HostOp::GetSampleClock) && r.host_sample > 0)
            ++resumes;
    EXPECT_GE(resumes, 1u);
    EXPECT_EQ(b.outputs[0][150], Module::kInverse127 * 100.0f);
}

TEST(Render, BlockSizeDoesNotChangeTheOutput) {
    RenderOptions big;
    big.length = 40000;
    RenderOptions odd = big;
    odd.block_size = 17;
    ExpectSameBits(RenderQuenvar(kSession, big).outputs[0],
                   RenderQuenvar(kSession, odd).outputs[0]);
}

TEST(Render, ClockWrapDoesNotChangeTheOutput) {
    RenderOptions zero;
    zero.length = 40000;
    RenderOptions wrap = zero;
    wrap.start_clock = 0xFFFFFFFFu - 5000u;
    ExpectSameBits(RenderQuenvar(kSession, zero).outputs[0],
                   RenderQuenvar(kSession, wrap).outputs[0]);
}

TEST(Render, StaticSpansFollowTheReports) {
    RenderOptions options;
    options.length = 40000;
    const RenderResult r = RenderQuenvar(kSession, options);
    ASSERT_GE(r.static_spans[0].size(), 2u);
    EXPECT_EQ(r.static_spans[0][0].begin, 0u); // the Channel update at 0 reports Static
    EXPECT_EQ(r.static_spans[0][0].end, 100u); // the note-on's Streaming report
    EXPECT_EQ(r.static_spans[0].back().end, 40000u);
}

// A pin update reports Static and a note-on at the same sample reports Streaming: the new level
// is an announced change, not a Static output changing.
TEST(Render, StaticThenStreamingAtOneSampleIsNoHonestyFault) {
    RenderOptions options;
    options.length = 8000;
    options.honour_sleep = false;
    const RenderResult r =
        RenderQuenvar({Channel(0, 1), Channel(5000, 1), Midi(5000, 0x90, 60, 127)}, options);
    EXPECT_EQ(r.honesty_violations, 0u) << r.first_honesty_violation;
    EXPECT_EQ(r.outputs[0][4999], 0.0f);
    EXPECT_EQ(r.outputs[0][5000], 1.0f);
}

// A module that reports Static and goes on writing: the host view holds the value written
// before the report, whatever the module writes afterwards.
class RampModule : public SEModule_base {
  public:
    explicit RampModule(SeHostCallback host) : SEModule_base(host) {
        InstallBlock(&RampModule::Ramp);
    }
    bool GetPinProperties(int32_t index, SePinProperties *p) override {
        if (index != 0)
            return false;
        p->name = "Out";
        p->direction = 1;
        p->datatype = static_cast<int32_t>(PinDataType::Stream);
        p->variable = &m_out;
        return true;
    }
    void Ramp(int32_t bufferOffset, int32_t sampleFrames) {
        for (int32_t i = 0; i < sampleFrames; ++i) {
            const uint32_t clock = SampleClock() + static_cast<uint32_t>(i);
            if (clock == 50)
                PinAt(0)->SendState(clock, static_cast<int32_t>(PinState::Static));
            m_out[bufferOffset + i] = static_cast<float>(clock);
        }
    }

  private:
    float *m_out = nullptr;
};

SeDescriptor *SE_CALL MakeRamp(SeHostCallback host) {
    return (new RampModule(host))->GetDescriptor();
}

TEST(Render, HostHoldsAStaticOutputAtTheValueBeforeTheReport) {
    HostedModule module;
    std::string error;
    ASSERT_TRUE(module.Create(&MakeRamp, error)) << error;
    module.Open(0, 44100.0f, 32, 32);
    RenderOptions options;
    options.length = 100;
    options.block_size = 32;
    const RenderResult r = RenderTimeline(module, {}, options);
    for (uint64_t i = 0; i < 50; ++i)
        EXPECT_EQ(r.outputs[0][i], static_cast<float>(i));
    for (uint64_t i = 50; i < 100; ++i)
        EXPECT_EQ(r.outputs[0][i], 49.0f) << i;
    EXPECT_GT(r.honesty_violations, 0u); // and the change is caught
    EXPECT_EQ(r.guard_violations, 0u);
}

int g_resumes = 0; // request 8 calls made of SleepyCopy instances

/// Copies its Stream input to its output and asks to sleep after every block, moving or not.
class SleepyCopy : public SEModule_base {
  public:
    explicit SleepyCopy(SeHostCallback host) : SEModule_base(host) {
        InstallBlock(&SleepyCopy::Copy);
    }
    bool GetPinProperties(int32_t index, SePinProperties *p) override {
        if (index > 1)
            return false;
        p->name = index == 0 ? "In" : "Out";
        p->direction = index;
        p->datatype = static_cast<int32_t>(PinDataType::Stream);
        p->variable = index == 0 ? &m_in : &m_out;
        return true;
    }
    void Resume() override {
        ++g_resumes;
        SEModule_base::Resume();
    }
    void Copy(int32_t bufferOffset, int32_t sampleFrames) {
        for (int32_t i = 0; i < sampleFrames; ++i)
            m_out[bufferOffset + i] = m_in[bufferOffset + i];
        InvokeHost(static_cast<int32_t>(HostOp::RequestSleep), 0, 0, nullptr, 0.0f);
    }

  private:
    float *m_in = nullptr;
    float *m_out = nullptr;
};

SeDescriptor *SE_CALL MakeSleepyCopy(SeHostCallback host) {
    return (new SleepyCopy(host))->GetDescriptor();
}

TEST(Render, AMovingInputIsFedAtEachBlocksOffsetAndWakesTheModule) {
    // The input moves (Streaming) from 0 to 300, then rests (Static). While it moves the host
    // renders every block, sending request 8 before each one after a sleep request; then it
    // honours the sleep and holds the last value.
    HostedModule module;
    std::string error;
    g_resumes = 0;
    ASSERT_TRUE(module.Create(&MakeSleepyCopy, error)) << error;
    module.Open(0, 44100.0f, 64, 64 + 9);
    RenderOptions options;
    options.length = 1000;
    options.block_size = 64;
    options.buffer_offsets = {0, 9};
    options.inputs = {{0, [](uint64_t position, float *out, size_t frames) {
                           for (size_t i = 0; i < frames; ++i)
                               out[i] = position + i < 300 ? static_cast<float>(position + i) : 7;
                       }}};
    const auto update = [](uint64_t at, PinState state) {
        return TimelineEvent{
            at,
            {0, static_cast<int32_t>(SeEventType::PinUpdate), static_cast<int32_t>(state), 0, 0}};
    };
    const RenderResult r = RenderTimeline(
        module, {update(0, PinState::Streaming), update(300, PinState::Static)}, options);
    for (uint64_t i = 0; i < 320; ++i)
        ASSERT_EQ(r.outputs[0][i], i < 300 ? static_cast<float>(i) : 7.0f) << i;
    for (uint64_t i = 320; i < 1000; ++i)
        ASSERT_EQ(r.outputs[0][i], 7.0f) << i;
    EXPECT_EQ(r.blocks_rendered, 5u); // 0 to 320: through the block of the Static update
    EXPECT_EQ(r.guard_violations, 0u) << r.first_guard_violation;
    EXPECT_EQ(g_resumes, 4); // before each block after the first
}

} // namespace
