// What the outputs hold: no long runs of subnormal values that the inputs did not bring.
#include "tools/host/validator/Checks.h"

#include "tools/host/validator/EventLists.h"
#include "tools/host/validator/Signals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace validator {

namespace {

/// Subnormal samples in a row that an output may hold. The subnormal range spans 2^23 (138 dB
/// below the smallest normal float), so a release that falls 138 dB in 256 samples (5.8 ms at
/// 44.1 kHz) crosses it within the bound, and a ramp to 0 crosses it in a sample or two. A
/// longer run is a decay left to linger, and each of its samples costs the module and every
/// module downstream that reads it tens to hundreds of cycles per operation on an x86 without
/// flush-to-zero. 256 is also a quarter of the host's usual block.
constexpr uint64_t kSubnormalRun = 256;

/// Samples rendered past the base setup, inputs silent and notes off, for a release to die away:
/// 95 s at 44.1 kHz, so that an exponential decay with a time constant of up to a second (87.3
/// time constants from 1 to the smallest normal float) is seen reaching the subnormals. A
/// module that rests costs nothing over it.
constexpr uint64_t kSubnormalTail = uint64_t{1} << 22;

bool Subnormal(float v) {
    return std::fpclassify(v) == FP_SUBNORMAL;
}

/// The base setup with no input carrying a subnormal value: denormal segments of the Stream
/// inputs fall silent, and Float pin updates to a subnormal value are left out.
Setup WithoutSubnormalInputs(const CheckContext &check) {
    Setup s = check.Base();
    for (InputSignal &signal : s.signals)
        for (Segment &segment : signal.segments)
            if (segment.kind == Signal::Denormals || Subnormal(segment.value))
                segment = {segment.begin, Signal::Silence, 0.0f, 0};
    const std::vector<HostPin> &pins = check.Pins();
    s.events.erase(std::remove_if(s.events.begin(), s.events.end(),
                                  [&pins](const TimelineEvent &e) {
                                      if (e.event.event_type != Word(SeEventType::PinUpdate))
                                          return false;
                                      for (const HostPin &pin : pins)
                                          if (pin.index == e.event.target &&
                                              pin.Is(PinDataType::Float)) {
                                              float value;
                                              std::memcpy(&value, &e.event.value_b, sizeof value);
                                              return Subnormal(value);
                                          }
                                      return false;
                                  }),
                   s.events.end());
    return s;
}

/// The longest run of subnormal samples of one output, as the render goes.
struct Run {
    uint64_t begin = 0, length = 0; // the run being made
    uint64_t worst_begin = 0, worst_length = 0;
    float smallest = 0.0f; // within the worst run, by magnitude
    float current_smallest = 0.0f;
};

void Subnormals(CheckContext &check) {
    if (!check.Prepare())
        return;
    Setup s = WithoutSubnormalInputs(check);
    s.signals = QuietFrom(s.signals, check.Length());
    if (const HostPin *midi = MidiInput(check.Pins()))
        AllNotesOff(*midi, check.Length(), s.events);
    s.options.length = check.Length() + kSubnormalTail;
    s.options.honour_sleep = true; // a resting module costs nothing over the tail
    std::string error;
    std::unique_ptr<Render> render = check.Open(s, error);
    if (!render)
        return check.Fail("the session does not render: " + error);
    std::vector<Run> runs(check.ProbeInstance().Outputs().size());
    render->watch = [&runs](uint64_t position, size_t frames,
                            const std::vector<const float *> &out) {
        for (size_t o = 0; o < out.size(); ++o) {
            Run &r = runs[o];
            for (size_t k = 0; k < frames; ++k) {
                const float v = out[o][k];
                if (!Subnormal(v)) {
                    r.length = 0;
                    continue;
                }
                if (r.length++ == 0) {
                    r.begin = position + k;
                    r.current_smallest = v;
                } else if (std::fabs(v) < std::fabs(r.current_smallest)) {
                    r.current_smallest = v;
                }
                if (r.length > r.worst_length) {
                    r.worst_begin = r.begin;
                    r.worst_length = r.length;
                    r.smallest = r.current_smallest;
                }
            }
        }
    };
    Drain(*render);
    check.KeepFindings(*render);
    for (size_t o = 0; o < runs.size(); ++o) {
        const Run &r = runs[o];
        if (r.worst_length <= kSubnormalRun)
            continue;
        const HostPin &pin = check.Pins()[check.ProbeInstance().Outputs()[o]];
        const bool to_end = r.worst_begin + r.worst_length == s.options.length;
        char smallest[32];
        std::snprintf(smallest, sizeof smallest, "%.3g", static_cast<double>(r.smallest));
        return check.Fail(pin.name + " (pin " + std::to_string(pin.index) +
                          ") holds subnormal values from sample " + std::to_string(r.worst_begin) +
                          " for " + (to_end ? "at least " : "") + std::to_string(r.worst_length) +
                          " samples" + (to_end ? ", to the end of the render" : "") + " (down to " +
                          smallest + ") while no input carries any; more than " +
                          std::to_string(kSubnormalRun) +
                          " in a row fail: flush a decay to 0 once it is inaudible");
    }
    check.Pass();
}

} // namespace

std::vector<CheckEntry> OutputChecks() {
    return {
        {"subnormals",
         "no output holds subnormal values for more than 256 samples in a row while no input "
         "carries any",
         Subnormals},
    };
}

} // namespace validator
