/*
 * Turns command-line text into checked values, and refuses bad text by throwing a Failure with the
 * usage exit code. ParseOptions walks the arguments once and hands each value to its option's
 * callback. The other functions each read one kind of value: whole numbers, durations, file names,
 * pin settings and input sources. Nothing is kept between calls, but InputOptionValue looks at the
 * file system to decide what a name means.
 */
#include "tools/host/cli/Options.h"

#include "se_sdk/host/Numbers.h"
#include "tools/host/cli/Failure.h"
#include "tools/host/readers/StandardInput.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

bool ParseOptions(const std::string &command, const std::vector<std::string> &args,
                  const std::vector<Option> &options,
                  const std::function<void(const std::string &)> &positional) {
    for (size_t i = 0; i < args.size(); ++i) {
        // A lone "-" is longer than nothing but not longer than one character, so it passes as a
        // positional argument.
        const std::string &arg = args[i];
        const Option *found = nullptr;
        for (const Option &option : options)
            if (arg == option.name || (option.alias != nullptr && arg == option.alias))
                found = &option;
        if (found == nullptr) {
            if (arg.size() > 1 && arg[0] == '-')
                Fail(kExitUsage, "unknown option for " + command + ": " + arg);
            positional(arg);
            continue;
        }
        if (found->takes_value && i + 1 >= args.size())
            Fail(kExitUsage, arg + " needs a value");
        // The next argument is taken as the value whatever it looks like, even with a leading '-'.
        // Stepping i here keeps the loop from reading it again as an option.
        found->take(found->takes_value ? args[++i] : std::string());
        if (found->stops)
            return false;
    }
    return true;
}

int64_t WholeOption(const std::string &option, const std::string &text, int64_t low, int64_t high) {
    int64_t value;
    // The order matters: value is unset until the parse succeeds, and a failed parse skips the
    // range tests.
    if (!ParseDecimalInteger(text, value) || value < low || value > high)
        Fail(kExitUsage, option + " expects a whole number from " + std::to_string(low) + " to " +
                             std::to_string(high) + ", not '" + text + "'");
    return value;
}

uint64_t DurationOption(const std::string &option, const std::string &text, uint32_t sample_rate) {
    const uint64_t longest = uint64_t{1} << 40; // 290 days at 44.1 kHz, as a render's music
    const auto fail = [&]() {
        Fail(kExitUsage, option +
                             " expects samples (88200), seconds (2s, 0.5s) or milliseconds "
                             "(250ms), from 1 sample to 2^40 samples, not '" +
                             text + "'");
    };
    double value = 0;
    bool seconds = false;
    // Text without a unit leaves seconds false and is parsed again as an integer, so "1.5" is
    // refused as a sample count while "1.5s" passes.
    if (!ParseDuration(text, value, seconds))
        fail();
    if (!seconds) {
        int64_t samples = 0;
        // The sign is tested before the cast, since a negative count would wrap to a huge unsigned
        // one.
        if (!ParseDecimalInteger(text, samples) || samples < 1 ||
            static_cast<uint64_t>(samples) > longest)
            fail();
        return static_cast<uint64_t>(samples);
    }
    // Adding a half before floor rounds halves up: 0.5s at 11025 Hz is 5512.5 samples and gives
    // 5513. A duration under half a sample gives 0 and is refused. The range is tested on the
    // double, because converting one too large for the integer is undefined.
    const double samples = std::floor(value * sample_rate + 0.5);
    if (samples < 1 || samples > static_cast<double>(longest))
        fail();
    return static_cast<uint64_t>(samples);
}

double SecondsOption(const std::string &option, const std::string &text, double low, double high) {
    double value = 0;
    bool seconds = false;
    // The unit flag is ignored, so a bare "2" and "2s" mean the same here, unlike in
    // DurationOption. Both bounds are included.
    if (!ParseDuration(text, value, seconds) || value < low || value > high)
        Fail(kExitUsage,
             option + " expects seconds from " + RealText(low) + " to " + RealText(high) +
                 " (a number of seconds, or with a unit: 2s, 250ms), not '" + text + "'");
    return value;
}

std::string NamedFile(const std::string &option, const std::string &text) {
    if (text.empty())
        Fail(kExitUsage, option + " expects a file, not an empty name");
    return text;
}

std::string RealText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

namespace {

/// True when something exists at `path`, asked without opening it (a FIFO would wait).
bool Exists(const std::string &path) {
    struct stat node;
    return stat(path.c_str(), &node) == 0;
}

} // namespace

PinSetting SetOptionValue(const std::string &given) {
    const size_t equals = given.find('=');
    if (equals == std::string::npos)
        Fail(kExitUsage, "--set expects PIN=VALUE, not '" + given + "'");
    // Only the first '=' splits, so the value may hold more of them. The last field keeps the
    // option as typed.
    return {given.substr(0, equals), given.substr(equals + 1), "--set " + given};
}

InputOption InputOptionValue(const std::string &given) {
    const size_t equals = given.find('=');
    if (equals == std::string::npos)
        Fail(kExitUsage, "--input expects PIN=FILE.wav or PIN=NUMBER, not '" + given + "'");
    InputOption option{given, {}, false};
    InputSource &s = option.source;
    s.pin = given.substr(0, equals);
    const std::string text = given.substr(equals + 1);
    if (text.empty())
        Fail(kExitUsage, "--input " + given + ": names no file or number after '='");
    // Numbers are tried first, so a name that reads as a decimal is never looked up as a file.
    if (IsDecimal(text)) {
        s.kind = InputSource::Kind::Number;
        s.value = std::strtof(text.c_str(), nullptr); // infinite past a float's range
        if (!std::isfinite(s.value))
            Fail(kExitUsage, "--input " + given + ": " + text + " is not a finite 32-bit float");
        return option;
    }
    s.path = text;
    const size_t colon = text.rfind(':');
    // The last colon counts: "a:1:2" is channel 2 of "a:1". Digits must fill the rest of the text,
    // which leaves "C:\x.wav" whole.
    const bool suffix = colon != std::string::npos && colon != 0 && colon + 1 != text.size() &&
                        text.find_first_not_of("0123456789", colon + 1) == std::string::npos;
    if (suffix && Exists(text)) { // a file of the whole name wins
        option.shadowed = Exists(text.substr(0, colon));
    } else if (suffix) {
        s.path = text.substr(0, colon);
        // For "take.wav:2" the path becomes "take.wav" and the channel 2. Ten digits fit easily in
        // 64 bits, so stoull cannot throw here.
        s.channel_text = text.substr(colon + 1);
        // Past 10 digits no file has that many channels; saturate rather than wrap.
        s.channel = s.channel_text.size() > 10 ? UINT64_MAX : std::stoull(s.channel_text);
        if (s.channel == 0)
            Fail(kExitUsage,
                 "--input " + s.pin + ": channels count from 1: " + s.path + ":1 is the first");
    }
    // Decided after the suffix is cut, so that a channel can also be chosen from standard input.
    s.kind =
        IsStandardInput(s.path) ? InputSource::Kind::StandardInput : InputSource::Kind::WavFile;
    return option;
}
