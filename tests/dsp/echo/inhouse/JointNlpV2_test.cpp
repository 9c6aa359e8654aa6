// Joint NLP version 2 with a scripted double of the SDK's double-talk detector.
#include "dsp/echo/inhouse/JointNlpV2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/echo/inhouse/HarmonicDetector.h"
#include "speechsdk/runtime/VoiceDetectorsTable.h"

namespace EchoCancellerOpt {
namespace {

// g_p is what the scripted detector reports. g_flags stays -1 until DtdInit runs, and g_handle
// only lends its address as a non-null handle.
float g_p = 0.0f;
int g_flags = -1, g_handle = 0;
void* DtdInit(int, int flags) {
    g_flags = flags;
    return &g_handle;
}
int DtdProcess(void*, const float*, const float*, const float*, float out[5]) {
    // All five outputs are equal, so their mean is g_p too.
    for (int i = 0; i < 5; ++i) out[i] = g_p;
    return 0;
}
void DtdTerminate(void*) {}

// Gives the tests a version 2 instance built on the scripted detector, with fixed spectra for
// microphone, render and echo estimate.
class JointNlpV2Test : public ::testing::Test {
protected:
    void SetUp() override {
        // Starting from the real table keeps the entries that are not replaced here. The doubles
        // must be installed before the instance is created, because CreationAndRate reads the
        // flags they recorded.
        api_ = qix_sdk::RealVoiceDetectors();
        api_.dtdInitialize = &DtdInit;
        api_.dtdProcess = &DtdProcess;
        api_.dtdTerminate = &DtdTerminate;
        qix_sdk::SetVoiceDetectorsForTest(&api_);
        v_ = jointNlpV2InstCreate(48000, false);
        ASSERT_NE(nullptr, v_);
        ASSERT_EQ(0, jointNlpV2InstInit(v_));
        for (int i = 0; i < 1024; ++i) {
            M_[i] = std::sin(0.3f * i);
            F_[i] = std::cos(0.2f * i);
            Y_[i] = 0.5f * M_[i];
        }
        render_ = {F_.data()};
    }
    void TearDown() override {
        // Destroyed while the doubles are still installed; only then is the override removed.
        jointNlpV2InstDestroy(v_);
        qix_sdk::SetVoiceDetectorsForTest(nullptr);
    }
    // Passes the time-domain frames to setDtdState first, then processes the spectra; E is changed
    // in place. A failed ASSERT leaves only this helper, not the calling test.
    void Frame(std::vector<float>& E, int active, int delay, int conf) {
        setDtdState(v_, frame_.data(), frame_.data(), frame_.data());
        ASSERT_EQ(0, jointNlpV2ProcessFrame(v_, M_.data(), render_, Y_.data(), E.data(), active, delay, conf, 1));
    }
    qix_sdk::VoiceDetectorApi api_{};
    JointNlpV2Struct* v_ = nullptr;
    std::vector<float> M_ = std::vector<float>(1024), F_ = std::vector<float>(1024), Y_ = std::vector<float>(1024);
    std::vector<float> frame_ = std::vector<float>(480, 0.1f);
    std::vector<const float*> render_;
};

TEST_F(JointNlpV2Test, CreationAndRate) {
    EXPECT_EQ(0x800 | 0x8000, g_flags);
    EXPECT_EQ(nullptr, jointNlpV2InstCreate(16000, false));
    EXPECT_EQ(0.0f, v_->E2);
    EXPECT_EQ(-1, jointNlpV2ProcessFrame(nullptr, M_.data(), render_, Y_.data(), M_.data(), 1, 0, 0, 1));
}

TEST_F(JointNlpV2Test, NoRenderActivityLeavesTheErrorUnchanged) {
    g_p = 0.3f;
    for (int t = 0; t < 50; ++t) {
        std::vector<float> E = M_;
        Frame(E, 0, 5, 3);
        ASSERT_EQ(M_, E) << t;
    }
    // The detector's value still reaches p when the render side is inactive.
    EXPECT_FLOAT_EQ(0.3f, v_->p);
}

// A delay change blocks the double-talk flag for 70 frames; unvoiced, p is squared.
TEST_F(JointNlpV2Test, DelayChangeBlocksDoubleTalkFor70Frames) {
    g_p = 0.8f;
    std::vector<float> E = M_;
    int firstFlag = -1;
    // The delay is 7 throughout, so it can change only at the first frame. Frames 0 to 69 are the
    // 70 blocked ones, which makes 70 the first index with the flag; pd ends at 0.8 x 0.8 = 0.64.
    for (int t = 0; t < 100; ++t) {
        E = M_;
        Frame(E, 1, 7, 3);
        if (firstFlag < 0 && v_->dtFlag) firstFlag = t;
    }
    EXPECT_NEAR(0.64f, v_->pd, 1e-6f);
    EXPECT_EQ(70, firstFlag);
}

// While the harmonic detector reports voiced frames (after frame 20) the
// probability is taken unsquared; a hold of 20 frames follows.
TEST_F(JointNlpV2Test, HarmonicFramesKeepTheProbabilityUnsquared) {
    g_p = 0.6f;
    std::vector<float> E = M_;
    // 25 frames go past the 20-frame start. The flag is written again before each frame, so the
    // result does not rest on what the detector left there.
    for (int t = 0; t < 25; ++t) {
        E = M_;
        v_->harmonic->harmonic = 1;  // as the detector would set it
        Frame(E, 1, 0, 3);
    }
    EXPECT_FLOAT_EQ(0.6f, v_->pd);
    v_->harmonic->harmonic = 0;
    v_->harmonic->pitch = 0.0f;
    // E is no longer restored from M_, since only pd matters here. The hold keeps 0.6 for 19
    // frames, and the twentieth gives 0.6 x 0.6 = 0.36.
    for (int t = 0; t < 19; ++t) {
        Frame(E, 1, 0, 3);
        ASSERT_FLOAT_EQ(0.6f, v_->pd) << t;
    }
    Frame(E, 1, 0, 3);  // the hold reaches 0
    EXPECT_NEAR(0.36f, v_->pd, 1e-6f);
}

}  // namespace
}  // namespace EchoCancellerOpt
