// The WAV encodings the reader reads, each sample as libsndfile reads it: integers of 8 to 32
// bits, floats, G.711, RIFX, RF64 and extensible forms, placeholders and files cut short.
#include "WavBytes.h"
#include "tools/host/readers/WavReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using wavbytes::MakeWav;
using wavbytes::Put;

/// `wav` with the RIFF size of a header never closed: 8, as its data size is 0.
std::string NeverClosed(std::string wav) {
    wav.replace(4, 4, Put(8, 4, false));
    return wav;
}

/// `wav`, an extensible file, with its GUID's tail replaced by ambisonic B-format's.
std::string Ambisonic(std::string wav) {
    const std::string tail("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    return wav.replace(wav.find(tail), tail.size(),
                       std::string("\x00\x00\x21\x07\xD3\x11\x86\x44\xC8\xC1\xCA\x00\x00\x00", 14));
}

struct GoodWav {
    const char *name;
    std::string bytes;
    const char *format;
    std::vector<float> first; // channel 0, every frame
    const char *note;         // a part of the one note expected, or "" for none
};

class GoodWavFile : public ::testing::TestWithParam<GoodWav> {};

// Each encoding's expected values come from its definition: integers over 2^(container bits -
// 1), 8-bit offset by 128, G.711 from the published code tables (A-law 0xD5 is +8, mu-law 0x80
// is +32124, over 32768), float64 rounded to the nearest float.
TEST_P(GoodWavFile, ReadsEachSampleAsLibsndfileDoes) {
    const GoodWav &c = GetParam();
    WavReader reader;
    std::vector<std::string> notes;
    reader.OnNote([&](const std::string &note) { notes.push_back(note); });
    std::string error;
    ASSERT_TRUE(reader.OpenBytes(c.bytes, "x.wav", error)) << error;
    EXPECT_EQ(reader.Format(), c.format);
    ASSERT_EQ(reader.Frames(), c.first.size());
    std::vector<float> got(c.first.size() + 1, 7.0f);
    ASSERT_TRUE(reader.Read(0, 0, got.data(), got.size(), error)) << error;
    for (size_t i = 0; i < c.first.size(); ++i) {
        uint32_t want_bits, got_bits;
        std::memcpy(&want_bits, &c.first[i], 4);
        std::memcpy(&got_bits, &got[i], 4);
        EXPECT_EQ(got_bits, want_bits)
            << "sample " << i << ": " << got[i] << ", not " << c.first[i];
    }
    EXPECT_EQ(got.back(), 0.0f); // past the end
    if (*c.note == '\0') {
        EXPECT_TRUE(notes.empty()) << notes[0];
    } else {
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find(c.note), std::string::npos) << notes[0];
        EXPECT_EQ(notes[0].rfind("x.wav: ", 0), 0u) << notes[0];
    }
}

const std::string kPcm16 = std::string("\x00\x80\xFF\x7F\x01\x00", 6); // -1, 1 - 2^-15, 2^-15
const std::vector<float> kPcm16Values = {-1.0f, 1.0f - 0x1p-15f, 0x1p-15f};

INSTANTIATE_TEST_SUITE_P(
    Cases, GoodWavFile,
    ::testing::Values(
        GoodWav{"Unsigned8",
                MakeWav({"RIFF", 1, 1, 8}, std::string("\x00\x80\xFF\x01", 4)),
                "8-bit unsigned integer",
                {-1.0f, 0.0f, 127.0f / 128, -127.0f / 128},
                ""},
        GoodWav{"Pcm16", MakeWav({}, kPcm16), "16-bit integer", kPcm16Values, ""},
        GoodWav{"Pcm24",
                MakeWav({"RIFF", 1, 1, 24}, std::string("\x00\x00\x80\xFF\xFF\x7F\x01\x00\x00", 9)),
                "24-bit integer",
                {-1.0f, 1.0f - 0x1p-23f, 0x1p-23f},
                ""},
        // 2^31 - 1 and 2^30 + 1 round to the nearest float: 1 and 0.5.
        GoodWav{"Pcm32",
                MakeWav({"RIFF", 1, 1, 32},
                        std::string("\x00\x00\x00\x80\xFF\xFF\xFF\x7F\x01\x00\x00\x40", 12)),
                "32-bit integer",
                {-1.0f, 1.0f, 0.5f},
                ""},
        // Fewer valid bits are scaled by the container: 12 bits in 16, 20 in 24.
        GoodWav{"Pcm12In16",
                MakeWav({"RIFF", 1, 1, 12, 2}, std::string("\xF0\x7F\x10\x80", 4)),
                "16-bit integer (12 bits used)",
                {32752.0f / 32768, -32752.0f / 32768},
                ""},
        GoodWav{"Pcm20In24",
                MakeWav({"RIFF", 1, 1, 20, 3}, std::string("\x00\x10\x80\xF0\xFF\x7F", 6)),
                "24-bit integer (20 bits used)",
                {-0x7FF000 / 8388608.0f, 0x7FFFF0 / 8388608.0f},
                ""},
        GoodWav{"RifxExtensible24",
                MakeWav({"RIFX", 1, 1, 24, 3, true, 24}, std::string("\x40\x00\x01", 3)),
                "24-bit integer",
                {0x400001 / 8388608.0f},
                ""},
        GoodWav{"Extensible24In32",
                MakeWav({"RIFF", 1, 1, 32, 4, true, 24},
                        std::string("\x00\x00\x00\x80\x00\x01\x00\x00", 8)),
                "32-bit integer",
                {-1.0f, 0x1p-23f},
                ""},
        GoodWav{"ExtensibleUnsigned8",
                MakeWav({"RIFF", 1, 1, 8, 1, true, 8}, "\xC0"),
                "8-bit unsigned integer",
                {0.5f},
                ""},
        GoodWav{"Float32",
                MakeWav({"RIFF", 3, 1, 32}, Put(0x3F000000, 4, false) + Put(0xC0000000, 4, false)),
                "32-bit float",
                {0.5f, -2.0f},
                ""},
        GoodWav{"Float64",
                MakeWav({"RIFF", 3, 1, 64, 8, true, 64}, Put(0x3FB999999999999Aull, 8, false) +
                                                             Put(0x7E37E43C8800759Cull, 8, false) +
                                                             Put(0x8000000000000000ull, 8, false)),
                "64-bit float",
                {0.1f, INFINITY, -0.0f},
                ""},
        GoodWav{
            "Alaw",
            MakeWav({"RIFF", 6, 1, 8}, std::string("\x55\xD5\x2A\xAA\x00", 5)),
            "A-law",
            {-8 / 32768.0f, 8 / 32768.0f, -32256 / 32768.0f, 32256 / 32768.0f, -5504 / 32768.0f},
            ""},
        GoodWav{"Ulaw",
                MakeWav({"RIFF", 7, 1, 8}, std::string("\x00\x80\x7F\xFF\x2A", 5)),
                "mu-law",
                {-32124 / 32768.0f, 32124 / 32768.0f, 0.0f, 0.0f, -5372 / 32768.0f},
                ""},
        GoodWav{"ExtensibleUlaw",
                MakeWav({"RIFF", 7, 1, 8, 1, true, 8}, "\x80"),
                "mu-law",
                {32124 / 32768.0f},
                ""},
        GoodWav{"Rifx16",
                MakeWav({"RIFX"}, std::string("\x40\x00\xFF\xFE", 4)),
                "16-bit integer",
                {0.5f, -2 / 32768.0f},
                ""},
        GoodWav{"Rifx24",
                MakeWav({"RIFX", 1, 1, 24}, std::string("\x40\x00\x01\xFF\xFF\xFE", 6)),
                "24-bit integer",
                {0x400001 / 8388608.0f, -2 / 8388608.0f},
                ""},
        GoodWav{"RifxFloat64",
                MakeWav({"RIFX", 3, 1, 64}, Put(0xBFE0000000000000ull, 8, true)),
                "64-bit float",
                {-0.5f},
                ""},
        GoodWav{"Rf64", MakeWav({"RF64"}, kPcm16), "16-bit integer", kPcm16Values, ""},
        GoodWav{"AmbisonicPcm16", Ambisonic(MakeWav({"RIFF", 1, 1, 16, 2, true, 16}, kPcm16)),
                "16-bit integer", kPcm16Values, ""},
        // Placeholders, and a file cut short: the frames the file holds, with a note.
        GoodWav{"SoxPlaceholder", MakeWav({"RIFF", 1, 1, 16, 0, false, 0, 0x7FFFF000}, kPcm16),
                "16-bit integer", kPcm16Values, "declares 2147479552 bytes, the file holds 6"},
        GoodWav{"FfmpegPlaceholder", MakeWav({"RIFF", 1, 1, 16, 0, false, 0, 0xFFFFFFFF}, kPcm16),
                "16-bit integer", kPcm16Values,
                "declares 4294967295 bytes, the file holds 6 (a streaming"},
        GoodWav{"OnePastTheEnd", MakeWav({"RIFF", 1, 1, 16, 0, false, 0, 7}, kPcm16),
                "16-bit integer", kPcm16Values,
                "declares 7 bytes, the file holds 6 (the file is "
                "cut short); the samples are read to the end"},
        // A data size of 0 is no samples, as libsndfile and sox read it, unless the RIFF size
        // is 8 as well: a header never closed, which libsndfile reads to the end.
        GoodWav{"ZeroDataSize",
                MakeWav({"RIFF", 1, 1, 16, 0, false, 0, 0}, kPcm16),
                "16-bit integer",
                {},
                "declares 0 bytes, so the 6 bytes after it are not read"},
        GoodWav{"NeverClosed", NeverClosed(MakeWav({"RIFF", 1, 1, 16, 0, false, 0, 0}, kPcm16)),
                "16-bit integer", kPcm16Values, "were never filled in (8 and 0 bytes)"},
        GoodWav{"Rf64Placeholder", MakeWav({"RF64", 1, 1, 16, 0, false, 0, 0xFFFFFFFFFFFF}, kPcm16),
                "16-bit integer", kPcm16Values, "declares 281474976710655 bytes, the file holds 6"},
        GoodWav{"PartialLastFrame",
                MakeWav({"RIFF", 1, 2, 16}, kPcm16),
                "16-bit integer",
                {-1.0f},
                "its last frame holds 2 of 4 bytes and is dropped"},
        // Frames as channels and bits make them, whatever the block align says.
        GoodWav{"BlockAlignTooLarge", MakeWav({"RIFF", 1, 1, 16, 3}, kPcm16), "16-bit integer",
                kPcm16Values,
                "its block align of 3 bytes does not fit 1 channel of 16 bits; "
                "frames of 2 bytes are read"}),
    [](const ::testing::TestParamInfo<GoodWav> &param) { return std::string(param.param.name); });

float FromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

/// `count` copies of the 4-byte word `word`, with `at` (a word index) replaced by `other`.
std::string Words(uint32_t word, size_t count, size_t at = SIZE_MAX, uint32_t other = 0) {
    std::string words;
    for (size_t i = 0; i < count; ++i)
        words += Put(i == at ? other : word, 4, false);
    return words;
}

// 24 bits in 4 bytes a channel under the plain tag: libsndfile reads 32-bit containers or
// floats when the first 4096-byte window wholly in the data that starts 600 + 4096 k bytes into
// the file votes so, else 3 bytes a channel. The fmt chunk of MakeWav ends at byte 44: word 139
// of the data starts the first window.
TEST(Wav, TwentyFourBitsInFourBytesAreGuessedAsLibsndfileGuesses) {
    struct Case {
        const char *name;
        std::string data;
        const char *format;
        uint64_t frames;
        float first; // the first sample
    };
    const float floor24 = static_cast<float>(0x22111100) * 0x1p-31f;
    const float no_vote = static_cast<float>(0x11111100) * 0x1p-31f;
    const uint32_t thousand_bits = 0x447A1234; // about 1000.28, with a non-zero low byte
    const Case cases[] = {
        // Zero low bytes under non-zero ones: 24 bits atop 32.
        {"LowBytesZero", Words(0x22111100, 1200), "32-bit integer (24 bits used)", 1200, floor24},
        // Too short for a window: 3 bytes a channel, whatever the bytes.
        {"NoWholeWindow", Words(0x22111100, 1100), "24-bit integer", 1466,
         static_cast<float>(0x11110000) * 0x1p-31f}, // bytes 00 11 11
        // No word votes: 3 bytes a channel.
        {"NoVotes", Words(0x11111111, 1200), "24-bit integer", 1600, no_vote},
        // The window's first word alone decides for floats: word 139, not word 138.
        {"FirstWordAFloat", Words(0x11111111, 1200, 139, thousand_bits), "32-bit float", 1200,
         FromBits(0x11111111)},
        {"FloatBeforeTheWindow", Words(0x11111111, 1200, 138, thousand_bits), "24-bit integer",
         1600, no_vote},
    };
    for (const Case &c : cases) {
        WavReader reader;
        size_t notes = 0;
        reader.OnNote([&](const std::string &) { ++notes; });
        std::string error;
        ASSERT_TRUE(reader.OpenBytes(MakeWav({"RIFF", 1, 1, 24, 4}, c.data), "x.wav", error))
            << c.name << ": " << error;
        EXPECT_EQ(reader.Format(), c.format) << c.name;
        EXPECT_EQ(reader.Frames(), c.frames) << c.name;
        EXPECT_EQ(notes, 1u + (c.data.size() % 3 != 0 && c.frames != 1200 ? 1u : 0u)) << c.name;
        float first = 0;
        ASSERT_TRUE(reader.Read(0, 0, &first, 1, error)) << error;
        EXPECT_EQ(first, c.first) << c.name;
    }
}

TEST(Wav, ReadsTheChannelAskedFor) {
    WavReader reader;
    std::string error;
    ASSERT_TRUE(reader.OpenBytes(
        MakeWav({"RIFF", 1, 2, 16, 4, true, 16}, kPcm16 + std::string("\x00\x40", 2)), "x.wav",
        error))
        << error;
    ASSERT_EQ(reader.Channels(), 2u);
    float second[2];
    ASSERT_TRUE(reader.Read(1, 0, second, 2, error)) << error;
    EXPECT_EQ(second[0], 1.0f - 0x1p-15f);
    EXPECT_EQ(second[1], 0.5f);
}

} // namespace
