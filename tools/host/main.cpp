// module-host: loads a module library for real, shows what it declares, and renders MIDI
// through it the way a synthesizer host does.
#include "ChildProcess.h"
#include "EventScript.h"
#include "HtmlReport.h"
#include "ModuleHost.h"
#include "ModuleLibrary.h"
#include "OutputFile.h"
#include "Plot.h"
#include "RenderOutputs.h"
#include "StreamInputs.h"
#include "Timeline.h"
#include "Validator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
// The Windows runtime spells these two with an underscore; the aliases let Render ask in one way
// whether standard error is a terminal.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

// Exit codes, one per class of error.
constexpr int kExitUsage = 2;  // a bad command line
// Also the answer when a render would pass 2^40 samples, when memory runs out and when a
// runtime_error reaches main.
constexpr int kExitInput = 3;  // a file that cannot be read, parsed or written
// Also used when the module ends the process during a render, and when validate cannot find its
// own program to start child processes.
constexpr int kExitModule = 4; // a library that is not a usable module

// The defaults and limits in this text are written out by hand, so a change to RenderArgs, to the
// default tail in Render or to the time limit in Validate has to be repeated here.
const char kUsage[] =
    "usage: module-host info LIB [--json]\n"
    "       module-host render LIB [INPUT] -o OUT.wav [options]\n"
    "       module-host validate LIB [--seed N] [--level 1..3] [--only NAME[,NAME]] [--json]\n"
    "                            [--only-failed] [--time-limit SECONDS] [--in-process]\n"
    "                            [--html OUT.html]\n"
    "       module-host validate --list\n"
    "\n"
    "INPUT is a Standard MIDI File (format 0, 1 or 2, or RIFF RMID) or an event script (.txt);\n"
    "a module without a MIDI input needs none.\n"
    "\n"
    "render options:\n"
    "  --sample-rate HZ    sample rate (default 44100)\n"
    "  --block-size N      samples per block (default 1024)\n"
    "  --set PIN=VALUE     a pin update at time 0 (repeatable): Float a decimal number, Bool\n"
    "                      0, 1, true or false, Choice a whole number\n"
    "  --input PIN=SOURCE  feed a Stream input (repeatable): a WAV file or pipe (its first\n"
    "                      channel; 16-, 24- or 32-bit integer or 32-bit float, at the render's\n"
    "                      rate), 0 after it ends; or a number, held throughout. An input given\n"
    "                      nothing holds its declared default\n"
    "                      PIN is a pin's name, or the index info prints when no name matches\n"
    "  --tail SECONDS      render on after the last event or the end of the longest track\n"
    "                      (default 0.5, or 1103 samples and three blocks where longer)\n"
    "  --track N           play only the Nth track of a MIDI file (format 2: one sequence)\n"
    "  --wav-limit BYTES   write RF64 when the WAV data would pass BYTES (default: what a\n"
    "                      WAV can hold, 4 GiB less its header)\n"
    "  --start-clock N     the host's sample clock at the start (default 0)\n"
    "  --csv OUT.csv       every sample as CSV\n"
    "  --log OUT.txt       every request the module made of the host, with its clock\n"
    "  --plot OUT.svg      the signal over time, with notes, Static and sleep spans\n"
    "  --html OUT.html     a page to look into: a zoomable scope of every output down to\n"
    "                      single samples, notes, Static and sleep spans, and the log\n"
    "  --no-sleep          render every block, even after a sleep request\n"
    "  --json              print the summary as JSON\n"
    "Any one output may be - for standard output; the summary then goes to standard error.\n"
    "A FIFO or a device is written in place, and a symbolic link's target is replaced.\n"
    "\n"
    "validate runs a battery of named host-contract checks, each in a child process of its\n"
    "own (--in-process: all in this one), each within the time limit (default 600 s); it\n"
    "exits 1 when any fails. --list names them.\n"
    "\n"
    "exit codes: 0 done, 2 bad command line, 3 bad input or output file, 4 bad module\n";

// Carries an exit code and its message up to main. It is thrown instead of calling exit so that
// the commands' locals are destroyed on the way. It derives from nothing, so main needs a clause
// of its own for it.
struct Failure {
    int code;
    std::string message;
};

// Being noreturn, it lets a caller go on after a failed check without an else branch.
[[noreturn]] void Fail(int code, const std::string &message) {
    throw Failure{code, message};
}

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    // The bytes are read as unsigned: where char is signed, a UTF-8 byte such as 0xC3 would be
    // negative and fall among the control characters below 0x20. Bytes from 0x20 up, other than
    // the quote and the backslash, pass unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Both bounds are inclusive. Callers narrow the result with a cast and choose bounds that fit the
// target type, so widening a range means checking that cast too.
int64_t ParseWholeOption(const std::string &option, const std::string &text, int64_t low,
                         int64_t high) {
    int64_t value;
    // The order of the tests matters: value is read only after ParseInteger has succeeded.
    if (!ParseInteger(text, value) || value < low || value > high)
        Fail(kExitUsage, option + " expects a whole number from " + std::to_string(low) + " to " +
                             std::to_string(high) + ", not '" + text + "'");
    return value;
}

/// Loads the library and makes one instance of its module.
void LoadModule(const std::string &path, ModuleLibrary &library, HostedModule &module) {
    // The library has to outlive the module, whose code comes from it. Callers declare the library
    // first, so the module is destroyed before it.
    if (!library.Load(path))
        Fail(kExitModule, library.Error());
    std::string error;
    if (!module.Create(library.Entry(), error))
        Fail(kExitModule, path + ": " + error);
}

/// An argument of a command that takes one library and options: not an option, so the library.
void TakeLibrary(const std::string &command, const std::string &arg, std::string &lib) {
    // A lone "-" is not counted as an option and is taken as a path.
    if (arg.size() > 1 && arg[0] == '-')
        Fail(kExitUsage, "unknown option for " + command + ": " + arg);
    if (!lib.empty())
        Fail(kExitUsage, command + " takes one library, got another: " + arg);
    lib = arg;
}

// Called once all the words are read, as options may come before or after the library. An empty
// argument counts as no library.
void RequireLibrary(const std::string &command, const std::string &lib) {
    if (lib.empty())
        Fail(kExitUsage, command + " needs a library");
}

// The whole command line is checked before the library is loaded, so a mistyped option is reported
// without running any code of the module.
int Info(const std::vector<std::string> &args) {
    bool json = false;
    std::string lib;
    for (const std::string &arg : args) {
        if (arg == "--json")
            json = true;
        else
            TakeLibrary("info", arg, lib);
    }
    RequireLibrary("info", lib);
    ModuleLibrary library;
    HostedModule module;
    LoadModule(lib, library, module);

    if (json) {
        std::string out = "{\"name\": " + JsonString(module.Name()) +
                          ", \"id\": " + JsonString(module.Id()) +
                          ", \"about\": " + JsonString(module.About()) + ", \"pins\": [";
        for (const HostPin &pin : module.Pins()) {
            // The comma leads every pin whose index is not 0, which relies on pin 0 coming first
            // in Pins(). The std::string around it is needed because two plain character pointers
            // cannot be added.
            out += std::string(pin.index ? ", " : "") + "{\"index\": " + std::to_string(pin.index) +
                   ", \"name\": " + JsonString(pin.name) +
                   ", \"direction\": " + JsonString(pin.direction == 1 ? "output" : "input") +
                   ", \"datatype\": " + JsonString(DatatypeName(pin.datatype)) +
                   ", \"default\": " + JsonString(pin.default_value) +
                   ", \"hint\": " + JsonString(pin.hint) + "}";
        }
        std::printf("%s]}\n", out.c_str());
        return 0;
    }
    std::printf("name:  %s\nid:    %s\nabout:\n", module.Name().c_str(), module.Id().c_str());
    // The description may run over several lines; each is indented by itself, and a newline at the
    // end adds no empty line.
    std::istringstream about(module.About());
    for (std::string line; std::getline(about, line);)
        std::printf("  %s\n", line.c_str());
    // The widths match those of the rows below and must change with them. A longer name is not
    // cut; it pushes its row to the right.
    std::printf("pins:\n  %-5s %-12s %-9s %-8s %-8s %s\n", "index", "name", "direction", "datatype",
                "default", "hint");
    for (const HostPin &pin : module.Pins())
        std::printf("  %-5d %-12s %-9s %-8s %-8s %s\n", pin.index, pin.name.c_str(),
                    pin.direction == 1 ? "output" : "input", DatatypeName(pin.datatype).c_str(),
                    pin.default_value.c_str(), pin.hint.c_str());
    return 0;
}

// What the render command line asks for. An empty string means that the option was not given, and
// so no such output is wanted.
struct RenderArgs {
    std::string lib, input, output, csv, log, plot, html;
    std::vector<std::string> sets, inputs;
    uint32_t sample_rate = 44100;
    int32_t block_size = 1024;
    double tail = -1;                                  // seconds; below 0: the default
    uint32_t track = 0;                                // 0: every track
    uint64_t wav_limit = RenderOutputs::kWavDataLimit; // bytes of WAV data before RF64
    uint32_t start_clock = 0;
    bool sleep = true;
    bool json = false;
};

// Options and file names may come in any order, so what is missing or surplus is judged only after
// the loop. A repeated option replaces its earlier value, except --set and --input, which collect.
RenderArgs ParseRenderArgs(const std::vector<std::string> &args) {
    RenderArgs r;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Steps i past the word it takes, so the loop does not see that word again. The word is
        // taken whatever it looks like, which lets "-" name standard output. The name arg stays
        // bound to the option's own word after i has moved.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size())
                Fail(kExitUsage, arg + " needs a value");
            return args[++i];
        };
        if (arg == "-o" || arg == "--output")
            r.output = value();
        else if (arg == "--sample-rate")
            r.sample_rate =
                static_cast<uint32_t>(ParseWholeOption(arg, value(), 1, kHighestSampleRate));
        else if (arg == "--block-size")
            r.block_size = static_cast<int32_t>(ParseWholeOption(arg, value(), 1, 1 << 20));
        else if (arg == "--start-clock")
            r.start_clock = static_cast<uint32_t>(ParseWholeOption(arg, value(), 0, UINT32_MAX));
        else if (arg == "--set")
            r.sets.push_back(value());
        else if (arg == "--input")
            r.inputs.push_back(value());
        else if (arg == "--wav-limit")
            r.wav_limit = static_cast<uint64_t>(ParseWholeOption(arg, value(), 0, INT64_MAX));
        else if (arg == "--track")
            r.track = static_cast<uint32_t>(ParseWholeOption(arg, value(), 1, 65535));
        else if (arg == "--tail") {
            const std::string text = value();
            char *end = nullptr;
            r.tail = std::strtod(text.c_str(), &end);
            // NaN compares false with both bounds, so isfinite has to turn it away. 0 is accepted
            // and means no tail; only the initial -1 selects the default.
            if (end == text.c_str() || *end != '\0' || !std::isfinite(r.tail) || r.tail < 0 ||
                r.tail > 86400)
                Fail(kExitUsage, "--tail expects seconds from 0 to 86400, not '" + text + "'");
        } else if (arg == "--csv")
            r.csv = value();
        else if (arg == "--log")
            r.log = value();
        else if (arg == "--plot")
            r.plot = value();
        else if (arg == "--html")
            r.html = value();
        else if (arg == "--no-sleep")
            r.sleep = false;
        else if (arg == "--json")
            r.json = true;
        else if (arg.size() > 1 && arg[0] == '-')
            Fail(kExitUsage, "unknown option for render: " + arg);
        else
            positional.push_back(arg);
    }
    if (positional.empty() || positional.size() > 2)
        Fail(kExitUsage, "render needs a library and at most one input file");
    if (r.output.empty())
        Fail(kExitUsage, "render needs -o OUT.wav");
    r.lib = positional[0];
    r.input = positional.size() == 2 ? positional[1] : "";
    // CheckRenderPaths splits at this '=': without one, npos + 1 wraps to 0 and the whole spec
    // would pass for a path.
    for (const std::string &input : r.inputs)
        if (input.find('=') == std::string::npos)
            Fail(kExitUsage, "--input expects PIN=FILE.wav or PIN=NUMBER, not '" + input + "'");
    for (const std::string &set : r.sets)
        if (set.find('=') == std::string::npos)
            Fail(kExitUsage, "--set expects PIN=VALUE, not '" + set + "'");
    return r;
}

/// Refuses, before anything is written, two outputs that name one file and an output that names
/// an input (or the library): the render would mix them, or destroy what it reads.
void CheckRenderPaths(const RenderArgs &r) {
    // The id decides whether two entries are one file; what and path serve the messages.
    struct Named {
        std::string what, path, id;
    };
    std::vector<Named> outputs;
    // The pairs hold references to the strings of r, so no path is copied just to walk the list.
    for (const auto &[option, path] : {std::pair<const char *, const std::string &>{"-o", r.output},
                                       {"--csv", r.csv},
                                       {"--log", r.log},
                                       {"--plot", r.plot},
                                       {"--html", r.html}})
        if (!path.empty())
            outputs.push_back({option, path, FileIdentity(path)});
    // Each pair is compared once, and the message names the earlier option of the list first.
    for (size_t i = 0; i < outputs.size(); ++i)
        for (size_t k = 0; k < i; ++k)
            if (outputs[i].id == outputs[k].id)
                Fail(kExitUsage, outputs[k].what + " " + outputs[k].path + " and " +
                                     outputs[i].what + " " + outputs[i].path +
                                     " name the same file; give each output a file of its own");
    // Only inputs that exist: a missing one is reported by its reader.
    std::vector<Named> inputs{{"the library", r.lib, ""}, {"the input file", r.input, ""}};
    for (const std::string &input : r.inputs)
        inputs.push_back(
            {"--input " + input.substr(0, input.find('=')), input.substr(input.find('=') + 1), ""});
    for (const Named &input : inputs) {
        // The path is empty when no input file was given. A source such as 0.5 is a number and
        // normally no file, so it drops out here too.
        if (input.path.empty() || !FileExists(input.path))
            continue;
        const std::string id = FileIdentity(input.path);
        for (const Named &output : outputs)
            if (output.id == id)
                Fail(kExitUsage, output.what + " " + output.path + " is the same file as " +
                                     input.what + " " + input.path +
                                     ": writing it would destroy what the render reads");
    }
}

// Everything that can be refused from the arguments, the module or the inputs is checked before
// the output files are opened, so a refused render does not touch them. The length must be settled
// before the Stream updates and the outputs, which both depend on it.
int Render(const std::vector<std::string> &args) {
    const RenderArgs r = ParseRenderArgs(args);
    CheckRenderPaths(r);
    // From here a process that ends without coming back to the host was ended by the module.
    const UnfinishedGuard guard(kExitModule,
                                "the module ended the process during the render (it called "
                                "exit); the render did not finish and no output file was put "
                                "in place");
    ModuleLibrary library;
    HostedModule module;
    LoadModule(r.lib, library, module);
    if (module.Outputs().empty())
        Fail(kExitModule, r.lib + ": the module has no output Stream pin to render");
    const std::string unbound = module.UnboundStreamPin();
    if (!unbound.empty())
        Fail(kExitModule, r.lib + ": " + unbound);

    // This can be asked only once the module is loaded, as its pins tell whether a MIDI file is
    // needed. It is still a fault of the command line, hence exit code 2.
    if (r.input.empty())
        for (const HostPin &pin : module.Pins())
            if (pin.direction == static_cast<int32_t>(SePinDirection::Input) &&
                pin.datatype == static_cast<int32_t>(PinDataType::Midi))
                Fail(kExitUsage, "render needs an input file (MIDI or event script) for the "
                                 "module's MIDI input '" +
                                     pin.name + "'");
    StreamInputs inputs;
    std::string input_error;
    if (!inputs.Open(module, r.inputs, r.sample_rate, input_error))
        Fail(kExitInput, input_error);

    // The timeline: --set updates first, then the input's events.
    Timeline timeline;
    TimelineError timeline_error;
    // A bad --set or --track answers 2, an unreadable or malformed file 3.
    if (!BuildTimeline(module, {r.input, r.sets, r.sample_rate, r.track}, timeline, timeline_error))
        Fail(timeline_error.command_line ? kExitUsage : kExitInput, timeline_error.message);
    // Warnings go to standard error, so that JSON or an output sent to standard output stays
    // whole.
    for (const std::string &warning : timeline.warnings)
        std::fprintf(stderr, "module-host: warning: %s\n", warning.c_str());
    // A reference, so the merge further down replaces the timeline's own list. The last event's
    // sample is read before that, while the list holds only --set and the input file's events.
    std::vector<TimelineEvent> &events = timeline.events;
    // The input files run to their ends, like the music.
    const uint64_t music_end = std::max(timeline.music_end, inputs.Length());
    std::string error;

    // The render lasts until the later of the last event and the end of the music, then the
    // tail; the default tail lets a release of 1102.5 samples end and the module come to rest
    // (two stretches that end at 0, then the one that reports it) at any rate and block size.
    const uint64_t last = std::max(events.empty() ? 0 : events.back().sample, music_end);
    // At 44100 Hz with blocks of 1024, half a second is 22050 samples and beats 1103 + 3072 =
    // 4175. With blocks of 8192 the second figure is 1103 + 24576 = 25679 and wins.
    const uint64_t tail =
        r.tail >= 0 ? static_cast<uint64_t>(std::llround(r.tail * r.sample_rate))
                    : std::max<uint64_t>(static_cast<uint64_t>(std::llround(0.5 * r.sample_rate)),
                                         1103 + 3 * static_cast<uint64_t>(r.block_size));
    RenderOptions options;
    options.start_clock = r.start_clock;
    options.block_size = r.block_size;
    options.honour_sleep = r.sleep;
    // Every event is delivered whatever the tail: the render reaches past the last one.
    const uint64_t last_event = events.empty() ? 0 : events.back().sample;
    // With --tail 0 and the last event at sample 1000 the length is 1001, so the sample the event
    // falls on is still rendered. With no events at all it is at least 1. A sum that would wrap is
    // held at UINT64_MAX, which the next check refuses.
    options.length =
        std::max<uint64_t>(last_event + 1, last > UINT64_MAX - tail ? UINT64_MAX : last + tail);
    // A bound that a length read from the input cannot pass by wrapping: 2^40 samples are
    // 290 days at 44.1 kHz. Past 4 GiB of data the WAV is written as RF64.
    if (options.length > (uint64_t{1} << 40))
        Fail(kExitInput, (r.input.empty() ? std::string("the inputs") : r.input) +
                             ": the render would be too long: " + std::to_string(options.length) +
                             " samples, more than 2^40");
    // The Stream inputs' updates lead at their samples, before the events of the input file.
    std::vector<TimelineEvent> updates = inputs.Updates(options.length);
    // Appending the events after the updates settles ties: SortBySample keeps the order within one
    // sample, so at sample 0 a Stream pin's state goes out ahead of the --set values.
    updates.insert(updates.end(), events.begin(), events.end());
    events = std::move(updates);
    SortBySample(events);
    // The feeds point into inputs, which therefore has to live until RenderTimeline returns.
    options.inputs = inputs.Feeds();

    // The time taken counts from here, so it includes opening the output files and the module, but
    // not finishing the files.
    const auto started = std::chrono::steady_clock::now();
    const bool terminal = isatty(fileno(stderr)) != 0;
    // -1 means that no bar has been drawn; the check after the render uses this as well.
    int shown_percent = -1;
    options.progress = [&](uint64_t done) {
        if (!terminal)
            return;
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // done goes up to the length, at most 2^40, so multiplying by 100 stays far below 64 bits.
        const int percent = static_cast<int>(100 * done / options.length);
        // Nothing is drawn in the first second, so a short render shows no bar. After that a line
        // is written only when the percentage changes, however small the blocks are.
        if (elapsed < 1.0 || percent == shown_percent)
            return;
        shown_percent = percent;
        // The carriage return draws over the previous bar. It is 40 columns wide, so 50% shows 20
        // marks.
        std::fprintf(stderr, "\r[%-40s] %3d%%",
                     std::string(static_cast<size_t>(percent * 40 / 100), '#').c_str(), percent);
        // The percentage rounds down and reaches 100 only when done equals the length, so this
        // newline is written once.
        if (done == options.length)
            std::fprintf(stderr, "\n");
    };

    // Every file is written as the render goes: memory does not grow with the length.
    std::vector<std::string> names;
    // Outputs() holds positions in Pins(), not the pins themselves.
    for (size_t o : module.Outputs())
        names.push_back(module.Pins()[o].name);
    RenderOutputs files;
    if (!files.Open({r.output, r.csv, r.log, r.plot, r.html}, r.sample_rate, names, options.length,
                    r.start_clock, r.wav_limit, error))
        Fail(kExitInput, error);
    options.keep_outputs = false;
    // The requests are handed over and cleared with each stretch of samples; left in place, they
    // would pile up over the render and be handed over again the next time.
    options.sink = [&](uint64_t position, size_t frames, const std::vector<const float *> &out) {
        files.Samples(position, frames, out);
        files.Requests(module.requests);
        module.requests.clear();
    };

    // The rate fits a float exactly: the highest accepted, 4000000, is below 2^24, up to which a
    // float holds every whole number.
    module.Open(r.start_clock, static_cast<float>(r.sample_rate), r.block_size, r.block_size);
    const RenderResult result = RenderTimeline(module, events, options);
    // Picks up the requests made after the last call of the sink, which would otherwise be missing
    // from the log.
    files.Requests(module.requests);
    module.requests.clear();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // A bar that stopped between 0 and 99 has not ended its line, so the summary would be printed
    // onto it.
    if (shown_percent >= 0 && shown_percent < 100)
        std::fprintf(stderr, "\n");

    std::vector<PlotMark> marks;
    for (const TimelineEvent &e : events) {
        // The message is packed with the status in the lowest byte and the velocity in the third.
        // 0x643C90 is a note-on with velocity 0x64, or 100. Masking with 0xF0 drops the channel,
        // so 0x93 counts as 0x90.
        const uint32_t status = static_cast<uint32_t>(e.event.value_a) & 0xF0u;
        const uint32_t velocity = (static_cast<uint32_t>(e.event.value_a) >> 16) & 0xFFu;
        // Only in a MIDI event is value_a a message; in a pin update the same bits could look like
        // a note.
        if (e.event.event_type != static_cast<int32_t>(SeEventType::Midi))
            continue;
        // A note-on with velocity 0 is a note-off by MIDI convention, so 0x003C90 is marked as an
        // end. Controllers and other messages get no mark.
        if (status == 0x90 && velocity > 0)
            marks.push_back({e.sample, true});
        else if (status == 0x80 || status == 0x90)
            marks.push_back({e.sample, false});
    }
    // The title is the module's name, followed by the input file if there is one. A failure here
    // ends the command before the summary can say that the output was written.
    if (!files.Finish(result, module.Name() + (r.input.empty() ? "" : ": " + r.input), marks,
                      error))
        Fail(kExitInput, error);

    const double seconds = static_cast<double>(options.length) / r.sample_rate;
    // A very short render can measure as zero on a coarse clock; the speed is then given as 0
    // instead of dividing by it.
    const double speed = took > 0 ? seconds / took : 0;
    // An output on standard output keeps it to itself: the summary goes to standard error.
    const std::string stdout_id = FileIdentity(kStandardOutput);
    FILE *summary = stdout;
    // One output on standard output is enough to move the summary. The comparison is by file
    // identity, not by looking for "-" in the path.
    for (const std::string &path : {r.output, r.csv, r.log, r.plot, r.html})
        if (!path.empty() && FileIdentity(path) == stdout_id)
            summary = stderr;
    if (r.json) {
        // The casts are needed because %llu expects unsigned long long, which uint64_t is not on
        // every platform.
        std::fprintf(summary,
                     "{\"samples\": %llu, \"seconds\": %.6f, \"sample_rate\": %u, "
                     "\"blocks_rendered\": %llu, \"blocks_slept\": %llu, \"events_sent\": %llu, "
                     "\"time_taken\": %.6f, \"realtime_factor\": %.1f, \"output\": %s}\n",
                     static_cast<unsigned long long>(options.length), seconds, r.sample_rate,
                     static_cast<unsigned long long>(result.blocks_rendered),
                     static_cast<unsigned long long>(result.blocks_slept),
                     static_cast<unsigned long long>(result.events_sent), took, speed,
                     JsonString(r.output).c_str());
    } else {
        std::fprintf(summary,
                     "rendered %llu samples (%.3f s at %u Hz): %llu blocks rendered, %llu slept, "
                     "%llu events sent\n",
                     static_cast<unsigned long long>(options.length), seconds, r.sample_rate,
                     static_cast<unsigned long long>(result.blocks_rendered),
                     static_cast<unsigned long long>(result.blocks_slept),
                     static_cast<unsigned long long>(result.events_sent));
        std::fprintf(summary, "took %.4f s, %.0f times real time\nwrote %s\n", took, speed,
                     r.output.c_str());
    }
    return 0;
}

/// Names from "a,b,c", each one a check of the validator.
std::vector<std::string> CheckNames(const std::string &text) {
    std::vector<std::string> names;
    const std::vector<CheckInfo> checks = ValidatorChecks();
    size_t start = 0;
    // The bound is inclusive so that an empty last name is looked up too: for "a," the second
    // round starts at 2, the size of the text, and finds "". After the last name start is one past
    // the size, which ends the loop.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string name = text.substr(start, comma - start);
        // A contract check leaves known false as well, so that case has to be tested first, or its
        // name would be reported as nonexistent.
        bool known = false, contract = false;
        for (const CheckInfo &check : checks) {
            known |= name == check.name && !check.contract;
            contract |= name == check.name && check.contract;
        }
        if (contract)
            Fail(kExitUsage, "--only: '" + name +
                                 "' is made of what the other checks find, and is reported "
                                 "with whichever run");
        if (!known)
            Fail(kExitUsage,
                 "--only: no check named '" + name + "' (module-host validate --list shows them)");
        names.push_back(name);
        start = comma + 1;
    }
    return names;
}

// Runs the checks in one of three ways: a single one as the child of another validate, all in this
// process, or each in a child process. The last two meet in one list of results, which is counted,
// printed and written to the report the same way.
int Validate(const std::vector<std::string> &args) {
    ValidateOptions options;
    bool json = false;
    bool only_failed = false;
    bool in_process = false;
    // Handed only to the run in child processes; the in-process run is not given it.
    double time_limit = 600;
    std::string lib, child_check, html;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size())
                Fail(kExitUsage, arg + " needs a value");
            return args[++i];
        };
        if (arg == "--seed")
            options.seed = static_cast<uint64_t>(ParseWholeOption(arg, value(), 0, INT64_MAX));
        else if (arg == "--level")
            options.level = static_cast<int>(ParseWholeOption(arg, value(), 1, 3));
        else if (arg == "--json")
            json = true;
        else if (arg == "--only-failed")
            only_failed = true;
        else if (arg == "--only")
            options.only = CheckNames(value());
        else if (arg == "--in-process")
            in_process = true;
        else if (arg == "--time-limit")
            time_limit = static_cast<double>(ParseWholeOption(arg, value(), 1, 86400));
        else if (arg == "--child")
            child_check = value(); // one check, for a parent validate
        else if (arg == "--html")
            html = value();
        else if (arg == "--list") {
            // Answers at once, so it needs no library, and the words after it are not looked at.
            for (const CheckInfo &check : ValidatorChecks())
                std::printf("%-17s %s\n", check.name, check.description);
            return 0;
        } else
            TakeLibrary("validate", arg, lib);
    }
    RequireLibrary("validate", lib);
    // Refused before the library is loaded, as the page would be mixed with the results.
    if (html == kStandardOutput)
        Fail(kExitUsage, "--html needs a file: validate prints its results to standard output");
    ModuleLibrary library;
    // Used only to see that an instance can be made; the checks start from the library's entry
    // point.
    HostedModule probe;
    LoadModule(lib, library, probe); // a clear message for a library that is not a module
    // The parent reads the child's result, so this branch returns before anything of the usual
    // listing is printed. The usage text does not list --child.
    if (!child_check.empty())
        return RunCheckAsChild(library.Entry(), options, child_check);

    // Seed and level are turned to text once, so the child processes, the reproduce lines and the
    // report all name the same values, even when the user gave none.
    const std::string seed = std::to_string(options.seed);
    const std::string level = std::to_string(options.level);
    std::vector<CheckResult> results;
    if (in_process) {
        results = ValidateModule(library.Entry(), options);
    } else {
        // Each check in a process of its own: this program again, for one check.
        const std::string self = SelfPath();
        if (self.empty())
            Fail(kExitModule, "cannot find this program's own path to run the checks in child "
                              "processes; --in-process runs them here");
        // The command stops after --child because that option takes the next word as its value:
        // the name of the check is added for each child.
        results =
            ValidateIsolated({self, "validate", lib, "--seed", seed, "--level", level, "--child"},
                             options, time_limit);
    }
    size_t passed = 0, failed = 0, skipped = 0;
    std::string list;
    for (const CheckResult &r : results) {
        // Counted before the filter, so the totals cover every result even when only failed ones
        // are listed.
        passed += r.verdict == "passed" ? 1 : 0;
        failed += r.verdict == "failed" ? 1 : 0;
        skipped += r.verdict == "skipped" ? 1 : 0;
        if (only_failed && r.verdict != "failed")
            continue;
        if (json) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
            // The comma depends on what is already in the list, not on the position of the result,
            // since the filter may have skipped the first ones.
            list += std::string(list.empty() ? "" : ", ") + "{\"check\": " + JsonString(r.name) +
                    ", \"description\": " + JsonString(r.description) +
                    ", \"verdict\": " + JsonString(r.verdict) +
                    ", \"passed\": " + (r.verdict == "passed" ? "true" : "false") +
                    ", \"seconds\": " + seconds + ", \"detail\": " + JsonString(r.detail) + "}";
            // Entries are gathered rather than printed, because the JSON document puts the counts
            // ahead of them.
            continue;
        }
        const char *mark = r.verdict == "passed"   ? "passed"
                           : r.verdict == "failed" ? "FAILED"
                                                   : "skipped";
        std::printf("%-7s %s: %s%s%s\n", mark, r.name.c_str(), r.description.c_str(),
                    r.detail.empty() ? "" : ": ", r.detail.c_str());
        if (r.verdict == "failed")
            std::printf("        reproduce: module-host validate %s --seed %s --level %s --only "
                        "%s\n",
                        lib.c_str(), seed.c_str(), level.c_str(), r.name.c_str());
    }
    if (json)
        std::printf("{\"seed\": %s, \"level\": %s, \"passed\": %zu, \"failed\": %zu, "
                    "\"skipped\": %zu, \"checks\": [%s]}\n",
                    seed.c_str(), level.c_str(), passed, failed, skipped, list.c_str());
    std::string summary = std::to_string(passed) + " passed, " + std::to_string(failed) + " failed";
    if (skipped > 0)
        summary += ", " + std::to_string(skipped) + " skipped";
    if (!json) // the JSON holds the counts; the output stays one JSON document
        std::printf("%s\n", summary.c_str());
    // The report gets every result, also with --only-failed, which thins out just the printed
    // list. The command it is given ends in --only, ready for the name of a check.
    if (!html.empty()) {
        std::string error;
        if (!WriteValidateReport(html, lib, options.seed, options.level, results, summary,
                                 "module-host validate " + lib + " --seed " + seed + " --level " +
                                     level + " --only",
                                 error))
            Fail(kExitInput, error);
    }
    // A skipped check does not count as a failure: a run with only passed and skipped checks
    // answers 0.
    return failed == 0 ? 0 : 1;
}

} // namespace

// The commands answer a code or throw, and this is the one place that turns what they throw into a
// message and an exit code.
int main(int argc, char **argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
            // Asked-for help goes to standard output and answers 0; a call without arguments gets
            // the same text on standard error and answers 2.
            std::fputs(kUsage, args.empty() ? stderr : stdout);
            return args.empty() ? kExitUsage : 0;
        }
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        // Stays -1 when no command matches, so the commands themselves must never answer a
        // negative code.
        int code = -1;
        if (args[0] == "info")
            code = Info(rest);
        else if (args[0] == "render")
            code = Render(rest);
        else if (args[0] == "validate")
            code = Validate(rest);
        // printf only fills a buffer, so a failed write may show up no earlier than this flush.
        // Info can have returned 0 and the process still ends with 3.
        if (code >= 0) {
            // What went to standard output must have arrived (a full disk, a closed pipe).
            if (std::fflush(stdout) != 0 || std::ferror(stdout))
                Fail(kExitInput, "cannot write to standard output");
            return code;
        }
        Fail(kExitUsage, "unknown command '" + args[0] + "' (expected info, render or validate)");
    } catch (const Failure &failure) {
        // Flushed first, so that results already printed appear ahead of the message when both
        // streams go to one terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "module-host: %s\n", failure.message.c_str());
        // Only a bad command line gets the pointer to the help; for a broken file or module it
        // would not help.
        if (failure.code == kExitUsage)
            std::fputs("run 'module-host --help' for usage\n", stderr);
        return failure.code;
    } catch (const std::bad_alloc &) {
        // The text is fixed, so that reporting the lack of memory does not itself build a string.
        std::fprintf(stderr, "module-host: out of memory\n");
        return kExitInput;
    } catch (const std::runtime_error &failure) { // an input file that stopped being readable
        // Reached, for one, when a WAV feed fails in the middle of a render: the exception passes
        // up through RenderTimeline and Render to here.
        std::fflush(stdout);
        std::fprintf(stderr, "module-host: %s\n", failure.what());
        return kExitInput;
    }
}
