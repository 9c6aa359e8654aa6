// The in-house canceller's joint NLPs on the speech SDK's real detectors
// (untrained networks): version 1 reads the VAD's probability, versions 2
// and 3 create their double-talk and NLP handles and run on them, and the
// CPU-feature override keeps every handle on the portable kernels.
//
// RealNlp scripts the double-talk detector (certain double talk) so the NLP's
// own answers decide version 3's gains: the model's first 32 answers are 1.0
// in both parts (gain sqrt(2) at 45 degrees), every later one 1 + 0j (the
// error spectrum passes unchanged).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "dsp/echo/inhouse/EchoCancellerOpt.h"
#include "dsp/echo/inhouse/JointNlp.h"
#include "dsp/echo/inhouse/JointNlpV3.h"
#include "foundation/CpuFeatures.h"
#include "speechsdk/models/ConstructionWeights.h"
#include "speechsdk/models/nlp/nlpnet.h"
#include "speechsdk/runtime/VoiceDetectorsTable.h"
#include "speechsdk/runtime/se_detector_handles.h"
#include "speechsdk/runtime/se_avx2.h"
#include "support/SdkAvx2FlagScope.h"

namespace EchoCancellerOpt {
namespace {

int g_dtd;
void* DtdInit(int, int) { return &g_dtd; }
int DtdProcess(void*, const float*, const float*, const float*, float out[5]) {
    for (int i = 0; i < 5; ++i) out[i] = 1.0f;
    return 0;
}
void DtdTerminate(void*) {}

// The real table with the double-talk detector scripted.
class RealNlp : public ::testing::Test {
protected:
    void SetUp() override {
        api_ = qix_sdk::RealVoiceDetectors();
        api_.dtdInitialize = &DtdInit;
        api_.dtdProcess = &DtdProcess;
        api_.dtdTerminate = &DtdTerminate;
        qix_sdk::SetVoiceDetectorsForTest(&api_);
    }
    void TearDown() override {
        qix_sdk::SetVoiceDetectorsForTest(nullptr);
        QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
    }
    static nlpnet_model* ModelOf(const JointNlpV3Inst* v) { return *static_cast<nlpnet_model* const*>(v->nlp); }
    qix_sdk::VoiceDetectorApi api_{};
};

TEST_F(RealNlp, Version3RunsOnTheModelsWarmUpThenItsTransparentMask) {
    const model_test::ConstructionWeights construction;  // the transparent mask, also where a trained table is the default
    JointNlpV3Inst* v = jointNlpV3InstCreate(48000, false);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->nlp, nullptr);
    jointNlpV3InstInit(v);
    std::vector<float> frame(480, 0.1f), M(1024), Y(1024, 0.0f);
    for (int i = 0; i < 1024; ++i) M[i] = std::sin(0.07f * i) + 0.25f;
    const std::complex<float> warm(1.0f, 1.0f);  // the warm-up answer as a gain
    for (int call = 1; call <= 36; ++call) {
        std::vector<float> E = M;
        setDtdState(v, frame.data(), frame.data(), frame.data());
        jointNlpV3ProcessFrame(v, M.data(), E.data(), Y.data(), 1, 1);
        for (int k = 0; k < 130; ++k) {
            const std::complex<float> in(M[2 * k], M[2 * k + 1]);
            const std::complex<float> want = call <= kNlpWarmup ? in * warm : in;
            ASSERT_NEAR(E[2 * k], want.real(), 1e-5f) << "call " << call << " bin " << k;
            ASSERT_NEAR(E[2 * k + 1], want.imag(), 1e-5f) << "call " << call << " bin " << k;
        }
    }
    jointNlpV3InstDestroy(v);
}

TEST_F(RealNlp, KernelSetOfTheCancellerAndTheCpuOverrideChooseTheModelsForm) {
    const qix_test::SdkAvx2FlagScope keep;  // the next test finds the flag as this one did
    struct Case {
        bool avx;
        QixAeKernelOverride mode;
        bool twin;
    };
    const bool cpu = QixAeCpuHasAvx2Fma() && QixAeIsAvxSupportAllowed();
    const Case cases[] = {
        {false, QixAeKernelOverride::kNone, false},
        {true, QixAeKernelOverride::kForcePortable, false},
        {true, QixAeKernelOverride::kNone, cpu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "avx " << c.avx << " override " << static_cast<int>(c.mode));
        se_clear_avx2_for_test();
        QixAeSetKernelOverrideForTest(c.mode);
        JointNlpV3Inst* v = jointNlpV3InstCreate(48000, c.avx);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(ModelOf(v)->process2, c.twin ? nlpnet_process2_avx2 : nlpnet_process2);
        jointNlpV3InstDestroy(v);
    }
    se_clear_avx2_for_test();
}

// Version 1: the detector's probability of the linear-filter output, low
// for silence and high for a loud signal (the constructed VAD measures
// level; the trained default tells a tone from speech).
TEST(RealDetectors, JointNlpVersion1ReadsTheVadProbability) {
    const model_test::ConstructionWeights constructions;
    JointNlpStruct* n = jointNlpInstCreate(48000, 1024);
    ASSERT_EQ(0, jointNlpInstInit(n));
    ASSERT_NE(nullptr, n->vad);
    std::vector<float> quiet(480, 0.0f), loud(480);
    for (int i = 0; i < 480; ++i) loud[i] = 0.3f * std::sin(0.0654f * i);  // 500 Hz
    for (int b = 0; b < 200; ++b) setLinearOutVadState(n, quiet.data());
    EXPECT_LT(n->voiceProbability, 0.1f);
    for (int b = 0; b < 200; ++b) setLinearOutVadState(n, loud.data());
    EXPECT_GT(n->voiceProbability, 0.9f);
    jointNlpInstDestroy(n);
}

// Versions 2 and 3 are built on the real handles (no fallback to version 1)
// and run their frames.
TEST(RealDetectors, CancellerBuildsVersions2And3AndRunsThem) {
    for (JointNlpType type : {kJointNlpV2, kJointNlpV3}) {
        SCOPED_TRACE(static_cast<int>(type));
        EchoCancellerConfig cfg;
        EchoCancellerImpl aec(cfg, 1, 1);
        ASSERT_EQ(0, aec.Init());
        aec.SetJointNlpType(type);
        std::vector<float> mic(480), far(480), lin(480), out(480);
        for (int t = 0; t < 60; ++t) {
            for (int i = 0; i < 480; ++i) {
                far[i] = 0.2f * std::sin(0.05f * static_cast<float>(t * 480 + i));
                mic[i] = 0.5f * far[i];
            }
            ASSERT_EQ(0, aec.ProcessCapture(mic.data(), far.data(), 1, lin.data(), out.data()));
            for (float v : out) ASSERT_TRUE(std::isfinite(v));
        }
        EXPECT_EQ(type, aec.CurrentJointNlpType());
        EXPECT_EQ(type == kJointNlpV2, aec.HasJointNlpV2());
        EXPECT_EQ(type == kJointNlpV3, aec.HasJointNlpV3());
        EXPECT_FALSE(aec.HasJointNlpV1());
        aec.Free();
    }
}

// Under the override a canceller's handles take the portable kernels even
// when it asks for the AVX set.
TEST(RealDetectors, CpuFeatureOverrideGivesTheCancellersHandlesThePortableSet) {
    const qix_test::SdkAvx2FlagScope keep;  // the next test finds the flag as this one did
    se_clear_avx2_for_test();
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForcePortable);
    JointNlpV3Inst* v = jointNlpV3InstCreate(48000, true);
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(static_cast<se_dtd*>(v->dtd)->model->process, dtdnet_process);
    EXPECT_EQ((*static_cast<nlpnet_model**>(v->nlp))->process2, nlpnet_process2);
    jointNlpV3InstDestroy(v);
    se_clear_avx2_for_test();
}

}  // namespace
}  // namespace EchoCancellerOpt
