// The Standard MIDI File reader: good files by feature, files that players read and the letter
// of the format refuses, and bad files by what is wrong and where.
#include "tools/host/readers/MidiFile.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the 14-byte header chunk, with its numbers big-endian: division 480 goes out as 01 E0.
// The first chunk after it therefore starts at byte 14 and the data of a first track at byte 22,
// which many offsets expected in BadFile are counted from.
Bytes Header(uint16_t format, uint16_t tracks, uint16_t division) {
    return {'M',
            'T',
            'h',
            'd',
            0,
            0,
            0,
            6,
            static_cast<uint8_t>(format >> 8),
            static_cast<uint8_t>(format),
            static_cast<uint8_t>(tracks >> 8),
            static_cast<uint8_t>(tracks),
            static_cast<uint8_t>(division >> 8),
            static_cast<uint8_t>(division)};
}

// Takes the length from the body, so the chunk it makes is consistent; the cases that need a false
// length spell out the chunk header by hand. id must have at least four characters, since four are
// copied from it.
Bytes Chunk(const char *id, const Bytes &body) {
    Bytes out(id, id + 4);
    const auto n = static_cast<uint32_t>(body.size());
    for (int shift : {24, 16, 8, 0})
        out.push_back(static_cast<uint8_t>(n >> shift));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes Track(const Bytes &body) {
    return Chunk("MTrk", body);
}

// The header comes by value and the chunks are appended to that copy. The track count in the
// header is not compared with the chunks, which lets a case announce two tracks and hold one.
Bytes File(Bytes header, std::initializer_list<Bytes> chunks) {
    for (const Bytes &chunk : chunks)
        header.insert(header.end(), chunk.begin(), chunk.end());
    return header;
}

// Delta time 0, then the end-of-track meta event FF 2F with length 0. Constants built from it,
// such as kGoodTrack, have to stand below it, because namespace-scope objects of one file are
// initialised in the order of their definitions.
const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// EXPECT_TRUE and not ASSERT_TRUE, because gtest's fatal assertions need a function that returns
// void. After a failed parse the test is marked as failed and the caller goes on with whatever
// file holds.
MidiFile Parse(const Bytes &bytes, uint32_t rate = 44100) {
    MidiFile file;
    std::string error;
    EXPECT_TRUE(ParseMidiFile(bytes, rate, file, error)) << error;
    return file;
}

// Packs a message as the parser reports it, with the status in the lowest byte: Msg(0x90, 0x3C,
// 0x64) is 0x643C90.
uint32_t Msg(uint32_t status, uint32_t a, uint32_t b) {
    return status | (a << 8) | (b << 16);
}

// The second event has no status byte and reuses 0x90. 0xC1 then replaces it, and since a program
// change has one data byte, the lone 0x07 after the next delta time is a whole message.
TEST(MidiFile, RunningStatusContinuesTheLastChannelStatus) {
    const MidiFile f = Parse(File(Header(0, 1, 480), {Track(Join({{0x00, 0x90, 0x3C, 0x64},
                                                                  {0x10, 0x3E, 0x50},
                                                                  {0x00, 0xC1, 0x05},
                                                                  {0x00, 0x07},
                                                                  kEnd}))}));
    ASSERT_EQ(f.events.size(), 4u);
    EXPECT_EQ(f.events[0].message, Msg(0x90, 0x3C, 0x64));
    EXPECT_EQ(f.events[1].message, Msg(0x90, 0x3E, 0x50));
    EXPECT_EQ(f.events[1].tick, 0x10u);
    EXPECT_EQ(f.events[2].message, Msg(0xC1, 5, 0)); // program change: one data byte
    EXPECT_EQ(f.events[3].message, Msg(0xC1, 7, 0));
}

// Track 1 has notes 1, 2 and 3 at ticks 0, 10 and 10; track 2 has 4, 5 and 6 at ticks 0, 5 and 10.
// Tick 0 gives 1 and 4, tick 5 gives 5, and tick 10 gives 2, 3 and 6: the lower track first, and
// within it the order of the file.
TEST(MidiFile, Format1MergesByTimeThenTrackThenFileOrder) {
    const MidiFile f = Parse(
        File(Header(1, 2, 96),
             {Track(Join({{0x00, 0x90, 1, 1}, {0x0A, 0x90, 2, 1}, {0x00, 0x90, 3, 1}, kEnd})),
              Track(Join({{0x00, 0x91, 4, 1}, {0x05, 0x91, 5, 1}, {0x05, 0x91, 6, 1}, kEnd}))}));
    std::vector<uint32_t> notes;
    for (const MidiFileEvent &e : f.events)
        notes.push_back((e.message >> 8) & 0xFF);
    EXPECT_EQ(notes, (std::vector<uint32_t>{1, 4, 5, 2, 3, 6}));
}

TEST(MidiFile, TempoChangeMidFileUsesTheExactMap) {
    // 480 ticks per quarter: a quarter at 120 bpm (0.5 s), then a quarter at 60 bpm (1 s).
    const MidiFile f =
        Parse(File(Header(1, 2, 480),
                   {Track(Join({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},       // 500000
                                {0x83, 0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}, // at 480: 1000000
                                kEnd})),
                    Track(Join({{0x83, 0x60, 0x90, 60, 100}, {0x83, 0x60, 0x80, 60, 0}, kEnd}))}));
    ASSERT_EQ(f.events.size(), 2u);
    // The delta time 83 60 is 3 * 128 + 96 = 480 ticks. The first quarter takes 0.5 s, or 22050
    // samples, and the second 1 s more, which gives 66150. The tempo events are in track 1 but
    // time the notes of track 2.
    EXPECT_EQ(f.events[0].sample, 22050u);
    EXPECT_EQ(f.events[1].sample, 66150u);
    // The tempo changes themselves, for the plot's and the page's marks.
    ASSERT_EQ(f.tempos.size(), 2u);
    EXPECT_EQ(f.tempos[0].sample, 0u);
    EXPECT_EQ(f.tempos[0].microseconds_per_quarter, 500000u);
    EXPECT_EQ(f.tempos[1].sample, 22050u);
    EXPECT_EQ(f.tempos[1].microseconds_per_quarter, 1000000u);
}

TEST(MidiFile, ManySmallStepsDoNotDrift) {
    // 96 ticks per quarter at the default tempo: each tick is 500000/96 us, not a whole sample.
    Bytes body;
    // One tick is 229.6875 samples at 44100. Adding a step rounded to 230 each time would be about
    // 1562 samples late after 5000 ticks, so the position has to come from the total tick count.
    for (int i = 0; i < 5000; ++i)
        body.insert(body.end(), {0x01, 0x90, 60, 1});
    body.insert(body.end(), kEnd.begin(), kEnd.end());
    const MidiFile f = Parse(File(Header(0, 1, 96), {Track(body)}));
    ASSERT_EQ(f.events.size(), 5000u);
    for (uint64_t tick = 1; tick <= 5000; ++tick) {
        const uint64_t exact_num = tick * 500000u * 44100u; // over 96 * 10^6
        const uint64_t expected = (exact_num + 48000000u) / 96000000u;
        ASSERT_EQ(f.events[tick - 1].sample, expected) << tick;
    }
}

// The high byte of the division is the frame rate as a negative signed byte, 0xE7 for -25, and the
// low byte is the ticks in a frame. Delta 83 74 is 3 * 128 + 116 = 500 ticks, half a second,
// although the tempo event before it would ask for another speed.
TEST(MidiFile, SmpteDivisionIgnoresTempo) {
    // 25 frames of 40 ticks: 1000 ticks a second.
    const MidiFile f = Parse(
        File(Header(0, 1, static_cast<uint16_t>((0xE7 << 8) | 40)),
             {Track(Join(
                 {{0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}, {0x83, 0x74, 0x90, 60, 1}, kEnd}))}));
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.events[0].sample, 22050u); // tick 500
    EXPECT_TRUE(f.tempos.empty());         // no tempo times an SMPTE file: none is marked
    // 29.97 frames of 100 ticks: 2997 ticks a second, so tick 3000 is 1.001 s.
    const MidiFile drop = Parse(File(Header(0, 1, static_cast<uint16_t>((0xE3 << 8) | 100)),
                                     {Track(Join({{0x97, 0x38, 0x90, 60, 1}, kEnd}))}),
                                48000);
    // 0xE3 is -29 and stands for 29.97 frames a second. 3000 / 2997 * 48000 is 48048.05, while a
    // plain 30 frames would give 48000 and 29 frames 49655.
    EXPECT_EQ(drop.events[0].sample, 48048u);
}

// The lengths have to be honoured, since the skipped data holds bytes that would otherwise be read
// as events. The "XFIH" chunk stands before the track and does not count towards the one track of
// the header.
TEST(MidiFile, SysexMetaAndUnknownChunksAreSkipped) {
    const MidiFile f =
        Parse(File(Header(0, 1, 480),
                   {Chunk("XFIH", {1, 2, 3}), Track(Join({{0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7},
                                                          {0x00, 0xFF, 0x7F, 0x02, 0x00, 0x41},
                                                          {0x00, 0xF7, 0x01, 0x00},
                                                          {0x00, 0x90, 60, 1},
                                                          kEnd}))}));
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.events[0].message, Msg(0x90, 60, 1));
}

TEST(MidiFile, EventsAfterEndOfTrackAreIgnoredAndAMissingEndIsAccepted) {
    const MidiFile f = Parse(
        File(Header(1, 2, 480), {Track(Join({{0x00, 0x90, 60, 1}, kEnd, {0x00, 0x90, 61, 1}})),
                                 Track({0x00, 0x90, 62, 1})}));
    ASSERT_EQ(f.events.size(), 2u);
}

// What players read and the letter of the format refuses: each file must give these messages.
struct LenientCase {
    const char *name;
    Bytes bytes;
    std::vector<uint32_t> messages;
    bool warns; // says what it skipped
};

class LenientFile : public ::testing::TestWithParam<LenientCase> {};

TEST_P(LenientFile, ReadsWhatPlayersRead) {
    const LenientCase &c = GetParam();
    const MidiFile f = Parse(c.bytes);
    std::vector<uint32_t> messages;
    for (const MidiFileEvent &e : f.events)
        messages.push_back(e.message);
    EXPECT_EQ(messages, c.messages);
    // An equality and not a one-way check, so a case with warns false also fails if the reader
    // gives a warning.
    EXPECT_EQ(!f.warnings.empty(), c.warns);
}

/// A RIFF RMID file around `midi`, after a LIST chunk of odd length (padded to even).
Bytes Rmid(const Bytes &midi) {
    auto le32 = [](size_t n) {
        return Bytes{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                     static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
    };
    // The pad byte is not counted in the length of 3, so the chunk takes 8 + 3 + 1 = 12 bytes. A
    // reader that forgot it would look for the data chunk one byte early.
    const Bytes list = Join({{'L', 'I', 'S', 'T'}, le32(3), {'a', 'b', 'c', 0}});
    const Bytes data = Join({{'d', 'a', 't', 'a'}, le32(midi.size()), midi});
    return Join({{'R', 'I', 'F', 'F'},
                 le32(4 + list.size() + data.size()),
                 {'R', 'M', 'I', 'D'},
                 list,
                 data});
}

const Bytes kNote = {0x00, 0x90, 0x3C, 0x64};
const uint32_t kNoteOn = Msg(0x90, 0x3C, 0x64);
// The cases never write this message in full: they hold 3E 50 alone, so it appears only if running
// status still holds 0x90.
const uint32_t kNext = Msg(0x90, 0x3E, 0x50);

// Under the format, meta and sysex events cancel running status, yet the first two cases expect it
// to go on. A real-time byte may even split a message: 90 F8 3C FA 64 still gives 90 3C 64. System
// common messages are skipped with their own data lengths, two bytes after F2, one after F3 and
// F1, none after F6; a wrong length would shift the note that follows. A header of length 8 puts
// the track at byte 16.
INSTANTIATE_TEST_SUITE_P(
    Cases, LenientFile,
    ::testing::Values(
        LenientCase{"RunningStatusAfterMeta",
                    File(Header(0, 1, 480),
                         {Track(Join({kNote, {0x00, 0xFF, 0x01, 0x01, 'x'}, {0x10, 0x3E, 0x50}}))}),
                    {kNoteOn, kNext},
                    false},
        LenientCase{"RunningStatusAfterSysex",
                    File(Header(0, 1, 480),
                         {Track(Join({kNote, {0x00, 0xF0, 0x01, 0xF7}, {0x00, 0x3E, 0x50}}))}),
                    {kNoteOn, kNext},
                    false},
        LenientCase{"RealTimeBytesKeepRunningStatus",
                    File(Header(0, 1, 480),
                         {Track(Join({kNote, {0x00, 0xF8, 0x00, 0xFE}, {0x00, 0x3E, 0x50}}))}),
                    {kNoteOn, kNext},
                    true},
        LenientCase{"RealTimeByteInsideAMessage",
                    File(Header(0, 1, 480), {Track({0x00, 0x90, 0xF8, 0x3C, 0xFA, 0x64})}),
                    {kNoteOn},
                    true},
        LenientCase{"SystemCommonSkippedWithItsData",
                    File(Header(0, 1, 480), {Track(Join({{0x00, 0xF2, 0x01, 0x02, 0x00, 0xF3, 0x05,
                                                          0x00, 0xF1, 0x07, 0x00, 0xF6},
                                                         kNote}))}),
                    {kNoteOn},
                    true},
        LenientCase{"LongHeaderReadToItsLength",
                    Join({{'M', 'T', 'h', 'd', 0, 0, 0, 8, 0, 0, 0, 1, 0x01, 0xE0, 0xAA, 0xBB},
                          Track(Join({kNote, kEnd}))}),
                    {kNoteOn},
                    true},
        LenientCase{"RiffRmid",
                    Rmid(File(Header(0, 1, 480), {Track(Join({kNote, kEnd}))})),
                    {kNoteOn},
                    false},
        LenientCase{"Format2",
                    File(Header(2, 2, 480), {Track(Join({kNote, kEnd})), Track(kNote)}),
                    {kNoteOn, kNoteOn},
                    false}),
    [](const ::testing::TestParamInfo<LenientCase> &param) {
        return std::string(param.param.name);
    });

// RIFF sizes that pass 32 bits when the 8 bytes of the RIFF header are added: the data chunk is
// found on every build, a 32-bit size_t included.
class LargeRiffSize : public ::testing::TestWithParam<uint32_t> {};

TEST_P(LargeRiffSize, StillFindsTheDataChunk) {
    Bytes rmid = Rmid(File(Header(0, 1, 480), {Track(Join({kNote, kEnd}))}));
    // Overwrites the RIFF size at bytes 4 to 7, lowest byte first, and leaves the chunk sizes
    // true. The claimed size is far beyond the real file, and the parse must still succeed.
    for (int i = 0; i < 4; ++i)
        rmid[4 + i] = static_cast<uint8_t>(GetParam() >> (8 * i));
    const MidiFile f = Parse(rmid);
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.events[0].message, kNoteOn);
}

// Adding 8 to 0xFFFFFFF7 gives 0xFFFFFFFF, the last sum that fits 32 bits. 0xFFFFFFF8 would wrap
// to 0 and 0xFFFFFFFF to 7, an end that lies before the first chunk.
INSTANTIATE_TEST_SUITE_P(Sizes, LargeRiffSize,
                         ::testing::Values(0xFFFFFFF7u, 0xFFFFFFF8u, 0xFFFFFFFCu, 0xFFFFFFFFu));

TEST(MidiFile, RiffErrorsCountFromTheStartOfTheWholeFile) {
    const Bytes rmid = Rmid(File(Header(0, 1, 480), {Track({0x00, 0x3C, 0x64})}));
    MidiFile file;
    std::string error;
    // Within the MIDI data alone the same byte is at 23; the 32 bytes of RIFF wrapping before it
    // have to be added.
    EXPECT_FALSE(ParseMidiFile(rmid, 44100, file, error));
    // RIFF header 12, LIST chunk 12, data chunk header 8, MIDI header 14, track header 8, then
    // the delta time: the data byte is at 55.
    EXPECT_NE(error.find("at byte offset 55"), std::string::npos) << error;
}

// Format 2: 480 ticks a quarter. Sequence 1 at 120 bpm ends at tick 960 (1 s); sequence 2 at
// 240 bpm has a note at tick 480 (0.25 s into it) and ends at tick 960 (0.5 s).
Bytes TwoSequences() {
    return File(Header(2, 2, 480),
                {Track(Join({{0x83, 0x60, 0x90, 60, 1}, {0x83, 0x60, 0xFF, 0x2F, 0x00}})),
                 Track(Join({{0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90}, // 250000 us a quarter
                             {0x83, 0x60, 0x90, 61, 1},
                             {0x83, 0x60, 0xFF, 0x2F, 0x00}}))});
}

TEST(MidiFile, Format2PlaysSequencesOneAfterAnotherEachOnItsOwnTempoMap) {
    const MidiFile f = Parse(TwoSequences());
    ASSERT_EQ(f.events.size(), 2u);
    EXPECT_EQ(f.events[0].sample, 22050u);
    // The second sequence starts where the first one ends, at its end-of-track event and not at
    // its last note. Its own note comes 480 ticks later at 250000 us a quarter, 0.25 s or 11025
    // samples.
    EXPECT_EQ(f.events[1].sample, 44100u + 11025u);
    EXPECT_EQ(f.end_sample, 44100u + 22050u);
    // The second sequence's tempo, where that sequence starts.
    ASSERT_EQ(f.tempos.size(), 1u);
    EXPECT_EQ(f.tempos[0].sample, 44100u);
    EXPECT_EQ(f.tempos[0].microseconds_per_quarter, 250000u);
}

TEST(MidiFile, OneTrackIsChosenByItsNumber) {
    MidiFile f;
    std::string error;
    ASSERT_TRUE(ParseMidiFile(TwoSequences(), 44100, f, error, 2)) << error;
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.events[0].sample, 11025u); // the sequence starts at 0
    EXPECT_EQ(f.end_sample, 22050u);
    // Format 1: the chosen track keeps the tempo map of the whole file.
    const Bytes format1 =
        File(Header(1, 2, 480), {Track(Join({{0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}, kEnd})),
                                 Track(Join({{0x83, 0x60, 0x90, 60, 1}, kEnd}))});
    // The same f is passed again, and the single event expected below means that a parse replaces
    // what it held.
    ASSERT_TRUE(ParseMidiFile(format1, 44100, f, error, 2)) << error;
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.events[0].sample, 44100u); // a quarter at 60 bpm
    EXPECT_FALSE(ParseMidiFile(format1, 44100, f, error, 3));
    EXPECT_EQ(error, "there is no track 3: the file holds 2 tracks");
}

// 87 40 is 7 * 128 + 64 = 960 ticks, 1 s at the default tempo. The last note is at tick 480, so
// the end comes from the end-of-track event and keeps the silence after that note.
TEST(MidiFile, TheMusicEndsAtTheEndOfTheLongestTrack) {
    const MidiFile f = Parse(
        File(Header(1, 2, 480), {Track(Join({kNote, {0x87, 0x40, 0xFF, 0x2F, 0x00}})), // tick 960
                                 Track(Join({kNote, {0x83, 0x60, 0x3E, 0x00}}))}));    // no end
    EXPECT_EQ(f.events.back().sample, 22050u);
    EXPECT_EQ(f.end_sample, 44100u);
}

struct BadCase {
    const char *name;
    Bytes bytes;
    const char *message;
    // Counted from the start of the bytes given. In a file made of Header and one Track, the
    // format is at 8, the track count at 10, the division at 12, the track chunk at 14 and its
    // first delta time at 22.
    size_t offset;
};

class BadFile : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadFile, SaysWhatAndWhere) {
    const BadCase &c = GetParam();
    MidiFile file;
    std::string error;
    EXPECT_FALSE(ParseMidiFile(c.bytes, 44100, file, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_NE(error.find("at byte offset " + std::to_string(c.offset)), std::string::npos) << error;
}

const Bytes kGoodTrack = Track(Join({{0x00, 0x90, 60, 1}, kEnd}));

// Where an item is cut or too long, the error points at its start: the over-long delta time at 22,
// the note cut by the end of the track at its status byte, 23. A system common message cancels
// running status, unlike the meta, sysex and real-time events in LenientFile, and the error names
// that message's offset as well. The length 0xFFFFFFF8 added to the data offset 22 would wrap to
// 14 in 32 bits, the same chunk again.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadFile,
    ::testing::Values(
        BadCase{"Empty", {}, "not a MIDI file", 0},
        BadCase{"RiffOfAnotherForm",
                {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'},
                "not of form RMID",
                8},
        BadCase{"RiffWithoutData",
                {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'R', 'M', 'I', 'D'},
                "without a \"data\" chunk",
                12},
        BadCase{"TruncatedHeader", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0}, "truncated header", 0},
        BadCase{"ShortHeaderLength",
                File({'M', 'T', 'h', 'd', 0, 0, 0, 5, 0, 0, 0, 1, 1, 0xE0}, {kGoodTrack}),
                "header chunk of length 5, shorter than the 6 bytes", 4},
        BadCase{"Format0WithTwoTracks", File(Header(0, 2, 480), {kGoodTrack, kGoodTrack}),
                "format 0 with 2 tracks", 10},
        BadCase{"UnknownFormat", File(Header(3, 1, 480), {kGoodTrack}), "unknown format 3", 8},
        BadCase{"DivisionZero", File(Header(0, 1, 0), {kGoodTrack}), "division of 0", 12},
        BadCase{"BadSmpte", File(Header(0, 1, 0xE900 | 10), {kGoodTrack}), "bad SMPTE", 12},
        BadCase{"MissingTrack", File(Header(1, 2, 480), {kGoodTrack}),
                "announces 2 tracks but the file holds 1", 30},
        BadCase{"OneTrackMissing", File(Header(0, 1, 480), {}),
                "announces 1 track but the file holds 0", 14},
        BadCase{"SkippedChunkNamedWhenTracksComeUpShort",
                File(Header(1, 2, 480), {Chunk("XFIH", {1, 2, 3}), kGoodTrack}),
                "holds 1 (1 chunk of another kind skipped, the first \"XFIH\" at byte offset 14)",
                41},
        BadCase{"TruncatedChunk",
                Join({Header(0, 1, 480), {'M', 'T', 'r', 'k', 0, 0, 0, 9, 0x00, 0x90, 60}}),
                "track chunk of length 9 runs past the end of the file (25 bytes)", 14},
        // Lengths near 2^32: the sum with the chunk's offset must not wrap on 32-bit builds.
        BadCase{"TrackLengthNearTwoToThe32",
                Join({Header(0, 1, 480), {'M', 'T', 'r', 'k', 0xFF, 0xFF, 0xFF, 0xF8, 0x00}}),
                "track chunk of length 4294967288 runs past the end of the file", 14},
        BadCase{"TrackLengthTwoToThe32Less1",
                Join({Header(0, 1, 480), {'M', 'T', 'r', 'k', 0xFF, 0xFF, 0xFF, 0xFF, 0x00}}),
                "track chunk of length 4294967295 runs past the end of the file", 14},
        BadCase{"UnknownChunkNearTwoToThe32BeforeTheTrack",
                Join({Header(0, 1, 480), {'X', 'F', 'I', 'H', 0xFF, 0xFF, 0xFF, 0xF2}, kGoodTrack}),
                "unknown chunk of length 4294967282 runs past the end of the file", 14},
        BadCase{
            "HeaderLengthNearTwoToThe32",
            File({'M', 'T', 'h', 'd', 0xFF, 0xFF, 0xFF, 0xFC, 0, 0, 0, 1, 1, 0xE0}, {kGoodTrack}),
            "header chunk of length 4294967292 runs past the end of the file", 4},
        BadCase{"ChunkHeaderCut", Join({Header(0, 1, 480), {'M', 'T', 'r', 'k', 0}}),
                "truncated chunk header", 14},
        BadCase{"LongVlq", File(Header(0, 1, 480), {Track({0x81, 0x81, 0x81, 0x81, 0x01})}),
                "longer than 4 bytes", 22},
        BadCase{"DataWithoutStatus", File(Header(0, 1, 480), {Track({0x00, 0x3C, 0x64})}),
                "data byte 0x3C without a status byte: no channel message before it", 23},
        BadCase{"DataAfterAMetaAtTheStart",
                File(Header(0, 1, 480), {Track({0x00, 0xFF, 0x01, 0x00, 0x00, 0x3C, 0x64})}),
                "no channel message before it in this track", 27},
        BadCase{"SystemCommonCancelsRunningStatus",
                File(Header(0, 1, 480),
                     {Track({0x00, 0x90, 60, 1, 0x00, 0xF2, 0x00, 0x00, 0x00, 0x3C, 0x64})}),
                "running status was cancelled by the system message 0xF2 at byte offset 27", 31},
        BadCase{"StatusWhereDataExpected", File(Header(0, 1, 480), {Track({0x00, 0x90, 60, 0x80})}),
                "status byte 0x80 where a data byte was expected", 25},
        BadCase{"MessageCutByChunkEnd", File(Header(0, 1, 480), {Track({0x00, 0x90, 60})}),
                "runs past the end of the track", 23},
        BadCase{"MetaLengthTooLong", File(Header(0, 1, 480), {Track({0x00, 0xFF, 0x01, 0x09, 1})}),
                "meta event of 9 bytes", 23},
        BadCase{"TempoWrongLength",
                File(Header(0, 1, 480), {Track({0x00, 0xFF, 0x51, 0x02, 1, 2})}),
                "tempo event of length 2", 23}),
    [](const ::testing::TestParamInfo<BadCase> &param) { return std::string(param.param.name); });

TEST(MulDivRound, ExactBeyondSixtyFourBits) {
    // The product needs about 68 bits, so a plain 64-bit multiplication would overflow although
    // the quotient fits.
    EXPECT_EQ(MulDivRound(0xFFFFFFFFFFFFull, 768000, 768000), 0xFFFFFFFFFFFFull);
    EXPECT_EQ(MulDivRound(3, 1, 2), 2u); // halves round up
    EXPECT_EQ(MulDivRound(5, 1, 4), 1u);
    EXPECT_EQ(MulDivRound(UINT64_MAX, 2, 1), UINT64_MAX); // does not fit: saturates
}

} // namespace
