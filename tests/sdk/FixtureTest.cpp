// The test fixture's MIDI and Choice paths, through Quenvar's built library: what a note sends
// must reach the module as the note it is (Gain, the fixture's other user, has no MIDI input).
#include "se_fixture/ModuleFixture.h"

#include <gtest/gtest.h>

namespace {

using se_fixture::ModuleFixture;
using se_fixture::Rendering;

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

} // namespace
