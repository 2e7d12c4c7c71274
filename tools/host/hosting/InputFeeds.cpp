/*
 * Turns the user's input sources into callbacks that fill sample blocks, and into the pin updates
 * that announce when each input streams or rests. Open does the work in source order: it resolves
 * the pin, refuses a second feed for it, opens a WAV if there is one and settles the render's
 * rate, then stores the source with its callback. The rate is shared between sources, so an
 * earlier file decides whether a later one is accepted. Rate, Length, Feeds and Updates report
 * what Open gathered and are meant to be read after it succeeds.
 */
#include "tools/host/hosting/InputFeeds.h"

#include "se_sdk/host/BoundaryWords.h"
#include "se_sdk/host/Renderer.h"
#include "tools/host/hosting/Timeline.h"
#include "tools/host/readers/StandardInput.h"

#include <algorithm>
#include <stdexcept>

namespace {

SeHostEvent StreamUpdate(int32_t pin, PinState state) {
    return MakePinUpdate(pin, state, 0);
}

/// The Stream input that `name` names, or null with `error` set naming the choices.
const HostPin *FindStreamInput(const HostedModule &module, const std::string &name,
                               InputError &error) {
    const HostPin *pin = FindPin(module, name);
    // The list of choices, such as "In (0), Side (2)", is built before the checks because both
    // refusals quote it.
    std::string stream_inputs;
    for (const HostPin &p : module.Pins())
        if (p.IsStreamInput())
            stream_inputs +=
                (stream_inputs.empty() ? "" : ", ") + p.name + " (" + std::to_string(p.index) + ")";
    const std::string choices = stream_inputs.empty()
                                    ? "the module has no Stream input"
                                    : "the module's Stream inputs: " + stream_inputs;
    if (pin == nullptr) {
        error.kind = InputError::Kind::UnknownPin;
        error.message = "unknown pin '" + name + "' (" + choices + ")";
        return nullptr;
    }
    if (!pin->IsStreamInput()) {
        error.kind = InputError::Kind::NotStreamInput;
        error.message = "pin '" + pin->name + "' is a " + DatatypeName(pin->datatype) + " " +
                        pin->DirectionName() + ", not a Stream input (" + choices + ")";
        return nullptr;
    }
    return pin;
}

/// The note for a file fed without a chosen channel that has more than the one it plays.
std::string LeftOut(const std::string &pin, const std::string &path, uint32_t channels) {
    // Expects at least two channels. Six give "channels 2 to 6 are left out"; two and three have
    // wordings of their own.
    const std::string count = std::to_string(channels);
    return InputName(path) + " has " + count + " channels: " + pin + " takes channel 1, " +
           (channels == 2   ? "channel 2 is"
            : channels == 3 ? "channels 2 and 3 are"
                            : "channels 2 to " + count + " are") +
           " left out";
}

} // namespace

bool InputFeeds::Open(const HostedModule &module, const std::vector<InputSource> &sources,
                      uint32_t givenRate, InputError &error) {
    m_rate = givenRate;
    m_rate_given = givenRate != 0;
    m_rate_setter.clear();
    for (size_t index = 0; index < sources.size(); ++index) {
        const InputSource &given = sources[index];
        // Set before anything can fail, so each refusal below carries the index of its source.
        error.source = index;
        const HostPin *pin = FindStreamInput(module, given.pin, error);
        if (pin == nullptr)
            return false;
        // Compares resolved indexes rather than the user's text, so a pin given once by name and
        // once by index still counts as fed twice.
        for (const auto &taken : m_sources)
            if (taken->pin == pin->index) {
                error.kind = InputError::Kind::FedTwice;
                error.message = "pin '" + pin->name + "' is already fed";
                return false;
            }
        auto s = std::make_unique<Source>();
        s->pin = pin->index;
        s->channel = 0;
        s->constant = !given.IsWav();
        s->value = given.value;
        if (given.IsWav() && !OpenFile(*s, given, index, error))
            return false;
        // The callback keeps this plain pointer. The Source is on the heap, so its address holds
        // when the unique_ptr moves into m_sources and when that vector grows.
        Source *raw = s.get();
        m_feeds.push_back({raw->pin, [raw](uint64_t position, float *out, size_t frames) {
                               if (raw->constant) {
                                   std::fill_n(out, frames, raw->value);
                                   return;
                               }
                               std::string failure;
                               // The callback has no result to report through, so a read that
                               // fails during the render leaves as an exception.
                               if (!raw->reader->Read(raw->channel, position, out, frames, failure))
                                   throw std::runtime_error(failure);
                           }});
        m_sources.push_back(std::move(s));
    }
    // With constants alone and no given rate, nothing has set the rate by now.
    if (m_rate == 0)
        m_rate = kDefaultSampleRate;
    return true;
}

bool InputFeeds::OpenFile(Source &s, const InputSource &given, size_t index, InputError &error) {
    s.reader = std::make_unique<WavReader>();
    // m_wanted is consulted only here, so a limit set after Open does not reach readers that are
    // already open.
    if (m_wanted)
        s.reader->ReadOnly(m_wanted);
    if (!s.reader->Open(given.path, error.message)) { // the reader's message names the file
        error.kind = InputError::Kind::Unreadable;
        return false;
    }
    const std::string shown = InputName(given.path); // "standard input" for "-"
    const uint32_t channels = s.reader->Channels();
    // Compared in 64 bits before the narrowing below, so a huge channel number is refused instead
    // of wrapping to a valid one.
    if (given.channel > channels) {
        error.kind = InputError::Kind::NoSuchChannel;
        error.channels = channels;
        error.message = shown + " has " + std::to_string(channels) +
                        (channels == 1 ? " channel" : " channels") + ", so there is no channel " +
                        given.channel_text;
        return false;
    }
    if (!TakeRate(given, s.reader->SampleRate(), error))
        return false;
    // From the user's count to the reader's: channel 1 becomes 0.
    s.channel = static_cast<uint32_t>(given.channel - 1);
    // The channel is 1 both by default and by choice; only the empty text tells them apart, so an
    // explicit 1 gets no note.
    if (given.channel_text.empty() && channels > 1)
        m_notes.push_back({InputNote::Kind::ChannelsLeftOut, index,
                           LeftOut(given.pin, given.path, channels), channels});
    // An empty file is accepted: it adds nothing to m_length, and Updates marks its pin Static
    // from 0.
    if (s.reader->Frames() == 0)
        m_notes.push_back({InputNote::Kind::NoSamples, index,
                           shown + " holds no samples (its data chunk declares none): " +
                               given.pin + " is 0 throughout the render",
                           channels});
    // The longest file decides: 48000 and 96000 frames give 96000. Constants do not count.
    m_length = std::max(m_length, s.reader->Frames());
    return true;
}

bool InputFeeds::TakeRate(const InputSource &given, uint32_t rate, InputError &error) {
    const std::string shown = InputName(given.path);
    const std::string resample = " resampled.wav";
    error.file_rate = rate;
    // An empty m_rate_setter means no file has set the rate yet. Once one has, later files take
    // the comparison below.
    if (!m_rate_given && m_rate_setter.empty()) { // the first file sets the render's rate
        if (rate <= kHighestSampleRate) {
            m_rate = rate;
            m_rate_setter = shown;
            return true;
        }
        error.kind = InputError::Kind::RateOutOfRange;
        error.message = given.path + " is at " + std::to_string(rate) +
                        " Hz, outside what module-host renders at (1 to " +
                        std::to_string(kHighestSampleRate) + " Hz): resample it, e.g. sox " +
                        given.path + " -r " + std::to_string(kHighestSampleRate) + resample;
        return false;
    }
    // Rates must match exactly, since samples are fed as read, without resampling.
    if (rate == m_rate)
        return true;
    error.message = shown + " is at " + std::to_string(rate) + " Hz, the render at ";
    // Tested first because m_rate_setter stays empty when the rate was given, leaving no file to
    // name. Otherwise the message reads like "b.wav is at 48000 Hz, the render at a.wav's 44100
    // Hz".
    if (m_rate_given) {
        error.kind = InputError::Kind::RateDiffers;
        error.message += std::to_string(m_rate) + " Hz";
        return false;
    }
    error.kind = InputError::Kind::RatesDiffer;
    error.message += m_rate_setter + "'s " + std::to_string(m_rate) +
                     " Hz (the first input file sets the rate): one render has one rate "
                     "(resample it, e.g. sox " +
                     given.path + " -r " + std::to_string(m_rate) + resample + ")";
    return false;
}

std::vector<TimelineEvent> InputFeeds::Updates(uint64_t length) const {
    std::vector<TimelineEvent> updates;
    for (const auto &s : m_sources) {
        // A constant ends at 0, so it gets just the Static update. A file of 1000 frames in a
        // render of 4000 gets Streaming at 0 and Static at 1000; in a render of 1000 it gets
        // Streaming alone. Updates are grouped by source, so times can step back from one source
        // to the next.
        const uint64_t end = s->constant ? 0 : s->reader->Frames();
        if (end > 0)
            updates.push_back({0, StreamUpdate(s->pin, PinState::Streaming)});
        if (end < length)
            updates.push_back({end, StreamUpdate(s->pin, PinState::Static)});
    }
    return updates;
}
