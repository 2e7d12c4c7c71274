// The unit of a render's timeline: one event at its sample. The readers' results become these,
// and the renderer plays them.
#pragma once

#include "se_sdk/SeHostInterface.h"

#include <cstdint>
#include <vector>

/// An event on the render timeline.
struct TimelineEvent {
    uint64_t sample;   // from the start of the render
    SeHostEvent event; // time_stamp is filled in when it is sent
};

/// A tempo change of a MIDI file: it sends nothing, the plot and the page mark it.
struct TempoMark {
    uint64_t sample;
    uint32_t microseconds_per_quarter;
};

/// Puts `events` in sample order; events of one sample keep their order.
void SortBySample(std::vector<TimelineEvent> &events);
