// The WAV that module-host writes, read back field by field, and through the reader.
#include "tools/host/outputs/RenderOutputs.h"
#include "tools/host/readers/WavReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Writes small float WAV files to the temp directory and compares their bytes with the expected
// layout. Write produces a file, Bytes loads it whole, and the Le helpers build little-endian
// numbers from it. Those helpers index without a bounds check, so each test asserts the exact file
// size before reading a field. One test forces the RF64 form with a tiny limit; the other checks
// plain RIFF and reads the samples back through ReadWavFloat.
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
    // Callers must pass at least one channel and one sample: channels[0] is read unconditionally,
    // and a length of 0 would make length - 1 wrap. The first channel's length stands for all of
    // them.
    const size_t length = channels[0].size();
    if (!files.Open({path, "", "", "", ""}, 48000, std::vector<std::string>(channels.size(), "x"),
                    length, 0, limit, error))
        return false;
    std::vector<const float *> first, rest;
    // Each piece gets its own pointers, already moved to its first sample: with three samples,
    // `first` covers sample 0 and `rest` samples 1 and 2.
    for (const std::vector<float> &channel : channels) {
        first.push_back(channel.data());
        rest.push_back(channel.data() + 1);
    }
    files.Samples(0, 1, first);
    files.Samples(1, length - 1, rest);
    return files.Finish(RenderResult{}, "", RenderMarks::None(), error);
}

// Binary mode keeps line-end translation from changing bytes. A file that does not open gives an
// empty vector.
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
    // RIFF header, ds64 (8 + 28), fmt (8 + 18), data header, then 3 samples of 4 bytes: 94 in all.
    // The 12 data bytes exceed the limit of 8, which selects RF64.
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
    // 1.5, -0 and 3e38 would show any clamping to ±1 or loss of the sign of zero.
    const std::vector<std::vector<float>> channels = {{0.0f, -0.0f, 1.5f}, {0.25f, -1.0f, 3e38f}};
    std::string error;
    ASSERT_TRUE(Write(path, channels, RenderOutputs::kWavDataLimit, error)) << error;

    const std::vector<uint8_t> b = Bytes(path);
    // The chunks start at 12 (fmt), 38 (fact) and 50 (data), so samples begin at 58; 3 frames of 2
    // channels take 24 bytes.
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
    // A frame is 8 bytes, so channel 0 of frame 1 lies at 66. Comparing bits matters because -0.0f
    // == 0.0f.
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

} // namespace
