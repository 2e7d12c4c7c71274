// The validator's random numbers: a small, fully specified generator, so that a seed gives the
// same event lists on every platform and compiler.
#pragma once

#include <cstdint>

namespace validator {

/// Small, fully specified generator, so a seed gives the same event lists on every platform.
class Random {
  public:
    explicit Random(uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t Next() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }
    /// Uniform enough in [low, high].
    int64_t Between(int64_t low, int64_t high) {
        return low + static_cast<int64_t>(Next() % static_cast<uint64_t>(high - low + 1));
    }
    bool Chance(int percent) { return Between(0, 99) < percent; }

  private:
    uint64_t m_state;
};

} // namespace validator
