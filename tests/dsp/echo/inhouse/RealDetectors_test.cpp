// Joint NLP version 3 on the speech SDK's real neural NLP (untrained: a
// transparent mask behind the model's warm-up). The double-talk detector is
// scripted here (certain double talk) so the NLP's own answers decide the
// gains: the model's first 32 answers are 1.0 in both parts (gain sqrt(2) at
// 45 degrees), every later one 1 + 0j (the error spectrum passes unchanged).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "dsp/echo/inhouse/JointNlpV3.h"
#include "foundation/CpuFeatures.h"
#include "speechsdk/models/nlp/nlpnet.h"
#include "speechsdk/runtime/VoiceDetectorsTable.h"
#include "speechsdk/runtime/se_avx2.h"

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

}  // namespace
}  // namespace EchoCancellerOpt
