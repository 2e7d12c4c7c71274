#include "se_sdk/host/BlockCallWatch.h"

namespace {
const BlockCallWatch *g_watch = nullptr; // not owned; set before any block runs
} // namespace

void WatchBlockCalls(const BlockCallWatch *watch) {
    g_watch = watch;
}

const BlockCallWatch *BlockCallWatcher() {
    return g_watch;
}
