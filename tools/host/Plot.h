// An SVG plot of a render: the control signal over time in seconds, a level axis, note-on and
// note-off marks, Static spans shaded and sleep spans marked.
#pragma once

#include "ModuleHost.h"

#include <cstdint>
#include <string>
#include <vector>

struct PlotMark {
    uint64_t sample;
    bool note_on; // else note-off
};

struct PlotInput {
    std::string title;
    uint32_t sample_rate;
    std::vector<std::string> names; // one per output
    const RenderResult *render;     // outputs, Static spans, sleep spans
    std::vector<PlotMark> marks;
};

std::string RenderSvgPlot(const PlotInput &input);
