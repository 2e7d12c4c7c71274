// The mark a host puts in every output sample before a block, so that it can tell the samples
// the module wrote from those it left: a NaN with a payload no arithmetic produces.
#pragma once

#include <cstdint>
#include <cstring>

/// The bits of an unwritten sample.
constexpr uint32_t kUnwrittenBits = 0x7FC0DEADu;

/// The unwritten sample itself, to fill a buffer with.
inline float UnwrittenSample() {
    float sample;
    std::memcpy(&sample, &kUnwrittenBits, sizeof sample);
    return sample;
}

/// Whether `sample` still holds the mark (compared by bits: it is a NaN).
inline bool IsUnwritten(float sample) {
    uint32_t bits;
    std::memcpy(&bits, &sample, sizeof bits);
    return bits == kUnwrittenBits;
}
