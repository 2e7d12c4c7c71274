// How long a render runs on past the music when no tail is given. The rule knows no module: it
// asks the module itself, by playing the music through a separate instance first.
#pragma once

#include "se_sdk/host/Renderer.h"

#include <cstdint>
#include <vector>

/// The bounds of the default tail, in seconds past the music.
constexpr double kShortestTail = 0.5;
constexpr double kLongestTail = 10.0;
/// How far past the music the trial run looks for the rest of a module once at rest, for the
/// tail that would cover one past kLongestTail. Any module is followed four blocks past
/// kLongestTail at least, for a rest reported some blocks after its outputs settled.
constexpr double kRestSearch = 60.0;

/// What the trial run saw of the module's rest.
struct TailFinding {
    enum class Rest {
        Rested, // at rest within kLongestTail of the music: the tail covers it
        Moving, // at rest during the render, still moving kLongestTail past the music
        Never,  // never at rest during the render nor in the kLongestTail after the music
    };
    Rest rest = Rest::Rested;
    /// Samples past the music where the module's outputs settled before a rest seen past
    /// kLongestTail (for Moving looked for up to kRestSearch); 0 when none was seen.
    uint64_t settled = 0;
};

/// The default tail in samples: until the module comes to rest (it asked to sleep and every
/// output's last report is Static) after the music ends, counted to the first sample of the
/// outputs' final values, but at least kShortestTail and at most kLongestTail. Counting to
/// where the outputs settled, not to the block where the rest was seen, keeps the tail the
/// same at every block size for a module whose outputs settle at the same sample whatever the
/// blocks, however many blocks later it reports its rest (within kRestSearch). A module still
/// moving kLongestTail past the music gets kLongestTail if it was ever at rest during the
/// render, and kShortestTail if it never was (an oscillator); `finding`, when given, says
/// which.
///
/// `probe` is a fresh instance, opened as the render's will be, that the rule plays `events`
/// through with the render's `options` (their length and sink are its own; their progress is
/// told the samples this pass has rendered), sleep honoured whatever the render does, so that a
/// render with sleep ignored lasts as long. The render then repeats the same blocks, so the module
/// comes to rest at the same sample. `musicEnd` is the end of the music in samples, at or past the
/// last event's sample.
uint64_t RestingTail(HostedModule &probe, const std::vector<TimelineEvent> &events,
                     RenderOptions options, uint64_t musicEnd, uint32_t sampleRate,
                     TailFinding *finding = nullptr);
