// What module-host feeds the Stream inputs of a render: the samples of each block, and the pin
// updates a host sends for them. Each input's source (a number, a WAV file or standard input)
// is read once, by whoever takes it from the user, into an InputSource.
#pragma once

#include "se_sdk/host/InputFeed.h"
#include "se_sdk/host/TimelineEvent.h"
#include "tools/host/readers/WavReader.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class HostedModule;

/// The highest rate module-host renders at, in Hz.
constexpr uint32_t kHighestSampleRate = 4000000;
/// The render's rate when none is asked for and no file sets one, in Hz.
constexpr uint32_t kDefaultSampleRate = 44100;

/// Where one Stream input's samples come from.
struct InputSource {
    enum class Kind {
        Number,        // `value`, held throughout
        WavFile,       // channel `channel` of the WAV at `path`
        StandardInput, // channel `channel` of a WAV on standard input; `path` is "-"
    };
    std::string pin; // the pin as the user named it: a name or an index (FindPin)
    Kind kind = Kind::Number;
    float value = 0;          // Number: finite
    std::string path;         // WavFile, StandardInput
    uint64_t channel = 1;     // from 1, saturated past what any file has; 0 is refused
    std::string channel_text; // the channel's digits as given, empty when none was chosen
    bool IsWav() const { return kind != Kind::Number; }
};

/// What InputFeeds::Open refused, in the host's words.
struct InputError {
    enum class Kind {
        UnknownPin,     // the module has no such pin
        NotStreamInput, // the pin is not a Stream input
        FedTwice,       // another source already feeds the pin
        Unreadable,     // the WAV cannot be read
        NoSuchChannel,  // the WAV lacks the channel; `channels` says how many it has
        RateDiffers,    // the WAV is at `file_rate`, the render at another rate it was given
        RatesDiffer,    // the WAV is at another rate than the file that set the render's
        RateOutOfRange, // the WAV's rate, which the render would follow, is past kHighestSampleRate
    } kind;
    size_t source = 0;     // the index of the InputSource at fault
    std::string message;   // names the pin (its kinds) or the file (the file's kinds)
    uint32_t channels = 0; // NoSuchChannel
    uint32_t file_rate = 0;
};

/// What Open noticed and took in its stride.
struct InputNote {
    enum class Kind {
        ChannelsLeftOut, // a WAV of `channels` channels, none chosen: channel 1 plays
        NoSamples,       // a WAV without samples: the pin is 0 throughout
    } kind;
    size_t source = 0;
    std::string message; // names the file and the pin
    uint32_t channels = 0;
};

class InputFeeds {
  public:
    /// A render of a set length reads a pipe only as far as it needs: `frames(rate)` frames at
    /// the file's rate (0: to its end; the default). Set before Open.
    void ReadOnly(std::function<uint64_t(uint32_t rate)> frames) { m_wanted = std::move(frames); }
    /// Opens each of `sources` for `module`; on failure answers false with `error` set. The
    /// render's rate is `givenRate` (1 to kHighestSampleRate; 0 for none), or else the rate of
    /// the first WAV when module-host renders at it, or else kDefaultSampleRate; every WAV must
    /// be at the render's rate. This is the one place that rule is applied.
    bool Open(const HostedModule &module, const std::vector<InputSource> &sources,
              uint32_t givenRate, InputError &error);
    /// What Open noticed, in the order of the sources.
    const std::vector<InputNote> &Notes() const { return m_notes; }
    /// The render's rate, once Open has succeeded.
    uint32_t Rate() const { return m_rate; }

    /// The feeds for the renderer; valid while this object lives.
    const std::vector<InputFeed> &Feeds() const { return m_feeds; }
    /// The samples over which a file-fed input has samples: the render must reach its end.
    uint64_t Length() const { return m_length; }
    /// The pin updates for a render of `length` samples: Static at 0 for a constant; Streaming
    /// at 0 for a file, then Static where it ends (0 from then on) if that is before `length`.
    std::vector<TimelineEvent> Updates(uint64_t length) const;

  private:
    struct Source {
        int32_t pin;
        bool constant;
        float value;                       // a constant's value
        std::unique_ptr<WavReader> reader; // a file's reader
        uint32_t channel;                  // the file's channel it plays, from 0
    };
    /// Opens the WAV of `given` (the index-th source) into `s`; refuses it as Open does.
    bool OpenFile(Source &s, const InputSource &given, size_t index, InputError &error);
    /// The rate rule for the WAV of `given`, at `rate`: the render may follow it, or it is
    /// refused into `error`.
    bool TakeRate(const InputSource &given, uint32_t rate, InputError &error);

    std::function<uint64_t(uint32_t)> m_wanted;
    std::vector<std::unique_ptr<Source>> m_sources;
    std::vector<InputFeed> m_feeds;
    std::vector<InputNote> m_notes;
    uint64_t m_length = 0;
    uint32_t m_rate = 0;       // Hz; 0 until given or set by a file
    bool m_rate_given = false; // the render's rate was asked for
    std::string m_rate_setter; // the file that set the render's rate, if one did
};
