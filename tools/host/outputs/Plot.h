// An SVG plot of a render: the control signal over time in seconds, a level axis, the marks of
// notes, pin updates and tempo changes (thinned to what a pixel column can show), Static spans
// shaded and sleep spans marked, and a key that says what each means.
#pragma once

#include "se_sdk/host/RenderResult.h"
#include "tools/host/outputs/RenderMarks.h"

#include <cstdint>
#include <string>
#include <vector>

/// The signal as the plot draws it, gathered as the render goes: per column of each output its
/// lowest and highest sample with where they are. Its size does not grow with the render's
/// length, so a release of 1103 samples still shows in an hour, nor with the number of outputs:
/// up to four outputs have a column per pixel, more share the columns of four.
class PlotColumns {
  public:
    struct Column {
        uint64_t low_at = 0, high_at = 0; // samples
        float low = 0, high = 0;
        bool seen = false;
    };
    /// `length`: the samples the render will have.
    PlotColumns(size_t outputs, uint64_t length);
    /// Samples [position, position + frames) of every output, in order.
    void Add(uint64_t position, size_t frames, const std::vector<const float *> &samples);

    uint64_t Length() const { return m_length; }
    /// Columns per output: the plot's width in pixels, or less with more than four outputs.
    size_t Columns() const { return m_count; }
    /// Extremes of output `o` in column `column`; for renders shorter than the columns,
    /// the sample the column stands on.
    Column At(size_t o, size_t column) const;
    float Peak() const { return m_peak; } // the highest finite sample, at least 1

  private:
    uint64_t m_length;
    size_t m_count;                             // columns per output
    std::vector<std::vector<Column>> m_columns; // by output, by pixel column
    std::vector<std::vector<float>> m_short;    // every sample, when there are fewer than columns
    float m_peak = 1.0f;
};

struct PlotInput {
    std::string title;
    uint32_t sample_rate;
    std::vector<std::string> names; // one per output
    const PlotColumns *signal;      // the outputs
    const RenderResult *render;     // Static spans, sleep spans
    const RenderMarks *marks;       // or null for none
};

std::string RenderSvgPlot(const PlotInput &input);
