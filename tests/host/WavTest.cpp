// The WAV that module-host writes, read back field by field, and through the reader.
#include "tools/host/outputs/RenderOutputs.h"
#include "tools/host/readers/WavReader.h"

#include <gtest/gtest.h>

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

// Builds the value least significant byte first, widening each byte to unsigned before the shift
// so that a top byte of 0x80 or more never reaches a sign bit. It does not check bounds: at + 3
// must lie inside the vector, so the tests assert the file size before they read fields.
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
    // Local to this function, so it is destroyed before a caller reads the file back.
    RenderOutputs files;
    // Every channel must be as long as the first and hold at least one sample: with none, length -
    // 1 below would wrap round.
    const size_t length = channels[0].size();
    if (!files.Open({path, "", "", "", ""}, 48000, std::vector<std::string>(channels.size(), "x"),
                    length, 0, limit, error))
        return false;
    // Each piece is passed as pointers to its own first sample, so the second set starts one
    // sample into each channel. With 3 frames the pieces are frame 0, then frames 1 and 2.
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
    // Binary mode keeps Windows from translating line ends. A file that cannot be opened yields an
    // empty vector, which the size assertions then catch.
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
}

// Low word first; at + 7 must lie inside the vector.
uint64_t Le64(const std::vector<uint8_t> &b, size_t at) {
    return uint64_t{Le32(b, at)} | (uint64_t{Le32(b, at + 4)} << 32);
}

TEST(Wav, Rf64PastTheLimitHoldsTheSizesInItsDs64Chunk) {
    const std::string path = ::testing::TempDir() + "wav_test_rf64.wav";
    const std::vector<std::vector<float>> channels = {{0.5f, -0.5f, 0.25f}};
    std::string error;
    // Three mono float frames are 12 bytes of data, past the limit of 8, so the RF64 form is
    // reached without a file of several gigabytes.
    ASSERT_TRUE(Write(path, channels, 8, error)) << error;
    const std::vector<uint8_t> b = Bytes(path);
    // RIFF header 12, ds64 8 + 28, fmt 8 + 18, data header 8, samples 12: 94 bytes. That puts fmt
    // at 48, data at 74 and the samples at 82.
    ASSERT_EQ(b.size(), 12u + 36u + 26u + 8u + 12u); // no fact chunk: ds64 holds the frames
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RF64");
    // All ones in a 32-bit size field sends an RF64 reader to ds64 for the real size.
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
    // The values include -0, which compares equal to 0, and one close to the largest float, so a
    // conversion or clamp on the way would show.
    const std::vector<std::vector<float>> channels = {{0.0f, -0.0f, 1.5f}, {0.25f, -1.0f, 3e38f}};
    std::string error;
    ASSERT_TRUE(Write(path, channels, RenderOutputs::kWavDataLimit, error)) << error;

    const std::vector<uint8_t> b = Bytes(path);
    // RIFF header 12, fmt 8 + 18, fact 8 + 4, data header 8, then 3 frames of 2 channels at 4
    // bytes, 24: 82 bytes in all.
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
    // Samples start at byte 58 and a frame takes 8 bytes, so frame 1 of channel 0 is at 66.
    EXPECT_EQ(Le32(b, 58 + 8), bits);

    uint32_t rate = 0;
    std::vector<std::vector<float>> back;
    ASSERT_TRUE(ReadWavFloat(path, rate, back, error)) << error;
    EXPECT_EQ(rate, 48000u);
    ASSERT_EQ(back.size(), 2u);
    // Compared as bytes, since == would accept 0 in place of -0.
    for (size_t c = 0; c < 2; ++c)
        EXPECT_EQ(std::memcmp(back[c].data(), channels[c].data(), 3 * sizeof(float)), 0) << c;
    std::remove(path.c_str());
}

/// A little-endian 32-bit field.
std::string Field32(uint32_t n) {
    return {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
            static_cast<char>(n >> 24)};
}

// The length is written as given, whatever the body holds, so a test can declare a false one. No
// pad byte is added: a caller with an odd body appends it.
std::string WavChunk(const char *id, uint32_t length, const std::string &body) {
    return std::string(id, 4) + Field32(length) + body;
}

/// A one-channel 16-bit WAV of two frames, with `before` between the WAVE form and fmt.
std::string SmallWav(const std::string &before, uint32_t dataLength = 4) {
    // The explicit count of 4 keeps the zero bytes, at which a plain C string would end. The
    // fields are PCM, 1 channel, 8000 Hz, 16000 bytes per second, 2 bytes per frame, 16 bits.
    const std::string fmt = std::string("\x01\x00\x01\x00", 4) + Field32(8000) + Field32(16000) +
                            std::string("\x02\x00\x10\x00", 4);
    // The samples are 0x4000 and 0xC000, that is 16384 and -16384, which read as 0.5 and -0.5 over
    // a full scale of 32768.
    const std::string chunks = before + WavChunk("fmt ", 16, fmt) +
                               WavChunk("data", dataLength, std::string("\x00\x40\x00\xC0", 4));
    return "RIFF" + Field32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

TEST(Wav, ChunksBeforeTheFormatAreSkipped) {
    WavReader reader;
    std::string error;
    // The odd JUNK body is followed by a pad byte its length does not count, so fmt starts at 12 +
    // 8 + 3 + 1 = 24.
    ASSERT_TRUE(reader.OpenBytes(SmallWav(WavChunk("JUNK", 3, "abc") + '\0'), "x.wav", error))
        << error;
    EXPECT_EQ(reader.SampleRate(), 8000u);
    float samples[3];
    // Asks for one frame more than the file has; the array is uninitialised, so the 0 expected
    // last must come from Read.
    ASSERT_TRUE(reader.Read(0, 0, samples, 3, error)) << error;
    EXPECT_EQ(samples[0], 0.5f);
    EXPECT_EQ(samples[1], -0.5f);
    EXPECT_EQ(samples[2], 0.0f);
}

// The name becomes the test's suffix, so it may hold only letters, digits and underscores. The
// message need only be part of the error.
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
               "the fmt chunk is truncated (4294967295 bytes declared)"},
        BadWav{"DataOfTwoToThe32Less1", SmallWav("", 0xFFFFFFFFu),
               "is truncated: its data chunk declares 4294967295 bytes, the file holds 4"},
        BadWav{"NoFormat", "RIFF" + Field32(4) + "WAVE", "x.wav has no fmt chunk"},
        BadWav{"NotRiff", "RIFX" + Field32(4) + "WAVE", "x.wav is not a WAV file"}),
    [](const ::testing::TestParamInfo<BadWav> &param) { return std::string(param.param.name); });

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
// placeholder length past the end of what the pipe holds means the frames it holds.
TEST(Wav, APipeIsReadWithThePlaceholderLengthOfItsData) {
    const std::string path = ::testing::TempDir() + "wav_test_fifo.wav";
    // A leftover from an interrupted run would make mkfifo fail.
    std::remove(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
    // After the data header come 5 bytes: two 2-byte frames and one odd byte.
    const std::string bytes = SmallWav(WavChunk("JUNK", 5, "abcde") + '\0', 0xFFFFFFFFu) + '\0';
    // Opening a pipe for writing waits for a reader, so the writer needs its own thread.
    std::thread writer([&] {
        std::ofstream pipe(path, std::ios::binary);
        pipe.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    });
    WavReader reader;
    std::string error;
    // The result is asserted only after the join: returning earlier would destroy a joinable
    // thread, which ends the process.
    const bool opened = reader.Open(path, error);
    writer.join();
    std::remove(path.c_str());
    ASSERT_TRUE(opened) << error;
    EXPECT_EQ(reader.Frames(), 2u); // the odd byte after them is no frame
    float samples[3];
    ASSERT_TRUE(reader.Read(0, 1, samples, 2, error)) << error;
    EXPECT_EQ(samples[0], -0.5f);
    EXPECT_EQ(samples[1], 0.0f);
    // Goes back to frame 0 although the pipe is drained and its path removed, so the samples must
    // come from what the reader kept.
    ASSERT_TRUE(reader.Read(0, 0, samples, 1, error)) << error;
    EXPECT_EQ(samples[0], 0.5f);
}
#endif

} // namespace
