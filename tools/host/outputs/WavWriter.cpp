#include "tools/host/outputs/WavWriter.h"

#include "tools/host/readers/WavFormats.h"

#include <cmath>
#include <cstring>

namespace {

void Put16(std::vector<uint8_t> &out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t> &out, uint32_t value) {
    Put16(out, value & 0xFFFFu);
    Put16(out, value >> 16);
}

void Put64(std::vector<uint8_t> &out, uint64_t value) {
    Put32(out, static_cast<uint32_t>(value));
    Put32(out, static_cast<uint32_t>(value >> 32));
}

void PutTag(std::vector<uint8_t> &out, const char *tag) {
    // Byte by byte: mingw's gcc 12 takes a range insert into this vector for an overflow.
    for (size_t i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(tag[i]));
}

bool Extensible(uint32_t channels, WavSamples samples) {
    return samples != WavSamples::Float32 && (SampleBytes(samples) > 2 || channels > 2);
}

/// The fmt chunk: the tag, the layout, and for WAVE_FORMAT_EXTENSIBLE its 22 more bytes.
void PutFormat(std::vector<uint8_t> &h, uint32_t rate, uint32_t channels, WavSamples samples) {
    const uint32_t width = SampleBytes(samples);
    const bool is_float = samples == WavSamples::Float32;
    const bool extensible = Extensible(channels, samples);
    PutTag(h, "fmt ");
    Put32(h, is_float ? 18 : extensible ? 40 : 16);
    Put16(h, is_float ? kTagFloat : extensible ? kTagExtensible : kTagPcm);
    Put16(h, channels);
    Put32(h, rate);
    Put32(h, rate * channels * width);
    Put16(h, channels * width);
    Put16(h, width * 8);
    if (is_float) {
        Put16(h, 0); // no extension
    } else if (extensible) {
        Put16(h, 22);
        Put16(h, width * 8); // every bit of the container is valid
        // Speaker positions as a plain WAV of one or two channels implies them; none for more:
        // a module's outputs are not loudspeakers.
        Put32(h, channels == 1 ? 0x4u : channels == 2 ? 0x3u : 0u);
        // The sub-format GUID of integer PCM: the plain tag, then the fixed tail.
        Put32(h, kTagPcm);
        Put16(h, 0);
        Put16(h, 0x10);
        for (uint8_t byte : kPlainGuidTail)
            h.push_back(byte);
    }
}

} // namespace

bool ParseWavSamples(const std::string &text, WavSamples &samples) {
    if (text == "float")
        samples = WavSamples::Float32;
    else if (text == "16")
        samples = WavSamples::Int16;
    else if (text == "24")
        samples = WavSamples::Int24;
    else if (text == "32")
        samples = WavSamples::Int32;
    else
        return false;
    return true;
}

uint32_t SampleBytes(WavSamples samples) {
    switch (samples) {
    case WavSamples::Int16:
        return 2;
    case WavSamples::Int24:
        return 3;
    default:
        return 4;
    }
}

std::string SamplesName(WavSamples samples) {
    return samples == WavSamples::Float32
               ? "32-bit float"
               : std::to_string(SampleBytes(samples) * 8) + "-bit integer";
}

std::vector<uint8_t> WavHeader(uint32_t rate, uint32_t channels, uint64_t frames, bool rf64,
                               WavSamples samples) {
    // Every format but plain PCM carries the frame count in a fact chunk (libsndfile asks for
    // one under WAVE_FORMAT_EXTENSIBLE too), except RF64, whose ds64 holds it: libsndfile reads
    // a fact chunk there as an unknown one.
    const bool fact = !rf64 && (samples == WavSamples::Float32 || Extensible(channels, samples));
    std::vector<uint8_t> format;
    PutFormat(format, rate, channels, samples);
    const uint64_t data_bytes = frames * channels * SampleBytes(samples);
    const uint64_t riff_size = 4 + (rf64 ? 8 + 28 : 0) + format.size() + (fact ? 8 + 4 : 0) + 8 +
                               data_bytes + (data_bytes & 1u);
    std::vector<uint8_t> h;
    PutTag(h, rf64 ? "RF64" : "RIFF");
    Put32(h, rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(riff_size));
    PutTag(h, "WAVE");
    if (rf64) {
        PutTag(h, "ds64");
        Put32(h, 28);
        Put64(h, riff_size);
        Put64(h, data_bytes);
        Put64(h, frames);
        Put32(h, 0); // no table of other chunk sizes
    }
    h.insert(h.end(), format.begin(), format.end());
    if (fact) {
        PutTag(h, "fact");
        Put32(h, 4);
        Put32(h, static_cast<uint32_t>(frames));
    }
    PutTag(h, "data");
    Put32(h, rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(data_bytes));
    return h;
}

int32_t ToPcm(float value, uint32_t bits, ClipCount &count) {
    if (std::isnan(value)) {
        ++count.nans;
        return 0;
    }
    const double top = static_cast<double>(uint32_t{1} << (bits - 1)); // 2^(bits - 1)
    const double rounded = std::nearbyint(static_cast<double>(value) * top);
    if (rounded >= top) {
        ++count.clipped;
        return static_cast<int32_t>(top - 1);
    }
    if (rounded < -top) {
        ++count.clipped;
        return static_cast<int32_t>(-top);
    }
    return static_cast<int32_t>(rounded);
}

void EncodeFrames(WavSamples samples, const std::vector<const float *> &channels, size_t frames,
                  uint8_t *out, std::vector<ClipCount> &counts) {
    if (samples == WavSamples::Float32) {
        for (size_t k = 0; k < frames; ++k)
            for (const float *channel : channels) {
                uint32_t word;
                std::memcpy(&word, &channel[k], sizeof word);
                out[0] = static_cast<uint8_t>(word);
                out[1] = static_cast<uint8_t>(word >> 8);
                out[2] = static_cast<uint8_t>(word >> 16);
                out[3] = static_cast<uint8_t>(word >> 24);
                out += 4;
            }
        return;
    }
    const uint32_t width = SampleBytes(samples);
    for (size_t k = 0; k < frames; ++k)
        for (size_t c = 0; c < channels.size(); ++c) {
            const auto word = static_cast<uint32_t>(ToPcm(channels[c][k], width * 8, counts[c]));
            // Little-endian, the low `width` bytes: two's complement keeps the sign there.
            for (uint32_t b = 0; b < width; ++b)
                *out++ = static_cast<uint8_t>(word >> (8 * b));
        }
}
