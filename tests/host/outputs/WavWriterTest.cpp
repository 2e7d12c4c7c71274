// The integer WAVs module-host writes with --bits: each header laid out as sox and libsndfile
// expect, and every sample rounded to nearest with ties to even, then clipped and counted.
#include "tools/host/outputs/WavWriter.h"
#include "tools/host/outputs/RenderOutputs.h"
#include "tools/host/readers/WavReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>

namespace {

uint32_t Le(const std::vector<uint8_t> &b, size_t at, size_t bytes) {
    uint32_t value = 0;
    for (size_t i = 0; i < bytes; ++i)
        value |= uint32_t{b[at + i]} << (8 * i);
    return value;
}

std::string Tag(const std::vector<uint8_t> &b, size_t at) {
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

struct Layout {
    WavSamples samples;
    uint32_t channels;
    uint32_t tag;      // the fmt chunk's format tag
    uint32_t fmt_size; // its length
    bool fact;
    uint32_t mask; // the channel mask of WAVE_FORMAT_EXTENSIBLE
};

class HeaderLayout : public ::testing::TestWithParam<Layout> {};

// Plain PCM for 16 bits on one or two channels, as both tools write it; extensible with a fact
// chunk for more bits or channels, as sox writes it and libsndfile asks; float as before.
TEST_P(HeaderLayout, MatchesWhatTheToolsExpect) {
    const Layout &l = GetParam();
    const uint32_t width = SampleBytes(l.samples);
    const uint64_t frames = 5; // odd: 24-bit mono data needs a pad byte
    const std::vector<uint8_t> h = WavHeader(48000, l.channels, frames, false, l.samples);
    ASSERT_EQ(Tag(h, 0) + Tag(h, 8) + Tag(h, 12), "RIFFWAVEfmt ");
    EXPECT_EQ(Le(h, 16, 4), l.fmt_size);
    EXPECT_EQ(Le(h, 20, 2), l.tag);
    EXPECT_EQ(Le(h, 22, 2), l.channels);
    EXPECT_EQ(Le(h, 24, 4), 48000u);
    EXPECT_EQ(Le(h, 28, 4), 48000u * l.channels * width); // bytes per second
    EXPECT_EQ(Le(h, 32, 2), l.channels * width);          // block align
    EXPECT_EQ(Le(h, 34, 2), width * 8);
    if (l.tag == 0xFFFE) {
        EXPECT_EQ(Le(h, 36, 2), 22u);        // the extension's size
        EXPECT_EQ(Le(h, 38, 2), width * 8u); // valid bits
        EXPECT_EQ(Le(h, 40, 4), l.mask);
        const std::vector<uint8_t> pcm_guid = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                               0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        EXPECT_EQ(std::vector<uint8_t>(h.begin() + 44, h.begin() + 60), pcm_guid);
    }
    size_t at = 20 + l.fmt_size;
    if (l.fact) {
        ASSERT_EQ(Tag(h, at), "fact");
        EXPECT_EQ(Le(h, at + 4, 4), 4u);
        EXPECT_EQ(Le(h, at + 8, 4), frames);
        at += 12;
    }
    ASSERT_EQ(Tag(h, at), "data");
    const uint32_t data = static_cast<uint32_t>(frames) * l.channels * width;
    EXPECT_EQ(Le(h, at + 4, 4), data);
    ASSERT_EQ(h.size(), at + 8);
    EXPECT_EQ(Le(h, 4, 4), h.size() - 8 + data + (data & 1u)); // the RIFF size counts the pad
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderLayout,
                         ::testing::Values(Layout{WavSamples::Int16, 1, 1, 16, false, 0},
                                           Layout{WavSamples::Int16, 2, 1, 16, false, 0},
                                           Layout{WavSamples::Int16, 3, 0xFFFE, 40, true, 0},
                                           Layout{WavSamples::Int24, 1, 0xFFFE, 40, true, 0x4},
                                           Layout{WavSamples::Int24, 2, 0xFFFE, 40, true, 0x3},
                                           Layout{WavSamples::Int32, 1, 0xFFFE, 40, true, 0x4},
                                           Layout{WavSamples::Int32, 6, 0xFFFE, 40, true, 0},
                                           Layout{WavSamples::Float32, 1, 3, 18, true, 0},
                                           Layout{WavSamples::Float32, 3, 3, 18, true, 0}));

// RF64 keeps the fmt chunk of its format and no fact chunk: ds64 holds the frame count, and
// libsndfile takes a fact chunk in RF64 for an unknown one.
TEST(WavWriter, Rf64HoldsItsSizesInDs64AndNoFactChunk) {
    for (const WavSamples samples : {WavSamples::Int16, WavSamples::Int24, WavSamples::Float32}) {
        const std::vector<uint8_t> h = WavHeader(44100, 2, 7, true, samples);
        const uint32_t data = 7 * 2 * SampleBytes(samples);
        ASSERT_EQ(Tag(h, 0) + Tag(h, 8) + Tag(h, 12), "RF64WAVEds64");
        EXPECT_EQ(Le(h, 4, 4), 0xFFFFFFFFu);
        EXPECT_EQ(Le(h, 16, 4), 28u);
        EXPECT_EQ(Le(h, 20, 4), h.size() - 8 + data); // RIFF size, low half
        EXPECT_EQ(Le(h, 24, 4), 0u);
        EXPECT_EQ(Le(h, 28, 4), data);
        EXPECT_EQ(Le(h, 36, 4), 7u); // frames
        ASSERT_EQ(Tag(h, 48), "fmt ");
        const size_t at = 56 + Le(h, 52, 4);
        ASSERT_EQ(h.size(), at + 8) << SamplesName(samples);
        EXPECT_EQ(Tag(h, at), "data");
        EXPECT_EQ(Le(h, at + 4, 4), 0xFFFFFFFFu);
    }
}

struct Rounding {
    double lsbs; // the sample in units of 2^-(bits - 1)
    int64_t expected;
    bool clipped;
};

// Ties go to the even integer, on both sides of 0 and at the top, where the even neighbour
// lies outside and is clipped. One table for every width: the ties are exact floats in each.
TEST(WavWriter, RoundsToNearestTiesToEvenThenClips) {
    const Rounding cases[] = {{0.5, 0, false},  {1.5, 2, false},   {2.5, 2, false},
                              {-0.5, 0, false}, {-1.5, -2, false}, {-2.5, -2, false},
                              {0.49, 0, false}, {0.51, 1, false},  {-0.51, -1, false}};
    for (const uint32_t bits : {16u, 24u, 32u}) {
        const double top = std::ldexp(1.0, static_cast<int>(bits) - 1);
        for (const Rounding &c : cases) {
            ClipCount count;
            const auto value = static_cast<float>(std::ldexp(c.lsbs, 1 - static_cast<int>(bits)));
            EXPECT_EQ(ToPcm(value, bits, count), c.expected) << bits << " bits, " << c.lsbs;
            EXPECT_EQ(count.clipped, 0u);
        }
        const auto high = static_cast<int64_t>(top) - 1;
        const auto low = -static_cast<int64_t>(top);
        const float inf = std::numeric_limits<float>::infinity();
        // The top tie (2^(bits-1) - 0.5 LSB) is a float only at 16 and 24 bits.
        const std::vector<std::pair<float, int64_t>> edges = {
            {1.0f, high}, {-1.0f, low}, {1.5f, high}, {-1.0001f, low}, {inf, high}, {-inf, low}};
        ClipCount count;
        for (const auto &[value, expected] : edges)
            EXPECT_EQ(ToPcm(value, bits, count), expected) << bits << " bits, " << value;
        EXPECT_EQ(count.clipped, 5u) << bits; // all but -1, which is the lowest integer
        if (bits < 32) {
            const auto top_tie = static_cast<float>((top - 0.5) / top);
            EXPECT_EQ(ToPcm(top_tie, bits, count), high);
            EXPECT_EQ(count.clipped, 6u);
            const auto below = static_cast<float>((top - 1.5) / top); // ties down to even
            EXPECT_EQ(ToPcm(below, bits, count), high - 1);
        }
        EXPECT_EQ(ToPcm(std::nanf(""), bits, count), 0);
        EXPECT_EQ(count.nans, 1u);
    }
}

std::vector<uint8_t> Bytes(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
}

// Through RenderOutputs, as a render writes it: the pad byte after odd data, the clip report
// by output name, and the samples read back by the reader as ToPcm made them.
TEST(WavWriter, RenderOutputsWritesIntegersAndReportsClipping) {
    const std::string path = ::testing::TempDir() + "wav_writer_test.wav";
    const std::vector<float> out = {0.25f, -1.0f, 1.0f, 2.0f, 0x1p-24f, 0.0f, -3.0f};
    for (const WavSamples samples : {WavSamples::Int16, WavSamples::Int24, WavSamples::Int32}) {
        RenderOutputs files;
        std::string error;
        ASSERT_TRUE(files.Open({path, "", "", "", ""}, 8000, {"Out"}, out.size(), 0,
                               RenderOutputs::kWavDataLimit, error, samples))
            << error;
        files.Samples(0, 3, {out.data()});
        files.Samples(3, out.size() - 3, {out.data() + 3});
        ASSERT_TRUE(files.Finish(RenderResult{}, "", RenderMarks::None(), error)) << error;
        EXPECT_EQ(files.ClipReport(),
                  std::vector<std::string>{"Out: 3 samples clipped to [-1, 1)"});

        // 21 bytes of 24-bit data are followed by a pad byte, which the RIFF size counts.
        const std::vector<uint8_t> b = Bytes(path);
        const uint32_t width = SampleBytes(samples);
        const size_t data = out.size() * width;
        const size_t header = WavHeader(8000, 1, out.size(), false, samples).size();
        EXPECT_EQ(b.size(), header + data + (data & 1u));
        EXPECT_EQ(b.size(), Le(b, 4, 4) + 8u);

        WavReader reader;
        ASSERT_TRUE(reader.Open(path, error)) << error;
        ASSERT_EQ(reader.Frames(), out.size());
        std::vector<float> back(out.size());
        ASSERT_TRUE(reader.Read(0, 0, back.data(), back.size(), error)) << error;
        const float lsb = std::ldexp(1.0f, 1 - static_cast<int>(width * 8));
        const std::vector<float> expected = {
            0.25f, -1.0f, 1.0f - lsb, 1.0f - lsb, width == 4 ? 0x1p-24f : 0.0f, 0.0f, -1.0f};
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(back[i], expected[i]) << SamplesName(samples) << ", sample " << i;
    }
    std::remove(path.c_str());
}

} // namespace
