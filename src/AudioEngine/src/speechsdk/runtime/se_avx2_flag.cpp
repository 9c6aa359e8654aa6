// The flag's definitions (declared in se_avx2.h). The file name must not end
// in _avx2.cpp: that suffix builds a file with -mavx2 -mfma, and this code
// runs on every processor.
#include "speechsdk/runtime/se_avx2.h"

#include <atomic>

#include "foundation/CpuFeatures.h"

namespace {
std::atomic<int32_t> g_seAvx2{0};
thread_local int32_t t_portableDepth = 0;
}  // namespace

void se_set_avx2(int32_t value) { g_seAvx2.store(value, std::memory_order_relaxed); }

int32_t se_use_avx2() {
    if (t_portableDepth > 0) return 0;
    return g_seAvx2.load(std::memory_order_relaxed) != 0 && QixAeUseAvx2Kernels() ? 1 : 0;
}

se_portable_scope::se_portable_scope(bool on) : on_(on) {
    if (on_) ++t_portableDepth;
}

se_portable_scope::~se_portable_scope() {
    if (on_) --t_portableDepth;
}

void se_clear_avx2_for_test() { g_seAvx2.store(0, std::memory_order_relaxed); }

int32_t se_avx2_flag_for_test() { return g_seAvx2.load(std::memory_order_relaxed); }
