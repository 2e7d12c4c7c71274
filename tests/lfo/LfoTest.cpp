// Lfo, loaded as a host loads it and driven through `main`, the descriptor and the host's
// renderer; and its sine routine against the C library's in long double.
#include "modules/lfo/LfoWave.h"
#include "support/FloatBits.h"
#include "tools/host/hosting/ModuleHost.h"
#include "tools/host/hosting/ModuleLibrary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr int32_t kFrequency = 0, kAmplitude = 1, kShape = 2;
constexpr int32_t kSendPinState = static_cast<int32_t>(HostOp::SendPinState);
constexpr int32_t kRequestSleep = static_cast<int32_t>(HostOp::RequestSleep);
constexpr int32_t kStatic = static_cast<int32_t>(PinState::Static);
constexpr int32_t kStreaming = static_cast<int32_t>(PinState::Streaming);
constexpr int32_t kSaw = 2;

using floatbits::Bits;

TimelineEvent Update(uint64_t at, int32_t pin, int32_t word) {
    return {at, {0, static_cast<int32_t>(SeEventType::PinUpdate), kStatic, word, pin}};
}

TimelineEvent FloatUpdate(uint64_t at, int32_t pin, float value) {
    return Update(at, pin, static_cast<int32_t>(Bits(value)));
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

struct LfoRun {
    std::vector<float> out; // the host view of Out
    std::vector<Request> requests;
    RenderResult result;
};

/// Out's samples as bit patterns, for comparisons that tell -0 from 0.
std::vector<uint32_t> BitsOf(const std::vector<float> &samples) {
    std::vector<uint32_t> bits;
    for (float s : samples)
        bits.push_back(Bits(s));
    return bits;
}

class LoadedLfo : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(library.Load(LFO_MODULE_PATH)) << library.Error(); }

    /// Renders `events` for `length` samples. `rate_changes` sends request 2 before the block
    /// that starts at each given position.
    LfoRun Render(const std::vector<TimelineEvent> &events, uint64_t length,
                  RenderOptions options = {}, float rate = 44100.0f,
                  std::vector<std::pair<uint64_t, float>> rate_changes = {}) {
        HostedModule module;
        std::string error;
        EXPECT_TRUE(module.Create(library.Entry(), error)) << error;
        int32_t capacity = options.block_size;
        for (int32_t b : options.partition)
            capacity = std::max(capacity, b);
        int32_t most_offset = 0;
        for (int32_t o : options.buffer_offsets)
            most_offset = std::max(most_offset, o);
        module.Open(0, rate, options.block_size, capacity + most_offset);
        options.length = length;
        options.before_block = [&rate_changes](HostedModule &m, uint64_t position) {
            for (const auto &change : rate_changes)
                if (change.first == position)
                    m.Request(DispatchOp::SetSampleRate, 0, 0, nullptr, change.second);
        };
        LfoRun run;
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

RenderOptions Blocks(int32_t size, std::vector<int32_t> partition = {},
                     std::vector<int32_t> offsets = {}, bool honour_sleep = true) {
    RenderOptions options;
    options.block_size = size;
    options.partition = partition;
    options.buffer_offsets = offsets;
    options.honour_sleep = honour_sleep;
    return options;
}

// The routine the module computes its sine with, against sinl of the same phase. Dense phases
// over the cycle and those next to each fold of the phase (1/8, 1/4, 1/2, 3/4, 7/8).
TEST(LfoSine, WithinE15OfTheTrueSineAndNeverBeyondOne) {
    const long double two_pi = 6.283185307179586476925286766559L;
    std::vector<double> phases;
    for (int i = 0; i < (1 << 20); ++i)
        phases.push_back(i / static_cast<double>(1 << 20) + 0x1p-23 * (i % 7));
    for (double fold : {0.0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0})
        for (double p = fold, n = 0; n < 4; ++n) {
            p = std::nextafter(p, 2.0);
            phases.push_back(p);
            phases.push_back(2 * fold - p);
        }
    double worst = 0.0;
    for (double phase : phases) {
        if (phase < 0.0 || phase >= 1.0)
            continue;
        const double got = lfo::Sine(phase);
        const double error = std::fabs(static_cast<double>(
            static_cast<long double>(got) - std::sin(two_pi * static_cast<long double>(phase))));
        worst = std::max(worst, error);
        ASSERT_LE(error, 1e-15) << "phase " << phase;
        ASSERT_LE(std::fabs(got), 1.0) << "phase " << phase;
    }
    EXPECT_EQ(lfo::Sine(0.0), 0.0);
    EXPECT_EQ(lfo::Sine(0.25), 1.0);
    EXPECT_EQ(lfo::Sine(0.75), -1.0);
    RecordProperty("worst_error", std::to_string(worst));
}

// Any partition, buffer offset and sleep policy gives the same host view of Out, to the bit,
// through updates of every pin at samples inside blocks: a frequency change, a stop mid-cycle
// and a restart, a shape change while resting, an amplitude of 0 and back.
TEST_F(LoadedLfo, OutputIsTheSameForAnyPartition) {
    const std::vector<TimelineEvent> events = {FloatUpdate(0, kFrequency, 441.0f),
                                               FloatUpdate(777, kFrequency, 1234.5f),
                                               FloatUpdate(1500, kFrequency, 0.0f),
                                               Update(1800, kShape, 1),
                                               FloatUpdate(2100, kFrequency, 60.0f),
                                               FloatUpdate(2500, kAmplitude, 0.0f),
                                               Update(2600, kShape, 3),
                                               FloatUpdate(3001, kAmplitude, 0.37f),
                                               Update(3333, kShape, 2),
                                               FloatUpdate(4000, kFrequency, 22050.0f)};
    for (int32_t shape : {0, 1, 2, 3}) {
        std::vector<TimelineEvent> timeline = events;
        timeline.insert(timeline.begin(), Update(0, kShape, shape));
        const LfoRun reference = Render(timeline, 5000, Blocks(64));
        const struct {
            const char *what;
            RenderOptions options;
        } partitions[] = {
            {"blocks of 1", Blocks(1)},
            {"blocks of 1024", Blocks(1024)},
            {"blocks of 64 at offset 5", Blocks(64, {}, {5})},
            {"3, 500, 17 at offsets 0, 7, 2", Blocks(500, {3, 500, 17}, {0, 7, 2})},
            {"blocks of 100, no sleep", Blocks(100, {}, {}, false)},
        };
        for (const auto &p : partitions) {
            SCOPED_TRACE(std::string("shape ") + std::to_string(shape) + ", " + p.what);
            const LfoRun run = Render(timeline, 5000, p.options);
            ASSERT_EQ(BitsOf(run.out), BitsOf(reference.out));
        }
        // It did rest: the render with sleep honoured skipped blocks.
        EXPECT_GT(reference.result.blocks_slept, 0u) << "shape " << shape;
    }
}

// A stop mid-cycle holds the value of the sample where it lands, the phase standing still;
// a restart goes on from that phase.
TEST_F(LoadedLfo, FrequencyZeroHoldsTheValueAtTheCurrentPhase) {
    for (int32_t shape : {0, 1, 2, 3}) {
        SCOPED_TRACE("shape " + std::to_string(shape));
        const std::vector<TimelineEvent> start = {Update(0, kShape, shape),
                                                  FloatUpdate(0, kFrequency, 310.0f)};
        const LfoRun free = Render(start, 3000, Blocks(64));
        std::vector<TimelineEvent> stopped = start;
        stopped.push_back(FloatUpdate(1000, kFrequency, 0.0f));
        stopped.push_back(FloatUpdate(2200, kFrequency, 310.0f));
        const LfoRun run = Render(stopped, 3000, Blocks(64));
        for (size_t i = 0; i < 3000; ++i) {
            const float want = i < 1000   ? free.out[i]
                               : i < 2200 ? free.out[1000]
                                          : free.out[1000 + i - 2200];
            ASSERT_EQ(Bits(run.out[i]), Bits(want)) << "sample " << i;
        }
        const Request sleep{kRequestSleep, 0, 0};
        EXPECT_EQ(run.requests, (std::vector<Request>{{kSendPinState, kStreaming, 0},
                                                      {kSendPinState, kStatic, 1024},
                                                      sleep,
                                                      {kSendPinState, kStreaming, 2200}}));
    }
}

// At Amplitude 0 or Frequency 0 the output holds: one stretch of it, Static at the next
// stretch's clock, then a sleep request, and the host stops calling the block entry.
TEST_F(LoadedLfo, RestsAndSleepsAtAmplitudeOrFrequencyZero) {
    const Request sleep{kRequestSleep, 0, 0};
    const struct {
        const char *what;
        std::vector<TimelineEvent> events;
        std::vector<Request> requests;
        uint64_t blocks; // blocks of 64 rendered in 4096 samples
    } cases[] = {
        {"moving at its defaults: Streaming once, every block",
         {},
         {{kSendPinState, kStreaming, 0}},
         64},
        {"Amplitude 0 from the start",
         {FloatUpdate(0, kAmplitude, 0.0f)},
         {{kSendPinState, kStreaming, 0}, {kSendPinState, kStatic, 64}, sleep},
         2},
        {"Frequency 0 from the start",
         {FloatUpdate(0, kFrequency, 0.0f)},
         {{kSendPinState, kStreaming, 0}, {kSendPinState, kStatic, 64}, sleep},
         2},
        {"Amplitude 0 inside a block, then back",
         {FloatUpdate(1000, kAmplitude, 0.0f), FloatUpdate(3000, kAmplitude, 0.5f)},
         {{kSendPinState, kStreaming, 0},
          {kSendPinState, kStatic, 1024},
          sleep,
          {kSendPinState, kStreaming, 3000}},
         17 + 18},
        {"a change while resting: one stretch of the new value, Static again",
         {FloatUpdate(0, kFrequency, 0.0f), FloatUpdate(0, kAmplitude, 0.5f),
          Update(2000, kShape, 3)},
         {{kSendPinState, kStreaming, 0},
          {kSendPinState, kStatic, 64},
          sleep,
          {kSendPinState, kStreaming, 2000},
          {kSendPinState, kStatic, 2048},
          sleep},
         4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const LfoRun run = Render(c.events, 4096, Blocks(64));
        EXPECT_EQ(run.requests, c.requests);
        EXPECT_EQ(run.result.blocks_rendered, c.blocks);
    }
    // The held value at Amplitude 0 is 0; the square at 0.5 from phase 0 holds 0.5.
    const LfoRun zero = Render({FloatUpdate(0, kAmplitude, 0.0f)}, 4096, Blocks(64));
    for (float s : zero.out)
        ASSERT_EQ(Bits(s), 0u);
    const LfoRun square = Render(cases[4].events, 4096, Blocks(64));
    EXPECT_EQ(Bits(square.out[1999]), 0u); // 0.5 × sin(0)
    EXPECT_EQ(square.out[4095], 0.5f);
}

/// The saw from the formula: the phase in double, the sample rounded once.
std::vector<float> Saw(const std::vector<std::pair<uint64_t, double>> &increments, uint64_t length,
                       double amplitude) {
    std::vector<float> out;
    double phase = 0.0, increment = 0.0;
    for (uint64_t i = 0; i < length; ++i) {
        for (const auto &change : increments)
            if (change.first == i)
                increment = change.second;
        out.push_back(static_cast<float>(amplitude * (2.0 * phase - 1.0)));
        phase += increment;
        if (phase >= 1.0)
            phase -= 1.0;
    }
    return out;
}

// Request 2 after Open keeps the phase and the frequency in Hz: the step becomes the frequency
// over the new rate from the next block's first sample, and the half-rate limit follows the
// rate.
TEST_F(LoadedLfo, SampleRateChangeKeepsPhaseAndHertz) {
    const std::vector<TimelineEvent> events = {Update(0, kShape, kSaw),
                                               FloatUpdate(0, kFrequency, 37.5f)};
    const LfoRun run = Render(events, 4096, Blocks(256), 44100.0f, {{1024, 96000.0f}});
    EXPECT_EQ(BitsOf(run.out),
              BitsOf(Saw({{0, 37.5 / 44100.0}, {1024, 37.5 / 96000.0}}, 4096, 1.0)));
    // 30000 Hz at 96 kHz is below half the rate; at 44.1 kHz it counts as 22050 Hz.
    const LfoRun high = Render({Update(0, kShape, kSaw), FloatUpdate(0, kFrequency, 30000.0f)},
                               2048, Blocks(256), 96000.0f, {{512, 44100.0f}});
    EXPECT_EQ(BitsOf(high.out),
              BitsOf(Saw({{0, 30000.0 / 96000.0}, {512, 22050.0 / 44100.0}}, 2048, 1.0)));
}

// A Frequency or Amplitude that cannot count as it is counts as its limit: the output and the
// requests are those of the value it counts as, for every shape.
TEST_F(LoadedLfo, BadFrequencyAndAmplitudeCountAsTheirLimits) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char *what;
        int32_t pin;
        float bad, counts_as;
    } cases[] = {
        {"negative Frequency", kFrequency, -3.0f, 0.0f},
        {"NaN Frequency", kFrequency, nan, 0.0f},
        {"infinite Frequency", kFrequency, inf, 0.0f},
        {"-infinite Frequency", kFrequency, -inf, 0.0f},
        {"Frequency above half the rate", kFrequency, 30000.0f, 22050.0f},
        {"largest float Frequency", kFrequency, 3.4e38f, 22050.0f},
        {"NaN Amplitude", kAmplitude, nan, 0.0f},
        {"infinite Amplitude", kAmplitude, inf, 0.0f},
        {"-infinite Amplitude", kAmplitude, -inf, 0.0f},
    };
    for (int32_t shape : {0, 1, 2, 3}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", shape " + std::to_string(shape));
            const auto run_with = [&](float value) {
                return Render({Update(0, kShape, shape), FloatUpdate(0, kFrequency, 500.0f),
                               FloatUpdate(300, c.pin, value)},
                              2048, Blocks(128));
            };
            const LfoRun bad = run_with(c.bad), counted = run_with(c.counts_as);
            ASSERT_EQ(BitsOf(bad.out), BitsOf(counted.out));
            ASSERT_EQ(bad.requests, counted.requests);
        }
    }
    // Half the rate is a step of 1/2: the saw alternates between -1 and 0.
    const LfoRun nyquist =
        Render({Update(0, kShape, kSaw), FloatUpdate(0, kFrequency, 1e9f)}, 64, Blocks(64));
    for (size_t i = 0; i < 64; ++i)
        ASSERT_EQ(nyquist.out[i], i % 2 == 0 ? -1.0f : 0.0f) << "sample " << i;
}

TEST_F(LoadedLfo, DeclaresItsIdentityAndPins) {
    HostedModule module;
    std::string error;
    ASSERT_TRUE(module.Create(library.Entry(), error)) << error;
    EXPECT_EQ(module.Name(), "Lfo");
    EXPECT_EQ(module.Id(), "morlisk Lfo");
    const struct {
        const char *name;
        int32_t direction;
        PinDataType datatype;
        const char *default_value, *hint;
    } pins[] = {{"Frequency", 0, PinDataType::Float, "1", "range:0,100"},
                {"Amplitude", 0, PinDataType::Float, "1", "range:0,1"},
                {"Shape", 0, PinDataType::Choice, "0", "range:0,3"},
                {"Out", 1, PinDataType::Stream, "0", ""}};
    ASSERT_EQ(module.Pins().size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(pins[i].name);
        EXPECT_EQ(module.Pins()[i].name, pins[i].name);
        EXPECT_EQ(module.Pins()[i].direction, pins[i].direction);
        EXPECT_EQ(module.Pins()[i].datatype, static_cast<int32_t>(pins[i].datatype));
        EXPECT_EQ(module.Pins()[i].default_value, pins[i].default_value);
        EXPECT_EQ(module.Pins()[i].hint, pins[i].hint);
    }
}

} // namespace
