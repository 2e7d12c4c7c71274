// The same output however the host cuts the session into blocks: twice alike, unknown requests
// between blocks, every block size and offset, random partitions.
#include "tools/host/validator/Checks.h"

#include "tools/host/validator/Sessions.h"
#include "tools/host/validator/Signals.h"

#include <memory>
#include <string>
#include <vector>

namespace validator {

namespace {

// The reference and the candidate are the same setup, so a difference means the output depends on
// something besides the session's input.
void Repeatable(Battery &b) {
    if (b.Prepare())
        b.Same(b.Base(), b.Base());
}

void UnknownHarmless(Battery &b) {
    // A false Prepare has already failed the check, so a bare return keeps that verdict.
    if (!b.Prepare())
        return;
    Setup after = b.Base();
    // The hook is given each block's position; testing for 0 confines the requests to the start of
    // the session.
    after.options.before_block = [](HostedModule &module, uint64_t position) {
        if (position == 0)
            for (int32_t op : {11, 99, -1})
                module.Request(op, 0, 0, nullptr, 0.0f);
    };
    b.Same(b.Base(), after,
           {SetupName(b.Base()),
            SetupName(after) + ", requests 11, 99 and -1 before the first block"});
}

void BlockSizes(Battery &b) {
    if (!b.Prepare())
        return;
    std::vector<int32_t> sizes;
    // Level 1 takes 1 to 8 and then the multiples of 8 up to 64, 15 sizes; higher levels take all
    // 64. The eight sizes below are added at every level.
    for (int32_t size = 1; size <= 64; ++size)
        if (b.Level() > 1 || size <= 8 || size % 8 == 0)
            sizes.push_back(size);
    for (int32_t size : {10, 17, 256, 1024, 1536, 2027, 4096, 16384})
        sizes.push_back(size);
    for (int32_t size : sizes) {
        Setup s = b.Base();
        s.options.block_size = size;
        s.options.buffer_offsets = {0, 1, 7, 64};
        // Against returns the difference without giving a verdict, so the loop can stop at the
        // first bad size and name it; Pass comes only after the last size agrees.
        const std::string difference = b.Against(b.Base(), s);
        if (!difference.empty())
            return b.Fail("block size " + std::to_string(size) + ": " + difference);
    }
    b.Pass();
}

void Partitions(Battery &b) {
    if (!b.Prepare())
        return;
    const int partitions = b.Level() == 1 ? 3 : b.Level() == 2 ? 10 : 40;
    // The draws come from the check's own generator, seeded from the seed and the check's name, so
    // a failing partition can be drawn again with the same seed.
    for (int p = 0; p < partitions; ++p) {
        Setup s = b.Base();
        for (int i = 0; i < 200; ++i)
            s.options.partition.push_back(
                b.Dice().Chance(20) ? 1 : static_cast<int32_t>(b.Dice().Between(1, 3000)));
        for (int i = 0; i < 13; ++i)
            s.options.buffer_offsets.push_back(static_cast<int32_t>(b.Dice().Between(0, 300)));
        // The partition's number stands in both the trace and the failure, so the two can be
        // matched.
        const std::string difference =
            b.Against(b.Base(), s, {SetupName(b.Base()), "random partition " + std::to_string(p)});
        if (!difference.empty())
            return b.Fail("random partition " + std::to_string(p) + ": " + difference);
    }
    b.Pass();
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
