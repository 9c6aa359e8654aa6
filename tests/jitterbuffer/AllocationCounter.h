#pragma once
// Counts heap allocations made while a scope is armed (global operator new is
// replaced in AllocationCounter.cpp for this test binary).
#include <atomic>
#include <cstddef>

namespace jbtest_alloc {

extern std::atomic<bool> g_countAllocations;
extern std::atomic<size_t> g_allocations;

struct AllocationScope {
    AllocationScope() {
        g_allocations = 0;
        g_countAllocations = true;
    }
    ~AllocationScope() { g_countAllocations = false; }
    size_t Count() const { return g_allocations.load(); }
};

}  // namespace jbtest_alloc
