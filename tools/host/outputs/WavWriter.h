// Writing WAV files: the header before the samples, and the samples, interleaved and
// little-endian, as 32-bit float or as 16-, 24- or 32-bit integer PCM. The reader is
// readers/WavReader.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// The samples of a WAV that module-host writes.
enum class WavSamples { Float32, Int16, Int24, Int32 };

/// "float", "16", "24" or "32", as --bits takes them; false for anything else.
bool ParseWavSamples(const std::string &text, WavSamples &samples);
/// Bytes per sample: 4, 2, 3 or 4.
uint32_t SampleBytes(WavSamples samples);
/// "32-bit float", "16-bit integer", ...
std::string SamplesName(WavSamples samples);

/// The header of a WAV of `frames` frames, laid out as sox lays out its own: for float, the
/// float tag, an 18-byte fmt and a fact chunk; for 16-bit integers on one or two channels the
/// plain PCM tag and no fact chunk; for more bits or more channels WAVE_FORMAT_EXTENSIBLE (one
/// channel front centre, two front left and right, more without positions) and a fact chunk. As
/// RF64 (the EBU's 64-bit WAV), the 32-bit sizes read 0xFFFFFFFF, a ds64 chunk after WAVE holds
/// the 64-bit ones and the frame count, and there is no fact chunk. When the data's size is odd a
/// pad byte must follow the data; the RIFF size counts it.
std::vector<uint8_t> WavHeader(uint32_t rate, uint32_t channels, uint64_t frames, bool rf64,
                               WavSamples samples = WavSamples::Float32);

/// What turning floats into integers changed in one channel.
struct ClipCount {
    uint64_t clipped = 0; // samples outside [-1, 1) once rounded, put at the nearer end
    uint64_t nans = 0;    // NaN samples, written as 0
};

/// `value` times 2^(bits - 1), rounded to the nearest integer with ties to even (the default
/// rounding mode), then clipped to [-2^(bits - 1), 2^(bits - 1) - 1]; a NaN is 0. No dither.
/// Exact for every float: the product and its rounding are exact in double.
int32_t ToPcm(float value, uint32_t bits, ClipCount &count);

/// Writes `frames` frames of `channels` (one pointer per channel) into `out`, which holds
/// frames * channels.size() * SampleBytes(samples) bytes; integers are counted into `counts`
/// (one per channel) as ToPcm counts them. Float samples keep their bits.
void EncodeFrames(WavSamples samples, const std::vector<const float *> &channels, size_t frames,
                  uint8_t *out, std::vector<ClipCount> &counts);
