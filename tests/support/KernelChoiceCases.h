#pragma once
// The switch and override combinations every kernel chooser is tested with,
// and which form each must pick (the AVX2 twin only where the CPU has it).
#include <array>

#include "foundation/CpuFeatures.h"

namespace qix_test {

struct KernelChoiceCase {
    bool allowed;               // g_SetToSupportAvx
    QixAeKernelOverride mode;   // test override
    bool wantTwin;              // the AVX2+FMA form must run
};

inline std::array<KernelChoiceCase, 4> KernelChoiceCases(bool cpuHasAvx2Fma) {
    return {{
        {true, QixAeKernelOverride::kNone, cpuHasAvx2Fma},
        {false, QixAeKernelOverride::kNone, false},
        {true, QixAeKernelOverride::kForcePortable, false},
        {false, QixAeKernelOverride::kForceAvx2IfAvailable, cpuHasAvx2Fma},
    }};
}

}  // namespace qix_test
