// Joint NLP version 3 against a scripted double of the SDK's double-talk
// detector and neural NLP.
#include "dsp/echo/inhouse/JointNlpV3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/echo/inhouse/EchoCancellerOpt.h"
#include "moru/MrTrace.h"
#include "speechsdk/runtime/VoiceDetectorsTable.h"
#include "support/AudioThreadHarness.h"
#include "support/NoVoiceDetectors.h"

namespace EchoCancellerOpt {
namespace {

// Shared by the doubles and the tests: outputs to return on one side, recorded flags and call
// count on the other. Flags of -1 mean that the initializer has not run. The default mask is 1 +
// 0i, which leaves a spectrum as it is.
struct Script {
    int dtdFlags = -1, nlpFlags = -1;
    float dtdOut = 0.0f;
    float maskRe = 1.0f, maskIm = 0.0f;
    int nlpCalls = 0;
};
Script g_script;
// Only the addresses are used, as two distinct non-null handles.
int g_dtd, g_nlp;
void* DtdInit(int, int flags) {
    g_script.dtdFlags = flags;
    return &g_dtd;
}
int DtdProcess(void*, const float*, const float*, const float*, float out[5]) {
    for (int i = 0; i < 5; ++i) out[i] = g_script.dtdOut;
    return 0;
}
void DtdTerminate(void*) {}
void* NlpInit(int flags) {
    g_script.nlpFlags = flags;
    return &g_nlp;
}
int NlpProcess(void*, const float*, const float*, const float*, const float* prob, float* out) {
    // Ties the two doubles together: the value DtdProcess returned must arrive unchanged in the
    // probability input of the neural NLP. The comparison is exact, so scaling or smoothing on the
    // way would fail here.
    EXPECT_EQ(g_script.dtdOut, prob[175]);
    ++g_script.nlpCalls;
    for (int k = 0; k < kNlpV3Bins; ++k) {
        // The mask is interleaved, real part then imaginary part, with the same value in all
        // kNlpV3Bins bins.
        out[2 * k] = g_script.maskRe;
        out[2 * k + 1] = g_script.maskIm;
    }
    return 0;
}
void NlpDestroy(void*) {}

// Installs the doubles but creates no instance; the tests do that themselves, so they can choose
// the creation arguments and must destroy what they create.
class JointNlpV3Test : public ::testing::Test {
protected:
    void SetUp() override {
        // The script is global, so a fresh one keeps flags, outputs and call counts from carrying
        // over between tests.
        g_script = Script();
        api_ = qix_sdk::RealVoiceDetectors();
        api_.dtdInitialize = &DtdInit;
        api_.dtdProcess = &DtdProcess;
        api_.dtdTerminate = &DtdTerminate;
        api_.nlpInitialize = &NlpInit;
        api_.nlpProcess = &NlpProcess;
        api_.nlpDestroy = &NlpDestroy;
        qix_sdk::SetVoiceDetectorsForTest(&api_);
    }
    void TearDown() override { qix_sdk::SetVoiceDetectorsForTest(nullptr); }
    // Deterministic, so a second call yields the exact reference for an untouched spectrum.
    static std::vector<float> Spectrum() {
        std::vector<float> e(1024);
        for (int i = 0; i < 1024; ++i) e[i] = std::cos(0.11f * i) + 0.5f;
        return e;
    }
    // The detector input is set before the spectra are processed, and E is both input and output.
    void Frame(JointNlpV3Inst* v, std::vector<float>& E, int active, int conf) {
        setDtdState(v, frame_.data(), frame_.data(), frame_.data());
        jointNlpV3ProcessFrame(v, M_.data(), E.data(), Y_.data(), active, conf);
    }
    qix_sdk::VoiceDetectorApi api_{};
    std::vector<float> frame_ = std::vector<float>(480, 0.1f);
    std::vector<float> M_ = Spectrum();
    std::vector<float> Y_ = std::vector<float>(1024, 0.0f);
};

TEST_F(JointNlpV3Test, CreationNeedsBothHandlesAndPassesTheKernelFlags) {
    JointNlpV3Inst* v = jointNlpV3InstCreate(48000, false);
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(0x800 | 0x8000, g_script.dtdFlags);
    EXPECT_EQ(0x800 | 0x8000, g_script.nlpFlags);
    jointNlpV3InstDestroy(v);
    v = jointNlpV3InstCreate(48000, true);
    // With true as the second argument, 0x8000 is absent from the neural NLP's flags and 0x800
    // remains.
    EXPECT_EQ(0x800, g_script.nlpFlags);
    jointNlpV3InstDestroy(v);
    qix_test::NoVoiceDetectorsScope none;  // no detector can be built
    EXPECT_EQ(nullptr, jointNlpV3InstCreate(48000, false));
}

TEST_F(JointNlpV3Test, WarmUpThenOnlyConfidentFrames) {
    JointNlpV3Inst* v = jointNlpV3InstCreate(48000, false);
    jointNlpV3InstInit(v);
    g_script.dtdOut = 0.0f;  // p = 0: gain 1 - s, full suppression while the far end talks
    // Confidence is 0 throughout, so these 33 frames are processed only because of the warm-up.
    // The mask is 1, so the zeros come from the gain and not from the network.
    for (int t = 0; t < 33; ++t) {
        std::vector<float> E = Spectrum();
        Frame(v, E, 1, 0);
        for (float x : E) ASSERT_EQ(0.0f, x) << t;
    }
    std::vector<float> E = Spectrum();
    Frame(v, E, 1, 0);  // frame 34, confidence 0: untouched
    EXPECT_EQ(Spectrum(), E);
    // The count stays at 33: the skipped frame does not even call the neural NLP.
    EXPECT_EQ(33, g_script.nlpCalls);
    jointNlpV3InstReset(v);  // restarts the warm-up
    Frame(v, E, 1, 0);
    // The same confidence of 0 now leads to a call again, which shows that the reset restarted the
    // warm-up.
    EXPECT_EQ(34, g_script.nlpCalls);
    jointNlpV3InstDestroy(v);
}

TEST_F(JointNlpV3Test, UnitMaskWithCertainDoubleTalkKeepsTheErrorAndMagnitudeIsLimitedToThree) {
    JointNlpV3Inst* v = jointNlpV3InstCreate(48000, false);
    jointNlpV3InstInit(v);
    // p = 1 means certain double talk, so with the unit mask the error should come back unchanged
    // but for rounding.
    g_script.dtdOut = 1.0f;
    const std::vector<float> ref = Spectrum();
    std::vector<float> E = ref;
    {
        qix_test::AudioThreadScope rt("joint NLP v3 frame");
        Frame(v, E, 1, 3);
    }
    for (int i = 0; i < 1024; ++i) EXPECT_NEAR(ref[i], E[i], 1e-5f) << i;
    EXPECT_FLOAT_EQ(1.0f, v->p);
    g_script.maskRe = 5.0f;  // |mask| 5 -> 3; bins 160.. get fl = min(1, 3) = 1
    E = ref;
    Frame(v, E, 1, 3);
    // ref[0] is cos(0) + 0.5 = 1.5, so the limited mask gives 4.5, where an unlimited 5 would give
    // 7.5. Index 2 * 129 + 1 is the imaginary part of bin 129, still below bin 160 and so tripled
    // as well; bin 200 keeps its value.
    EXPECT_NEAR(3.0f * ref[0], E[0], 1e-5f);
    EXPECT_NEAR(3.0f * ref[2 * 129 + 1], E[2 * 129 + 1], 1e-5f);
    EXPECT_NEAR(ref[2 * 200], E[2 * 200], 1e-5f);
    jointNlpV3InstDestroy(v);
}

TEST_F(JointNlpV3Test, CancellerSelectsVersion3AndReportsItsProbability) {
    // Opened before the canceller exists, so the init message logged later can be counted.
    CMrScopedTraceCapture cap(4);
    EchoCancellerConfig cfg;
    EchoCancellerImpl aec(cfg, 1, 1);
    ASSERT_EQ(0, aec.Init());
    aec.SetJointNlpType(kJointNlpV3);
    g_script.dtdOut = 0.75f;
    std::vector<float> mic(480, 0.01f), far(480, 0.2f), lin(480), out(480);
    // The selected version is checked only after a frame has been processed.
    ASSERT_EQ(0, aec.ProcessCapture(mic.data(), far.data(), 1, lin.data(), out.data()));
    EXPECT_EQ(1u, cap.Sink().Count("VornAECOpt: JointNlpV3 init success"));
    EXPECT_TRUE(aec.HasJointNlpV3());
    EXPECT_FALSE(aec.HasJointNlpV1());
    EXPECT_EQ(kJointNlpV3, aec.CurrentJointNlpType());
    EXPECT_FLOAT_EQ(0.75f, aec.GetNNDtdValue());
    bool far1 = false;
    int dt = 0;
    float dtv = 0;
    aec.GetAECStatus(far1, dt, dtv);
    // The detector's 0.75 shows up both as the double-talk flag and, unsquared, as the reported
    // value.
    EXPECT_EQ(1, dt);
    EXPECT_FLOAT_EQ(0.75f, dtv);
    onlineMetrics m;
    aec.GetAecMetricsOnline(&m);
    EXPECT_EQ(0.0f, m.linearOutVoiceProbability);
    aec.SetJointNlpType(kJointNlpV1);  // back: version 3 released, version 1 created
    ASSERT_EQ(0, aec.ProcessCapture(mic.data(), far.data(), 1, lin.data(), out.data()));
    EXPECT_TRUE(aec.HasJointNlpV1());
    EXPECT_FALSE(aec.HasJointNlpV3());
    // After the switch the getter returns 0, not the 0.75 left from version 3.
    EXPECT_EQ(0.0f, aec.GetNNDtdValue());
    aec.Free();
}

}  // namespace
}  // namespace EchoCancellerOpt
