// The test fixture's MIDI and Choice paths, through Quenvar's built library: what a note sends
// must reach the module as the note it is (Gain, the fixture's other user, has no MIDI input).
// Its partitions and sample-rate changes through Lfo's: a saw whose step is Frequency / rate.
#include "se_fixture/ModuleFixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using se_fixture::ModuleFixture;
using se_fixture::Rendering;
using se_fixture::RenderSettings;

TEST(Fixture, NotesReachTheModuleAtTheirSampleOnTheirChannel) {
    ModuleFixture quenvar(QUENVAR_MODULE_PATH);
    quenvar.NoteOn(100, 60, 64);
    quenvar.NoteOff(1000, 60);
    const Rendering heard = quenvar.Render(4000);
    const std::vector<float> &level = heard.Output("Velocity");
    ASSERT_EQ(level.size(), 4000u);
    EXPECT_EQ(level[99], 0.0f);
    // Velocity 64 of 127 (a key or velocity byte out of place would give another level or none).
    EXPECT_NEAR(level[100], 64.0f / 127.0f, 1e-6f);
    EXPECT_EQ(level[999], level[100]);
    EXPECT_LT(level[1001], level[100]);
    EXPECT_EQ(level[3999], 0.0f); // released over 1102.5 samples, then at rest
    EXPECT_EQ(heard.requests.back(), "sleep");
    EXPECT_TRUE(heard.contract_faults.empty());

    // The same notes for another channel than the one the Choice pin listens on: silence.
    quenvar.Set("Channel", 2);
    for (float sample : quenvar.Render(4000).Output("Velocity"))
        ASSERT_EQ(sample, 0.0f);
    quenvar.Clear();
    quenvar.Set("Channel", 2);
    quenvar.NoteOn(100, 60, 64, 1);
    EXPECT_NEAR(quenvar.Render(200).Output("Velocity")[150], 64.0f / 127.0f, 1e-6f);
}

// A rate sent between blocks reaches the module before the block at its sample, and only then:
// Lfo's saw at 220.5 Hz steps by 1/200 of a cycle at 44.1 kHz, by 1/400 at 88.2 kHz.
TEST(Fixture, SendsASampleRateChangeBeforeTheBlockAtItsSample) {
    ModuleFixture lfo(LFO_MODULE_PATH);
    lfo.Set("Shape", 2);
    lfo.Set("Frequency", 220.5);
    RenderSettings settings;
    settings.block_size = 50;
    settings.sample_rate_changes = {{100, 88200.0f}};
    const std::vector<float> out = lfo.Render(200, settings).Output("Out");
    ASSERT_EQ(out.size(), 200u);
    EXPECT_NEAR(out[100] - out[99], 0.01f, 1e-6f); // the last step at 44.1 kHz
    EXPECT_NEAR(out[101] - out[100], 0.005f, 1e-6f);
    EXPECT_NEAR(out[199], -1.0f + 2 * (0.5f + 99 * 0.0025f), 1e-5f);

    // A change that no block starts at, or past the render, is refused by name.
    for (uint64_t at : {uint64_t{120}, uint64_t{200}}) {
        settings.sample_rate_changes = {{at, 88200.0f}};
        try {
            lfo.Render(200, settings);
            ADD_FAILURE() << "a change at sample " << at << " was accepted";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find("at sample " + std::to_string(at)),
                      std::string::npos)
                << e.what();
        }
    }
}

// The partition's block sizes in turn, and the sleep policy: Lfo moving renders every block;
// at Amplitude 0 it sleeps after two, unless the host goes on calling it.
TEST(Fixture, CutsTheRenderByThePartitionAndHonoursSleepOnlyWhenAsked) {
    ModuleFixture lfo(LFO_MODULE_PATH);
    RenderSettings settings;
    settings.partition = {3, 500, 17};
    settings.buffer_offsets = {0, 7, 2};
    EXPECT_EQ(lfo.Render(1040, settings).blocks_rendered, 6u); // 3 + 500 + 17, twice
    EXPECT_EQ(lfo.Render(1041, settings).blocks_rendered, 7u);
    lfo.Set("Amplitude", 0.0);
    settings = RenderSettings{};
    EXPECT_EQ(lfo.Render(640, settings).blocks_rendered, 2u);
    settings.honour_sleep = false;
    EXPECT_EQ(lfo.Render(640, settings).blocks_rendered, 10u);
    settings.partition = {64, 0};
    EXPECT_THROW(lfo.Render(640, settings), std::invalid_argument);
}

} // namespace
