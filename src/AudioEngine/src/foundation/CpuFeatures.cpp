/*
 * Packs the switch, the test override and the cached processor probe into one atomic word, and
 * decides on a kernel from a single snapshot of it. The first query that needs the processor
 * merges the probe's bits in. Setters replace only their own bits, so they and a racing probe keep
 * each other's results. Relaxed ordering suffices because the word publishes no other data.
 */
#include "foundation/CpuFeatures.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

// One word so that a choice is one relaxed load. Constant-initialised, so
// it is valid before any static constructor runs.
constexpr unsigned kAllowBit = 1u << 0;     // g_SetToSupportAvx
constexpr unsigned kOverrideShift = 1;      // two bits of QixAeKernelOverride
constexpr unsigned kOverrideMask = 3u << kOverrideShift;
constexpr unsigned kProbedBit = 1u << 3;    // the processor has been asked
constexpr unsigned kCpuBit = 1u << 4;       // ... and has AVX2+FMA with YMM state

// Example: the word starts as 1; a successful probe adds 8 and 16, giving 25, and forcing the
// portable form then makes it 27.
std::atomic<unsigned> g_state{kAllowBit};

bool ProbeCpu() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool fma = (ecx & (1u << 12)) != 0;
    const bool osxsave = (ecx & (1u << 27)) != 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    const bool avx2 = (ebx & (1u << 5)) != 0;
    // Must come before xgetbv, which raises an invalid-opcode fault when OSXSAVE is off.
    if (!fma || !avx2 || !osxsave) return false;
    // XCR0 bits 1 (SSE) and 2 (AVX): the OS saves the YMM registers.
    unsigned int lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    (void)hi;
    return (lo & 0x6u) == 0x6u;
#else
    return false;
#endif
}

unsigned State() {
    const unsigned s = g_state.load(std::memory_order_relaxed);
    // The separate probed bit tells "asked, not available" from "not asked yet", so a processor
    // without AVX2 is not probed on every call.
    if (s & kProbedBit) return s;
    // Racing first calls probe twice and store the same bits.
    const unsigned bits = kProbedBit | (ProbeCpu() ? kCpuBit : 0u);
    // fetch_or returns the word from before the merge, so the new bits are added again for the
    // caller.
    return g_state.fetch_or(bits, std::memory_order_relaxed) | bits;
}

void Update(unsigned clear, unsigned set) {
    unsigned s = g_state.load(std::memory_order_relaxed);
    // A failed exchange reloads s, so the next try starts from the current word and keeps bits
    // another thread has just set.
    while (!g_state.compare_exchange_weak(s, (s & ~clear) | set, std::memory_order_relaxed)) {
    }
}

}  // namespace

void g_SetToSupportAvx(bool enable) { Update(kAllowBit, enable ? kAllowBit : 0u); }

bool QixAeIsAvxSupportAllowed() { return (g_state.load(std::memory_order_relaxed) & kAllowBit) != 0; }

bool QixAeCpuHasAvx2Fma() { return (State() & kCpuBit) != 0; }

QixAeKernel QixAeChooseKernel() {
    const unsigned s = State();
    const bool cpu = (s & kCpuBit) != 0;
    // Example: 27 & 6 is 2, shifted right by one gives 1, kForcePortable.
    switch (static_cast<QixAeKernelOverride>((s & kOverrideMask) >> kOverrideShift)) {
        case QixAeKernelOverride::kForcePortable:
            return QixAeKernel::kPortable;
        case QixAeKernelOverride::kForceAvx2IfAvailable:
            return cpu ? QixAeKernel::kAvx2Fma : QixAeKernel::kPortable;
        case QixAeKernelOverride::kNone:
            break;
    }
    return (cpu && (s & kAllowBit)) ? QixAeKernel::kAvx2Fma : QixAeKernel::kPortable;
}

bool QixAeUseAvx2Kernels() { return QixAeChooseKernel() == QixAeKernel::kAvx2Fma; }

void QixAeSetKernelOverrideForTest(QixAeKernelOverride mode) {
    unsigned v = static_cast<unsigned>(mode);
    // Unknown modes, including negative ones that turn into large unsigned values, become kNone;
    // otherwise the shift could spill into the probed and processor bits.
    if (v > 2u) v = 0u;
    Update(kOverrideMask, v << kOverrideShift);
}

QixAeKernelOverride QixAeGetKernelOverride() {
    return static_cast<QixAeKernelOverride>((g_state.load(std::memory_order_relaxed) & kOverrideMask) >>
                                            kOverrideShift);
}

const char* QixAeKernelName(QixAeKernel kernel) {
    return kernel == QixAeKernel::kAvx2Fma ? "avx2+fma" : "portable";
}
