// Instances: many at once share nothing, and one opened and closed again and again renders
// alike each time.
#include "tools/host/validator/Checks.h"

#include "tools/host/validator/EventLists.h"
#include "tools/host/validator/Signals.h"

#include <memory>
#include <string>
#include <vector>

namespace validator {

namespace {

void Instances(CheckContext &check) {
    // Many instances at once, interleaved block by block, as separate runs give. The separate
    // runs are kept whole (a quarter of the base setup each); the interleaved ones are compared
    // with them as they go.
    if (!check.Prepare())
        return;
    const int count = 8;
    std::vector<Setup> setups(count, check.Base());
    std::string error;
    std::vector<std::unique_ptr<Render>> alone, together;
    for (int i = 0; i < count; ++i) {
        setups[i].events = RandomEvents(check.Pins(), check.RandomNumbers(), check.Length() / 4);
        setups[i].options.length = check.Length() / 4;
        setups[i].options.block_size = static_cast<int32_t>(check.RandomNumbers().Between(1, 700));
        alone.push_back(check.Open(setups[i], error));
        if (!alone.back())
            return check.Fail(error);
        alone.back()->RunTo(check.Length() / 4);
    }
    for (int i = 0; i < count; ++i) {
        together.push_back(check.Open(setups[i], error));
        if (!together.back())
            return check.Fail(error);
    }
    Verdict verdict = Verdict::Pass();
    for (uint64_t t = 0; t < check.Length() / 4 && verdict.Passed(); t += 333) {
        for (auto &render : together)
            render->RunTo(t + 333);
        for (int i = 0; i < count && verdict.Passed(); ++i) {
            Difference where;
            const Verdict compared = CompareMade(*alone[i], *together[i], &where);
            if (compared.Passed())
                continue;
            verdict = compared.Within("instance " + std::to_string(i) + ": ");
            const std::string name =
                "instance " + std::to_string(i) + ", " + SetupName(setups[static_cast<size_t>(i)]);
            check.Trace(
                *alone[i], *together[i], where,
                {name + ", alone", name + ", among " + std::to_string(count) + " interleaved"});
        }
    }
    for (int i = 0; i < count; ++i) {
        check.KeepFindings(*alone[i]);
        check.KeepFindings(*together[i]);
    }
    check.Give(verdict);
}

void Reopen(CheckContext &check) {
    if (!check.Prepare())
        return;
    Setup shortened = check.Base();
    shortened.events = RandomEvents(check.Pins(), check.RandomNumbers(), 5000);
    shortened.options.length = 5000;
    for (int i = 0; i < 50; ++i) {
        // Each comparison opens two instances, the earlier ones closed by then.
        const auto nth = [](int n) {
            return "instance " + std::to_string(n) + " (" + std::to_string(n - 1) +
                   " opened before it)";
        };
        const Verdict compared =
            check.Compare(shortened, shortened, {nth(2 * i + 1), nth(2 * i + 2)});
        if (!compared.Passed())
            return check.Give(compared.Within("time " + std::to_string(i + 2) + ": "));
    }
    check.Pass();
}

} // namespace

std::vector<CheckEntry> InstanceChecks() {
    return {
        {"instances", "instances are independent (8 interleaved)", Instances},
        {"reopen", "open and close repeated 50 times", Reopen},
    };
}

} // namespace validator
