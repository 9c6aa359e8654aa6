#pragma once
// CPU features and the choice of SIMD kernels.
//
// Every kernel that has an AVX2+FMA twin (the FFT's complex passes, the
// resampler's filter dot product) asks QixAeChooseKernel() which form to run;
// no kernel reads CPUID itself. The answer combines three things:
//   - the processor: CPUID reports AVX2 (leaf 7, EBX bit 5) and FMA (leaf 1,
//     ECX bit 12), and the OS saves the YMM state (OSXSAVE, XCR0 bits 1-2);
//     probed once, on first use;
//   - the process-wide switch g_SetToSupportAvx (on at start);
//   - a test override, which wins over the switch.
//
// Threads:
//   1. Every function may be called from any thread at any time; the state is
//      one atomic word.
//   2. QixAeChooseKernel() is a single relaxed load after the first call, so
//      choosers may call it on the audio thread.
//   3. A change of the switch or the override applies to the next choice. When
//      that is depends on the chooser (the FFT chooses per call, the resampler
//      at construction and init; see their headers). A kernel that is running
//      finishes in the form it started with.
//
// Ownership: QixAeKernelName returns a static string.
//
//   if (QixAeChooseKernel() == QixAeKernel::kAvx2Fma) run_avx2(...);
//   else run_portable(...);
//
//   // in a test: force the portable form, then restore the normal choice
//   QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForcePortable);
//   ...
//   QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
#include "foundation/QixAeExport.h"

enum class QixAeKernel : int {
    kPortable = 0,
    kAvx2Fma = 1,
};

enum class QixAeKernelOverride : int {
    kNone = 0,                  // the switch and the processor decide
    kForcePortable = 1,         // the portable form, whatever the processor has
    kForceAvx2IfAvailable = 2,  // the AVX2+FMA form when the processor has it,
                                // even with the switch off
};

// Process-wide switch (on at start): off keeps every kernel of this library
// (and the speech SDK's) on its portable form.
QIXAE_C_API void g_SetToSupportAvx(bool enable);
bool QixAeIsAvxSupportAllowed();

// The processor reports AVX2 and FMA and the OS saves the YMM registers.
bool QixAeCpuHasAvx2Fma();

// The kernel form to run now.
QixAeKernel QixAeChooseKernel();
// QixAeChooseKernel() == QixAeKernel::kAvx2Fma.
bool QixAeUseAvx2Kernels();

// Test seam; production code never calls it.
void QixAeSetKernelOverrideForTest(QixAeKernelOverride mode);
QixAeKernelOverride QixAeGetKernelOverride();

// "portable" or "avx2+fma".
const char* QixAeKernelName(QixAeKernel kernel);
