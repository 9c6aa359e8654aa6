#pragma once
// Counts heap allocations made on any thread while a scope is armed (part of
// the audio-thread harness library, qix_test_rt). Prefer AudioThreadHarness.h,
// which counts only marked threads and also counts frees and mutex locks.
#include <atomic>
#include <cstddef>

namespace qix_test {

extern std::atomic<bool> g_countAllocations;
extern std::atomic<std::size_t> g_allocations;

class AllocationScope {
public:
    AllocationScope() {
        g_allocations = 0;
        g_countAllocations = true;
    }
    ~AllocationScope() { g_countAllocations = false; }
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;
    std::size_t Count() const { return g_allocations.load(); }
};

}  // namespace qix_test
