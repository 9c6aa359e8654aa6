/*
 * Replaces the global new and delete of the test binary with malloc and free, so the two sides
 * must change together. The array forms of new forward to the scalar ones, where the counting is
 * done, so an array allocation counts once.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace jbtest_alloc {
std::atomic<bool> g_countAllocations{false};
std::atomic<size_t> g_allocations{0};
}  // namespace jbtest_alloc

void* operator new(std::size_t n) {
    if (jbtest_alloc::g_countAllocations.load(std::memory_order_relaxed)) ++jbtest_alloc::g_allocations;
    // malloc(0) may return null, which would end in bad_alloc; one byte keeps a zero-size new
    // valid.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (jbtest_alloc::g_countAllocations.load(std::memory_order_relaxed)) ++jbtest_alloc::g_allocations;
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
