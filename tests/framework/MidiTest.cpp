// SeMidiMessage against tables of message words and the fields they decode to.
#include "se_sdk/SeMidi.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using Kind = SeMidiMessage::Kind;

// The status goes in bits 0 to 7, data1 in bits 8 to 15 and data2 in bits 16 to 23, so Word(0x93,
// 60, 100) is 0x643C93. Nothing is masked: an argument above 0xFF would spill into the next field.
constexpr uint32_t Word(uint32_t status, uint32_t data1, uint32_t data2) {
    return status | data1 << 8 | data2 << 16;
}

// The view is usable at compile time.
static_assert(SeMidiMessage(Word(0x93, 60, 100)).GetKind() == Kind::NoteOn);
static_assert(SeMidiMessage(Word(0x93, 60, 100)).Channel() == 4);
// Two full 7-bit bytes make 127 * 128 + 127 = 16383, and taking off the centre of 8192 leaves
// 8191.
static_assert(SeMidiMessage(Word(0xE0, 0x7F, 0x7F)).PitchBend() == 8191);

struct Decoded {
    const char *what;
    uint32_t word;
    Kind kind;
    // The status's low four bits plus one, or 0 for System words and words whose low byte is below
    // 0x80. A word that is Malformed only through a data byte still reports its channel.
    int32_t channel;
    // The raw byte, not cut to seven bits: the rows with 128 or 0x80 expect that same value back.
    int32_t data1; // Note, ControllerNumber and Program all read it
    int32_t data2; // Velocity and ControllerValue read it
};

const Decoded kDecoded[] = {
    {"note-on, channel 1", Word(0x90, 60, 100), Kind::NoteOn, 1, 60, 100},
    {"note-on, channel 16", Word(0x9F, 127, 127), Kind::NoteOn, 16, 127, 127},
    {"note-on, velocity 1", Word(0x95, 0, 1), Kind::NoteOn, 6, 0, 1},
    {"note-on at velocity 0 is a note-off", Word(0x90, 60, 0), Kind::NoteOff, 1, 60, 0},
    {"note-off, channel 1", Word(0x80, 60, 64), Kind::NoteOff, 1, 60, 64},
    {"note-off, channel 16", Word(0x8F, 0, 0), Kind::NoteOff, 16, 0, 0},
    {"poly pressure", Word(0xA2, 61, 33), Kind::PolyPressure, 3, 61, 33},
    {"controller", Word(0xB0, 7, 90), Kind::Controller, 1, 7, 90},
    {"controller, channel 16", Word(0xBF, 1, 0), Kind::Controller, 16, 1, 0},
    {"program change", Word(0xC9, 42, 0), Kind::ProgramChange, 10, 42, 0},
    {"channel pressure", Word(0xDF, 77, 0), Kind::ChannelPressure, 16, 77, 0},
    {"pitch bend", Word(0xE0, 0, 0x40), Kind::PitchBend, 1, 0, 0x40},
    {"system exclusive", Word(0xF0, 0, 0), Kind::System, 0, 0, 0},
    {"song position", Word(0xF2, 0x10, 0x20), Kind::System, 0, 0x10, 0x20},
    {"real-time clock", Word(0xF8, 0, 0), Kind::System, 0, 0, 0},
    {"system reset", Word(0xFF, 0, 0), Kind::System, 0, 0, 0},
    {"system data bytes are not judged", Word(0xF2, 0x80, 0xFF), Kind::System, 0, 0x80, 0xFF},
    // Data bytes above 127 and words without a status byte.
    {"note above 127", Word(0x90, 128, 100), Kind::Malformed, 1, 128, 100},
    {"velocity above 127", Word(0x90, 60, 0x80), Kind::Malformed, 1, 60, 0x80},
    {"note-off velocity above 127", Word(0x8F, 60, 0xFF), Kind::Malformed, 16, 60, 0xFF},
    {"controller value above 127", Word(0xB0, 7, 200), Kind::Malformed, 1, 7, 200},
    {"pitch bend MSB above 127", Word(0xE0, 0, 0x80), Kind::Malformed, 1, 0, 0x80},
    {"program above 127", Word(0xC0, 0x80, 0), Kind::Malformed, 1, 0x80, 0},
    {"program's unused byte is not judged", Word(0xC0, 5, 0xFF), Kind::ProgramChange, 1, 5, 0xFF},
    {"pressure's unused byte is not judged", Word(0xD0, 5, 0x99), Kind::ChannelPressure, 1, 5,
     0x99},
    {"data byte as status", Word(0x3C, 100, 0), Kind::Malformed, 0, 100, 0},
    {"zero word", 0, Kind::Malformed, 0, 0, 0},
    {"top byte is not read", 0xAB000000u | Word(0x91, 60, 100), Kind::NoteOn, 2, 60, 100},
};

TEST(Midi, WordsDecodeToTheirFields) {
    for (const Decoded &c : kDecoded) {
        SCOPED_TRACE(c.what);
        const SeMidiMessage m(c.word);
        EXPECT_EQ(m.GetKind(), c.kind);
        EXPECT_EQ(m.Channel(), c.channel);
        EXPECT_EQ(m.Note(), c.data1);
        EXPECT_EQ(m.ControllerNumber(), c.data1);
        EXPECT_EQ(m.Program(), c.data1);
        EXPECT_EQ(m.Velocity(), c.data2);
        EXPECT_EQ(m.ControllerValue(), c.data2);
        // A channel number alone is no match: the row with velocity 0x80 reports channel 1, yet
        // IsOnChannel(1) must be false. System rows ask for channel 0, which must not match
        // either.
        EXPECT_EQ(m.IsOnChannel(c.channel), c.channel != 0 && c.kind != Kind::Malformed);
        // The signed constructor must keep all 32 bits. The row with 0xAB in its top byte turns
        // negative as an int32_t and still has to come back whole from Word().
        EXPECT_EQ(SeMidiMessage(static_cast<int32_t>(c.word)).Word(), c.word);
    }
}

TEST(Midi, OnlyItsOwnChannelMatches) {
    for (uint32_t low = 0; low < 16; ++low) {
        const SeMidiMessage m(Word(0x90 | low, 60, 100));
        // 0 and 17 lie just outside the valid channels, so an off-by-one at either end shows up.
        for (int32_t channel = 0; channel <= 17; ++channel)
            EXPECT_EQ(m.IsOnChannel(channel), channel == static_cast<int32_t>(low) + 1)
                << "status " << (0x90 | low) << " channel " << channel;
    }
}

// Poly pressure carries its amount in the second data byte, after the note, and channel pressure
// in the first. The other byte differs in both words, so reading the wrong one fails.
TEST(Midi, PressureReadsTheByteOfItsKind) {
    EXPECT_EQ(SeMidiMessage(Word(0xA0, 60, 33)).Pressure(), 33);
    EXPECT_EQ(SeMidiMessage(Word(0xD0, 77, 0)).Pressure(), 77);
}

// Controllers 123 and 120 count only under a controller status with a value of at most 127: a
// note-on for note 123 is neither.
TEST(Midi, ChannelModeControllersAreRecognised) {
    const struct {
        uint32_t word;
        bool all_notes_off;
        bool all_sound_off;
    } cases[] = {
        {Word(0xB0, 123, 0), true, false},    {Word(0xBF, 123, 127), true, false},
        {Word(0xB4, 120, 0), false, true},    {Word(0xB0, 121, 0), false, false},
        {Word(0xB0, 122, 0), false, false},   {Word(0xB0, 124, 0), false, false},
        {Word(0x90, 123, 64), false, false},  {Word(0xA0, 120, 1), false, false},
        {Word(0xB0, 123, 128), false, false}, // malformed value
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(SeMidiMessage(c.word).IsAllNotesOff(), c.all_notes_off);
        EXPECT_EQ(SeMidiMessage(c.word).IsAllSoundOff(), c.all_sound_off);
    }
}

TEST(Midi, PitchBendIsCentredAndReachesBothEnds) {
    const struct {
        uint32_t lsb, msb;
        int32_t bend;
        // Negative bends are divided by 8192 and positive ones by 8191, so both ends reach exactly
        // -1 and 1. For lsb 0 and msb 0x20 the bend is 32 * 128 - 8192 = -4096, a unit of -0.5.
        float unit;
    } cases[] = {
        {0x00, 0x00, -8192, -1.0f},
        {0x00, 0x40, 0, 0.0f},
        {0x7F, 0x7F, 8191, 1.0f},
        {0x7F, 0x3F, -1, -1.0f / 8192.0f},
        {0x01, 0x40, 1, 1.0f / 8191.0f},
        {0x00, 0x20, -4096, -0.5f},
        {0x01, 0x00, -8191, -8191 / 8192.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bend);
        const SeMidiMessage m(Word(0xE5, c.lsb, c.msb));
        EXPECT_EQ(m.GetKind(), Kind::PitchBend);
        EXPECT_EQ(m.PitchBend(), c.bend);
        EXPECT_EQ(m.PitchBendUnit(), c.unit);
    }
}

// Every word of the 24 bits read: the value stays in range and the kind follows the rule.
TEST(Midi, EveryWordDecodesWithinItsRanges) {
    // An odd stride takes the status byte through all 256 values while visiting about 2.4 million
    // words. The ASSERT forms stop at the first failure instead of logging one for each bad word.
    for (uint32_t word = 0; word < (1u << 24); word += 7) {
        const SeMidiMessage m(word);
        const Kind kind = m.GetKind();
        if (kind == Kind::PitchBend) {
            ASSERT_GE(m.PitchBend(), -8192);
            ASSERT_LE(m.PitchBend(), 8191);
            ASSERT_GE(m.PitchBendUnit(), -1.0f);
            ASSERT_LE(m.PitchBendUnit(), 1.0f);
        }
        // These two kinds may report channel 0 and carry data bytes above 127. Only Data1 is
        // bounded below, because program change and channel pressure leave their second byte
        // unjudged.
        if (kind != Kind::Malformed && kind != Kind::System) {
            ASSERT_GE(m.Channel(), 1) << word;
            ASSERT_LE(m.Channel(), 16) << word;
            ASSERT_LE(m.Data1(), 127) << word;
        }
        // Velocity 0 decodes as NoteOff, so a NoteOn has at least 1.
        if (kind == Kind::NoteOn) {
            ASSERT_GE(m.Velocity(), 1) << word;
        }
    }
}

} // namespace
