// Writing 32-bit float WAV files: the header before the samples, which follow it interleaved,
// little-endian. The reader is readers/WavReader.h.
#pragma once

#include <cstdint>
#include <vector>

/// The header of a 32-bit float WAV of `frames` frames: RIFF, fmt, fact and data. As RF64 (the
/// EBU's 64-bit WAV), the 32-bit sizes read 0xFFFFFFFF and a ds64 chunk after WAVE holds the
/// 64-bit ones.
std::vector<uint8_t> WavHeader(uint32_t rate, uint32_t channels, uint64_t frames, bool rf64);
