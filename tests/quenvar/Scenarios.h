// Worked scenarios of the module that run through the boundary alone, so the same checks run on
// an instance made in the test and on one made by the built library's `main`.
#pragma once

#include "support/FloatBits.h"
#include "support/Session.h"

#include <cstdint>
#include <vector>

namespace scenarios {

using floatbits::Bits;
using floatbits::FromBits;

/// The samples of a release from level `level`, computed step by step in 32-bit floats:
/// the level before each subtraction, clamped at 0, for `count` samples.
std::vector<float> ReleaseFrom(float level, int count);

/// Checks that `out` from index `from` to its end is the release from `level`, sample for
/// sample by bit pattern, and answers how many of those samples are above 0 (-1 after a
/// failure, which is reported at the first differing sample).
int CheckRelease(const std::vector<float> &out, size_t from, float level);

/// Start-up with a block size of 1024: open at clock 0, a Channel update at 0, two blocks.
void StartUp(Session &s);

/// One note from clock 0 to 4 * 1024 + 100 and the blocks up to the sleep requests.
void OneNoteTimeline(Session &s);

} // namespace scenarios
