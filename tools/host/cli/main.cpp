// module-host: loads a module library for real, shows what it declares, and renders MIDI
// through it the way a synthesizer host does.
#include "se_sdk/host/ModuleLibrary.h"
#include "se_sdk/host/Renderer.h"
#include "tools/host/cli/Compare.h"
#include "tools/host/cli/Failure.h"
#include "tools/host/cli/ModuleLoad.h"
#include "tools/host/cli/Options.h"
#include "tools/host/cli/Record.h"
#include "tools/host/cli/RenderJob.h"
#include "tools/host/hosting/InputFeeds.h"
#include "tools/host/hosting/Timeline.h"
#include "tools/host/outputs/OutputFile.h"
#include "tools/host/text/Json.h"
#include "tools/host/validator/ChildProcess.h"
#include "tools/host/validator/Reproduce.h"
#include "tools/host/validator/ResultJson.h"
#include "tools/host/validator/ValidateReport.h"
#include "tools/host/validator/Validator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace {

const char kUsage[] =
    "usage: module-host info LIB [--json]\n"
    "       module-host render LIB [INPUT] -o OUT.wav [options]\n"
    "       module-host validate LIB [--seed N] [--level 1..3] [--only NAME[,NAME]] [--json]\n"
    "                            [--only-failed] [--time-limit DURATION] [--in-process]\n"
    "                            [--jobs N] [--html OUT.html] [--set PIN=VALUE] [--strict]\n"
    "                            [--expect RECORDING]\n"
    "       module-host validate LIB --record RECORDING [--seed N] [--time-limit DURATION]\n"
    "                            [--in-process]\n"
    "       module-host validate --list\n"
    "       module-host compare A.wav B.wav [--tolerance X]\n"
    "\n"
    "INPUT is a Standard MIDI File (format 0, 1 or 2, or RIFF RMID), known by its first bytes, or\n"
    "an event script (anything else, whatever its name); - reads it from standard input. A module\n"
    "with a MIDI input needs one, unless --length or --tail says how long to render it without\n"
    "events; a module without a MIDI input takes none, or an event script of pin updates.\n"
    "\n"
    "render options:\n"
    "  --sample-rate HZ    sample rate (default: the --input WAVs' rate, else 44100)\n"
    "  --block-size N      samples per block (default 1024)\n"
    "  --set PIN=VALUE     a pin update at time 0 (repeatable): Float a decimal number, Bool\n"
    "                      0, 1, true or false, Choice a whole number from -32768 to 32767\n"
    "                      (a 16-bit integer), each within the pin's declared range\n"
    "  --input PIN=SOURCE  feed a Stream input (repeatable): a WAV file or pipe (its first\n"
    "                      channel; 8- to 32-bit integer, 32- or 64-bit float, A-law or mu-law,\n"
    "                      in RIFF, RIFX or RF64, at the render's rate), 0 after it ends; or a\n"
    "                      number, held throughout. An input given nothing holds its default\n"
    "                      PIN is a pin's name, or the index info prints when no name matches\n"
    "                      FILE.wav:N plays channel N (from 1); FILE.wav plays channel 1 and\n"
    "                      names the others on stderr. :N is a channel only when nothing\n"
    "                      exists at the whole name: C:\\a.wav and take:2.wav are paths\n"
    "                      - is standard input (-:N its channel N); with --length a pipe is\n"
    "                      read only as far as the render needs\n"
    "  --tail DURATION     render on for exactly this long after the music (the last event,\n"
    "                      the longest track or input): seconds (2, 0.5, 2s) or milliseconds\n"
    "                      (250ms), up to 86400 s; by default until the module rests, at least\n"
    "                      0.5 s and at most 10 s (0.5 s if it was never at rest); a warning\n"
    "                      says when it ends before the module rests\n"
    "  --length DURATION   render exactly this long from the start, with no tail: samples\n"
    "                      (88200), seconds (2s, 0.5s) or milliseconds (250ms); events of\n"
    "                      the input at or after the end are not sent (a warning names them)\n"
    "  --track N           play only the Nth track of a MIDI file (format 2: one sequence)\n"
    "  --bits BITS         the WAV's samples: float (32-bit, the default), or 16, 24 or 32 for\n"
    "                      integer PCM: rounded to nearest, ties to even, no dither; samples\n"
    "                      outside [-1, 1) are clipped and counted on stderr per output\n"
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
    "Each output option is given once. Any one output may be - for standard output; the summary\n"
    "then goes to standard error. A FIFO or a device is written in place (a character device\n"
    "such as /dev/null or NUL may take several), and a symbolic link's target is replaced.\n"
    "\n"
    "validate runs a battery of named host-contract checks, each in a child process of its\n"
    "own (--in-process: all in this one), each within the time limit (default 600 s, from 1 s\n"
    "to 86400 s), up to --jobs at once (default: the machine's cores); it exits 1 when any\n"
    "fails or is not judged (a contract check, when renders were cut short). --list names\n"
    "them. --set PIN=VALUE (repeatable, as render's) starts every session from that value.\n"
    "--strict fails every check that passes with a note, the note its detail (realtime's\n"
    "allocations and locks in the block call, sample-rate's output alike at every rate).\n"
    "A failure prints the command that reproduces it. --record FILE writes what the module\n"
    "makes of a fixed set of takes (from --seed) and runs no check; --expect FILE runs the\n"
    "check recorded, which fails where the module no longer renders as that recording.\n"
    "\n"
    "compare reads two WAV files (every channel) and prints the first sample that differs:\n"
    "its channel, index, both values and the difference; it exits 1 then, or when the rates,\n"
    "channel counts or lengths differ. By default samples must be bit-identical (-0.0 differs\n"
    "from 0.0, a NaN agrees only with the same bits); --tolerance X lets numbers differ by up\n"
    "to X (-0.0 then equals 0.0, a NaN agrees with any NaN, an infinity with the same one).\n"
    "\n"
    "Numbers are decimal everywhere (3, -0.5, 1e-6). A duration takes a unit, 2s, 0.5s or 250ms;\n"
    "without one it is samples for --length and a script's times, seconds for --tail and\n"
    "--time-limit. Hexadecimal is read only in an event script: its MIDI bytes (90 3C 64) and\n"
    "the words of a raw event (0x00643C90).\n"
    "\n"
    "exit codes: 0 done, 1 a check failed (validate) or the files differ (compare), 2 bad\n"
    "command line, 3 bad input or output file, 4 bad module\n";

/// An argument of a command that takes one library and options: not an option, so the library.
/// (ParseOptions has refused what looks like an unknown option.)
void TakeLibrary(const std::string &command, const std::string &arg, std::string &lib) {
    // An empty `lib` stands for none taken yet, so a second library is refused rather than
    // replacing the first.
    if (!lib.empty())
        Fail(kExitUsage, command + " takes one library, got another: " + arg);
    lib = arg;
}

// Called after the whole command line is read, since the library may stand before, between or
// after the options. Validate calls it only once --list is ruled out, as that needs no library.
void RequireLibrary(const std::string &command, const std::string &lib) {
    if (lib.empty())
        Fail(kExitUsage, command + " needs a library");
}

// Loads the module and prints its declarations without opening it for a render. A module that
// cannot be loaded ends in Fail before anything is printed, so standard output never holds half a
// description on that path.
int Info(const std::vector<std::string> &args) {
    bool json = false;
    std::string lib;
    ParseOptions("info", args,
                 {{"--json", nullptr, false, [&](const std::string &) { json = true; }}},
                 [&](const std::string &arg) { TakeLibrary("info", arg, lib); });
    RequireLibrary("info", lib);
    // Declared before the module so that it is destroyed after it: locals go in reverse order, and
    // the module was made from this library.
    ModuleLibrary library;
    HostedModule module;
    LoadModule(lib, library, module);
    WarnAboutHints(module);

    if (json) {
        // The text leaves the object and its "pins" array open; the printf after the loop closes
        // both. JsonString supplies the quotes around each string, so none are added here.
        std::string out = "{\"name\": " + JsonString(module.Name()) +
                          ", \"id\": " + JsonString(module.Id()) +
                          ", \"about\": " + JsonString(module.About()) + ", \"pins\": [";
        for (const HostPin &pin : module.Pins()) {
            // The separator depends on the first pin having index 0 and the later ones not: pins 0
            // and 1 give one comma, between them. A list that began at another index would start
            // with a comma.
            out += std::string(pin.index ? ", " : "") + "{\"index\": " + std::to_string(pin.index) +
                   ", \"name\": " + JsonString(pin.name) +
                   ", \"direction\": " + JsonString(pin.DirectionName()) +
                   ", \"datatype\": " + JsonString(DatatypeName(pin.datatype)) +
                   ", \"default\": " + JsonString(pin.default_value) +
                   ", \"hint\": " + JsonString(pin.hint) + "}";
        }
        std::printf("%s]}\n", out.c_str());
        return 0;
    }
    std::printf("name:  %s\nid:    %s\nabout:\n", module.Name().c_str(), module.Id().c_str());
    // Split into lines so that each is indented under its heading. A final newline adds no blank
    // line, and an empty text prints nothing.
    std::istringstream about(module.About());
    for (std::string line; std::getline(about, line);)
        std::printf("  %s\n", line.c_str());
    // The column widths here and in the row format below must stay the same, or the headings no
    // longer stand over their columns. A longer value is not cut; it pushes the rest of its row to
    // the right.
    std::printf("pins:\n  %-5s %-12s %-9s %-8s %-8s %s\n", "index", "name", "direction", "datatype",
                "default", "hint");
    for (const HostPin &pin : module.Pins())
        std::printf("  %-5d %-12s %-9s %-8s %-8s %s\n", pin.index, pin.name.c_str(),
                    pin.DirectionName(), DatatypeName(pin.datatype).c_str(),
                    pin.default_value.c_str(), pin.hint.c_str());
    return 0;
}

/// What the option table leaves to check once every option is read: the library and input
/// among `positional`, -o, --length (`length`, null when not given) against --tail, and the
/// form of --set.
void TakeRenderArgs(RenderJob &r, const std::vector<std::string> &positional,
                    const std::string *length) {
    if (positional.empty() || positional.size() > 2)
        Fail(kExitUsage, "render needs a library and at most one input file");
    if (r.output.empty())
        Fail(kExitUsage, "render needs -o OUT.wav");
    r.lib = positional[0];
    r.input = positional.size() == 2 ? positional[1] : "";
    if (length != nullptr) {
        if (r.tail >= 0)
            Fail(kExitUsage, "--length and --tail both say how long the render lasts: give one "
                             "(--length counts from the start, --tail from the end of the music)");
        r.length = DurationOption("--length", *length, r.sample_rate);
        r.length_text = *length; // read again at the inputs' rate if that is the render's
    }
}

/// The render job the command line asks for.
RenderJob ParseRenderArgs(const std::vector<std::string> &args) {
    RenderJob r;
    std::vector<std::string> positional;
    std::string length; // --length as given
    bool length_given = false;
    const auto whole = [](const char *name, auto &to, int64_t low, int64_t high) {
        return [name, &to, low, high](const std::string &v) {
            to =
                static_cast<std::remove_reference_t<decltype(to)>>(WholeOption(name, v, low, high));
        };
    };
    // An output named twice would leave one of the two unwritten: each is taken once, and the
    // refusal names both.
    struct Given {
        const std::string *to;
        std::string option, path;
    };
    std::vector<Given> outputs_given;
    const auto output = [&outputs_given](const char *name, std::string &to) {
        return [name, &to, &outputs_given](const std::string &v) {
            for (const Given &given : outputs_given)
                if (given.to == &to)
                    Fail(kExitUsage,
                         given.option + " " + given.path + " and " + name + " " + v +
                             ": one output given twice (a run writes one of each); give it once");
            to = v;
            outputs_given.push_back({&to, name, v});
        };
    };
    const std::vector<Option> options{
        {"-o", nullptr, true, output("-o", r.output)},
        {"--output", nullptr, true, output("--output", r.output)},
        {"--sample-rate", nullptr, true,
         [&](const std::string &v) {
             r.asked_rate =
                 static_cast<uint32_t>(WholeOption("--sample-rate", v, 1, kHighestSampleRate));
             r.sample_rate = r.asked_rate;
         }},
        {"--block-size", nullptr, true, whole("--block-size", r.block_size, 1, 1 << 20)},
        {"--start-clock", nullptr, true, whole("--start-clock", r.start_clock, 0, UINT32_MAX)},
        {"--set", nullptr, true,
         [&](const std::string &v) { r.sets.push_back(SetOptionValue(v)); }},
        {"--input", nullptr, true,
         [&](const std::string &v) { r.feeds.push_back(InputOptionValue(v)); }},
        {"--wav-limit", nullptr, true, whole("--wav-limit", r.wav_limit, 0, INT64_MAX)},
        {"--bits", nullptr, true,
         [&](const std::string &v) {
             if (!ParseWavSamples(v, r.wav_samples))
                 Fail(kExitUsage, "--bits expects 16, 24, 32 or float, not '" + v + "'");
         }},
        {"--track", nullptr, true, whole("--track", r.track, 1, 65535)},
        {"--tail", nullptr, true,
         [&](const std::string &v) { r.tail = SecondsOption("--tail", v, 0, 86400); }},
        // Read once the rate is known: seconds need it, and it may come after.
        {"--length", nullptr, true,
         [&](const std::string &v) {
             length = v;
             length_given = true;
         }},
        {"--csv", nullptr, true, output("--csv", r.csv)},
        {"--log", nullptr, true, output("--log", r.log)},
        {"--plot", nullptr, true, output("--plot", r.plot)},
        {"--html", nullptr, true, output("--html", r.html)},
        {"--no-sleep", nullptr, false, [&](const std::string &) { r.sleep = false; }},
        {"--json", nullptr, false, [&](const std::string &) { r.json = true; }},
    };
    ParseOptions("render", args, options,
                 [&](const std::string &arg) { positional.push_back(arg); });
    TakeRenderArgs(r, positional, length_given ? &length : nullptr);
    return r;
}

/// Names from "a,b,c", each one a check of the validator.
std::vector<std::string> CheckNames(const std::string &text) {
    std::vector<std::string> names;
    const std::vector<CheckInfo> checks = ValidatorChecks();
    size_t start = 0;
    // The test is <= so that an empty last name is still seen. "a,b" gives "a" from 0 and "b" from
    // 2, then start is 4, past the size of 3, and the loop ends. "a," comes round once more with
    // start at 2, equal to the size, and the empty name is looked up like any other.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        const std::string name = text.substr(start, comma - start);
        // A contract check is made of what the others' renders find: named alone, every check
        // runs for it (main reports only the contract checks named).
        bool known = false;
        // Compares whole names, case included; a prefix of a check's name does not match.
        for (const CheckInfo &check : checks)
            known |= name == check.name;
        if (!known)
            Fail(kExitUsage,
                 "--only: no check named '" + name + "' (module-host validate --list shows them)");
        names.push_back(name);
        start = comma + 1;
    }
    return names;
}

/// One validator run as the command line asks for it.
struct ValidateJob {
    ValidateOptions options;
    bool json = false;
    bool only_failed = false;
    bool in_process = false;
    bool list = false; // --list: name the checks, nothing else
    double time_limit = 600;
    unsigned jobs = DefaultJobs(); // child processes at once
    std::string lib, child_check, html;
    std::string record;        // --record: the recording to write (no check runs)
    bool record_child = false; // the child that makes it
    bool level_given = false, jobs_given = false;
    std::string program; // this program as it was started (argv[0]), for the reproduce lines
};

ValidateJob ParseValidateArgs(const std::vector<std::string> &args) {
    ValidateJob j;
    const std::vector<Option> table{
        {"--seed", nullptr, true,
         [&](const std::string &v) {
             j.options.seed = static_cast<uint64_t>(WholeOption("--seed", v, 0, INT64_MAX));
         }},
        {"--level", nullptr, true,
         [&](const std::string &v) {
             j.options.level = static_cast<int>(WholeOption("--level", v, 1, 3));
             j.level_given = true;
         }},
        {"--json", nullptr, false, [&](const std::string &) { j.json = true; }},
        {"--only-failed", nullptr, false, [&](const std::string &) { j.only_failed = true; }},
        {"--only", nullptr, true, [&](const std::string &v) { j.options.only = CheckNames(v); }},
        {"--in-process", nullptr, false, [&](const std::string &) { j.in_process = true; }},
        {"--jobs", nullptr, true,
         [&](const std::string &v) {
             j.jobs = static_cast<unsigned>(WholeOption("--jobs", v, 1, 1024));
             j.jobs_given = true;
         }},
        {"--time-limit", nullptr, true,
         [&](const std::string &v) { j.time_limit = SecondsOption("--time-limit", v, 1, 86400); }},
        // One check, for a parent validate.
        {"--child", nullptr, true, [&](const std::string &v) { j.child_check = v; }},
        {"--html", nullptr, true,
         [&](const std::string &v) {
             if (!j.html.empty())
                 Fail(kExitUsage,
                      "--html " + j.html + " and --html " + v +
                          ": one output given twice (a run writes one of each); give it once");
             j.html = v;
         }},
        {"--set", nullptr, true,
         [&](const std::string &v) { j.options.sets.push_back(SetOptionValue(v)); }},
        {"--list", nullptr, false, [&](const std::string &) { j.list = true; }, true},
        {"--expect", nullptr, true,
         [&](const std::string &v) { j.options.expect = NamedFile("--expect", v); }},
        {"--record", nullptr, true,
         [&](const std::string &v) { j.record = NamedFile("--record", v); }},
        {"--record-child", nullptr, false, [&](const std::string &) { j.record_child = true; }},
        {"--strict", nullptr, false, [&](const std::string &) { j.options.strict = true; }},
    };
    ParseOptions("validate", args, table,
                 [&](const std::string &arg) { TakeLibrary("validate", arg, j.lib); });
    return j;
}

/// The command that gives `r`'s verdict again: the run's seed, level, --set values and time
/// limit, and the check alone (a contract check with the check whose renders found it).
std::string ReproduceLine(const ValidateJob &j, const CheckResult &r) {
    std::string line = ProgramCommand(j.program) + " validate " + ShellWord(j.lib) + " --seed " +
                       std::to_string(j.options.seed) + " --level " +
                       std::to_string(j.options.level);
    for (const PinSetting &set : j.options.sets)
        line += " --set " + ShellWord(set.pin + "=" + set.value);
    if (j.time_limit != 600)
        line += " --time-limit " + RealText(j.time_limit);
    if (!j.options.expect.empty())
        line += " --expect " + ShellWord(j.options.expect);
    if (j.options.strict)
        line += " --strict";
    return line + " --only " + ShellWord(r.seen_in.empty() ? r.name : r.seen_in + "," + r.name);
}

/// The results as reported: the checks --only names (and every contract check when it names
/// none);
/// the findings that break the contract first; every failure with its reproduce line.
std::vector<CheckResult> Reported(const ValidateJob &j, const std::vector<CheckResult> &results) {
    bool contract_named = false;
    for (const CheckInfo &check : ValidatorChecks())
        contract_named |= check.contract && std::find(j.options.only.begin(), j.options.only.end(),
                                                      check.name) != j.options.only.end();
    std::vector<CheckResult> leading, rest;
    for (CheckResult r : results) {
        bool contract = false, named = false;
        for (const CheckInfo &check : ValidatorChecks())
            contract |= check.contract && r.name == check.name;
        named =
            std::find(j.options.only.begin(), j.options.only.end(), r.name) != j.options.only.end();
        // Unnamed: a check run only for a contract check named alone, or a contract check
        // when --only names others.
        if (!j.options.only.empty() && !named && (!contract || contract_named))
            continue;
        if (r.verdict.Failed())
            r.reproduce = ReproduceLine(j, r);
        (BreaksContract(r) ? leading : rest).push_back(r);
    }
    leading.insert(leading.end(), rest.begin(), rest.end());
    return leading;
}

/// Whether --only-failed shows `r`: a failure, or a check not judged.
bool Unpassed(const CheckResult &r) {
    return r.verdict.Failed() || r.verdict.NotJudged();
}

/// Prints every result (or the failed ones) as text, a line each, the findings that break the
/// contract (BreaksContract) first and called the likely cause of the failures after them.
void PrintResultLines(const ValidateJob &j, const std::vector<CheckResult> &results) {
    bool led = false, failures_follow = false;
    for (const CheckResult &r : results)
        failures_follow |= r.verdict.Failed() && !BreaksContract(r);
    for (const CheckResult &r : results) {
        if (j.only_failed && !Unpassed(r))
            continue;
        if (led && failures_follow && !BreaksContract(r)) {
            std::printf("        (the findings above break the host contract: the likely cause "
                        "of the differences below)\n");
            led = false;
        }
        led |= BreaksContract(r);
        const std::string &detail = r.verdict.Detail();
        std::printf("%-7s %s: %s%s%s\n", r.verdict.Failed() ? "FAILED" : r.verdict.Word(),
                    r.name.c_str(), r.description.c_str(), detail.empty() ? "" : ": ",
                    detail.c_str());
        if (r.verdict.Failed())
            std::printf("        reproduce: %s\n", r.reproduce.c_str());
    }
}

/// Prints every result (or the failed ones), as text or the run's JSON document (ResultJson.h),
/// and answers the summary line; `unpassed` is set to the number of checks failed or not
/// judged, either of which makes the run's exit code 1 (a run that could not judge everything
/// is not a clean pass).
std::string PrintResults(const ValidateJob &j, const std::vector<CheckResult> &results,
                         size_t &unpassed) {
    const VerdictCounts counts(results);
    unpassed = counts.failed + counts.not_judged;
    if (j.json) // the JSON holds the counts; the output stays one JSON document
        std::printf("%s\n", RunJson(j.options.seed, j.options.level, results, false,
                                    j.only_failed ? Unpassed : nullptr)
                                .Write()
                                .c_str());
    else
        PrintResultLines(j, results);
    const std::string summary = counts.Summary();
    if (!j.json)
        std::printf("%s\n", summary.c_str());
    return summary;
}

/// validate --record: the recording written, and no check run.
int Record(const ValidateJob &j, SeMainEntry entry) {
    if (!j.options.expect.empty() || !j.options.only.empty() || !j.html.empty() || j.json ||
        !j.options.sets.empty() || j.options.strict || j.only_failed || j.level_given ||
        j.jobs_given)
        Fail(kExitUsage, "--record makes a recording and runs no check: it takes --seed, "
                         "--time-limit and --in-process, and none of --expect, --only, "
                         "--only-failed, --html, --json, --set, --strict, --level and --jobs");
    return RecordModule(entry, {j.lib, j.record, j.options.seed, j.time_limit, j.in_process});
}

int Validate(const std::vector<std::string> &args, const std::string &program) {
    ValidateJob j = ParseValidateArgs(args);
    j.program = program;
    if (j.list) {
        for (const CheckInfo &check : ValidatorChecks())
            std::printf("%-17s %s\n", check.name, check.description);
        return 0;
    }
    RequireLibrary("validate", j.lib);
    if (j.html == kStandardOutput)
        Fail(kExitUsage, "--html needs a file: validate prints its results to standard output");
    ModuleLibrary library;
    HostedModule probe;
    LoadModule(j.lib, library, probe); // a clear message for a library that is not a module
    // --set as render reads it: the same timeline, the same messages.
    Timeline start;
    TimelineError start_error;
    if (!BuildTimeline(probe, {"", j.options.sets, 44100, 0}, start, start_error))
        Fail(start_error.command_line ? kExitUsage : kExitInput, start_error.message);
    j.options.start = start.events;
    if (!j.child_check.empty())
        return RunCheckAsChild(library.Entry(), j.options, j.child_check);
    if (j.record_child)
        return RecordAsChild(library.Entry(), j.options.seed);
    if (!j.record.empty())
        return Record(j, library.Entry());
    if (!j.options.expect.empty())
        RequireRecording(j.options.expect);
    WarnAboutHints(probe);
    // The page is made before the checks run: a file that cannot be written is refused at
    // once, not after them.
    std::unique_ptr<OutputFile> page;
    if (!j.html.empty()) {
        page = std::make_unique<OutputFile>(j.html);
        std::string error;
        if (!page->Open(error))
            Fail(kExitInput, error);
    }

    const std::string seed = std::to_string(j.options.seed);
    const std::string level = std::to_string(j.options.level);
    std::vector<CheckResult> results;
    if (j.in_process) {
        results = ValidateModule(library.Entry(), j.options);
    } else {
        // Each check in a process of its own: this program again, for one check.
        const std::string self = SelfPath();
        if (self.empty())
            Fail(kExitModule, "cannot find this program's own path to run the checks in child "
                              "processes; --in-process runs them here");
        std::vector<std::string> child{self, "validate", j.lib, "--seed", seed, "--level", level};
        for (const PinSetting &set : j.options.sets) {
            child.push_back("--set");
            child.push_back(set.pin + "=" + set.value);
        }
        if (!j.options.expect.empty()) {
            child.push_back("--expect");
            child.push_back(j.options.expect);
        }
        if (j.options.strict)
            child.push_back("--strict");
        child.push_back("--child");
        results = ValidateIsolated(child, j.options, j.time_limit, j.jobs);
    }
    results = Reported(j, results);
    size_t unpassed = 0;
    const std::string summary = PrintResults(j, results, unpassed);
    if (page) {
        // The results before the page goes into place: results that cannot be written fail
        // the run, which then leaves the page's path as it was.
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            Fail(kExitInput, "cannot write to standard output; the page was not put in place");
        std::string error;
        if (!WriteValidateReport(*page, j.lib, j.options.seed, j.options.level, results, summary,
                                 error))
            Fail(kExitInput, error);
    }
    return unpassed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
            std::fputs(kUsage, args.empty() ? stderr : stdout);
            return args.empty() ? kExitUsage : 0;
        }
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        // "module-host render --help" asks for help, as the command alone does.
        const bool known = args[0] == "info" || args[0] == "render" || args[0] == "validate" ||
                           args[0] == "compare";
        if (known && std::find(rest.begin(), rest.end(), "--help") != rest.end()) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        int code = -1;
        if (args[0] == "info")
            code = Info(rest);
        else if (args[0] == "render")
            code = RunRenderJob(ParseRenderArgs(rest));
        else if (args[0] == "validate")
            code = Validate(rest, argc > 0 ? argv[0] : "module-host");
        else if (args[0] == "compare")
            code = Compare(rest);
        if (code >= 0) {
            // What went to standard output must have arrived (a full disk, a closed pipe).
            if (std::fflush(stdout) != 0 || std::ferror(stdout))
                Fail(kExitInput, "cannot write to standard output");
            return code;
        }
        Fail(kExitUsage,
             "unknown command '" + args[0] + "' (expected info, render, validate or compare)");
    } catch (const Failure &failure) {
        std::fflush(stdout);
        std::fprintf(stderr, "module-host: %s\n", failure.message.c_str());
        if (failure.code == kExitUsage)
            std::fputs("run 'module-host --help' for usage\n", stderr);
        return failure.code;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "module-host: out of memory\n");
        return kExitInput;
    } catch (const std::runtime_error &failure) { // an input file that stopped being readable
        std::fflush(stdout);
        std::fprintf(stderr, "module-host: %s\n", failure.what());
        return kExitInput;
    }
}
