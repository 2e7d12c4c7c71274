// Gain, loaded as a host loads it and driven through `main`, the descriptor and the host's
// renderer, with its Stream inputs fed as a host feeds them.
#include "support/FloatBits.h"
#include "tools/host/hosting/ModuleHost.h"
#include "tools/host/hosting/ModuleLibrary.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr int32_t kSignal = 0, kControl = 1, kGain = 2, kInvert = 3, kOut = 4;
constexpr int32_t kSendPinState = static_cast<int32_t>(HostOp::SendPinState);
constexpr int32_t kRequestSleep = static_cast<int32_t>(HostOp::RequestSleep);
constexpr int32_t kStatic = static_cast<int32_t>(PinState::Static);
constexpr int32_t kStreaming = static_cast<int32_t>(PinState::Streaming);

using floatbits::Bits;
using floatbits::FromBits;

TimelineEvent Update(uint64_t at, int32_t pin, int32_t state, int32_t word) {
    return {at, {0, static_cast<int32_t>(SeEventType::PinUpdate), state, word, pin}};
}

TimelineEvent FloatUpdate(uint64_t at, int32_t pin, float value) {
    return Update(at, pin, kStatic, static_cast<int32_t>(Bits(value)));
}

InputFeed Feed(int32_t pin, std::function<float(uint64_t)> sample) {
    return {pin, [sample](uint64_t position, float *out, size_t frames) {
                for (size_t i = 0; i < frames; ++i)
                    out[i] = sample(position + i);
            }};
}

/// A request as the test compares it: op, state (for SendPinState) and clock.
struct Request {
    int32_t op;
    int32_t state;
    uint32_t clock;
    bool operator==(const Request &o) const {
        return op == o.op && state == o.state && clock == o.clock;
    }
};

std::ostream &operator<<(std::ostream &out, const Request &r) {
    return out << HostOpName(r.op) << " " << PinStateName(r.state) << " @" << r.clock;
}

struct GainRun {
    std::vector<float> out; // the host view of Out
    std::vector<Request> requests;
    RenderResult result;
};

class LoadedGain : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(library.Load(GAIN_MODULE_PATH)) << library.Error(); }

    GainRun Render(const std::vector<TimelineEvent> &events, const std::vector<InputFeed> &feeds,
                   uint64_t length, int32_t block, int32_t offset = 0) {
        HostedModule module;
        std::string error;
        EXPECT_TRUE(module.Create(library.Entry(), error)) << error;
        module.Open(0, 44100.0f, block, block + offset);
        RenderOptions options;
        options.block_size = block;
        options.buffer_offsets = {offset};
        options.length = length;
        options.inputs = feeds;
        GainRun run;
        run.result = RenderTimeline(module, events, options);
        run.out = run.result.outputs.at(0);
        for (const HostRequestRecord &r : module.requests)
            if (r.op == kSendPinState || r.op == kRequestSleep)
                run.requests.push_back(
                    {r.op, r.op == kSendPinState ? r.value : 0,
                     r.op == kSendPinState ? static_cast<uint32_t>(r.pointer) : 0u});
        EXPECT_EQ(run.result.guard_violations, 0u) << run.result.first_guard_violation;
        EXPECT_EQ(run.result.honesty_violations, 0u) << run.result.first_honesty_violation;
        return run;
    }

    ModuleLibrary library;
};

// Out = (Signal × Control) × Gain, each product rounded once to a 32-bit float, the sign
// flipped when inverted. Expected patterns computed apart from the module (numpy float32).
struct ProductCase {
    const char *what;
    uint32_t signal, control, gain;
    bool invert;
    uint32_t out;
};

const ProductCase kProducts[] = {
    {"(S×C)×G, not S×(C×G), which gives 0xBDAF3C62", 0xBF062980, 0x3F0B529B, 0x3E99999A, false,
     0xBDAF3C61},
    {"the same, inverted", 0xBF062980, 0x3F0B529B, 0x3E99999A, true, 0x3DAF3C61},
    {"one rounding of (1+2^-23)^2", 0x3F800001, 0x3F800001, 0x3F800000, false, 0x3F800002},
    {"a subnormal product is kept, not flushed to 0", 0x00800000, 0x3A800000, 0x3F800000, false,
     0x00002000},
    {"overflow gives infinity", 0x71800000, 0x71800000, 0x3F800000, false, 0x7F800000},
    {"inverting 0 gives -0", 0x00000000, 0x3F800000, 0x3F800000, true, 0x80000000},
    {"0.5 × 0.7", 0x3F000000, 0x3F333333, 0x3F800000, false, 0x3EB33333},
};

TEST_F(LoadedGain, ProductAndItsRoundingOrderBitForBit) {
    for (const ProductCase &c : kProducts) {
        // Both block functions: inputs at rest (one value per stretch) and moving (every sample).
        for (int32_t state : {kStatic, kStreaming}) {
            SCOPED_TRACE(std::string(c.what) + (state == kStatic ? ", Static" : ", Streaming"));
            const std::vector<TimelineEvent> events = {
                Update(0, kSignal, state, 0), Update(0, kControl, state, 0),
                FloatUpdate(0, kGain, FromBits(c.gain)), Update(0, kInvert, kStatic, c.invert)};
            const GainRun run =
                Render(events,
                       {Feed(kSignal, [&](uint64_t) { return FromBits(c.signal); }),
                        Feed(kControl, [&](uint64_t) { return FromBits(c.control); })},
                       40, 16, 5);
            for (size_t i = 0; i < run.out.size(); ++i)
                ASSERT_EQ(Bits(run.out[i]), c.out) << "sample " << i;
        }
    }
}

TEST_F(LoadedGain, FloatAndBoolUpdatesLandAtTheirSampleInsideABlock) {
    const std::vector<TimelineEvent> events = {
        Update(0, kSignal, kStatic, 0), FloatUpdate(100, kGain, 2.0f),
        Update(150, kInvert, kStatic, 1), FloatUpdate(150, kGain, 0.25f),
        Update(230, kInvert, kStatic, 0)};
    for (int32_t block : {1, 64, 1024}) {
        SCOPED_TRACE("block size " + std::to_string(block));
        const GainRun run =
            Render(events, {Feed(kSignal, [](uint64_t) { return 0.5f; })}, 300, block, 3);
        for (size_t i = 0; i < run.out.size(); ++i) {
            const float want = i < 100 ? 0.5f : i < 150 ? 1.0f : i < 230 ? -0.125f : 0.125f;
            ASSERT_EQ(Bits(run.out[i]), Bits(want)) << "sample " << i;
        }
    }
}

TEST_F(LoadedGain, StatesAndSleepRequests) {
    const Request streaming0{kSendPinState, kStreaming, 0}, sleep{kRequestSleep, 0, 0};
    struct Case {
        const char *what;
        std::vector<TimelineEvent> events;
        std::vector<Request> requests;
    };
    const std::vector<Case> cases = {
        {"before any update: the first stretch writes the defaults' product, then rests",
         {},
         {streaming0, {kSendPinState, kStatic, 64}, sleep}},
        {"every update reports Streaming at its time, the next stretch Static",
         {Update(0, kSignal, kStatic, 0), FloatUpdate(1000, kGain, 3.0f)},
         {streaming0,
          {kSendPinState, kStatic, 64},
          sleep,
          {kSendPinState, kStreaming, 1000},
          {kSendPinState, kStatic, 1024},
          sleep}},
        {"a moving input: Streaming until it rests, every block rendered",
         {Update(0, kSignal, kStreaming, 0), Update(200, kSignal, kStatic, 0)},
         {streaming0, {kSendPinState, kStreaming, 200}, {kSendPinState, kStatic, 256}, sleep}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const GainRun run =
            Render(c.events,
                   {Feed(kSignal,
                         [](uint64_t i) { return i < 200 ? static_cast<float>(i) / 1024 : 0.5f; })},
                   2048, 64);
        EXPECT_EQ(run.requests, c.requests);
    }
    // The moving input's samples, each one, then its resting value held.
    const GainRun moving = Render(
        {Update(0, kSignal, kStreaming, 0), Update(200, kSignal, kStatic, 0)},
        {Feed(kSignal, [](uint64_t i) { return i < 200 ? static_cast<float>(i) / 1024 : 0.5f; })},
        2048, 64);
    for (size_t i = 0; i < moving.out.size(); ++i)
        ASSERT_EQ(moving.out[i], i < 200 ? static_cast<float>(i) / 1024 : 0.5f) << "sample " << i;
    EXPECT_EQ(moving.result.blocks_rendered, 5u); // 0 to 256, then asleep
}

TEST_F(LoadedGain, DeclaresItsIdentityAndPins) {
    HostedModule module;
    std::string error;
    ASSERT_TRUE(module.Create(library.Entry(), error)) << error;
    EXPECT_EQ(module.Name(), "Gain");
    EXPECT_EQ(module.Id(), "morlisk Gain");
    struct Pin {
        const char *name;
        int32_t direction;
        PinDataType datatype;
        const char *default_value;
    };
    const Pin pins[] = {{"Signal", 0, PinDataType::Stream, "0"},
                        {"Control", 0, PinDataType::Stream, "1"},
                        {"Gain", 0, PinDataType::Float, "1"},
                        {"Invert", 0, PinDataType::Bool, "0"},
                        {"Out", 1, PinDataType::Stream, "0"}};
    ASSERT_EQ(module.Pins().size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(module.Pins()[i].name, pins[i].name);
        EXPECT_EQ(module.Pins()[i].direction, pins[i].direction) << pins[i].name;
        EXPECT_EQ(module.Pins()[i].datatype, static_cast<int32_t>(pins[i].datatype))
            << pins[i].name;
        EXPECT_EQ(module.Pins()[i].default_value, pins[i].default_value) << pins[i].name;
    }
}

} // namespace
