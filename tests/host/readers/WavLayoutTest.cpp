// The reader's walk through a WAV's chunks: those before the format skipped, lengths that run
// past the end named, and a pipe read with the placeholder length its writer left.
#include "tools/host/readers/WavReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#if !defined(_WIN32)
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <thread>
#endif

namespace {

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
