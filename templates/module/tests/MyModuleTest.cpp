// MyModule's test, through the SDK's fixture: the built library loaded as a host loads it.
// Usage: MyModuleTest MODULE_LIBRARY            Exit 0 when every check passes.
#include "se_fixture/ModuleFixture.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

int g_failures = 0;

void Check(bool ok, const std::string &what) {
    if (!ok) {
        std::fprintf(stderr, "FAIL  %s\n", what.c_str());
        ++g_failures;
    }
}

/// Out holds `want` over [from, until) of `out`.
void CheckHolds(const std::vector<float> &out, size_t from, size_t until, float want,
                const std::string &what) {
    for (size_t i = from; i < until && i < out.size(); ++i)
        if (out[i] != want) {
            Check(false, what + ": sample " + std::to_string(i) + " is " + std::to_string(out[i]) +
                             ", expected " + std::to_string(want));
            return;
        }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: MyModuleTest MODULE_LIBRARY\n");
        return 2;
    }
    try {
        se_fixture::ModuleFixture module(argv[1]);
        Check(module.Name() == "MyModule", "the module's name is " + module.Name());

        // The default, then a change at sample 1000 landing inside a block, at two block sizes.
        module.Set("Level", 0.25, 1000);
        for (int32_t block : {64, 100}) {
            se_fixture::RenderSettings settings;
            settings.block_size = block;
            const se_fixture::Rendering r = module.Render(4000, settings);
            const std::string at = " (block size " + std::to_string(block) + ")";
            const std::vector<float> &out = r.Output("Out");
            Check(out.size() == 4000, "Out has 4000 samples" + at);
            CheckHolds(out, 0, 1000, 0.5f, "the default Level" + at);
            CheckHolds(out, 1000, 4000, 0.25f, "Level set to 0.25 at sample 1000" + at);
            Check(r.contract_faults.empty(), "no breach of the host contract" + at);
            // It rests after each change: Static one stretch later, then sleep.
            Check(r.requests.size() == 6 && r.requests[1].rfind("Out Static", 0) == 0 &&
                      r.requests[2] == "sleep" && r.requests[5] == "sleep",
                  "Out reported Static and the module asleep after each change" + at);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "FAIL  %s\n", e.what());
        return 1;
    }
    if (g_failures == 0)
        std::printf("every check passed\n");
    return g_failures == 0 ? 0 : 1;
}
