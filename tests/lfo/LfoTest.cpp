// Lfo, loaded as a host loads it and driven through the module authors' test fixture (the
// host's renderer underneath); and its sine routine against the C library's in long double.
#include "modules/lfo/LfoWave.h"
#include "se_fixture/ModuleFixture.h"
#include "support/FloatBits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using floatbits::Bits;
using se_fixture::ModuleFixture;
using se_fixture::Rendering;
using se_fixture::RenderSettings;
using Requests = std::vector<std::string>;
constexpr int32_t kSaw = 2;

/// Out's samples as bit patterns, for comparisons that tell -0 from 0.
std::vector<uint32_t> BitsOf(const std::vector<float> &samples) {
    std::vector<uint32_t> bits;
    for (float s : samples)
        bits.push_back(Bits(s));
    return bits;
}

RenderSettings Blocks(int32_t size, std::vector<int32_t> partition = {},
                      std::vector<int32_t> offsets = {}, bool honour_sleep = true) {
    RenderSettings settings;
    settings.block_size = size;
    settings.partition = partition;
    settings.buffer_offsets = offsets;
    settings.honour_sleep = honour_sleep;
    return settings;
}

class LoadedLfo : public ::testing::Test {
  protected:
    /// Renders what `lfo` holds for `length` samples and checks that the module kept the host
    /// contract.
    Rendering Render(uint64_t length, const RenderSettings &settings) const {
        Rendering run = lfo.Render(length, settings);
        EXPECT_EQ(run.contract_faults, Requests{});
        return run;
    }

    /// Clears the events, adds those `events` sets, and renders.
    Rendering Render(const std::function<void(ModuleFixture &)> &events, uint64_t length,
                     const RenderSettings &settings) {
        lfo.Clear();
        events(lfo);
        return Render(length, settings);
    }

    ModuleFixture lfo{LFO_MODULE_PATH};
};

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
    for (int32_t shape : {0, 1, 2, 3}) {
        lfo.Clear();
        lfo.Set("Shape", shape);
        lfo.Set("Frequency", 441.0);
        lfo.Set("Frequency", 1234.5, 777);
        lfo.Set("Frequency", 0.0, 1500);
        lfo.Set("Shape", 1, 1800);
        lfo.Set("Frequency", 60.0, 2100);
        lfo.Set("Amplitude", 0.0, 2500);
        lfo.Set("Shape", 3, 2600);
        lfo.Set("Amplitude", 0.37, 3001);
        lfo.Set("Shape", 2, 3333);
        lfo.Set("Frequency", 22050.0, 4000);
        const Rendering reference = Render(5000, Blocks(64));
        const struct {
            const char *what;
            RenderSettings settings;
        } partitions[] = {
            {"blocks of 1", Blocks(1)},
            {"blocks of 1024", Blocks(1024)},
            {"blocks of 64 at offset 5", Blocks(64, {}, {5})},
            {"3, 500, 17 at offsets 0, 7, 2", Blocks(500, {3, 500, 17}, {0, 7, 2})},
            {"blocks of 100, no sleep", Blocks(100, {}, {}, false)},
        };
        for (const auto &p : partitions) {
            SCOPED_TRACE(std::string("shape ") + std::to_string(shape) + ", " + p.what);
            const Rendering run = Render(5000, p.settings);
            ASSERT_EQ(BitsOf(run.Output("Out")), BitsOf(reference.Output("Out")));
        }
        // It did rest: the render with sleep honoured skipped blocks (79 blocks of 64 at most).
        EXPECT_LT(reference.blocks_rendered, 79u) << "shape " << shape;
    }
}

// A stop mid-cycle holds the value of the sample where it lands, the phase standing still;
// a restart goes on from that phase.
TEST_F(LoadedLfo, FrequencyZeroHoldsTheValueAtTheCurrentPhase) {
    for (int32_t shape : {0, 1, 2, 3}) {
        SCOPED_TRACE("shape " + std::to_string(shape));
        const auto start = [shape](ModuleFixture &m) {
            m.Set("Shape", shape);
            m.Set("Frequency", 310.0);
        };
        const std::vector<float> free = Render(start, 3000, Blocks(64)).Output("Out");
        const Rendering run = Render(
            [&start](ModuleFixture &m) {
                start(m);
                m.Set("Frequency", 0.0, 1000);
                m.Set("Frequency", 310.0, 2200);
            },
            3000, Blocks(64));
        const std::vector<float> &out = run.Output("Out");
        for (size_t i = 0; i < 3000; ++i) {
            const float want = i < 1000 ? free[i] : i < 2200 ? free[1000] : free[1000 + i - 2200];
            ASSERT_EQ(Bits(out[i]), Bits(want)) << "sample " << i;
        }
        EXPECT_EQ(run.requests, (Requests{"Out Streaming @0", "Out Static @1024", "sleep",
                                          "Out Streaming @2200"}));
    }
}

// At Amplitude 0 or Frequency 0 the output holds: one stretch of it, Static at the next
// stretch's clock, then a sleep request, and the host stops calling the block entry.
TEST_F(LoadedLfo, RestsAndSleepsAtAmplitudeOrFrequencyZero) {
    const struct {
        const char *what;
        std::function<void(ModuleFixture &)> events;
        Requests requests;
        uint64_t blocks; // blocks of 64 rendered in 4096 samples
    } cases[] = {
        {"moving at its defaults: Streaming once, every block",
         [](ModuleFixture &) {},
         {"Out Streaming @0"},
         64},
        {"Amplitude 0 from the start",
         [](ModuleFixture &m) { m.Set("Amplitude", 0.0); },
         {"Out Streaming @0", "Out Static @64", "sleep"},
         2},
        {"Frequency 0 from the start",
         [](ModuleFixture &m) { m.Set("Frequency", 0.0); },
         {"Out Streaming @0", "Out Static @64", "sleep"},
         2},
        {"Amplitude 0 inside a block, then back",
         [](ModuleFixture &m) {
             m.Set("Amplitude", 0.0, 1000);
             m.Set("Amplitude", 0.5, 3000);
         },
         {"Out Streaming @0", "Out Static @1024", "sleep", "Out Streaming @3000"},
         17 + 18},
        {"a change while resting: one stretch of the new value, Static again",
         [](ModuleFixture &m) {
             m.Set("Frequency", 0.0);
             m.Set("Amplitude", 0.5);
             m.Set("Shape", 3, 2000);
         },
         {"Out Streaming @0", "Out Static @64", "sleep", "Out Streaming @2000", "Out Static @2048",
          "sleep"},
         4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Rendering run = Render(c.events, 4096, Blocks(64));
        EXPECT_EQ(run.requests, c.requests);
        EXPECT_EQ(run.blocks_rendered, c.blocks);
    }
    // The held value at Amplitude 0 is 0; the square at 0.5 from phase 0 holds 0.5.
    for (float s : Render(cases[1].events, 4096, Blocks(64)).Output("Out"))
        ASSERT_EQ(Bits(s), 0u);
    const std::vector<float> square = Render(cases[4].events, 4096, Blocks(64)).Output("Out");
    EXPECT_EQ(Bits(square[1999]), 0u); // 0.5 × sin(0)
    EXPECT_EQ(square[4095], 0.5f);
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

// A sample rate sent after Open keeps the phase and the frequency in Hz: the step becomes the
// frequency over the new rate from the next block's first sample, and the half-rate limit
// follows the rate.
TEST_F(LoadedLfo, SampleRateChangeKeepsPhaseAndHertz) {
    RenderSettings settings = Blocks(256);
    settings.sample_rate_changes = {{1024, 96000.0f}};
    const Rendering run = Render(
        [](ModuleFixture &m) {
            m.Set("Shape", kSaw);
            m.Set("Frequency", 37.5);
        },
        4096, settings);
    EXPECT_EQ(BitsOf(run.Output("Out")),
              BitsOf(Saw({{0, 37.5 / 44100.0}, {1024, 37.5 / 96000.0}}, 4096, 1.0)));
    // 30000 Hz at 96 kHz is below half the rate; at 44.1 kHz it counts as 22050 Hz.
    settings.sample_rate = 96000.0f;
    settings.sample_rate_changes = {{512, 44100.0f}};
    const Rendering high = Render(
        [](ModuleFixture &m) {
            m.Set("Shape", kSaw);
            m.Set("Frequency", 30000.0);
        },
        2048, settings);
    EXPECT_EQ(BitsOf(high.Output("Out")),
              BitsOf(Saw({{0, 30000.0 / 96000.0}, {512, 22050.0 / 44100.0}}, 2048, 1.0)));
}

// A Frequency or Amplitude that cannot count as it is counts as its limit: the output and the
// requests are those of the value it counts as, for every shape.
TEST_F(LoadedLfo, BadFrequencyAndAmplitudeCountAsTheirLimits) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char *what;
        const char *pin;
        double bad, counts_as;
    } cases[] = {
        {"negative Frequency", "Frequency", -3.0, 0.0},
        {"NaN Frequency", "Frequency", nan, 0.0},
        {"infinite Frequency", "Frequency", inf, 0.0},
        {"-infinite Frequency", "Frequency", -inf, 0.0},
        {"Frequency above half the rate", "Frequency", 30000.0, 22050.0},
        {"largest float Frequency", "Frequency", 3.4e38, 22050.0},
        {"NaN Amplitude", "Amplitude", nan, 0.0},
        {"infinite Amplitude", "Amplitude", inf, 0.0},
        {"-infinite Amplitude", "Amplitude", -inf, 0.0},
    };
    for (int32_t shape : {0, 1, 2, 3}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", shape " + std::to_string(shape));
            const auto run_with = [&](double value) {
                return Render(
                    [&](ModuleFixture &m) {
                        m.Set("Shape", shape);
                        m.Set("Frequency", 500.0);
                        m.Set(c.pin, value, 300);
                    },
                    2048, Blocks(128));
            };
            const Rendering bad = run_with(c.bad), counted = run_with(c.counts_as);
            ASSERT_EQ(BitsOf(bad.Output("Out")), BitsOf(counted.Output("Out")));
            ASSERT_EQ(bad.requests, counted.requests);
        }
    }
    // Half the rate is a step of 1/2: the saw alternates between -1 and 0.
    const std::vector<float> nyquist = Render(
                                           [](ModuleFixture &m) {
                                               m.Set("Shape", kSaw);
                                               m.Set("Frequency", 1e9);
                                           },
                                           64, Blocks(64))
                                           .Output("Out");
    for (size_t i = 0; i < 64; ++i)
        ASSERT_EQ(nyquist[i], i % 2 == 0 ? -1.0f : 0.0f) << "sample " << i;
}

TEST_F(LoadedLfo, DeclaresItsIdentityAndPins) {
    EXPECT_EQ(lfo.Name(), "Lfo");
    EXPECT_EQ(lfo.Id(), "morlisk Lfo");
    const struct {
        const char *name;
        bool output;
        const char *datatype, *default_value, *hint;
    } pins[] = {{"Frequency", false, "Float", "1", "range:0,100"},
                {"Amplitude", false, "Float", "1", "range:0,1"},
                {"Shape", false, "Choice", "0", "range:0,3"},
                {"Out", true, "Stream", "0", ""}};
    ASSERT_EQ(lfo.Pins().size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(pins[i].name);
        EXPECT_EQ(lfo.Pins()[i].index, static_cast<int32_t>(i));
        EXPECT_EQ(lfo.Pins()[i].name, pins[i].name);
        EXPECT_EQ(lfo.Pins()[i].output, pins[i].output);
        EXPECT_EQ(lfo.Pins()[i].datatype, pins[i].datatype);
        EXPECT_EQ(lfo.Pins()[i].default_value, pins[i].default_value);
        EXPECT_EQ(lfo.Pins()[i].hint, pins[i].hint);
    }
}

} // namespace
