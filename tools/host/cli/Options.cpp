#include "tools/host/cli/Options.h"

#include "tools/host/cli/Failure.h"
#include "tools/host/text/Integer.h"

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
    if (!ParseInteger(text, value) || value < low || value > high)
        Fail(kExitUsage, option + " expects a whole number from " + std::to_string(low) + " to " +
                             std::to_string(high) + ", not '" + text + "'");
    return value;
}
