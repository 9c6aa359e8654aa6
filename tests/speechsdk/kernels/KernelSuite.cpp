// Suite set-up: the SDK's AVX2 flag on, as the initialise functions set it,
// so UseTwin() follows the CPU-feature module. With QIX_KERNELS_FORCE_PORTABLE
// set (the suite's second CTest run) the CPU-feature override forces the
// portable form and every test runs it in the twin's place.
#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/CpuFeatures.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/kernels/KernelHarness.h"

namespace {

bool ForcePortablePass() { return std::getenv("QIX_KERNELS_FORCE_PORTABLE") != nullptr; }

class KernelSuite : public ::testing::Environment {
public:
    void SetUp() override {
        se_set_avx2(1);
        if (ForcePortablePass()) QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForcePortable);
    }
    void TearDown() override {
        QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
        se_clear_avx2_for_test();
    }
};

[[maybe_unused]] const auto* const g_env = ::testing::AddGlobalTestEnvironment(new KernelSuite);

TEST(KernelSuite, ForcedPortableMakesTheSdkBindPortable) {
    const QixAeKernelOverride before = QixAeGetKernelOverride();
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForcePortable);
    EXPECT_EQ(se_use_avx2(), 0);
    EXPECT_FALSE(kernel_test::UseTwin());
    QixAeSetKernelOverrideForTest(before);
    if (ForcePortablePass()) {
        EXPECT_EQ(se_use_avx2(), 0);
    } else {
        EXPECT_EQ(se_use_avx2() != 0, QixAeCpuHasAvx2Fma() && QixAeIsAvxSupportAllowed());
    }
}

}  // namespace
