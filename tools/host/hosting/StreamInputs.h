// What module-host feeds the Stream inputs of a render (--input PIN=FILE.wav or PIN=NUMBER):
// the samples of each block, and the pin updates a host sends for them.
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

/// The highest rate --sample-rate accepts, in Hz.
constexpr uint32_t kHighestSampleRate = 4000000;

/// The file and channel that the SOURCE of --input PIN=SOURCE names, when it is not a number.
struct WavSource {
    std::string path;
    uint64_t channel = 1;  // from 1; 0 when given so (refused by StreamInputs)
    bool chosen = false;   // SOURCE ends in :N
    bool shadowed = false; // both SOURCE and its part before :N exist: SOURCE is read
};

/// PATH:N is channel N of PATH when N is decimal digits at the very end, PATH is not empty and
/// nothing exists at the whole of `source`: a file whose name itself ends in ":2" wins, and
/// "C:\x.wav" is a path. Anything else is the path of channel 1.
WavSource ParseWavSource(const std::string &source);

class StreamInputs {
  public:
    /// A render of a set length reads a pipe only as far as it needs: `frames(rate)` frames at
    /// the file's rate (0: to its end; the default). Set before Open.
    void ReadOnly(std::function<uint64_t(uint32_t rate)> frames) { m_wanted = std::move(frames); }
    /// Reads each PIN=SOURCE of `specs` for `module` at `sampleRate`, or, with `followFiles`, at
    /// the rate of the first WAV (within 1 to kHighestSampleRate); PIN is a name or an index
    /// (FindPin), SOURCE a number or a WavSource. On failure answers false with `error` naming
    /// the option and what is wrong (an unknown pin, a pin that is not a Stream input, a WAV
    /// that cannot be read or is at another rate); `commandLine` is set when the option is at
    /// fault rather than a file (a channel the file does not have).
    bool Open(const HostedModule &module, const std::vector<std::string> &specs,
              uint32_t sampleRate, bool followFiles, std::string &error, bool &commandLine);
    /// What Open noticed and took in its stride, one line each: the channels a file fed
    /// without :N left out, a file without samples.
    const std::vector<std::string> &Warnings() const { return m_warnings; }
    /// The render's rate: the one Open was given, or the first file's when it follows them.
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
    /// Opens the WAV that `source` names for `s`, fed to the pin the user called `name`;
    /// refuses it as Open does, `where` leading the message.
    bool OpenFile(Source &s, const std::string &name, const std::string &source,
                  const std::string &where, std::string &error, bool &commandLine);

    std::function<uint64_t(uint32_t)> m_wanted;
    std::vector<std::unique_ptr<Source>> m_sources;
    std::vector<InputFeed> m_feeds;
    std::vector<std::string> m_warnings;
    uint64_t m_length = 0;
    uint32_t m_rate = 0;     // Hz
    bool m_follow = false;   // the first file may still set m_rate
    bool m_followed = false; // m_rate is a file's, not the one given
};
