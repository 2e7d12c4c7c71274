// The WAV that module-host writes, read back field by field, and through the reader.
#include "tools/host/outputs/RenderOutputs.h"
#include "tools/host/readers/WavReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#if !defined(_WIN32)
#include <sys/stat.h>

#include <cerrno>
#include <thread>
#endif

namespace {

uint32_t Le32(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
           (uint32_t{b[at + 3]} << 24);
}

uint32_t Le16(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8);
}

/// Writes `channels` as module-host does, in two pieces, with the given RF64 limit.
bool Write(const std::string &path, const std::vector<std::vector<float>> &channels, uint64_t limit,
           std::string &error) {
    RenderOutputs files;
    const size_t length = channels[0].size();
    if (!files.Open({path, "", "", "", ""}, 48000, std::vector<std::string>(channels.size(), "x"),
                    length, 0, limit, error))
        return false;
    std::vector<const float *> first, rest;
    for (const std::vector<float> &channel : channels) {
        first.push_back(channel.data());
        rest.push_back(channel.data() + 1);
    }
    files.Samples(0, 1, first);
    files.Samples(1, length - 1, rest);
    return files.Finish(RenderResult{}, "", RenderMarks::None(), error);
}

std::vector<uint8_t> Bytes(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
}

uint64_t Le64(const std::vector<uint8_t> &b, size_t at) {
    return uint64_t{Le32(b, at)} | (uint64_t{Le32(b, at + 4)} << 32);
}

TEST(Wav, Rf64PastTheLimitHoldsTheSizesInItsDs64Chunk) {
    const std::string path = ::testing::TempDir() + "wav_test_rf64.wav";
    const std::vector<std::vector<float>> channels = {{0.5f, -0.5f, 0.25f}};
    std::string error;
    ASSERT_TRUE(Write(path, channels, 8, error)) << error;
    const std::vector<uint8_t> b = Bytes(path);
    ASSERT_EQ(b.size(), 12u + 36u + 26u + 8u + 12u); // no fact chunk: ds64 holds the frames
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RF64");
    EXPECT_EQ(Le32(b, 4), 0xFFFFFFFFu);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEds64");
    EXPECT_EQ(Le32(b, 16), 28u);
    EXPECT_EQ(Le64(b, 20), b.size() - 8); // RIFF size
    EXPECT_EQ(Le64(b, 28), 12u);          // data size
    EXPECT_EQ(Le64(b, 36), 3u);           // frames
    EXPECT_EQ(Le32(b, 44), 0u);           // no table
    EXPECT_EQ(std::string(b.begin() + 48, b.begin() + 52), "fmt ");
    EXPECT_EQ(std::string(b.begin() + 74, b.begin() + 78), "data");
    EXPECT_EQ(Le32(b, 78), 0xFFFFFFFFu);
    std::remove(path.c_str());
}

TEST(Wav, HeaderFieldsAndSamplesReadBackExactly) {
    const std::string path = ::testing::TempDir() + "wav_test.wav";
    const std::vector<std::vector<float>> channels = {{0.0f, -0.0f, 1.5f}, {0.25f, -1.0f, 3e38f}};
    std::string error;
    ASSERT_TRUE(Write(path, channels, RenderOutputs::kWavDataLimit, error)) << error;

    const std::vector<uint8_t> b = Bytes(path);
    ASSERT_EQ(b.size(), 12u + 26u + 12u + 8u + 24u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(Le32(b, 4), b.size() - 8);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(Le32(b, 16), 18u);        // fmt size
    EXPECT_EQ(Le16(b, 20), 3u);         // IEEE float
    EXPECT_EQ(Le16(b, 22), 2u);         // channels
    EXPECT_EQ(Le32(b, 24), 48000u);     // sample rate
    EXPECT_EQ(Le32(b, 28), 48000u * 8); // bytes per second
    EXPECT_EQ(Le16(b, 32), 8u);         // block align
    EXPECT_EQ(Le16(b, 34), 32u);        // bits per sample
    EXPECT_EQ(Le16(b, 36), 0u);         // no extension
    EXPECT_EQ(std::string(b.begin() + 38, b.begin() + 42), "fact");
    EXPECT_EQ(Le32(b, 42), 4u);
    EXPECT_EQ(Le32(b, 46), 3u); // frames
    EXPECT_EQ(std::string(b.begin() + 50, b.begin() + 54), "data");
    EXPECT_EQ(Le32(b, 54), 24u);
    // Interleaved, bit for bit: frame 1 of channel 0 is -0.
    uint32_t bits;
    const float negative_zero = -0.0f;
    std::memcpy(&bits, &negative_zero, sizeof bits);
    EXPECT_EQ(Le32(b, 58 + 8), bits);

    uint32_t rate = 0;
    std::vector<std::vector<float>> back;
    ASSERT_TRUE(ReadWavFloat(path, rate, back, error)) << error;
    EXPECT_EQ(rate, 48000u);
    ASSERT_EQ(back.size(), 2u);
    for (size_t c = 0; c < 2; ++c)
        EXPECT_EQ(std::memcmp(back[c].data(), channels[c].data(), 3 * sizeof(float)), 0) << c;
    std::remove(path.c_str());
}

/// A little-endian 32-bit field.
std::string Field32(uint32_t n) {
    return {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
            static_cast<char>(n >> 24)};
}

std::string WavChunk(const char *id, uint32_t length, const std::string &body) {
    return std::string(id, 4) + Field32(length) + body;
}

/// A one-channel 16-bit WAV of two frames, with `before` between the WAVE form and fmt.
std::string SmallWav(const std::string &before, uint32_t dataLength = 4) {
    const std::string fmt = std::string("\x01\x00\x01\x00", 4) + Field32(8000) + Field32(16000) +
                            std::string("\x02\x00\x10\x00", 4);
    const std::string chunks = before + WavChunk("fmt ", 16, fmt) +
                               WavChunk("data", dataLength, std::string("\x00\x40\x00\xC0", 4));
    return "RIFF" + Field32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

TEST(Wav, ChunksBeforeTheFormatAreSkipped) {
    WavReader reader;
    std::string error;
    ASSERT_TRUE(reader.OpenBytes(SmallWav(WavChunk("JUNK", 3, "abc") + '\0'), "x.wav", error))
        << error;
    EXPECT_EQ(reader.SampleRate(), 8000u);
    float samples[3];
    ASSERT_TRUE(reader.Read(0, 0, samples, 3, error)) << error;
    EXPECT_EQ(samples[0], 0.5f);
    EXPECT_EQ(samples[1], -0.5f);
    EXPECT_EQ(samples[2], 0.0f);
}

struct BadWav {
    const char *name;
    std::string bytes;
    const char *message;
};

class BadWavFile : public ::testing::TestWithParam<BadWav> {};

TEST_P(BadWavFile, SaysWhatIsWrong) {
    WavReader reader;
    std::string error;
    EXPECT_FALSE(reader.OpenBytes(GetParam().bytes, "x.wav", error));
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

// Chunk lengths near 2^32: a sum with the chunk's offset passes 32 bits, on every build.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadWavFile,
    ::testing::Values(
        BadWav{"JunkRunningPastTheEnd", SmallWav(WavChunk("JUNK", 0xFFFFFFF0u, "")),
               "x.wav: the \"JUNK\" chunk at byte offset 12 declares 4294967280 bytes and runs "
               "past the end of the file (56 bytes)"},
        BadWav{"OddJunkOfTwoToThe32Less1", SmallWav(WavChunk("LIST", 0xFFFFFFFFu, "")),
               "the \"LIST\" chunk at byte offset 12 declares 4294967295 bytes and runs past"},
        BadWav{"UnprintableChunkName", SmallWav(WavChunk("a\x01\xFFz", 0xFFFFFFF8u, "")),
               "the \"a??z\" chunk at byte offset 12"},
        BadWav{"FormatOfTwoToThe32Less1",
               "RIFF" + Field32(20) + "WAVE" + WavChunk("fmt ", 0xFFFFFFFFu, std::string(8, '\0')),
               "the fmt chunk at byte offset 12 declares 4294967295 bytes and runs past the end "
               "of the file (28 bytes)"},
        BadWav{"FormatOfEightBytes",
               "RIFF" + Field32(20) + "WAVE" + WavChunk("fmt ", 8, std::string(8, '\0')),
               "the fmt chunk at byte offset 12 holds 8 bytes, too few (16 at least)"},
        BadWav{"NoFormat", "RIFF" + Field32(4) + "WAVE", "x.wav has no fmt chunk"},
        BadWav{"NotRiff", "RIFL" + Field32(4) + "WAVE", "x.wav is not a WAV file"}),
    [](const ::testing::TestParamInfo<BadWav> &param) { return std::string(param.param.name); });

/// A WAV of the given form ("RIFF", "RIFX", "RF64") around a fmt chunk of `tag`, and `data`
/// as the data chunk's bytes, its length field `declared` (its size when -1). RIFX fields are
/// big-endian; RF64 puts the data size in ds64 and 0xFFFFFFFF in the chunk. `extensible`
/// wraps `tag` in WAVE_FORMAT_EXTENSIBLE with `valid` bits.
struct Layout {
    const char *form = "RIFF";
    uint16_t tag = 1;
    uint16_t channels = 1;
    uint16_t bits = 16;
    uint16_t align = 0; // channels * bytes when 0
    bool extensible = false;
    uint16_t valid = 0;
    int64_t declared = -1;
};

std::string Put(uint64_t n, size_t bytes, bool big) {
    std::string field(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i)
        field[big ? bytes - 1 - i : i] = static_cast<char>(n >> (8 * i));
    return field;
}

std::string MakeWav(const Layout &l, const std::string &data) {
    const bool big = std::string(l.form) == "RIFX", rf64 = std::string(l.form) == "RF64";
    const uint16_t align = l.align != 0 ? l.align : static_cast<uint16_t>(l.channels * l.bits / 8);
    std::string fmt = Put(l.extensible ? 0xFFFE : l.tag, 2, big) + Put(l.channels, 2, big) +
                      Put(8000, 4, big) + Put(8000u * align, 4, big) + Put(align, 2, big) +
                      Put(l.bits, 2, big);
    if (l.extensible)
        // The GUID's first three fields in the file's byte order, then its last 8 bytes.
        fmt += Put(22, 2, big) + Put(l.valid, 2, big) + Put(4, 4, big) + Put(l.tag, 4, big) +
               Put(0, 2, big) + Put(0x10, 2, big) +
               std::string("\x80\x00\x00\xAA\x00\x38\x9B\x71", 8);
    const uint64_t size = l.declared < 0 ? data.size() : static_cast<uint64_t>(l.declared);
    std::string chunks = "fmt " + Put(fmt.size(), 4, big) + fmt + "data" +
                         Put(rf64 ? 0xFFFFFFFFu : size, 4, big) + data;
    if (rf64)
        chunks = "ds64" + Put(28, 4, false) + Put(0, 8, false) + Put(size, 8, false) +
                 Put(0, 8, false) + Put(0, 4, false) + chunks;
    return l.form + Put(rf64 ? 0xFFFFFFFFu : 4 + chunks.size(), 4, big) + "WAVE" + chunks;
}

/// `wav` with the RIFF size of a header never closed: 8, as its data size is 0.
std::string NeverClosed(std::string wav) {
    wav.replace(4, 4, Put(8, 4, false));
    return wav;
}

/// `wav`, a RIFX extensible file of plain PCM, with its GUID's fields little-endian.
std::string LittleEndianGuid(std::string wav) {
    const std::string big("\x00\x00\x00\x01\x00\x00\x00\x10", 8);
    return wav.replace(wav.find(big), big.size(),
                       std::string("\x01\x00\x00\x00\x00\x00\x10\x00", 8));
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

struct RefusedWav {
    const char *name;
    std::string bytes;
    std::string message; // the whole message after "x.wav"
};

class RefusedWavFile : public ::testing::TestWithParam<RefusedWav> {};

TEST_P(RefusedWavFile, NamesWhatIsNotRead) {
    WavReader reader;
    std::string error;
    EXPECT_FALSE(reader.OpenBytes(GetParam().bytes, "x.wav", error));
    EXPECT_EQ(error, std::string("x.wav") + GetParam().message);
}

/// A file that begins with `head` (NULs and all), padded with NULs.
template <size_t N> std::string Magic(const char (&head)[N]) {
    return std::string(head, N - 1) + std::string(32, '\0');
}

const char kSoxAdvice[] = " is not read: convert it, e.g. `sox in.wav -e signed -b 16 out.wav`";
const char kFfmpegAdvice[] =
    " is not read: convert it, e.g. `ffmpeg -i in.wav -c:a pcm_s16le out.wav`";

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedWavFile,
    ::testing::Values(
        RefusedWav{"ImaAdpcm", MakeWav({"RIFF", 0x11, 1, 4, 256}, std::string(256, '\0')),
                   (std::string(": IMA ADPCM (format 0x11)") + kSoxAdvice)},
        RefusedWav{"MsAdpcm", MakeWav({"RIFF", 0x02, 1, 4, 256}, ""),
                   (std::string(": Microsoft ADPCM (format 0x2)") + kSoxAdvice)},
        RefusedWav{"Gsm", MakeWav({"RIFF", 0x31, 1, 0, 65}, ""),
                   (std::string(": GSM 6.10 (format 0x31)") + kSoxAdvice)},
        RefusedWav{"Mp3", MakeWav({"RIFF", 0x55, 1, 0, 1}, ""),
                   (std::string(": MPEG layer 3 (MP3) (format 0x55)") + kFfmpegAdvice)},
        RefusedWav{"G721", MakeWav({"RIFF", 0x40, 1, 4, 1}, ""),
                   (std::string(": G.721 ADPCM (format 0x40)") + kFfmpegAdvice)},
        RefusedWav{"ExtensibleImaAdpcm", MakeWav({"RIFF", 0x11, 1, 4, 256, true, 4}, ""),
                   (std::string(": IMA ADPCM (format 0x11)") + kSoxAdvice)},
        // RIFX with the GUID's fields little-endian, as sox writes it: libsndfile refuses it.
        RefusedWav{
            "RifxGuidLittleEndian",
            LittleEndianGuid(MakeWav({"RIFX", 1, 1, 24, 3, true, 24}, std::string(3, '\x40'))),
            ": its extensible sub-format is not a WAV format tag (a GUID of another kind, "
            "or its fields not in the file's big-endian order) and is not read: convert it, e.g. "
            "`sox in.wav -L out.wav`"},
        RefusedWav{"IbmUlaw", MakeWav({"RIFF", 0x101, 1, 8}, ""),
                   (std::string(": IBM mu-law (format 0x101)") + kFfmpegAdvice)},
        RefusedWav{"UnknownTag", MakeWav({"RIFF", 0x1234, 1, 16}, ""),
                   (std::string(": format 0x1234, an encoding module-host does not know,") +
                    kFfmpegAdvice)},
        RefusedWav{"Float16", MakeWav({"RIFF", 3, 1, 16}, ""),
                   ": float samples of 16 bits are not read (32 or 64 bits)"},
        RefusedWav{"Pcm40", MakeWav({"RIFF", 1, 1, 40}, ""),
                   ": integer PCM of 40 bits per sample is not read (1 to 32 bits)"},
        RefusedWav{"Wave64", Magic("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00"),
                   " is a Sony Wave64 (W64) file, not a WAV file: convert it, e.g. `ffmpeg -i "
                   "in.w64 -c:a pcm_s16le out.wav` or `sox in.w64 -e signed -b 16 out.wav`"},
        RefusedWav{"Aiff",
                   Magic("FORM\x00\x00\x00\x20"
                         "AIFF"),
                   " is an AIFF file, not a WAV file: convert it, e.g. `ffmpeg -i in.aiff -c:a "
                   "pcm_s16le out.wav` or `sox in.aiff -e signed -b 16 out.wav`"},
        RefusedWav{"Flac", Magic("fLaC"),
                   " is a FLAC file, not a WAV file: convert it, e.g. "
                   "`ffmpeg -i in.flac -c:a pcm_s16le out.wav` or `sox "
                   "in.flac -e signed -b 16 out.wav`"},
        RefusedWav{"Ogg", Magic("OggS"),
                   " is an Ogg file (Vorbis, Opus or FLAC), not a WAV "
                   "file: convert it, e.g. `ffmpeg -i in.ogg -c:a "
                   "pcm_s16le out.wav` or `sox in.ogg -e signed -b 16 "
                   "out.wav`"},
        RefusedWav{"Midi", Magic("MThd\x00\x00\x00\x06"),
                   " is a Standard MIDI File, not a WAV file: MIDI is read as the render's INPUT "
                   "file, not as samples"},
        RefusedWav{"OtherRiff",
                   Magic("RIFF\x20\x00\x00\x00"
                         "CDXA"),
                   " is a RIFF file of form \"CDXA\", not a WAV file"},
        RefusedWav{"Empty", "", " is empty, not a WAV file"}),
    [](const ::testing::TestParamInfo<RefusedWav> &param) {
        return std::string(param.param.name);
    });

TEST(Wav, ADirectoryIsCalledADirectory) {
    WavReader reader;
    std::string error;
    const std::string directory = ::testing::TempDir();
    EXPECT_FALSE(reader.Open(directory, error));
    EXPECT_NE(error.find(directory + " is a directory, not a WAV file"), std::string::npos)
        << error;
}

#if !defined(_WIN32)
// A pipe cannot seek, and its writer cannot go back to put the data's length in the header: a
// placeholder length past the end of what the pipe holds means the frames it holds. Its bytes
// are kept in memory, or past a limit (here 16 bytes) in a temporary file that no folder names.
TEST(Wav, APipeIsReadWithThePlaceholderLengthOfItsData) {
    for (const size_t memory : {WavReader::kPipeMemory, size_t{16}}) {
        const std::string path = ::testing::TempDir() + "wav_test_fifo.wav";
        std::remove(path.c_str());
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
        const std::string bytes = SmallWav(WavChunk("JUNK", 5, "abcde") + '\0', 0xFFFFFFFFu) + '\0';
        std::thread writer([&] {
            std::ofstream pipe(path, std::ios::binary);
            pipe.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        });
        WavReader reader;
        std::vector<std::string> notes;
        reader.OnNote([&](const std::string &note) { notes.push_back(note); });
        reader.SetPipeMemory(memory);
        std::string error;
        const bool opened = reader.Open(path, error);
        writer.join();
        std::remove(path.c_str());
        ASSERT_TRUE(opened) << error;
        EXPECT_EQ(reader.Frames(), 2u) << memory; // the odd byte after them is no frame
        EXPECT_EQ(notes.size(), 2u) << memory;    // the placeholder, the partial frame
        float samples[3];
        ASSERT_TRUE(reader.Read(0, 1, samples, 2, error)) << error;
        EXPECT_EQ(samples[0], -0.5f) << memory;
        EXPECT_EQ(samples[1], 0.0f) << memory;
        ASSERT_TRUE(reader.Read(0, 0, samples, 1, error)) << error;
        EXPECT_EQ(samples[0], 0.5f) << memory;
    }
}
#endif

} // namespace
