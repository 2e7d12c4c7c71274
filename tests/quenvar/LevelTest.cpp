// The level from held velocities, the release, and which MIDI messages count.
#include "QuenvarFixture.h"

#include <initializer_list>

namespace {

/// Plays note-ons of (note, velocity) at clock 0 and answers the first sample.
class LevelRow : public Quenvar {
  protected:
    // The notes share stamp 0 and so are applied in call order before the first sample, which
    // therefore carries the level of the whole list. It opens the fixture's session, so call it
    // once per test.
    float LevelAfter(std::initializer_list<std::pair<uint32_t, uint32_t>> notes) {
        s.Open(0);
        for (const auto &[note, velocity] : notes)
            s.Midi(0, 0x90, note, velocity);
        return s.Render(1)[0];
    }
};

struct WorkedCase {
    // The list's backing array lives as long as the row it initialises in `cases`. A copy of the
    // list that outlives that row would dangle.
    std::initializer_list<std::pair<uint32_t, uint32_t>> notes; // struck in this order
    uint32_t level_bits;                                        // computed independently
};

// The level is the mean of the held velocities with the newest counted twice, times the float
// nearest 1/127. For 100 then 50 that is (100 + 50 + 50) / 3 = 66.67, about 0.525; for 50 then 100
// it is 250 / 3 = 83.33, about 0.656. Striking a note again replaces its table entry, so 100 then
// 60 on one note gives (60 + 60) / 2 = 60.
TEST_F(LevelRow, WorkedCasesBitForBit) {
    // Rows: lone 100, 127, 1, 9, 255; 100 then 50; 50 then 100; 100, 50, then 127; the same
    // note struck with 100 then 60.
    const WorkedCase cases[] = {
        {{{60, 100}}, 0x3F499326u},
        {{{60, 127}}, 0x3F800000u},
        {{{60, 1}}, 0x3C010204u},
        {{{60, 9}}, 0x3D912244u},
        {{{60, 255}}, 0x40008102u},
        {{{60, 100}, {61, 50}}, 0x3F066219u},
        {{{60, 50}, {61, 100}}, 0x3F27FAA0u},
        {{{60, 100}, {61, 50}, {62, 127}}, 0x3F4B972Eu},
        {{{60, 100}, {60, 60}}, 0x3EF1E3C8u},
    };
    for (const WorkedCase &c : cases) {
        // A new instance for each row, because velocities still held from the row before would
        // enter the next mean.
        Module *m = new Module(RecordingHost::Callback);
        Session session(m->GetDescriptor());
        session.Open(0);
        for (const auto &[note, velocity] : c.notes)
            session.Midi(0, 0x90, note, velocity);
        const float first = session.Render(1)[0];
        EXPECT_EQ(Bits(first), c.level_bits) << "level " << first;
        EXPECT_EQ(Bits(m->Level()), c.level_bits);
        EXPECT_EQ(m->ReleaseStep(), 0.0f);
    }
}

// 9 shows the difference. In units of the last place, 9/127 has the fraction 1122884.54 and rounds
// up to 1122885, while 9 times the constant falls exactly on 1122884.5 and rounds to the even
// 1122884.
TEST_F(LevelRow, MultipliesByTheConstantRatherThanDividing) {
    const float level = LevelAfter({{60, 9}});
    EXPECT_EQ(Bits(level), Bits(9.0f / 127.0f) - 1); // one unit in the last place below
}

TEST_F(LevelRow, NewestNoteWeighsDouble) {
    // 75 is the plain mean of 100 and 50. Counting the newer, softer note twice pulls the level
    // down to 66.67 / 127.
    EXPECT_LT(LevelAfter({{60, 100}, {61, 50}}), 75.0f / 127.0f);
}

// Every lone velocity releases over exactly 1103 samples, each the level less k steps.
TEST(QuenvarRelease, EveryLoneVelocityTakes1103Samples) {
    // The step is level / 1102.5, so sample k of the release is about level * (1 - k / 1102.5). At
    // k = 1102 half a step is left and at k = 1103 the level clamps to 0, which makes 1103 samples
    // above 0. The half step keeps rounding from shifting that count.
    for (uint32_t velocity = 1; velocity <= 255; ++velocity) {
        SCOPED_TRACE(velocity);
        Module *m = new Module(RecordingHost::Callback);
        Session s(m->GetDescriptor());
        s.Open(0);
        s.Midi(0, 0x90, 64, velocity);
        s.Midi(7, 0x80, 64, 0);
        const std::vector<float> out = s.Render(1200);
        // Sample 7 still has the full level, since the step is subtracted after a sample is
        // written; the release is therefore checked from the note-off's own index. The 90 samples
        // after the 1103 must be exactly 0.
        EXPECT_EQ(scenarios::CheckRelease(out, 7, out[0]), 1103);
    }
}

// Note-offs leave the level and step alone until the table is empty, so the release starts at the
// last one, from the level set by the last note-on. For {100, 50} the notes start at 0 and 1 and
// end at 100 and 110, and the release runs from 110. The longest chord ends at 190, well inside
// the 3000 samples.
TEST(QuenvarRelease, ChordsReleasedOneByOneTake1103SamplesAfterTheLast) {
    const std::vector<std::vector<uint32_t>> chords = {{100, 50},
                                                       {127, 127, 127},
                                                       {1, 255},
                                                       {255, 255, 255, 255, 255, 255, 255, 255},
                                                       {3, 90, 17, 64, 127, 200, 5, 33, 99, 140},
                                                       {1, 1}};
    for (const auto &chord : chords) {
        SCOPED_TRACE(chord.size());
        Module *m = new Module(RecordingHost::Callback);
        Session s(m->GetDescriptor());
        s.Open(0);
        for (size_t i = 0; i < chord.size(); ++i)
            s.Midi(static_cast<uint32_t>(i), 0x90, 40 + static_cast<uint32_t>(i), chord[i]);
        const uint32_t last_on = static_cast<uint32_t>(chord.size() - 1);
        const uint32_t first_off = 100;
        for (size_t i = 0; i < chord.size(); ++i)
            s.Midi(first_off + static_cast<uint32_t>(i) * 10, 0x80, 40 + static_cast<uint32_t>(i),
                   0);
        const uint32_t last_off = first_off + static_cast<uint32_t>(chord.size() - 1) * 10;
        const std::vector<float> out = s.Render(3000);
        const float held = out[last_on];
        for (uint32_t t = last_on; t < last_off; ++t)
            ASSERT_EQ(Bits(out[t]), Bits(held)) << "level moved while notes were held, t = " << t;
        EXPECT_EQ(scenarios::CheckRelease(out, last_off, held), 1103);
    }
}

TEST_F(Quenvar, NoteOffDuringAReleaseRestartsItFromTheLowerLevel) {
    s.Open(0);
    s.Midi(0, 0x90, 60, 127);
    s.Midi(10, 0x80, 60, 0);
    s.Midi(510, 0x80, 61, 0); // no note held: the step is set anew from the level reached
    const std::vector<float> out = s.Render(2000);
    // These are samples 10 to 509. The second note-off then finds the level that sample 500 of the
    // first release would have had, about 0.55, and divides that by 1102.5, so the full 1103
    // samples start over.
    const std::vector<float> first = scenarios::ReleaseFrom(1.0f, 500);
    for (size_t k = 0; k < first.size(); ++k)
        ASSERT_EQ(Bits(out[10 + k]), Bits(first[k]));
    const float lower = scenarios::ReleaseFrom(1.0f, 501)[500];
    EXPECT_EQ(scenarios::CheckRelease(out, 510, lower), 1103);
}

TEST_F(Quenvar, TwoHeldNotesReleasedOneByOne) {
    s.Open(0);
    s.Midi(0, 0x90, 60, 100);
    s.Midi(0, 0x90, 62, 50);
    s.Midi(5, 0x80, 60, 0); // one still held: nothing changes
    s.Midi(6, 0x80, 70, 0); // not held, another held: nothing changes
    s.Render(10);
    const float level = FromBits(0x3F066219u);
    EXPECT_EQ(Bits(module->Level()), Bits(level));
    EXPECT_EQ(module->ReleaseStep(), 0.0f);
    s.Midi(10, 0x80, 62, 0);
    s.Render(1);
    // The step comes from the level before this sample. Level() has already dropped by one step
    // here, so it cannot serve as the expected value.
    EXPECT_EQ(Bits(module->ReleaseStep()), Bits(level / 1102.5f));
}

// With no note held the step is set to level / 1102.5, and from level 0 that is 0.
TEST_F(Quenvar, NoteOffAtLevelZeroSetsStepZero) {
    s.Open(0);
    s.Midi(0, 0x80, 60, 0);
    s.Render(4);
    EXPECT_EQ(module->ReleaseStep(), 0.0f);
    EXPECT_EQ(module->Level(), 0.0f);
}

TEST_F(Quenvar, NoteOnWithVelocityZeroIsANoteOff) {
    // The same session twice, once with 0x80 and once with 0x90 velocity 0.
    std::vector<float> runs[2];
    for (uint32_t status : {0x80u, 0x90u}) {
        Module *m = new Module(RecordingHost::Callback);
        Session session(m->GetDescriptor());
        session.Open(0);
        session.Midi(0, 0x90, 60, 90);
        session.Midi(0, 0x90, 61, 40);
        session.Midi(20, status, 61, 0);
        session.Midi(30, status, 60, 0);
        runs[status == 0x90u ? 1 : 0] = session.Render(1500);
        EXPECT_EQ(m->VelocityOf(60), 0);
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    for (size_t i = 0; i < runs[0].size(); ++i)
        ASSERT_EQ(Bits(runs[0][i]), Bits(runs[1][i])) << i;
    // Keeps two equal but silent runs from passing. The release starts at 30, so index 1131 is its
    // sample 1101, about one and a half steps above 0.
    EXPECT_GT(runs[0][29 + 1102], 0.0f);
}

// Messages that must change nothing, with note 60 held at velocity 100 on channel 1.
struct IgnoredCase {
    const char *what;
    uint32_t status, data1, data2;
};

class Ignored : public Quenvar, public ::testing::WithParamInterface<IgnoredCase> {};

// The message arrives at sample 1 and the render goes on to sample 7, because a wrongly started
// release would first show at sample 2: the sample at the event is written before the step is
// subtracted.
TEST_P(Ignored, ChangesNothing) {
    const IgnoredCase &c = GetParam();
    s.Open(0);
    s.Midi(0, 0x90, 60, 100);
    s.Midi(1, c.status, c.data1, c.data2);
    const std::vector<float> out = s.Render(8);
    for (float sample : out)
        EXPECT_EQ(Bits(sample), 0x3F499326u);
    EXPECT_EQ(module->ReleaseStep(), 0.0f);
    EXPECT_EQ(module->VelocityOf(60), 100);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, Ignored,
    ::testing::Values(
        IgnoredCase{"OtherChannelNoteOn", 0x91, 64, 127},
        IgnoredCase{"OtherChannelNoteOff", 0x81, 60, 0},
        IgnoredCase{"NoteNumber128", 0x90, 128, 127}, IgnoredCase{"NoteOff128", 0x80, 128, 0},
        IgnoredCase{"NoteOn255Velocity0", 0x90, 255, 0},
        IgnoredCase{"NoteOffOfAnotherNote", 0x80, 61, 0},
        IgnoredCase{"ControllerOnTheHeldNote", 0xB0, 60, 0},
        IgnoredCase{"SystemOnTheHeldNote", 0xF0, 60, 0}, IgnoredCase{"SystemF0", 0xF0, 64, 127},
        IgnoredCase{"SystemFF", 0xFF, 64, 127}, IgnoredCase{"PolyPressure", 0xA0, 64, 127},
        IgnoredCase{"Controller", 0xB0, 64, 127}, IgnoredCase{"ProgramChange", 0xC0, 64, 0},
        IgnoredCase{"ChannelPressure", 0xD0, 64, 0}, IgnoredCase{"PitchBend", 0xE0, 0, 64},
        IgnoredCase{"Status00", 0x00, 64, 127}, IgnoredCase{"Status70", 0x70, 64, 127}),
    [](const ::testing::TestParamInfo<IgnoredCase> &param) {
        // GoogleTest builds test names from these, so each must be unique and hold only letters,
        // digits and underscores.
        return std::string(param.param.what);
    });

// No pin update is sent, because that would cause a state report by itself and spoil the last
// check.
TEST_F(Quenvar, IgnoredMessagesLeaveARestingModuleUntouched) {
    s.Open(0);
    s.Midi(0, 0xF0, 0, 0); // low nibble + 1 is 1, but a system message
    s.Midi(0, 0x91, 60, 100);
    s.Midi(0, 0x90, 200, 100);
    const std::vector<float> out = s.Render(16);
    for (float sample : out)
        EXPECT_TRUE(IsUnwritten(sample));
    EXPECT_EQ(module->State(), kStatic);
    EXPECT_TRUE(s.host.StateReports().empty());
}

TEST_F(Quenvar, ChannelUpdatesStoreTheLow16Bits) {
    s.Open(0);
    // 65537 is 0x10001, whose low half is 1. The upper half of the variable is not touched, so the
    // channel stays 1 and the next note-on still counts.
    s.PinUpdate(0, 1, 65537);
    s.Render(1);
    EXPECT_EQ(module->Channel(), 1);
    s.Midi(1, 0x90, 60, 100);
    s.Render(1);
    EXPECT_EQ(module->VelocityOf(60), 100);

    s.PinUpdate(2, 1, -1);
    s.Render(1);
    // The low half becomes 0xFFFF while the upper half stays 0, hence 65535 and not -1. A status
    // byte's low nibble plus 1 reaches 16 at most, so no message can match.
    EXPECT_EQ(module->Channel(), 65535);
    for (uint32_t channel = 0; channel < 16; ++channel)
        s.Midi(3, 0x90 | channel, 61, 100);
    s.Render(1);
    EXPECT_EQ(module->VelocityOf(61), 0);
}

TEST_F(Quenvar, ChannelsOutsideOneToSixteenMatchNothing) {
    for (int32_t channel : {0, 17}) {
        Module *m = new Module(RecordingHost::Callback);
        Session session(m->GetDescriptor());
        session.Open(0);
        session.PinUpdate(0, 1, channel);
        // The low nibble plus 1 runs from 1 to 16, so 0 and 17 lie just outside on either side.
        for (uint32_t low = 0; low < 16; ++low)
            session.Midi(1, 0x90 | low, 60, 100);
        session.Render(4);
        EXPECT_EQ(m->VelocityOf(60), 0) << channel;
        EXPECT_EQ(m->State(), kStatic);
    }
}

TEST_F(Quenvar, ChannelSixteenIsStatusLowNibbleF) {
    s.Open(0);
    s.PinUpdate(0, 1, 16);
    // Same stamp as the pin update: equal stamps keep their order of arrival, so the new channel
    // is in force when the note is checked.
    s.Midi(0, 0x9F, 60, 127);
    EXPECT_EQ(Bits(s.Render(1)[0]), 0x3F800000u);
}

TEST_F(Quenvar, NotesHeldAcrossAChannelChangeStayHeld) {
    s.Open(0);
    s.Midi(0, 0x90, 60, 100);
    s.PinUpdate(5, 1, 2);
    s.Midi(10, 0x80, 60, 0); // channel 1: no longer listened to
    s.Render(20);
    EXPECT_EQ(module->VelocityOf(60), 100);
    EXPECT_EQ(module->ReleaseStep(), 0.0f);
    // The table keeps velocities by note number without their channel, so a note struck on channel
    // 1 can be released on channel 2.
    s.Midi(20, 0x91, 60, 0); // channel 2, velocity 0: the release begins
    s.Render(1);
    EXPECT_EQ(module->VelocityOf(60), 0);
    EXPECT_GT(module->ReleaseStep(), 0.0f);
}

TEST_F(Quenvar, VelocityBytesAbove127AreKept) {
    s.Open(0);
    s.Midi(0, 0x90, 60, 200);
    s.Render(1);
    // Cut to 7 bits, 200 would have become 72. As a velocity byte is at most 255, no mean can
    // exceed that, which gives the bound on the level.
    EXPECT_EQ(module->VelocityOf(60), 200);
    EXPECT_LE(module->Level(), 255.0f / 127.0f);
}

} // namespace
