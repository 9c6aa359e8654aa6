// The neural VAD's callers on the speech SDK's real detector, on the
// networks' constructed energy detectors (the trained tables, their
// defaults, tell a tone from speech; these tests need a level detector). A pass-through spy in front of
// the real entry points counts the calls and keeps the last probabilities,
// so each test shows that the caller created a real handle and runs on what
// it answers: AGC types 3 and 7, the peak-history analog AGC's neural path
// and the record chain's analysis component.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/gain/AudioAnalogAGC.h"
#include "dsp/gain/NeuralVadSeam.h"
#include "dsp/gain/NewDagc.h"
#include "dsp/gain/NewDagcV2.h"
#include "processing/AudioSAComponent.h"
#include "speechsdk/models/ConstructionWeights.h"
#include "speechsdk/runtime/VoiceDetectors.h"

namespace {

struct Spy {
    static int inits, processes, handles;
    static float last[5];
    static void* Initialize(int rate, int variant, int flags) {
        ++inits;
        void* h = RVN_VAD_Initialize(rate, variant, flags);
        if (h != nullptr) ++handles;
        return h;
    }
    static int Process(void* h, const float* block, float* out) {
        ++processes;
        const int rc = RVN_VAD_Process_FP(h, block, out);
        for (int i = 0; i < 5; ++i) last[i] = out[i];
        return rc;
    }
    static void Terminate(void* h) {
        if (h != nullptr) --handles;
        RVN_VAD_Terminate(h);
    }
};
int Spy::inits = 0, Spy::processes = 0, Spy::handles = 0;
float Spy::last[5] = {};
const NeuralVadApi kSpy{&Spy::Initialize, &Spy::Process, &Spy::Terminate};

class RealVad : public ::testing::Test {
protected:
    model_test::ConstructionWeights constructions_;
    void SetUp() override {
        Spy::inits = Spy::processes = Spy::handles = 0;
        dsp_gain::SetNeuralVadApi(&kSpy);
    }
    void TearDown() override {
        dsp_gain::SetNeuralVadApi(nullptr);
        EXPECT_EQ(Spy::handles, 0) << "every handle terminated";
    }
    // A 10 ms block of a 1 kHz tone at the given peak (full scale 1.0).
    static void Tone(float* x, int n, int rate, int block, float peak) {
        for (int i = 0; i < n; ++i)
            x[i] = peak * static_cast<float>(std::sin(2 * M_PI * 1000.0 * (block * n + i) / rate));
    }
    static float Mean(const float* p) { return 0.2f * (p[0] + p[1] + p[2] + p[3] + p[4]); }
};

TEST_F(RealVad, AdaptiveAgcType3RunsOnTheDetector) {
    {
        CNewDagc agc(48000, false);
        ASSERT_EQ(Spy::handles, 1);
        std::vector<float> in(480), out(480);
        float vad[5] = {}, step = 0, gain = 0;
        for (int b = 0; b < 150; ++b) {
            Tone(in.data(), 480, 48000, b, 0.3f);
            ASSERT_EQ(0, agc.DoNewAgcProcess(in.data(), out.data(), 480, {}, vad, step, gain)) << "block " << b;
        }
        EXPECT_EQ(Spy::processes, 150);
        EXPECT_GT(Mean(Spy::last), 0.9f) << "a loud tone is speech to the level detector";
    }
}

TEST_F(RealVad, AdaptiveAgcType7RunsOnTheDetector) {
    {
        CNewDagcV2 agc(48000, false);
        ASSERT_EQ(Spy::handles, 1);
        std::vector<float> in(480), out(480);
        float vad[5] = {}, hint = 0, gain = 0, af = 0, afs[5] = {};
        bool nt = false, ft = false;
        for (int b = 0; b < 150; ++b) {
            Tone(in.data(), 480, 48000, b, b < 75 ? 0.0f : 0.3f);
            ASSERT_EQ(0, agc.DoNewAgcProcessV2(in.data(), out.data(), 480, {}, vad, hint, gain, nt, ft, af, afs));
            if (b == 74) {
                EXPECT_LT(Mean(Spy::last), 0.1f) << "silence";
            }
        }
        EXPECT_GT(Spy::processes, 0);
        EXPECT_GT(Mean(Spy::last), 0.9f);
    }
}

TEST_F(RealVad, AnalogAgcNeuralPathReportsTheDetectorsProbabilities) {
    AudioAnalogAGC agc(10000, 48000, 32768.0f, 65535);
    ASSERT_EQ(Spy::handles, 1);
    CQIXSignalAnalysisstruct sa{};
    std::vector<float> frame(480);
    float vadOut[5] = {};
    short flag = 0;
    int change = 0;
    for (int b = 0; b < 150; ++b) {
        Tone(frame.data(), 480, 48000, b, 10000.0f);  // the 16-bit scale
        agc.AnalogAGC(&sa, &change, nullptr, 480, frame.data(), 0, true, AGC_CONFIG_TYPE_DEFAULT, false, vadOut,
                      &flag);
    }
    EXPECT_GT(Spy::processes, 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(vadOut[i], Spy::last[i]);
    EXPECT_GT(Mean(vadOut), 0.75f);
    EXPECT_EQ(1, flag);
}

TEST_F(RealVad, AnalysisComponentCreatesTheDetectorAndReadsIt) {
    ulmarin::AudioSAComponent sa(48000, 480);
    ASSERT_TRUE(sa.HasVad());
    ASSERT_EQ(Spy::handles, 1);
    sa.Init();
    std::vector<float> loud(480), quiet(480, 0.0f);
    bool speech = false;
    for (int b = 0; b < 150; ++b) speech = sa.GetRvnVadStatus(quiet.data());
    EXPECT_FALSE(speech);
    for (int b = 0; b < 150; ++b) {
        Tone(loud.data(), 480, 48000, b, 0.3f);
        speech = sa.GetRvnVadStatus(loud.data());
    }
    EXPECT_TRUE(speech);
    EXPECT_GE(Spy::processes, 300);
}

}  // namespace
