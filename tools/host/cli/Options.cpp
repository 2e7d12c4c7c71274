#include "tools/host/cli/Options.h"

#include "tools/host/cli/Failure.h"
#include "se_sdk/host/Numbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

bool ParseOptions(const std::string &command, const std::vector<std::string> &args,
                  const std::vector<Option> &options,
                  const std::function<void(const std::string &)> &positional) {
    for (size_t i = 0; i < args.size(); ++i) {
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
        found->take(found->takes_value ? args[++i] : std::string());
        if (found->stops)
            return false;
    }
    return true;
}

int64_t WholeOption(const std::string &option, const std::string &text, int64_t low, int64_t high) {
    int64_t value;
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
    if (!ParseDuration(text, value, seconds))
        fail();
    if (!seconds) {
        int64_t samples = 0;
        if (!ParseDecimalInteger(text, samples) || samples < 1 ||
            static_cast<uint64_t>(samples) > longest)
            fail();
        return static_cast<uint64_t>(samples);
    }
    const double samples = std::floor(value * sample_rate + 0.5);
    if (samples < 1 || samples > static_cast<double>(longest))
        fail();
    return static_cast<uint64_t>(samples);
}

double SecondsOption(const std::string &option, const std::string &text, double low, double high) {
    double value = 0;
    bool seconds = false;
    if (!ParseDuration(text, value, seconds) || value < low || value > high)
        Fail(kExitUsage,
             option + " expects seconds from " + RealText(low) + " to " + RealText(high) +
                 " (a number of seconds, or with a unit: 2s, 250ms), not '" + text + "'");
    return value;
}

std::string RealText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}
