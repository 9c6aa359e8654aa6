/*
 * Replaces the global operator new and delete so that plain, array and nothrow allocations go
 * through one malloc-backed helper, which adds to a shared counter while the counting flag is set.
 * Deletes go straight to free and are not counted.
 */
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

// The replacements pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qix_test {
std::atomic<bool> g_countAllocations{false};
std::atomic<std::size_t> g_allocations{0};
}  // namespace qix_test

namespace {
void* CountedAlloc(std::size_t n) noexcept {
    if (qix_test::g_countAllocations.load(std::memory_order_relaxed))
        qix_test::g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which operator new would take for exhaustion and turn into
    // bad_alloc.
    return std::malloc(n ? n : 1);
}
}  // namespace

void* operator new(std::size_t n) {
    if (void* p = CountedAlloc(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return CountedAlloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
