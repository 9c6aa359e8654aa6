#pragma once
// Shared by the pipeline tests: an owning pointer and a fixture that chooses
// the kernel form each test builds with (every test sets the SDK flag and the
// kernel override itself; both are cleared afterwards).
#include <gtest/gtest.h>

#include <memory>

#include "foundation/CpuFeatures.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_pipeline.h"
#include "support/SdkAvx2FlagScope.h"

namespace pipeline_test {

struct PipelineDeleter {
    void operator()(se_pipeline* p) const { se_pipeline_destroy(p); }
};
using PipelinePtr = std::unique_ptr<se_pipeline, PipelineDeleter>;

class KernelFormTest : public ::testing::Test {
protected:
    void SetUp() override { UsePortable(); }
    void TearDown() override { QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone); }
    const qix_test::SdkAvx2FlagScope keep_;  // the next test finds the flag as this one did
    static void UsePortable() {
        se_clear_avx2_for_test();
        QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForcePortable);
    }
    // False when the processor has no AVX2+FMA form to choose.
    static bool UseAvx2() {
        se_set_avx2(1);
        QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForceAvx2IfAvailable);
        return QixAeCpuHasAvx2Fma();
    }
};

}  // namespace pipeline_test
