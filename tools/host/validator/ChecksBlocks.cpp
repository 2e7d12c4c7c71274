// The same output however the host cuts a render into blocks: twice alike, unknown requests
// between blocks, every block size and offset, random partitions.
#include "tools/host/validator/Checks.h"

#include "tools/host/validator/EventLists.h"
#include "tools/host/validator/Signals.h"

#include <memory>
#include <string>
#include <vector>

namespace validator {

namespace {

// Opens the same setup twice, as two renders. If these differ, a difference found by the other
// comparisons need not come from the blocks.
void Repeatable(CheckContext &check) {
    if (check.Prepare())
        check.Give(check.Compare(check.Base(), check.Base()));
}

void UnknownHarmless(CheckContext &check) {
    if (!check.Prepare())
        return;
    Setup after = check.Base();
    // The hook is set on the candidate alone and acts only at position 0, so the reference never
    // gets these requests.
    after.options.before_block = [](HostedModule &module, uint64_t position) {
        if (position == 0)
            for (int32_t op : {11, 99, -1})
                module.Request(op, 0, 0, nullptr, 0.0f);
    };
    // The two setups differ only in the hook, so the candidate's name has to spell out the
    // requests.
    check.Give(
        check.Compare(check.Base(), after,
                      {SetupName(check.Base()),
                       SetupName(after) + ", requests 11, 99 and -1 before the first block"}));
}

void BlockSizes(CheckContext &check) {
    if (!check.Prepare())
        return;
    std::vector<int32_t> sizes;
    // Level 1 tries 1 to 8 and then multiples of 8 up to 64, which is 15 sizes; higher levels try
    // all 64.
    for (int32_t size = 1; size <= 64; ++size)
        if (check.Level() > 1 || size <= 8 || size % 8 == 0)
            sizes.push_back(size);
    // Sizes 10 and 17 are among those that level 1 leaves out above.
    for (int32_t size : {10, 17, 256, 1024, 1536, 2027, 4096, 16384})
        sizes.push_back(size);
    for (int32_t size : sizes) {
        Setup s = check.Base();
        s.options.block_size = size;
        s.options.buffer_offsets = {0, 1, 7, 64};
        const Verdict compared = check.Compare(check.Base(), s);
        if (!compared.Passed())
            return check.Give(compared.Within("block size " + std::to_string(size) + ": "));
    }
    check.Pass();
}

// The draws for one partition do not depend on the level, so with the same seed the 3 partitions
// of level 1 are also the first 3 of the 10 at level 2. The number in a failure therefore names
// the same block lengths at either level.
void Partitions(CheckContext &check) {
    if (!check.Prepare())
        return;
    const int partitions = check.Level() == 1 ? 3 : check.Level() == 2 ? 10 : 40;
    for (int p = 0; p < partitions; ++p) {
        Setup s = check.Base();
        for (int i = 0; i < 200; ++i)
            s.options.partition.push_back(
                check.RandomNumbers().Chance(20)
                    ? 1
                    : static_cast<int32_t>(check.RandomNumbers().Between(1, 3000)));
        // With 13 offsets against 200 block lengths, neither count divides the other.
        for (int i = 0; i < 13; ++i)
            s.options.buffer_offsets.push_back(
                static_cast<int32_t>(check.RandomNumbers().Between(0, 300)));
        const Verdict compared = check.Compare(
            check.Base(), s, {SetupName(check.Base()), "random partition " + std::to_string(p)});
        if (!compared.Passed())
            return check.Give(compared.Within("random partition " + std::to_string(p) + ": "));
    }
    check.Pass();
}

} // namespace

std::vector<CheckEntry> BlockChecks() {
    return {
        {"repeatable", "the same input renders the same twice", Repeatable},
        {"unknown-harmless", "requests outside 0 to 10 change nothing", UnknownHarmless},
        {"block-sizes", "every block size gives the same output (1 to 64, 10 to 16384)",
         BlockSizes},
        {"partitions", "random block partitions give the same output", Partitions},
    };
}

} // namespace validator
