// The counting behind BlockCallCount.h. This program defines malloc and its kin and the pthread
// lock functions itself, each counting a call made on a thread inside a counted block call and
// then doing what the C library's does. A definition in the executable comes first in the
// dynamic linker's search, so a module library's calls (and the C++ library's operator new,
// which calls malloc) reach it; tools/host/CMakeLists.txt exports the names for that. Only
// allocating calls count: free does not, nor realloc to size 0.
#include "tools/host/validator/BlockCallCount.h"

#include "se_sdk/host/BlockCallWatch.h"

#include <atomic>
#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define SE_SANITIZER_MALLOC 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SE_SANITIZER_MALLOC 1
#endif
#if defined(__linux__) && defined(__GLIBC__) && !defined(SE_SANITIZER_MALLOC)
#define SE_COUNTS_BLOCK_CALLS 1
#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace {

// Indexed by whether events were sent before the block: 0 without, 1 with.
struct Tally {
    std::atomic<uint64_t> blocks[2], events[2], allocations[2], locks[2];
};
Tally g_tally; // static storage: zero before anything runs
std::atomic<bool> g_installed{false};

// This thread's block call: the kind counted (-1 outside one, or in one not counted), the
// events sent before it, and how deep in the host's answers to callbacks it is.
thread_local int t_kind = -1;
thread_local uint32_t t_events = 0;
thread_local int t_paused = 0;

// Used by the replacements below, which a build that cannot count leaves out.
[[maybe_unused]] inline void CountOne(std::atomic<uint64_t> (&counts)[2]) {
    if (t_kind >= 0 && t_paused == 0)
        counts[t_kind].fetch_add(1, std::memory_order_relaxed);
}

void Begins(uint64_t block, uint32_t events_sent) {
    t_events = events_sent;
    t_kind = block < validator::kSkippedBlocks ? -1 : events_sent > 0 ? 1 : 0;
}

void Ends() {
    if (t_kind >= 0) {
        g_tally.blocks[t_kind].fetch_add(1, std::memory_order_relaxed);
        g_tally.events[t_kind].fetch_add(t_events, std::memory_order_relaxed);
    }
    t_kind = -1;
}

void HostAnswers() {
    ++t_paused;
}

void HostAnswered() {
    --t_paused;
}

const BlockCallWatch kWatch{&Begins, &Ends, &HostAnswers, &HostAnswered};

} // namespace

#if defined(SE_COUNTS_BLOCK_CALLS)

extern "C" {
// glibc's own allocator, under the names it exports for those who replace malloc.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
}

namespace {

// The C library's lock functions, found once by name past this program (dlsym does not lock
// through them, and its own allocations reach __libc_malloc through malloc below).
std::atomic<void *> g_mutex_lock{nullptr}, g_mutex_trylock{nullptr}, g_rdlock{nullptr},
    g_wrlock{nullptr}, g_tryrdlock{nullptr}, g_trywrlock{nullptr}, g_spin_lock{nullptr};

template <typename Function> Function Real(std::atomic<void *> &slot, const char *name) {
    void *function = slot.load(std::memory_order_acquire);
    if (function == nullptr) {
        function = dlsym(RTLD_NEXT, name);
        if (function == nullptr) {
            static const char kMessage[] = "module-host: the C library's lock functions cannot "
                                           "be found\n";
            (void)!write(2, kMessage, sizeof kMessage - 1);
            _exit(4);
        }
        slot.store(function, std::memory_order_release);
    }
    return reinterpret_cast<Function>(function);
}

bool PowerOfTwo(size_t n) {
    return n != 0 && (n & (n - 1)) == 0;
}

} // namespace

extern "C" {

void *malloc(size_t size) noexcept {
    CountOne(g_tally.allocations);
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) noexcept {
    CountOne(g_tally.allocations);
    return __libc_calloc(count, size);
}

void *realloc(void *pointer, size_t size) noexcept {
    if (pointer == nullptr || size != 0) // realloc(p, 0) frees
        CountOne(g_tally.allocations);
    return __libc_realloc(pointer, size);
}

void *reallocarray(void *pointer, size_t count, size_t size) noexcept {
    size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(pointer, bytes);
}

void *memalign(size_t alignment, size_t size) noexcept {
    CountOne(g_tally.allocations);
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) noexcept {
    if (!PowerOfTwo(alignment)) {
        errno = EINVAL;
        return nullptr;
    }
    return memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size) noexcept {
    if (!PowerOfTwo(alignment) || alignment % sizeof(void *) != 0)
        return EINVAL;
    void *memory = memalign(alignment, size);
    if (memory == nullptr)
        return ENOMEM;
    *out = memory;
    return 0;
}

int pthread_mutex_lock(pthread_mutex_t *mutex) noexcept {
    CountOne(g_tally.locks);
    return Real<int (*)(pthread_mutex_t *)>(g_mutex_lock, "pthread_mutex_lock")(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t *mutex) noexcept {
    const int result =
        Real<int (*)(pthread_mutex_t *)>(g_mutex_trylock, "pthread_mutex_trylock")(mutex);
    if (result == 0) // only a lock taken counts
        CountOne(g_tally.locks);
    return result;
}

int pthread_rwlock_rdlock(pthread_rwlock_t *lock) noexcept {
    CountOne(g_tally.locks);
    return Real<int (*)(pthread_rwlock_t *)>(g_rdlock, "pthread_rwlock_rdlock")(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t *lock) noexcept {
    CountOne(g_tally.locks);
    return Real<int (*)(pthread_rwlock_t *)>(g_wrlock, "pthread_rwlock_wrlock")(lock);
}

int pthread_rwlock_tryrdlock(pthread_rwlock_t *lock) noexcept {
    const int result =
        Real<int (*)(pthread_rwlock_t *)>(g_tryrdlock, "pthread_rwlock_tryrdlock")(lock);
    if (result == 0)
        CountOne(g_tally.locks);
    return result;
}

int pthread_rwlock_trywrlock(pthread_rwlock_t *lock) noexcept {
    const int result =
        Real<int (*)(pthread_rwlock_t *)>(g_trywrlock, "pthread_rwlock_trywrlock")(lock);
    if (result == 0)
        CountOne(g_tally.locks);
    return result;
}

int pthread_spin_lock(pthread_spinlock_t *lock) noexcept {
    CountOne(g_tally.locks);
    return Real<int (*)(pthread_spinlock_t *)>(g_spin_lock, "pthread_spin_lock")(lock);
}

} // extern "C"

#endif

namespace validator {

BlockCallCounts &BlockCallCounts::operator+=(const BlockCallCounts &other) {
    counted = counted && other.counted;
    blocks_with_events += other.blocks_with_events;
    events += other.events;
    allocations_with_events += other.allocations_with_events;
    locks_with_events += other.locks_with_events;
    blocks_without_events += other.blocks_without_events;
    allocations_without_events += other.allocations_without_events;
    locks_without_events += other.locks_without_events;
    return *this;
}

BlockCallCounts BlockCallCounts::Since(const BlockCallCounts &before) const {
    BlockCallCounts since = *this;
    since.blocks_with_events -= before.blocks_with_events;
    since.events -= before.events;
    since.allocations_with_events -= before.allocations_with_events;
    since.locks_with_events -= before.locks_with_events;
    since.blocks_without_events -= before.blocks_without_events;
    since.allocations_without_events -= before.allocations_without_events;
    since.locks_without_events -= before.locks_without_events;
    return since;
}

bool CountBlockCalls() {
#if defined(SE_COUNTS_BLOCK_CALLS)
    if (!g_installed.exchange(true))
        WatchBlockCalls(&kWatch);
    return true;
#else
    (void)kWatch;
    return false;
#endif
}

BlockCallCounts BlockCallCountsNow() {
    const auto read = [](const std::atomic<uint64_t> &n) {
        return n.load(std::memory_order_relaxed);
    };
    BlockCallCounts counts;
    counts.counted = g_installed.load();
    counts.blocks_with_events = read(g_tally.blocks[1]);
    counts.events = read(g_tally.events[1]);
    counts.allocations_with_events = read(g_tally.allocations[1]);
    counts.locks_with_events = read(g_tally.locks[1]);
    counts.blocks_without_events = read(g_tally.blocks[0]);
    counts.allocations_without_events = read(g_tally.allocations[0]);
    counts.locks_without_events = read(g_tally.locks[0]);
    return counts;
}

std::string WhyNotCounted() {
#if defined(SE_COUNTS_BLOCK_CALLS)
    return "";
#elif defined(SE_SANITIZER_MALLOC)
    return "not counted in this build: the sanitizer's allocator takes the place of malloc here "
           "(the release build counts)";
#else
    return "not counted on this platform (only on Linux with glibc)";
#endif
}

} // namespace validator
