/*
 * Holds the process-wide kernel selector and maps its number to a kernel set, asking about AVX2 on
 * each call with method 1.
 */
#include "dsp/echo/inhouse/EchoCancellerConfig.h"

#include "foundation/CpuFeatures.h"

namespace EchoCancellerOpt {

std::atomic<int32_t> kOptMethod{0};

KernelSet KernelForOptMethod(int32_t method) {
    if (method == 1) return QixAeUseAvx2Kernels() ? KernelSet::kAvx2 : KernelSet::kSse2;
    if (method == 2) return KernelSet::kSse2;
    return KernelSet::kPortable;
}

}  // namespace EchoCancellerOpt
