// A watch a tool may install on the calls HostedModule::Block makes into a module, to see what
// the module's own code does there (module-host's validator counts its allocations and locks).
// None is installed by default; then a block costs one load of a null pointer more.
#pragma once

#include <cstdint>

/// What a watch is told, each on the thread of the block call. Installed for the life of the
/// process: the functions must stay callable after the last block.
struct BlockCallWatch {
    /// Before the block entry is called: the instance's blocks since Open before this one (0 for
    /// the first) and the events sent to it since its last block (or since Open).
    void (*begins)(uint64_t block, uint32_t events_sent);
    /// After the block entry returns.
    void (*ends)();
    /// Around the host's answer to a callback made during a block: that is host code, not the
    /// module's. Calls nest.
    void (*host_answers)();
    void (*host_answered)();
};

/// Installs `watch` (not owned, kept to the end of the process) for every HostedModule of the
/// process; null removes it. Install it before any block runs, from one thread.
void WatchBlockCalls(const BlockCallWatch *watch);

/// The watch installed, or null.
const BlockCallWatch *BlockCallWatcher();
