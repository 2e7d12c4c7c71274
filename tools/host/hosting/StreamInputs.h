// What module-host feeds the Stream inputs of a render (--input PIN=FILE.wav or PIN=NUMBER):
// the samples of each block, and the pin updates a host sends for them.
#pragma once

#include "tools/host/hosting/InputFeed.h"
#include "tools/host/hosting/TimelineEvent.h"
#include "tools/host/readers/WavReader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class HostedModule;

/// The highest rate --sample-rate accepts, in Hz.
constexpr uint32_t kHighestSampleRate = 4000000;

class StreamInputs {
  public:
    /// Reads each PIN=SOURCE of `specs` for `module` at `sampleRate`; PIN is a name or an index
    /// (FindPin). On failure answers false
    /// with `error` naming the option and what is wrong (an unknown pin, a pin that is not a
    /// Stream input, a WAV that cannot be read or is at another rate).
    bool Open(const HostedModule &module, const std::vector<std::string> &specs,
              uint32_t sampleRate, std::string &error);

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
        std::string path;
    };
    std::vector<std::unique_ptr<Source>> m_sources;
    std::vector<InputFeed> m_feeds;
    uint64_t m_length = 0;
};
