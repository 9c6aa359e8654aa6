// Suite set-up: with QIX_KERNELS_FORCE_PORTABLE set (the suite's second CTest
// run) the CPU-feature override forces the portable form, so the set a
// record binds for the twins is the portable one everywhere.
#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/CpuFeatures.h"
#include "speechcodec/kernels/CnnHarness.h"
#include "support/KernelChoiceCases.h"

namespace {

bool ForcePortablePass() { return std::getenv("QIX_KERNELS_FORCE_PORTABLE") != nullptr; }

class KernelSuite : public ::testing::Environment {
public:
    void SetUp() override {
        if (ForcePortablePass()) QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForcePortable);
    }
    void TearDown() override { QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone); }
};

[[maybe_unused]] const auto* const g_env = ::testing::AddGlobalTestEnvironment(new KernelSuite);

// A record asking for the portable set always gets it; one asking for the
// twins gets them only where the CPU-feature module allows.
TEST(CnnKernelSets, ChosenAtCreationByTheCpuFeatureModule) {
    const QixAeKernelOverride before = QixAeGetKernelOverride();
    const bool allowed = QixAeIsAvxSupportAllowed();
    for (const auto& c : qix_test::KernelChoiceCases(QixAeCpuHasAvx2Fma())) {
        g_SetToSupportAvx(c.allowed);
        QixAeSetKernelOverrideForTest(c.mode);
        EXPECT_EQ(&cnn_kernels_for(true), c.wantTwin ? &cnn_kernels_avx2 : &cnn_kernels_portable);
        EXPECT_EQ(&cnn_kernels_for(false), &cnn_kernels_portable);
    }
    g_SetToSupportAvx(allowed);
    QixAeSetKernelOverrideForTest(before);
    if (ForcePortablePass()) {
        EXPECT_FALSE(cnn_test::Twin().avx2);
    }
}

TEST(CnnKernelSets, EachSetHoldsOnlyItsOwnForm) {
    EXPECT_FALSE(cnn_kernels_portable.avx2);
    EXPECT_TRUE(cnn_kernels_avx2.avx2);
    EXPECT_EQ(cnn_kernels_portable.conv1d_elu, &cnn_conv1d_elu);
    EXPECT_EQ(cnn_kernels_avx2.conv1d_elu, &cnn_conv1d_elu_avx2);
    EXPECT_EQ(cnn_kernels_portable.vq_search, &cnn_vq_search);
    EXPECT_EQ(cnn_kernels_avx2.vq_search, &cnn_vq_search_avx2);
    EXPECT_EQ(cnn_kernels_avx2.tconv_transpose_linear, &cnn_tconv_transpose_linear_avx2);
}

}  // namespace
