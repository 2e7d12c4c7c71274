// Gain, loaded as a host loads it and driven through the module authors' test fixture (the
// host's renderer underneath), with its Stream inputs fed as a host feeds them.
#include "se_fixture/ModuleFixture.h"
#include "support/FloatBits.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using floatbits::Bits;
using floatbits::FromBits;
using se_fixture::ModuleFixture;
using se_fixture::Rendering;
using se_fixture::RenderSettings;
using Requests = std::vector<std::string>;

// Loads the built Gain module and checks its samples, its state reports and sleep requests, its
// declared pins, and the fixture's own error messages. A test queues settings with SetStreaming
// and Set, supplies input samples with Feed, and passes the fixture to Render, which also fails
// the test on a contract fault. Queued settings outlast a render: they stay until Clear, and some
// tests rely on that to replay one script. Samples are mostly compared as bit patterns, so a wrong
// sign of zero or a last-bit rounding error fails.
class LoadedGain : public ::testing::Test {
  protected:
    /// Renders what `gain` holds and checks that the module kept the host contract.
    static Rendering Render(const ModuleFixture &module, uint64_t length, int32_t block,
                            int32_t offset = 0) {
        RenderSettings settings;
        settings.block_size = block;
        settings.buffer_offset = offset;
        Rendering run = module.Render(length, settings);
        // EXPECT rather than ASSERT: an ASSERT returns without a value, which does not compile in
        // a function that returns a Rendering.
        EXPECT_EQ(run.contract_faults, Requests{});
        return run;
    }

    // GoogleTest builds a new fixture object for each test, so no settings pass from one test to
    // the next.
    ModuleFixture gain{GAIN_MODULE_PATH};
};

// Out = (Signal × Control) × Gain, each product rounded once to a 32-bit float, the sign
// flipped when inverted. Expected patterns computed apart from the module (numpy float32).
struct ProductCase {
    const char *what;
    uint32_t signal, control, gain;
    bool invert;
    uint32_t out;
};

// Two patterns worked out: 0x00800000 is 2^-126 and 0x3A800000 is 2^-10, so their product 2^-136
// is 2^13 steps of the smallest subnormal 2^-149, which is 0x00002000. 0x71800000 is 2^100, and
// its square 2^200 lies beyond the float range, hence infinity.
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
        for (bool streaming : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (streaming ? ", Streaming" : ", Static"));
            // One module fixture serves every case and both modes, so the previous round's
            // settings must go first.
            gain.Clear();
            gain.SetStreaming("Signal", streaming);
            gain.SetStreaming("Control", streaming);
            gain.Set("Gain", FromBits(c.gain));
            gain.Set("Invert", c.invert);
            gain.Feed("Signal", [&](uint64_t) { return FromBits(c.signal); });
            gain.Feed("Control", [&](uint64_t) { return FromBits(c.control); });
            // 40 is no multiple of the block size 16, and the offset of 5 moves the samples away
            // from the start of the buffer.
            const Rendering run = Render(gain, 40, 16, 5);
            const std::vector<float> &out = run.Output("Out");
            ASSERT_EQ(out.size(), 40u);
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(Bits(out[i]), c.out) << "sample " << i;
        }
    }
}

// Control is not fed and keeps its default of 1, so the output is 0.5 × Gain with the sign set by
// Invert. There is no Clear between block sizes: the same script runs three times and must give
// the same samples.
TEST_F(LoadedGain, FloatAndBoolUpdatesLandAtTheirSampleInsideABlock) {
    gain.SetStreaming("Signal", false);
    gain.Set("Gain", 2.0, 100);
    // This update and the next share sample 150, so both must be in force there: the output goes
    // from 1.0 straight to -0.125, with no sample at -1.0 or 0.125 between.
    gain.Set("Invert", 1, 150);
    gain.Set("Gain", 0.25, 150);
    gain.Set("Invert", 0, 230);
    gain.Feed("Signal", [](uint64_t) { return 0.5f; });
    // Size 1 starts a block at every update, 64 puts sample 100 inside the block from 64 to 128,
    // and 1024 is longer than the whole render.
    for (int32_t block : {1, 64, 1024}) {
        SCOPED_TRACE("block size " + std::to_string(block));
        // Copied, since the Rendering is a temporary that ends with this statement and a reference
        // into it would dangle.
        const std::vector<float> out = Render(gain, 300, block, 3).Output("Out");
        ASSERT_EQ(out.size(), 300u);
        for (size_t i = 0; i < out.size(); ++i) {
            const float want = i < 100 ? 0.5f : i < 150 ? 1.0f : i < 230 ? -0.125f : 0.125f;
            ASSERT_EQ(Bits(out[i]), Bits(want)) << "sample " << i;
        }
    }
}

TEST_F(LoadedGain, StatesAndSleepRequests) {
    struct Case {
        const char *what;
        std::function<void(ModuleFixture &)> events;
        Requests requests;
    };
    const std::vector<Case> cases = {
        {"before any update: the first stretch writes the defaults' product, then rests",
         [](ModuleFixture &) {},
         {"Out Streaming @0", "Out Static @64", "sleep"}},
        {"every update reports Streaming at its time, the next stretch Static",
         [](ModuleFixture &m) {
             m.SetStreaming("Signal", false);
             // Sample 1000 lies in the block from 960 to 1024, so the Static report is expected at
             // 1024, where the next block starts.
             m.Set("Gain", 3.0, 1000);
         },
         {"Out Streaming @0", "Out Static @64", "sleep", "Out Streaming @1000", "Out Static @1024",
          "sleep"}},
        {"a moving input: Streaming until it rests, every block rendered",
         [](ModuleFixture &m) {
             m.SetStreaming("Signal", true);
             // The input rests from 200, inside the block from 192 to 256. The rest of that block
             // still counts as Streaming, and Static follows at 256.
             m.SetStreaming("Signal", false, 200);
         },
         {"Out Streaming @0", "Out Streaming @200", "Out Static @256", "sleep"}},
    };
    // Dividing by 1024, a power of two, is exact in a float, so the samples can be compared with
    // plain equality further down.
    const auto ramp = [](uint64_t i) { return i < 200 ? static_cast<float>(i) / 1024 : 0.5f; };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        gain.Clear();
        c.events(gain);
        gain.Feed("Signal", ramp);
        // The whole list is compared, so a request that is extra, missing or out of order fails as
        // well.
        EXPECT_EQ(Render(gain, 2048, 64).requests, c.requests);
    }
    // The moving input's samples, each one, then its resting value held.
    const Rendering moving = Render(gain, 2048, 64);
    // Gain still holds the last case's settings and feed, because nothing cleared them after the
    // loop. The moving input must therefore stay the last case in the list.
    const std::vector<float> &out = moving.Output("Out");
    ASSERT_EQ(out.size(), 2048u);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], ramp(i)) << "sample " << i;
    // The blocks start at 0, 64, 128, 192 and 256; the fifth is the one that reports Static.
    EXPECT_EQ(moving.blocks_rendered, 5u); // 0 to 256, then asleep
}

TEST_F(LoadedGain, DeclaresItsIdentityAndPins) {
    EXPECT_EQ(gain.Name(), "Gain");
    EXPECT_EQ(gain.Id(), "morlisk Gain");
    struct Pin {
        const char *name;
        bool output;
        const char *datatype;
        const char *default_value;
    };
    // Listed in pin order, since the loop compares by index; the defaults are compared as text.
    const Pin pins[] = {{"Signal", false, "Stream", "0"},
                        {"Control", false, "Stream", "1"},
                        {"Gain", false, "Float", "1"},
                        {"Invert", false, "Bool", "0"},
                        {"Out", true, "Stream", "0"}};
    // ASSERT, because the loop below indexes five pins and would read past the end of a shorter
    // list.
    ASSERT_EQ(gain.Pins().size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(gain.Pins()[i].name, pins[i].name);
        EXPECT_EQ(gain.Pins()[i].output, pins[i].output) << pins[i].name;
        EXPECT_EQ(gain.Pins()[i].datatype, pins[i].datatype) << pins[i].name;
        EXPECT_EQ(gain.Pins()[i].default_value, pins[i].default_value) << pins[i].name;
    }
}

// What a test writer gets wrong is named, not ignored.
TEST_F(LoadedGain, FixtureNamesTheCallersMistakes) {
    // Each message is a fragment to be found anywhere in the exception text, so wording around it
    // may change.
    const struct {
        std::function<void()> call;
        const char *message;
    } mistakes[] = {
        {[&] { gain.Set("Volume", 1); }, "has no pin 'Volume' (its pins: Signal, Control, Gain"},
        {[&] { gain.Set("Out", 1); }, "pin 'Out' is an output"},
        {[&] { gain.Set("Invert", 2); }, "is not a value for Bool pin 'Invert' (0 or 1)"},
        {[&] { gain.Set("Signal", 1); }, "pin 'Signal' is a Stream pin, which takes no value"},
        {[&] { gain.Feed("Gain", [](uint64_t) { return 0.0f; }); }, "not a Stream input"},
        {[&] { gain.NoteOn(0, 60, 100); }, "has no MIDI input"},
        {[&] { (void)gain.Render(10).Output("Signal"); }, "no Stream output named 'Signal'"},
        {[] { ModuleFixture missing("no-such-module.so"); }, "cannot load the module"},
    };
    for (const auto &m : mistakes) {
        // Only std::invalid_argument is caught. An exception of another type leaves the loop and
        // GoogleTest fails the test, so the kind of error is checked along with its text.
        try {
            m.call();
            ADD_FAILURE() << "no error for: " << m.message;
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(m.message), std::string::npos) << e.what();
        }
    }
}

} // namespace
