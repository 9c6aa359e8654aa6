// The second CTest run of a program that tests both kernel sets
// (<program>.ForcePortable) sets QIX_KERNELS_FORCE_PORTABLE: the CPU-feature
// override then forces the portable form for every test of the program, so a
// record asked for AVX2 binds the portable set. Including this header in one
// file of a program registers the switch.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/CpuFeatures.h"

namespace qix_test {

inline bool ForcePortablePass() { return std::getenv("QIX_KERNELS_FORCE_PORTABLE") != nullptr; }

class ForcePortableEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (ForcePortablePass()) QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForcePortable);
    }
    void TearDown() override { QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone); }
};

// One registration per program, however many files include the header.
inline ::testing::Environment* const g_force_portable_environment =
    ::testing::AddGlobalTestEnvironment(new ForcePortableEnvironment);

}  // namespace qix_test
