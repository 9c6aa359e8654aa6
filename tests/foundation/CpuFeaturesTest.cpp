/*
 * Checks how the choice between the portable and the AVX2+FMA kernels is made from three inputs:
 * what the CPU offers, the global AVX switch and a test override. The switch and the override are
 * process-wide, so the fixture restores both after each test. Expected results are derived from
 * the detected CPU, which lets the same cases hold on machines with and without AVX2.
 */
#include "foundation/CpuFeatures.h"

#include <gtest/gtest.h>

namespace {

// Puts the switch and the override back whatever a test did.
struct KernelPolicy : ::testing::Test {
    void TearDown() override {
        g_SetToSupportAvx(true);
        QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
    }
};

TEST_F(KernelPolicy, DetectionAgreesWithTheCompilersProbe) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // Both features are required, so a CPU with AVX2 but no FMA must be reported as lacking the
    // pair.
    const bool probe = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    EXPECT_EQ(QixAeCpuHasAvx2Fma(), probe);
#else
    EXPECT_FALSE(QixAeCpuHasAvx2Fma());
#endif
}

TEST_F(KernelPolicy, SwitchAndOverrideDecide) {
    // Relies on the default state, which TearDown brings back after each test, so the order of the
    // tests does not matter.
    EXPECT_TRUE(QixAeIsAvxSupportAllowed());
    EXPECT_EQ(QixAeGetKernelOverride(), QixAeKernelOverride::kNone);
    // The fastest kernel this machine can run; on a CPU without the pair, even forcing AVX2 ends
    // in the portable one.
    const QixAeKernel best = QixAeCpuHasAvx2Fma() ? QixAeKernel::kAvx2Fma : QixAeKernel::kPortable;
    const struct {
        bool allowed;
        QixAeKernelOverride mode;
        QixAeKernel want;
    } cases[] = {
        {true, QixAeKernelOverride::kNone, best},
        {false, QixAeKernelOverride::kNone, QixAeKernel::kPortable},
        {true, QixAeKernelOverride::kForcePortable, QixAeKernel::kPortable},
        {false, QixAeKernelOverride::kForcePortable, QixAeKernel::kPortable},
        {true, QixAeKernelOverride::kForceAvx2IfAvailable, best},
        {false, QixAeKernelOverride::kForceAvx2IfAvailable, best},  // the override wins
    };
    for (const auto& c : cases) {
        g_SetToSupportAvx(c.allowed);
        QixAeSetKernelOverrideForTest(c.mode);
        EXPECT_EQ(QixAeIsAvxSupportAllowed(), c.allowed);
        EXPECT_EQ(QixAeGetKernelOverride(), c.mode);
        EXPECT_EQ(QixAeChooseKernel(), c.want)
            << "allowed " << c.allowed << " override " << static_cast<int>(c.mode);
        EXPECT_EQ(QixAeUseAvx2Kernels(), c.want == QixAeKernel::kAvx2Fma);
    }
    // The switch and the override live in one word: setting one keeps the other.
    g_SetToSupportAvx(false);
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForcePortable);
    g_SetToSupportAvx(true);
    // Turning the switch off and on again must leave the forced portable mode in place.
    EXPECT_EQ(QixAeGetKernelOverride(), QixAeKernelOverride::kForcePortable);
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
    EXPECT_TRUE(QixAeIsAvxSupportAllowed());
    EXPECT_EQ(QixAeChooseKernel(), best);
}

TEST_F(KernelPolicy, UnknownOverrideMeansNone) {
    // 7 stands for a value outside the modes used here; it must read back as kNone rather than as
    // itself.
    QixAeSetKernelOverrideForTest(static_cast<QixAeKernelOverride>(7));
    EXPECT_EQ(QixAeGetKernelOverride(), QixAeKernelOverride::kNone);
    EXPECT_STREQ(QixAeKernelName(QixAeKernel::kPortable), "portable");
    EXPECT_STREQ(QixAeKernelName(QixAeKernel::kAvx2Fma), "avx2+fma");
}

}  // namespace
