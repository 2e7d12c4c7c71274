/*
 * Turns --input options into what a render needs for its Stream inputs. Open splits each spec at
 * its first '=', finds the pin, and takes the source as a number or hands it to OpenFile, which
 * checks the WAV's channel and rate. Each accepted source gets a feed that fills a block of
 * samples on demand, and Updates later derives the matching pin events from the same sources. The
 * render rate is shared state: with followFiles, the first file at a usable rate fixes it and
 * every later file must match. Open must therefore run before Rate, Feeds, Length, Warnings or
 * Updates mean anything.
 */
#include "tools/host/hosting/StreamInputs.h"

#include "se_sdk/host/BoundaryWords.h"
#include "se_sdk/host/Numbers.h"
#include "se_sdk/host/Renderer.h"
#include "tools/host/hosting/Timeline.h"
#include "tools/host/readers/StandardInput.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>

namespace {

/// A decimal number, as every number the host is given; infinite past a float's range.
bool ParseNumber(const std::string &text, float &value) {
    // strtof alone would also take hexadecimal, "nan" or a number with text after it. False leaves
    // value untouched and makes Open treat the text as a file source.
    if (!IsDecimal(text))
        return false;
    value = std::strtof(text.c_str(), nullptr);
    return true;
}

SeHostEvent StreamUpdate(int32_t pin, PinState state) {
    return MakePinUpdate(pin, state, 0);
}

/// True when something exists at `path`, asked without opening it (a FIFO would wait).
bool Exists(const std::string &path) {
    // stat follows symbolic links, so a link to nothing counts as absent, as does a path that
    // cannot be reached.
    struct stat node;
    return stat(path.c_str(), &node) == 0;
}

/// The Stream input that `name` names, or null with `error` set naming the choices.
const HostPin *FindStreamInput(const HostedModule &module, const std::string &name,
                               const std::string &where, std::string &error) {
    // The lookup result is tested only after the list of choices is built, because both refusals
    // below quote that list.
    const HostPin *pin = FindPin(module, name);
    std::string stream_inputs;
    for (const HostPin &p : module.Pins())
        if (p.IsStreamInput())
            stream_inputs +=
                (stream_inputs.empty() ? "" : ", ") + p.name + " (" + std::to_string(p.index) + ")";
    const std::string choices = stream_inputs.empty()
                                    ? "the module has no Stream input"
                                    : "the module's Stream inputs: " + stream_inputs;
    if (pin == nullptr) {
        error = where + "unknown pin '" + name + "' (" + choices + ")";
        return nullptr;
    }
    if (!pin->IsStreamInput()) {
        error = where + "pin '" + pin->name + "' is a " + DatatypeName(pin->datatype) + " " +
                pin->DirectionName() + ", not a Stream input (" + choices + ")";
        return nullptr;
    }
    return pin;
}

/// The refusal of a file at another rate than the render's; advises only a rate that
/// --sample-rate accepts.
std::string RateMismatch(const std::string &path, uint32_t rate, uint32_t sampleRate) {
    return path + " is at " + std::to_string(rate) + " Hz, the render at " +
           std::to_string(sampleRate) + " Hz; " +
           (rate <= kHighestSampleRate
                ? "--sample-rate " + std::to_string(rate) + " renders at the file's rate"
                : "the file's rate is outside what module-host renders at (1 to " +
                      std::to_string(kHighestSampleRate) + " Hz)");
}

/// The note for a file fed without :N that has more channels than the one it plays.
std::string LeftOut(const std::string &name, const std::string &path, uint32_t channels) {
    // Expects at least 2 channels, as OpenFile ensures. Six channels read "channels 2 to 6 are";
    // with two, the advice can name :2 outright. The advice uses the path as typed, not its
    // display name, so that it can be pasted back.
    const std::string count = std::to_string(channels);
    return InputName(path) + " has " + count + " channels: " + name + " takes channel 1, " +
           (channels == 2   ? "channel 2 is"
            : channels == 3 ? "channels 2 and 3 are"
                            : "channels 2 to " + count + " are") +
           " left out (choose one with " + name + "=" + path + ":" +
           (channels == 2 ? "2" : "N, N from 1 to " + count) + ")";
}

} // namespace

WavSource ParseWavSource(const std::string &source) {
    WavSource s;
    s.path = source;
    const size_t colon = source.rfind(':');
    // Only the last colon counts: "a.wav:2" goes on as a channel choice, while "C:\x.wav",
    // "a.wav:" and ":2" keep the whole text as the path and channel 1.
    if (colon == std::string::npos || colon == 0 || colon + 1 == source.size() ||
        source.find_first_not_of("0123456789", colon + 1) != std::string::npos)
        return s;
    if (Exists(source)) { // a file of the whole name wins
        s.shadowed = Exists(source.substr(0, colon));
        return s;
    }
    s.path = source.substr(0, colon);
    s.chosen = true;
    // Past 10 digits no file has that many channels; saturate rather than wrap.
    const std::string digits = source.substr(colon + 1);
    // Ten digits reach at most 9999999999, which fits 64 bits, so stoull cannot throw. The
    // saturated value then fails OpenFile's comparison with the file's channel count.
    s.channel = digits.size() > 10 ? UINT64_MAX : std::stoull(digits);
    return s;
}

// Handles the specs in order and stops at the first that fails. The order matters when following
// files, since the first usable WAV sets the rate for the rest. Constants have no rate and leave
// that choice open.
bool StreamInputs::Open(const HostedModule &module, const std::vector<std::string> &specs,
                        uint32_t sampleRate, bool followFiles, std::string &error,
                        bool &commandLine) {
    commandLine = false;
    m_rate = sampleRate;
    m_follow = followFiles;
    m_followed = false;
    for (const std::string &spec : specs) {
        const std::string where = "--input " + spec + ": ";
        const size_t equals = spec.find('=');
        const std::string name = spec.substr(0, equals);
        const std::string source = equals == std::string::npos ? "" : spec.substr(equals + 1);
        if (equals != std::string::npos && source.empty()) {
            commandLine = true;
            error = where + "names no file or number after '='";
            return false;
        }
        const HostPin *pin = FindStreamInput(module, name, where, error);
        if (pin == nullptr) {
            commandLine = true; // the pin, like --set's, is named on the command line
            return false;
        }
        // Compared by index rather than by the name given, since one pin can be named both ways:
        // its name in one --input and its number in another.
        for (const auto &taken : m_sources)
            if (taken->pin == pin->index) {
                commandLine = true;
                error = where + "pin '" + pin->name + "' is already fed by another --input";
                return false;
            }
        auto s = std::make_unique<Source>();
        s->pin = pin->index;
        s->channel = 0;
        // A number wins over a file: "440" is a constant even if a file has that name, while
        // "./440" reaches the file.
        s->constant = ParseNumber(source, s->value);
        // A number past a float's range, about 3.4e38, has become infinity by now and must not be
        // fed to the module.
        if (s->constant && !std::isfinite(s->value)) {
            error = where + source + " is not a finite 32-bit float";
            return false;
        }
        // The file's messages name its path: the pin alone before them says it once.
        if (!s->constant &&
            !OpenFile(*s, name, source, "--input " + name + ": ", error, commandLine))
            return false;
        Source *raw = s.get();
        // The feed holds a plain pointer to the Source. Sources are allocated one by one, so
        // growing m_sources moves only the owning pointers and the address stays good. The
        // callback returns nothing, so a failed read leaves as an exception that whoever runs the
        // feeds has to handle.
        m_feeds.push_back({raw->pin, [raw](uint64_t position, float *out, size_t frames) {
                               if (raw->constant) {
                                   std::fill_n(out, frames, raw->value);
                                   return;
                               }
                               std::string failure;
                               if (!raw->reader->Read(raw->channel, position, out, frames, failure))
                                   throw std::runtime_error(failure);
                           }});
        m_sources.push_back(std::move(s));
    }
    return true;
}

bool StreamInputs::OpenFile(Source &s, const std::string &name, const std::string &source,
                            const std::string &where, std::string &error, bool &commandLine) {
    const WavSource file = ParseWavSource(source);
    // Refused before the reader opens anything, and needed by the subtraction further down, where
    // 0 would wrap to a huge channel index.
    if (file.chosen && file.channel == 0) {
        commandLine = true;
        error = where + "channels count from 1: " + file.path + ":1 is the first";
        return false;
    }
    s.reader = std::make_unique<WavReader>();
    if (m_wanted)
        s.reader->ReadOnly(m_wanted);
    if (!s.reader->Open(file.path, error)) {
        error = where + error;
        return false;
    }
    const std::string shown = InputName(file.path); // "standard input" for "-"
    const uint32_t channels = s.reader->Channels();
    // The message quotes the digits as typed, so a saturated channel number is not shown as the
    // 64-bit maximum.
    if (file.channel > channels) {
        commandLine = true;
        const std::string count = std::to_string(channels);
        error = where + shown + " has " + count + (channels == 1 ? " channel" : " channels") +
                ", so there is no channel " + source.substr(source.rfind(':') + 1) + " (" + name +
                "=" + file.path +
                (channels == 1 ? " plays its one channel)" : ":N takes N from 1 to " + count + ")");
        return false;
    }
    const uint32_t rate = s.reader->SampleRate();
    // Clearing m_follow lets just one file set the rate. With files at 48000 and 44100 Hz, the
    // first makes the render 48000 and the second is refused below; m_followed selects the message
    // that blames the first file.
    if (m_follow && rate <= kHighestSampleRate) {
        m_rate = rate; // no --sample-rate: the render follows its first file
        m_follow = false;
        m_followed = true;
    }
    if (rate != m_rate && m_followed) {
        error = where + shown + " is at " + std::to_string(rate) +
                " Hz, the render at the first --input file's " + std::to_string(m_rate) +
                " Hz: one render has one rate (resample it, e.g. sox " + file.path + " -r " +
                std::to_string(m_rate) + " resampled.wav)";
        return false;
    }
    // m_follow is still set here only if the rate was above kHighestSampleRate, so suggesting
    // --sample-rate would be no help.
    if (rate != m_rate && m_follow) { // no rate chosen, and the file's cannot be rendered
        error = where + file.path + " is at " + std::to_string(rate) +
                " Hz, outside what module-host renders at (1 to " +
                std::to_string(kHighestSampleRate) + " Hz): resample it, e.g. sox " + file.path +
                " -r " + std::to_string(kHighestSampleRate) + " resampled.wav";
        return false;
    }
    // What remains is a rate fixed by the caller. Past this check the file and the render agree,
    // so frames of the file count as samples of the render.
    if (rate != m_rate) {
        error = where + RateMismatch(shown, rate, m_rate);
        return false;
    }
    // The checks above hold the channel between 1 and the file's count, so the narrowing loses
    // nothing: ":2" becomes index 1.
    s.channel = static_cast<uint32_t>(file.channel - 1);
    if (file.shadowed) {
        const std::string other = source.substr(0, source.rfind(':'));
        m_warnings.push_back(where + "both " + source + " and " + other + " exist: " + source +
                             " is read as a file of that name, channel 1 (to play a channel of " +
                             other + ", rename one of them)");
    }
    // An explicit ":1" plays the same channel but counts as a choice, so it brings no note.
    if (!file.chosen && channels > 1)
        m_warnings.push_back(where + LeftOut(name, file.path, channels));
    if (s.reader->Frames() == 0)
        m_warnings.push_back(where + shown + " holds no samples (its data chunk declares none): " +
                             name + " is 0 throughout the render");
    // The longest file decides; constants add nothing, so a render fed by numbers alone has length
    // 0 here.
    m_length = std::max(m_length, s.reader->Frames());
    return true;
}

// For a length of 4000, a file of 1000 frames gives Streaming at 0 and Static at 1000, a file of
// 4000 gives Streaming alone, and a constant or empty file gives Static at 0. The result is
// grouped by source, not sorted by sample, so a second file's event at 0 can follow the first
// one's end.
std::vector<TimelineEvent> StreamInputs::Updates(uint64_t length) const {
    std::vector<TimelineEvent> updates;
    for (const auto &s : m_sources) {
        const uint64_t end = s->constant ? 0 : s->reader->Frames();
        if (end > 0)
            updates.push_back({0, StreamUpdate(s->pin, PinState::Streaming)});
        if (end < length)
            updates.push_back({end, StreamUpdate(s->pin, PinState::Static)});
    }
    return updates;
}
