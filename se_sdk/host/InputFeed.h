// What the renderer asks of a Stream input's source, without the source itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

/// What the host feeds one Stream input: its samples by host position. A Stream input without
/// a feed holds its declared default.
struct InputFeed {
    int32_t pin;
    /// Writes the input's samples for host samples [position, position + frames) into `out`.
    std::function<void(uint64_t position, float *out, size_t frames)> fill;
};
