/*
 * Counts heap allocations, frees and blocking pthread locks made by marked threads. It replaces
 * operator new and delete and, where no sanitizer owns them, the malloc family and the lock calls.
 * Each hook adds to a process-wide total if the calling thread's depth is above zero, and files
 * the call stack in a fixed table while site recording is on. A watch notes the totals when built
 * and adds a test failure at its end if the difference is not clean. The totals are shared, so a
 * watch also sees events from other marked threads.
 */
#include "support/AudioThreadHarness.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "support/AllocationCounter.h"

// The replacements pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QIX_RT_SANITIZED_HEAP 1
#endif
#if defined(__SANITIZE_THREAD__)
// Set only for the thread sanitizer: an address-sanitizer build gives up the malloc hooks but
// still counts locks.
#define QIX_RT_SANITIZED_LOCKS 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#ifndef QIX_RT_SANITIZED_HEAP
#define QIX_RT_SANITIZED_HEAP 1
#endif
#endif
#if __has_feature(thread_sanitizer)
#ifndef QIX_RT_SANITIZED_LOCKS
#define QIX_RT_SANITIZED_LOCKS 1
#endif
#endif
#endif

namespace qix_test {
// Definitions for AllocationCounter.h, so AllocationScope works on these hooks too.
// AllocationCounter.cpp defines the same symbols, so a binary links one or the other.
std::atomic<bool> g_countAllocations{false};
std::atomic<std::size_t> g_allocations{0};
}  // namespace qix_test

namespace {

// Static TLS of the executable: reading it never allocates.
__attribute__((tls_model("initial-exec"))) thread_local int t_audioDepth = 0;

// Running totals that are never reset; readers take differences.
std::atomic<std::size_t> g_allocs{0};
std::atomic<std::size_t> g_frees{0};
std::atomic<std::size_t> g_locks{0};

// Where counted events happen, while an AudioThreadSites is alive: a fixed
// table of call stacks (claimed by a compare-exchange on the hash, so the
// recording allocates and locks nothing the counters would see; the
// unwinder runs with the thread's mark lifted).
constexpr int kSiteFrames = 12;
constexpr std::size_t kSiteSlots = 512;
// One distinct event kind and call stack. A hash of 0 means the slot is free. The claiming thread
// fills the plain fields and then sets ready, so a reader must see ready with acquire before it
// touches kind, depth or frames.
struct SiteSlot {
    std::atomic<uint64_t> hash{0};
    std::atomic<bool> ready{false};
    int kind = 0;
    int depth = 0;
    void* frames[kSiteFrames] = {};
    std::atomic<std::size_t> hits{0};
};
SiteSlot g_sites[kSiteSlots];
// A count rather than a flag, so recording lasts until the last AudioThreadSites is gone.
std::atomic<int> g_siteRecording{0};

// Kept out of line so that it has a stack frame of its own for the skip below to drop.
__attribute__((noinline)) void RecordSite(int kind) {
    const int saved = t_audioDepth;
    // backtrace may allocate on first use, when it loads its unwinder. With the mark still up,
    // that malloc would be counted and come back here.
    t_audioDepth = 0;
    void* frames[kSiteFrames + 2];
    const int n = backtrace(frames, kSiteFrames + 2);
    t_audioDepth = saved;
    // Skip this function and the counting entry point.
    const int skip = n > 2 ? 2 : 0;
    // The kind goes into the hash because realloc reports an allocation and a free for the same
    // caller, and the two need separate slots.
    uint64_t h = 1469598103934665603ull ^ static_cast<uint64_t>(kind);
    for (int i = skip; i < n; ++i) h = (h ^ reinterpret_cast<uintptr_t>(frames[i])) * 1099511628211ull;
    // 0 is the mark of a free slot, so no stack may hash to it.
    if (h == 0) h = 1;
    // Linear probing with wrap: a hash that lands on slot 511 tries 0 next. If all 512 slots hold
    // other stacks the site is dropped, though the totals have already counted the event.
    for (std::size_t k = 0; k < kSiteSlots; ++k) {
        SiteSlot& s = g_sites[(h + k) % kSiteSlots];
        uint64_t expected = 0;
        // A failed exchange loads the stored hash into expected, so expected == h means the site
        // is already in the table. After a successful one expected is still 0, which tells the
        // claiming thread, and no other, to fill the slot.
        if (s.hash.compare_exchange_strong(expected, h, std::memory_order_acq_rel) || expected == h) {
            if (expected == 0) {
                s.kind = kind;
                s.depth = n - skip;
                std::memcpy(s.frames, frames + skip, sizeof(void*) * static_cast<std::size_t>(n - skip));
                s.ready.store(true, std::memory_order_release);
            }
            s.hits.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
}

// Feeds two independent counters: the totals for marked threads, and AllocationScope's counter for
// any thread. It runs inside malloc, so nothing here may allocate while the mark is up.
inline void CountAlloc() {
    if (t_audioDepth > 0) {
        g_allocs.fetch_add(1, std::memory_order_relaxed);
        if (g_siteRecording.load(std::memory_order_relaxed) > 0) RecordSite(0);
    }
    if (qix_test::g_countAllocations.load(std::memory_order_relaxed))
        qix_test::g_allocations.fetch_add(1, std::memory_order_relaxed);
}
// Freeing null does nothing, so it is no event.
inline void CountFree(const void* p) {
    if (p != nullptr && t_audioDepth > 0) {
        g_frees.fetch_add(1, std::memory_order_relaxed);
        if (g_siteRecording.load(std::memory_order_relaxed) > 0) RecordSite(1);
    }
}
inline void CountLock() {
    if (t_audioDepth > 0) {
        g_locks.fetch_add(1, std::memory_order_relaxed);
        if (g_siteRecording.load(std::memory_order_relaxed) > 0) RecordSite(2);
    }
}

}  // namespace

#ifdef QIX_RT_SANITIZED_HEAP
namespace {
inline void* RawAlloc(std::size_t n) { return std::malloc(n); }
inline void RawFree(void* p) { std::free(p); }
inline void* RawAligned(std::size_t align, std::size_t n) {
    void* p = nullptr;
    return posix_memalign(&p, align, n) == 0 ? p : nullptr;
}
}  // namespace
#else
extern "C" {
// glibc's own names for the allocator. The hooks below define malloc and free, so calling those
// from inside them would recurse.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}
namespace {
// These go round the malloc and free hooks; otherwise each operator new or delete would count
// twice.
inline void* RawAlloc(std::size_t n) { return __libc_malloc(n); }
inline void RawFree(void* p) { __libc_free(p); }
inline void* RawAligned(std::size_t align, std::size_t n) { return __libc_memalign(align, n); }
}  // namespace

extern "C" {
void* malloc(size_t n) {
    CountAlloc();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    CountAlloc();
    return __libc_calloc(n, size);
}
// Growing a block counts as an allocation and a free, even if glibc resizes it in place. With a
// null p it is an allocation alone.
void* realloc(void* p, size_t n) {
    CountAlloc();
    if (p != nullptr) CountFree(p);
    return __libc_realloc(p, n);
}
void free(void* p) {
    CountFree(p);
    __libc_free(p);
}
void* memalign(size_t align, size_t n) {
    CountAlloc();
    return __libc_memalign(align, n);
}
void* aligned_alloc(size_t align, size_t n) {
    CountAlloc();
    return __libc_memalign(align, n);
}
int posix_memalign(void** out, size_t align, size_t n) {
    // The alignment must be a power of two no smaller than a pointer: 24 & 23 is 16, so 24 is
    // refused, while 32 & 31 is 0. A refused call returns before it is counted.
    if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
    CountAlloc();
    void* p = __libc_memalign(align, n);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
}  // extern "C"
#endif

#ifndef QIX_RT_SANITIZED_LOCKS
namespace {
using LockFn = int (*)(void*);
// RTLD_NEXT finds the definition behind the hook of the same name. Threads that race here look up
// the same address and store it twice, so no lock is needed; taking one would lead back into the
// hook.
LockFn Resolve(std::atomic<LockFn>& slot, const char* name) {
    LockFn f = slot.load(std::memory_order_acquire);
    if (f == nullptr) {
        f = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, name));
        slot.store(f, std::memory_order_release);
    }
    return f;
}
// Constant-initialised, so a lock taken before this file's dynamic initialisers run still finds
// null and resolves.
std::atomic<LockFn> g_mutexLock{nullptr};
std::atomic<LockFn> g_rdLock{nullptr};
std::atomic<LockFn> g_wrLock{nullptr};
}  // namespace

// trylock is not counted: it never waits, which is the real-time-safe form.
extern "C" {
int pthread_mutex_lock(pthread_mutex_t* m) {
    // Counted before the real call: the attempt is the event, so an uncontended lock counts too.
    CountLock();
    return Resolve(g_mutexLock, "pthread_mutex_lock")(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    CountLock();
    return Resolve(g_rdLock, "pthread_rwlock_rdlock")(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    CountLock();
    return Resolve(g_wrLock, "pthread_rwlock_wrlock")(l);
}
}  // extern "C"
#endif

namespace {
void* CountedNew(std::size_t n) noexcept {
    CountAlloc();
    return RawAlloc(n ? n : 1);
}
// posix_memalign refuses alignments below pointer size, so a smaller one is raised; the stricter
// alignment still meets the request.
void* CountedAlignedNew(std::size_t n, std::align_val_t a) noexcept {
    CountAlloc();
    std::size_t align = static_cast<std::size_t>(a);
    if (align < sizeof(void*)) align = sizeof(void*);
    return RawAligned(align, n ? n : 1);
}
void CountedDelete(void* p) noexcept {
    CountFree(p);
    RawFree(p);
}
}  // namespace

void* operator new(std::size_t n) {
    if (void* p = CountedNew(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return CountedNew(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return CountedNew(n); }
void* operator new(std::size_t n, std::align_val_t a) {
    if (void* p = CountedAlignedNew(n, a)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return CountedAlignedNew(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return CountedAlignedNew(n, a);
}
void operator delete(void* p) noexcept { CountedDelete(p); }
void operator delete[](void* p) noexcept { CountedDelete(p); }
void operator delete(void* p, std::size_t) noexcept { CountedDelete(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedDelete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { CountedDelete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { CountedDelete(p); }
// Aligned blocks come from posix_memalign or memalign, whose memory plain free accepts, so the
// alignment can be ignored.
void operator delete(void* p, std::align_val_t) noexcept { CountedDelete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { CountedDelete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { CountedDelete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { CountedDelete(p); }

namespace qix_test {

// Three separate relaxed loads, not one snapshot: events of threads still running may be caught
// part way.
RtCounts AudioThreadTotals() {
    RtCounts c;
    c.allocs = g_allocs.load(std::memory_order_relaxed);
    c.frees = g_frees.load(std::memory_order_relaxed);
    c.locks = g_locks.load(std::memory_order_relaxed);
    return c;
}

// When false, direct malloc and free calls pass unseen and only operator new and delete count, so
// a test that expects a malloc to be counted must ask first.
bool MallocCounted() {
#ifdef QIX_RT_SANITIZED_HEAP
    return false;
#else
    return true;
#endif
}

bool LocksCounted() {
#ifdef QIX_RT_SANITIZED_LOCKS
    return false;
#else
    return true;
#endif
}

// A depth, so marks may nest. It is thread-local, so a mark must end on the thread that made it.
AudioThreadMark::AudioThreadMark() { ++t_audioDepth; }
AudioThreadMark::~AudioThreadMark() { --t_audioDepth; }

AudioThreadWatch::AudioThreadWatch(const char* label) : m_label(label ? label : ""), m_start(AudioThreadTotals()) {}

// The totals only grow, so this is what happened since construction: 7 allocations then and 9 now
// give 2.
RtCounts AudioThreadWatch::Counts() const {
    const RtCounts now = AudioThreadTotals();
    RtCounts d;
    d.allocs = now.allocs - m_start.allocs;
    d.frees = now.frees - m_start.frees;
    d.locks = now.locks - m_start.locks;
    return d;
}

// The counts are taken before the message is built, so the stream's own allocations stay out of
// the figures.
AudioThreadWatch::~AudioThreadWatch() {
    if (m_dismissed) return;
    const RtCounts d = Counts();
    if (!d.Clean()) {
        std::ostringstream os;
        os << m_label << ": not real-time safe: " << d.allocs << " allocation(s), " << d.frees << " free(s), "
           << d.locks << " mutex acquisition(s) on an audio thread";
        ADD_FAILURE() << os.str();
    }
}

// The hash is cleared last, with release, so a thread that claims the slot also sees ready and
// hits reset. Opening a second recorder wipes what the first has gathered.
AudioThreadSites::AudioThreadSites() {
    for (SiteSlot& slot : g_sites) {
        slot.ready.store(false, std::memory_order_relaxed);
        slot.hits.store(0, std::memory_order_relaxed);
        slot.hash.store(0, std::memory_order_release);
    }
    g_siteRecording.fetch_add(1, std::memory_order_acq_rel);
}

AudioThreadSites::~AudioThreadSites() { g_siteRecording.fetch_sub(1, std::memory_order_acq_rel); }

std::string AudioThreadSites::Report(std::size_t top) const {
    // Indexed by the kind that CountAlloc, CountFree and CountLock pass: 0, 1 and 2.
    static const char* const kKinds[] = {"allocation", "free", "mutex lock"};
    std::vector<const SiteSlot*> found;
    for (const SiteSlot& slot : g_sites) {
        if (slot.ready.load(std::memory_order_acquire)) found.push_back(&slot);
    }
    std::sort(found.begin(), found.end(), [](const SiteSlot* a, const SiteSlot* b) {
        if (a->kind != b->kind) return a->kind < b->kind;
        return a->hits.load(std::memory_order_relaxed) > b->hits.load(std::memory_order_relaxed);
    });
    std::ostringstream os;
    std::size_t shown[3] = {0, 0, 0};
    for (const SiteSlot* site : found) {
        const SiteSlot& s = *site;
        // The limit holds per kind: with top 2, the third free is skipped but mutex locks still
        // get their own two.
        if (shown[s.kind]++ >= top) continue;
        os << s.hits.load(std::memory_order_relaxed) << " x " << kKinds[s.kind] << ":\n";
        // backtrace_symbols returns the array and its strings in one malloc block, so one free
        // releases both. On failure it gives null, and each frame prints as "?".
        char** names = backtrace_symbols(s.frames, s.depth);
        for (int f = 0; f < s.depth; ++f) os << "    " << (names != nullptr ? names[f] : "?") << "\n";
        std::free(names);
    }
    return os.str();
}

}  // namespace qix_test
