// How long a render runs on past the music when no tail is given. The rule knows no module: it
// asks the module itself, by playing the music through a separate instance first.
#pragma once

#include "tools/host/hosting/ModuleHost.h"

#include <cstdint>
#include <vector>

/// The bounds of the default tail, in seconds past the music.
constexpr double kShortestTail = 0.5;
constexpr double kLongestTail = 10.0;

/// The default tail in samples: until the module comes to rest (it asked to sleep and every
/// output's last report is Static) after the music ends, but at least kShortestTail and at most
/// kLongestTail. A module still moving kLongestTail past the music gets kLongestTail if it was
/// ever at rest during the render, and kShortestTail if it never was (an oscillator).
///
/// `probe` is a fresh instance, opened as the render's will be, that the rule plays `events`
/// through with the render's `options` (their length and sink are its own; their progress is
/// told this pass's samples, of at most `musicEnd` + kLongestTail), sleep honoured whatever the
/// render does, so that a render with sleep ignored lasts as long. The render then repeats the same
/// blocks, so the module comes to rest at the same sample. `musicEnd` is the end of the music in
/// samples, at or past the last event's sample.
uint64_t RestingTail(HostedModule &probe, const std::vector<TimelineEvent> &events,
                     RenderOptions options, uint64_t musicEnd, uint32_t sampleRate);
