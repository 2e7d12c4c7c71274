#include "tools/host/cli/RenderJob.h"

#include "se_sdk/host/BoundaryWords.h"
#include "se_sdk/host/ModuleLibrary.h"
#include "se_sdk/host/Renderer.h"
#include "se_sdk/host/RestingTail.h"
#include "tools/host/cli/Failure.h"
#include "tools/host/cli/ModuleLoad.h"
#include "tools/host/cli/Options.h"
#include "tools/host/hosting/InputFeeds.h"
#include "tools/host/hosting/Timeline.h"
#include "tools/host/outputs/OutputFile.h"
#include "tools/host/outputs/Plot.h"
#include "tools/host/readers/StandardInput.h"
#include "tools/host/text/Json.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX // std::max stays a function
#endif
#include <windows.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

/// Whether `path` is a character device (/dev/null, a terminal, NUL on Windows): written in place,
/// where what one output writes cannot spoil another's, so several outputs may share it.
/// Standard output is not asked: two outputs there would mix their bytes.
bool IsCharacterDevice(const std::string &path) {
    if (path == kStandardOutput)
        return false;
#if defined(_WIN32)
    const HANDLE probe = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return false;
    const bool device = GetFileType(probe) == FILE_TYPE_CHAR;
    CloseHandle(probe);
    return device;
#else
    struct stat node;
    return stat(path.c_str(), &node) == 0 && S_ISCHR(node.st_mode);
#endif
}

/// Refuses, before anything is written, two outputs that name one file and an output that names
/// an input (or the library): the render would mix them, or destroy what it reads.
void CheckRenderPaths(const RenderJob &r) {
    struct Named {
        std::string what, path, id;
    };
    std::vector<Named> outputs;
    for (const auto &[option, path] : {std::pair<const char *, const std::string &>{"-o", r.output},
                                       {"--csv", r.csv},
                                       {"--log", r.log},
                                       {"--plot", r.plot},
                                       {"--html", r.html}})
        if (!path.empty())
            outputs.push_back({option, path, FileIdentity(path)});
    for (size_t i = 0; i < outputs.size(); ++i)
        for (size_t k = 0; k < i; ++k)
            if (outputs[i].id == outputs[k].id && !IsCharacterDevice(outputs[i].path))
                Fail(kExitUsage, outputs[k].what + " " + outputs[k].path + " and " +
                                     outputs[i].what + " " + outputs[i].path +
                                     " name the same file; give each output a file of its own");
    // Only inputs that exist: a missing one is reported by its reader.
    std::vector<Named> inputs{{"the library", r.lib, ""}, {"the input file", r.input, ""}};
    for (const InputOption &feed : r.feeds)
        if (feed.source.kind == InputSource::Kind::WavFile)
            inputs.push_back({"--input " + feed.source.pin, feed.source.path, ""});
    for (const Named &input : inputs) {
        if (!FileExists(input.path) || IsStandardInput(input.path))
            continue;
        const std::string id = FileIdentity(input.path);
        for (const Named &output : outputs)
            if (output.id == id)
                Fail(kExitUsage, output.what + " " + output.path + " is the same file as " +
                                     input.what + " " + input.path +
                                     ": writing it would destroy what the render reads");
    }
}

/// Refuses standard input ("-") named by more than one input: one reader would take it all.
void CheckStandardInput(const RenderJob &r) {
    std::vector<std::string> uses;
    if (IsStandardInput(r.input))
        uses.push_back("the input file -");
    for (const InputOption &feed : r.feeds)
        if (feed.source.kind == InputSource::Kind::StandardInput)
            uses.push_back("--input " + feed.given);
    if (uses.size() > 1)
        Fail(kExitUsage, "standard input can feed one input of a render, but " + uses[0] + " and " +
                             uses[1] + " both name it; give the other a file");
}

/// Refuses a module the render cannot drive: no output to render, a Stream pin that cannot take
/// a buffer, or a MIDI input with no input file and no --length or --tail. Without an input
/// file a MIDI module renders no events for as long as those say; with neither, the input file
/// was more likely forgotten than meant to be left out.
void CheckRenderable(const RenderJob &r, const HostedModule &module) {
    if (module.Outputs().empty())
        Fail(kExitModule, r.lib + ": the module has no output Stream pin to render");
    const std::string unbound = module.UnboundStreamPin();
    if (!unbound.empty())
        Fail(kExitModule, r.lib + ": " + unbound);
    if (r.input.empty() && r.length_text.empty() && r.tail < 0)
        for (const HostPin &pin : module.Pins())
            if (pin.IsMidiInput())
                Fail(kExitUsage, "render needs an input file (MIDI or event script) for the "
                                 "module's MIDI input '" +
                                     pin.name +
                                     "', or --length or --tail to render it without events");
}

/// The end of the music in samples: the later of the last event and the end of the input files
/// (they run to their ends, like the music). Refused past a bound that a time read from the
/// input cannot pass by wrapping, with room for any tail: 2^40 samples are 290 days at 44.1 kHz.
/// Past 4 GiB of data the WAV is written as RF64.
uint64_t MusicEnd(const RenderJob &r, const std::vector<TimelineEvent> &events,
                  uint64_t inputsEnd) {
    const uint64_t end = std::max(events.empty() ? 0 : events.back().sample, inputsEnd);
    const double tail = r.tail >= 0 ? r.tail : kLongestTail;
    if (end > (uint64_t{1} << 40) || tail * r.sample_rate > static_cast<double>(uint64_t{1} << 40))
        Fail(kExitInput, (r.input.empty() ? std::string("the inputs") : InputName(r.input)) +
                             ": the render would be too long: " + std::to_string(end) +
                             " samples of music and a tail of " + std::to_string(tail) +
                             " s, more than 2^40 samples");
    return end;
}

/// A progress bar on standard error when it is a terminal and the run has taken over a second:
/// one line for each pass of the render, the first (finding where the module rests) and the
/// render itself.
class ProgressBar {
  public:
    explicit ProgressBar(std::chrono::steady_clock::time_point started)
        : m_terminal(isatty(fileno(stderr)) != 0), m_started(started) {}

    /// The callback of a pass of `length` samples, named by `label`.
    std::function<void(uint64_t)> Pass(const char *label, uint64_t length) {
        m_shown = -1;
        return [this, label, length](uint64_t done) { Draw(label, done, length); };
    }
    /// Ends the pass's line once its bar was drawn, full: a first pass ends where the module
    /// rests, before its longest length.
    void EndPass(const char *label) {
        if (m_shown >= 0 && m_shown < 100)
            Draw(label, 1, 1);
        m_shown = -1;
    }

  private:
    void Draw(const char *label, uint64_t done, uint64_t length) {
        if (!m_terminal || length == 0)
            return;
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
        // A first pass may look on past the length it was given, for a late rest.
        const int percent = done >= length ? 100 : static_cast<int>(100 * done / length);
        if (elapsed < 1.0 || percent == m_shown)
            return;
        m_shown = percent;
        std::fprintf(stderr, "\r[%-40s] %3d%% %s",
                     std::string(static_cast<size_t>(percent * 40 / 100), '#').c_str(), percent,
                     label);
        if (percent == 100)
            std::fprintf(stderr, "\n");
    }

    bool m_terminal;
    std::chrono::steady_clock::time_point m_started;
    int m_shown = -1; // the percentage last drawn in this pass, -1 for none
};

/// The time the render took: both passes, and the first alone (0 when there was none).
struct Took {
    double total = 0;
    double first_pass = 0;
};

/// The events of a render of `length` samples: the Stream inputs' updates lead at their
/// samples, before the events of the input file. Moves the timeline's events when `take`, so
/// the render holds them once.
std::vector<TimelineEvent> RenderEvents(const InputFeeds &inputs, Timeline &timeline,
                                        uint64_t length, bool take) {
    std::vector<TimelineEvent> events = inputs.Updates(length);
    if (events.empty() && take)
        return std::move(timeline.events);
    events.insert(events.end(), timeline.events.begin(), timeline.events.end());
    SortBySample(events);
    if (take)
        timeline.events = {};
    return events;
}

constexpr const char *kFirstPass = "finding the length";
constexpr const char *kSecondPass = "rendering";

/// Says on standard error when the default tail ends the render before the module rests.
void WarnAboutTail(const TailFinding &finding, uint32_t rate) {
    if (finding.rest == TailFinding::Rest::Rested)
        return;
    // In whole milliseconds, rounded up: at least the samples of the rest.
    const double covering = std::ceil(static_cast<double>(finding.settled) * 1000 / rate) / 1000;
    char text[512];
    if (finding.rest == TailFinding::Rest::Never) {
        const int used = std::snprintf(
            text, sizeof text,
            "the module was never at rest, neither during the render nor in the %g s after the "
            "music: the render ends %g s after the music (--tail SECONDS or --length sets how "
            "long it lasts)",
            kLongestTail, kShortestTail);
        if (finding.settled > 0 && used > 0 && static_cast<size_t>(used) < sizeof text)
            std::snprintf(text + used, sizeof text - static_cast<size_t>(used),
                          "; it comes to rest %.3f s after the music: --tail %.3f covers it",
                          covering, covering);
    } else if (finding.settled > 0) {
        std::snprintf(text, sizeof text,
                      "the render ends %g s after the music, where the default tail ends, but "
                      "the module was still moving there; it comes to rest %.3f s after the "
                      "music: --tail %.3f covers it",
                      kLongestTail, covering, covering);
    } else {
        std::snprintf(text, sizeof text,
                      "the render ends %g s after the music, where the default tail ends, but "
                      "the module was still moving there, and not at rest %g s after the music: "
                      "a longer --tail SECONDS or --length renders more of it",
                      kLongestTail, kRestSearch);
    }
    std::fprintf(stderr, "module-host: warning: %s\n", text);
}

/// The render's length: --length, or the music, then the tail that --tail gives, or else the
/// host's rule (RestingTail), found with an instance of its own that is closed before the
/// render's opens, and a warning when it ends before the module rests. Every event is
/// delivered whatever the tail: the render reaches past the last one.
uint64_t RenderLength(const RenderJob &r, const ModuleLibrary &library, const InputFeeds &inputs,
                      Timeline &timeline, RenderOptions options, ProgressBar &progress) {
    if (r.length > 0)
        return r.length; // the timeline holds no event at or past it (CutAtLength)
    const uint64_t music_end =
        MusicEnd(r, timeline.events, std::max(timeline.music_end, inputs.Length()));
    uint64_t tail = 0;
    if (r.tail >= 0) {
        tail = static_cast<uint64_t>(std::llround(r.tail * r.sample_rate));
    } else {
        const auto longest = static_cast<uint64_t>(std::llround(kLongestTail * r.sample_rate));
        HostedModule probe;
        std::string error;
        if (!probe.Create(library.Entry(), error))
            Fail(kExitModule, r.lib + ": " + error);
        probe.Open(r.start_clock, static_cast<float>(r.sample_rate), r.block_size, r.block_size);
        options.progress = progress.Pass(kFirstPass, music_end + longest);
        TailFinding finding;
        // The timeline as it is when no Stream input adds updates: no copy of it.
        if (inputs.Updates(music_end + longest).empty())
            tail = RestingTail(probe, timeline.events, options, music_end, r.sample_rate, &finding);
        else
            tail = RestingTail(probe, RenderEvents(inputs, timeline, music_end + longest, false),
                               options, music_end, r.sample_rate, &finding);
        progress.EndPass(kFirstPass);
        WarnAboutTail(finding, r.sample_rate);
    }
    const uint64_t last_event = timeline.events.empty() ? 0 : timeline.events.back().sample;
    return std::max(last_event + 1, music_end + tail);
}

/// Drops the input's events at or after --length's end, which the render does not reach, with
/// a warning that names how many and the first; a Stream input is played up to the end.
void CutAtLength(const RenderJob &r, Timeline &timeline) {
    std::vector<TimelineEvent> &events = timeline.events; // in sample order
    const auto past =
        std::lower_bound(events.begin(), events.end(), r.length,
                         [](const TimelineEvent &e, uint64_t length) { return e.sample < length; });
    if (past == events.end())
        return;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6g",
                  static_cast<double>(past->sample) / r.sample_rate);
    const auto dropped = static_cast<size_t>(events.end() - past);
    std::fprintf(stderr,
                 "module-host: warning: --length ends the render at sample %llu: %zu event%s of "
                 "%s at or after it %s not sent, the first at sample %llu (%s s)\n",
                 static_cast<unsigned long long>(r.length), dropped, dropped == 1 ? "" : "s",
                 InputName(r.input).c_str(), dropped == 1 ? "is" : "are",
                 static_cast<unsigned long long>(past->sample), seconds);
    events.erase(past, events.end());
}

void PrintSummary(const RenderJob &r, const RenderResult &result, uint64_t length, Took took) {
    const double seconds = static_cast<double>(length) / r.sample_rate;
    const double speed = took.total > 0 ? seconds / took.total : 0;
    // An output on standard output keeps it to itself: the summary goes to standard error.
    const std::string stdout_id = FileIdentity(kStandardOutput);
    FILE *summary = stdout;
    for (const std::string &path : {r.output, r.csv, r.log, r.plot, r.html})
        if (!path.empty() && FileIdentity(path) == stdout_id)
            summary = stderr;
    if (r.json) {
        std::fprintf(summary,
                     "{\"samples\": %llu, \"seconds\": %.6f, \"sample_rate\": %u, "
                     "\"blocks_rendered\": %llu, \"blocks_slept\": %llu, \"events_sent\": %llu, "
                     "\"time_taken\": %.6f, \"time_first_pass\": %.6f, \"realtime_factor\": %.1f, "
                     "\"output\": %s}\n",
                     static_cast<unsigned long long>(length), seconds, r.sample_rate,
                     static_cast<unsigned long long>(result.blocks_rendered),
                     static_cast<unsigned long long>(result.blocks_slept),
                     static_cast<unsigned long long>(result.events_sent), took.total,
                     took.first_pass, speed, JsonString(r.output).c_str());
    } else {
        std::fprintf(summary,
                     "rendered %llu samples (%.3f s at %u Hz): %llu blocks rendered, %llu slept, "
                     "%llu events sent\n",
                     static_cast<unsigned long long>(length), seconds, r.sample_rate,
                     static_cast<unsigned long long>(result.blocks_rendered),
                     static_cast<unsigned long long>(result.blocks_slept),
                     static_cast<unsigned long long>(result.events_sent));
        char first[64] = "";
        if (took.first_pass > 0)
            std::snprintf(first, sizeof first, " (%.4f s of it finding the length)",
                          took.first_pass);
        std::fprintf(summary, "took %.4f s%s, %.0f times real time\nwrote %s\n", took.total, first,
                     speed, r.output.c_str());
    }
}

/// The refusal of an --input in the command line's words: the option, the advice it can give,
/// and the exit code (2 when the command line names what cannot be, 3 for the file).
[[noreturn]] void FailInput(const RenderJob &r, const InputError &e) {
    const InputOption &feed = r.feeds[e.source];
    const std::string &pin = feed.source.pin;
    const std::string where = "--input " + pin + ": ";
    switch (e.kind) {
    case InputError::Kind::UnknownPin:
    case InputError::Kind::NotStreamInput: // named on the command line, as --set's are
        Fail(kExitUsage, "--input " + feed.given + ": " + e.message);
    case InputError::Kind::FedTwice:
        Fail(kExitUsage, "--input " + feed.given + ": " + e.message + " by another --input");
    case InputError::Kind::NoSuchChannel:
        Fail(kExitUsage,
             where + e.message + " (" + pin + "=" + feed.source.path +
                 (e.channels == 1 ? " plays its one channel)"
                                  : ":N takes N from 1 to " + std::to_string(e.channels) + ")"));
    case InputError::Kind::RateDiffers: // advises only a rate that --sample-rate accepts
        Fail(kExitInput,
             where + e.message + "; " +
                 (e.file_rate <= kHighestSampleRate
                      ? "--sample-rate " + std::to_string(e.file_rate) +
                            " renders at the file's rate"
                      : "the file's rate is outside what module-host renders at (1 to " +
                            std::to_string(kHighestSampleRate) + " Hz)"));
    default:
        Fail(kExitInput, where + e.message);
    }
}

/// The warnings about the --input feeds, in their order: a whole name read where its :N could
/// have been a channel, and what InputFeeds noticed, with the option that would change it.
void WarnAboutInputs(const RenderJob &r, const InputFeeds &inputs) {
    const std::vector<InputNote> &notes = inputs.Notes();
    size_t next = 0;
    for (size_t i = 0; i < r.feeds.size(); ++i) {
        const InputSource &s = r.feeds[i].source;
        const std::string where = "--input " + s.pin + ": ";
        if (r.feeds[i].shadowed) {
            const std::string other = s.path.substr(0, s.path.rfind(':'));
            std::fprintf(stderr,
                         "module-host: warning: %sboth %s and %s exist: %s is read as a file of "
                         "that name, channel 1 (to play a channel of %s, rename one of them)\n",
                         where.c_str(), s.path.c_str(), other.c_str(), s.path.c_str(),
                         other.c_str());
        }
        for (; next < notes.size() && notes[next].source == i; ++next) {
            const InputNote &note = notes[next];
            const std::string count = std::to_string(note.channels);
            const std::string choose =
                note.kind != InputNote::Kind::ChannelsLeftOut
                    ? ""
                    : " (choose one with " + s.pin + "=" + s.path + ":" +
                          (note.channels == 2 ? "2" : "N, N from 1 to " + count) + ")";
            std::fprintf(stderr, "module-host: warning: %s%s%s\n", where.c_str(),
                         note.message.c_str(), choose.c_str());
        }
    }
}

/// Opens the --input feeds; the render runs at the rate they settle (the rate rule is
/// InputFeeds'), and --length in seconds counts at it.
void OpenInputs(RenderJob &r, const HostedModule &module, InputFeeds &inputs) {
    // A pipe is read only as far as --length needs, at the rate its file sets.
    if (!r.length_text.empty())
        inputs.ReadOnly(
            [&r](uint32_t rate) { return DurationOption("--length", r.length_text, rate); });
    std::vector<InputSource> sources;
    for (const InputOption &feed : r.feeds)
        sources.push_back(feed.source);
    InputError error{};
    if (!inputs.Open(module, sources, r.asked_rate, error))
        FailInput(r, error);
    if (inputs.Rate() != r.sample_rate && !r.length_text.empty())
        r.length = DurationOption("--length", r.length_text, inputs.Rate());
    r.sample_rate = inputs.Rate();
    WarnAboutInputs(r, inputs);
}

/// The timeline: --set updates first, then the input's events, cut at --length.
Timeline ReadTimeline(const RenderJob &r, const HostedModule &module) {
    Timeline timeline;
    TimelineError timeline_error;
    if (!BuildTimeline(module, {r.input, r.sets, r.sample_rate, r.track}, timeline, timeline_error))
        Fail(timeline_error.command_line ? kExitUsage : kExitInput, timeline_error.message);
    for (const std::string &warning : timeline.warnings)
        std::fprintf(stderr, "module-host: warning: %s\n", warning.c_str());
    if (r.length > 0)
        CutAtLength(r, timeline);
    return timeline;
}

/// Completes the files, prints the warnings and the summary, and only then puts the files in
/// place: a summary that cannot be written fails the run, and a failed run leaves every path as
/// it was.
void FinishRender(const RenderJob &r, RenderOutputs &files, const RenderResult &result,
                  const std::string &title, const RenderMarks &marks, uint64_t length, Took took) {
    std::string error;
    if (!files.Complete(result, title, marks, error))
        Fail(kExitInput, error);
    for (const std::string &line : files.ClipReport())
        std::fprintf(stderr, "module-host: warning: %s in the %s WAV %s\n", line.c_str(),
                     SamplesName(r.wav_samples).c_str(), r.output.c_str());
    PrintSummary(r, result, length, took);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        Fail(kExitInput, "cannot write to standard output; no output file was put in place");
    if (!files.Commit(error))
        Fail(kExitInput, error);
}

} // namespace

int RunRenderJob(const RenderJob &given) {
    RenderJob r = given; // its rate may follow the --input files
    CheckRenderPaths(r);
    CheckStandardInput(r);
    // From here a process that ends without coming back to the host was ended by the module.
    const UnfinishedGuard guard(kExitModule,
                                "the module ended the process during the render (it called "
                                "exit); the render did not finish and no output file was put "
                                "in place");
    ModuleLibrary library;
    HostedModule module;
    LoadModule(r.lib, library, module);
    WarnAboutHints(module);
    CheckRenderable(r, module);
    // Every output is made now, before any input is read or the first pass: one that cannot be
    // written is refused at once. Each is written as the render goes (memory does not grow with
    // the length) and put in place with the others once the render has succeeded.
    RenderOutputs files;
    std::string error;
    if (!files.Create({r.output, r.csv, r.log, r.plot, r.html}, error))
        Fail(kExitInput, error);
    InputFeeds inputs;
    OpenInputs(r, module, inputs);
    Timeline timeline = ReadTimeline(r, module);
    RenderOptions options;
    options.start_clock = r.start_clock;
    options.block_size = r.block_size;
    options.honour_sleep = r.sleep;
    options.inputs = inputs.Feeds();
    const auto started = std::chrono::steady_clock::now();
    ProgressBar progress(started);
    options.length = RenderLength(r, library, inputs, timeline, options, progress);
    const auto first_pass_ended = std::chrono::steady_clock::now();
    const std::vector<TimelineEvent> events = RenderEvents(inputs, timeline, options.length, true);
    options.progress = progress.Pass(kSecondPass, options.length);

    std::vector<std::string> names;
    for (size_t o : module.Outputs())
        names.push_back(module.Pins()[o].name);
    if (!files.Start(r.sample_rate, names, options.length, r.start_clock, r.wav_limit, error,
                     r.wav_samples))
        Fail(kExitInput, error);
    options.keep_outputs = false;
    options.sink = [&](uint64_t position, size_t frames, const std::vector<const float *> &out) {
        files.Samples(position, frames, out);
        files.Requests(module.Requests().Records());
        module.Requests().Clear();
    };

    module.Open(r.start_clock, static_cast<float>(r.sample_rate), r.block_size, r.block_size);
    const RenderResult result = RenderTimeline(module, events, options);
    files.Requests(module.Requests().Records());
    module.Requests().Clear();
    const auto ended = std::chrono::steady_clock::now();
    progress.EndPass(kSecondPass);
    Took took;
    took.total = std::chrono::duration<double>(ended - started).count();
    if (r.length == 0 && r.tail < 0)
        took.first_pass = std::chrono::duration<double>(first_pass_ended - started).count();

    const RenderMarks marks(events, timeline.tempos, module.Pins());
    FinishRender(r, files, result,
                 module.Name() + (r.input.empty() ? "" : ": " + InputName(r.input)), marks,
                 options.length, took);
    return 0;
}
