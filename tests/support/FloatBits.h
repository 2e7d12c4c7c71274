// A float's bit pattern and back, for tests that compare samples to the bit.
#pragma once

#include <cstdint>
#include <cstring>

namespace floatbits {

inline uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float FromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace floatbits
