// Sleep and rest: honouring the module's sleep requests changes nothing, and an output held
// while it rests is what a sample-by-sample render gives.
#include "tools/host/validator/Checks.h"

#include "tools/host/validator/EventLists.h"
#include "tools/host/validator/Signals.h"

#include <memory>
#include <string>
#include <vector>

namespace validator {

namespace {

void SleepHonoured(CheckContext &check) {
    if (!check.Prepare())
        return;
    Setup s = check.Base();
    s.options.honour_sleep = true;
    s.options.block_size = 512;
    check.Give(check.Compare(check.Base(), s));
}

void Rest(CheckContext &check) {
    // Where the module reports an output Static and asks to sleep, the host holds the last
    // sample written: that must be what rendering every sample as a block of its own gives.
    if (!check.Prepare())
        return;
    for (int32_t size : {17, 64, 1024, 4096}) {
        Setup s = check.Base();
        s.options.honour_sleep = true;
        s.options.block_size = size;
        const Verdict compared = check.Compare(check.BySample(), s);
        if (!compared.Passed())
            return check.Give(compared.Within("block size " + std::to_string(size) +
                                              " with sleep, against block size 1 without: "));
    }
    check.Pass();
}

} // namespace

std::vector<CheckEntry> SleepChecks() {
    return {
        {"sleep", "honouring sleep requests gives the same output", SleepHonoured},
        {"rest", "a resting output holds what a sample-by-sample render gives", Rest},
    };
}

} // namespace validator
