// Suite set-up: with QIX_KERNELS_FORCE_PORTABLE set (the suite's second CTest
// run) the CPU-feature override forces the portable form, so a pipeline asked
// for AVX2 installs the portable resamplers and every test runs them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/CpuFeatures.h"

namespace {

class PipelineSuite : public ::testing::Environment {
public:
    void SetUp() override {
        if (std::getenv("QIX_KERNELS_FORCE_PORTABLE") != nullptr)
            QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForcePortable);
    }
    void TearDown() override { QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone); }
};

const ::testing::Environment* const g_suite = ::testing::AddGlobalTestEnvironment(new PipelineSuite);

}  // namespace
