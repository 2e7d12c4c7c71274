// Instances: many at once share nothing, and one opened and closed again and again renders
// alike each time.
#include "tools/host/validator/Checks.h"

#include "tools/host/validator/Sessions.h"
#include "tools/host/validator/Signals.h"

#include <memory>
#include <string>
#include <vector>

namespace validator {

namespace {

void Instances(Battery &b) {
    // Many instances at once, interleaved block by block, as separate runs give. The separate
    // runs are kept whole (a quarter of the session each); the interleaved ones are compared
    // with them as they go.
    if (!b.Prepare())
        return;
    const int count = 8;
    std::vector<Setup> setups(count, b.Base());
    std::string error;
    std::vector<std::unique_ptr<Stream>> alone, together;
    for (int i = 0; i < count; ++i) {
        setups[i].events = RandomSession(b.Pins(), b.Dice(), b.Length() / 4);
        setups[i].options.length = b.Length() / 4;
        setups[i].options.block_size = static_cast<int32_t>(b.Dice().Between(1, 700));
        alone.push_back(b.Open(setups[i], error));
        if (!alone.back())
            return b.Fail(error);
        alone.back()->RunTo(b.Length() / 4);
    }
    for (int i = 0; i < count; ++i) {
        together.push_back(b.Open(setups[i], error));
        if (!together.back())
            return b.Fail(error);
    }
    std::string failed;
    for (uint64_t t = 0; t < b.Length() / 4 && failed.empty(); t += 333) {
        for (auto &stream : together)
            stream->RunTo(t + 333);
        for (int i = 0; i < count && failed.empty(); ++i) {
            Difference where;
            const std::string difference = CompareMade(*alone[i], *together[i], &where);
            if (difference.empty())
                continue;
            failed = "instance " + std::to_string(i) + ": " + difference;
            const std::string name =
                "instance " + std::to_string(i) + ", " + SetupName(setups[static_cast<size_t>(i)]);
            b.Trace(*alone[i], *together[i], where,
                    {name + ", alone", name + ", among " + std::to_string(count) + " interleaved"});
        }
    }
    for (int i = 0; i < count; ++i) {
        b.Harvest(*alone[i]);
        b.Harvest(*together[i]);
    }
    b.Verdict(failed);
}

void Reopen(Battery &b) {
    if (!b.Prepare())
        return;
    Setup shortened = b.Base();
    shortened.events = RandomSession(b.Pins(), b.Dice(), 5000);
    shortened.options.length = 5000;
    for (int i = 0; i < 50; ++i) {
        // Each comparison opens two instances, the earlier ones closed by then.
        const auto nth = [](int n) {
            return "instance " + std::to_string(n) + " (" + std::to_string(n - 1) +
                   " opened before it)";
        };
        const std::string failed =
            b.Against(shortened, shortened, {nth(2 * i + 1), nth(2 * i + 2)});
        if (!failed.empty())
            return b.Fail("time " + std::to_string(i + 2) + ": " + failed);
    }
    b.Pass();
}

} // namespace

std::vector<CheckEntry> InstanceChecks() {
    return {
        {"instances", "instances are independent (8 interleaved)", Instances},
        {"reopen", "open and close repeated 50 times", Reopen},
    };
}

} // namespace validator
