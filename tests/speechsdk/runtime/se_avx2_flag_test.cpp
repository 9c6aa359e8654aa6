/*
 * Checks that se_use_avx2 answers 1 only when the flag is set and the CPU-feature module allows
 * the twin. The switches outlive a test, so the fixture puts them back after each one.
 */
#include "speechsdk/runtime/se_avx2.h"

#include <gtest/gtest.h>

#include "foundation/CpuFeatures.h"
#include "support/KernelChoiceCases.h"
#include "support/SdkAvx2FlagScope.h"

namespace {

class SeAvx2Flag : public ::testing::Test {
protected:
    void TearDown() override {
        QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
        g_SetToSupportAvx(true);
    }
    const qix_test::SdkAvx2FlagScope keep_;  // the next test finds the flag as this one did
};

// The flag alone never brings the twin: the CPU-feature module must allow it.
TEST_F(SeAvx2Flag, TrueOnlyWhenSetAndTheKernelChoiceAllowsIt) {
    for (const auto& c : qix_test::KernelChoiceCases(QixAeCpuHasAvx2Fma())) {
        g_SetToSupportAvx(c.allowed);
        QixAeSetKernelOverrideForTest(c.mode);
        se_clear_avx2_for_test();
        EXPECT_EQ(se_use_avx2(), 0);
        se_set_avx2(1);
        EXPECT_EQ(se_use_avx2(), c.wantTwin ? 1 : 0)
            << "allowed " << c.allowed << " override " << static_cast<int>(c.mode);
    }
}

TEST_F(SeAvx2Flag, ForcePortableAndSwitchOffWinOverASetFlag) {
    se_set_avx2(1);
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForcePortable);
    // The flag stays set through both refusals: no second se_set_avx2 call is needed before the
    // last check, so the answer must be worked out at each call and not stored when the flag is
    // set.
    EXPECT_EQ(se_use_avx2(), 0);
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
    g_SetToSupportAvx(false);
    EXPECT_EQ(se_use_avx2(), 0);
    g_SetToSupportAvx(true);
    EXPECT_EQ(se_use_avx2(), QixAeCpuHasAvx2Fma() ? 1 : 0);
}

}  // namespace
