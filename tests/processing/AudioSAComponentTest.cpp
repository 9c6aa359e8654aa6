/*
 * Tests AudioSAComponent, which measures a near and a processed array and reports speech while the
 * capture side is muted. A VAD double is installed behind the neural VAD seam before a component
 * is built, since the constructor creates the VAD. The fixture fills the sa_property record of the
 * share, Process works on it in place, and the tests read the verdict from the share and the
 * analysis from the component. Init must precede Process and Reset. The double keeps its state in
 * statics, so it is cleared for each test and for each case that counts its calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dsp/gain/NeuralVadSeam.h"
#include "foundation/Varod.h"
#include "moru/MrTrace.h"
#include "processing/AudioSAComponent.h"
#include "support/AudioThreadHarness.h"
#include "support/TestSignals.h"
#include "support/NoVoiceDetectors.h"
#include "foundation/CpuFeatures.h"

namespace {

using ulmarin::AudioDataShare;
using ulmarin::AudioSAComponent;

// VAD double: every call answers five equal probabilities.
struct VadDouble {
    // The seam takes plain function pointers, which carry no object, so the answer to give and the
    // counters have to be static.
    static float probability;
    static int processCalls;
    static int initCalls;
    static int terminateCalls;
    static int lastRate, lastVariant, lastFlags;
    // Serves by its address alone, as the instance pointer that Initialize hands out and the other
    // two functions compare against.
    static int handle;
    static void* Initialize(int rate, int variant, int flags) {
        ++initCalls;
        lastRate = rate;
        lastVariant = variant;
        lastFlags = flags;
        return &handle;
    }
    static int Process(void* h, const float*, float* out) {
        // A foreign handle is refused before the counter moves, so processCalls counts calls made
        // with the handle from Initialize.
        if (h != &handle) return -1;
        ++processCalls;
        for (int i = 0; i < 5; ++i) out[i] = probability;
        return 0;
    }
    static void Terminate(void* h) {
        if (h == &handle) ++terminateCalls;
    }
    static void Clear() {
        probability = 0.0f;
        processCalls = initCalls = terminateCalls = 0;
        // -1 stands for "never initialised"; 0 would not do, because 0 is the flags value of a 20
        // ms frame.
        lastRate = lastVariant = lastFlags = -1;
    }
};
float VadDouble::probability = 0.0f;
int VadDouble::processCalls = 0;
int VadDouble::initCalls = 0;
int VadDouble::terminateCalls = 0;
int VadDouble::lastRate = -1;
int VadDouble::lastVariant = -1;
int VadDouble::lastFlags = -1;
int VadDouble::handle = 0;
const NeuralVadApi kVadDouble{&VadDouble::Initialize, &VadDouble::Process, &VadDouble::Terminate};

class SAComponentTest : public ::testing::Test {
protected:
    static constexpr uint32_t kRate = 48000;
    static constexpr uint32_t kFrame = 480;

    void SetUp() override {
        // The order matters for the tests: the double is reset and installed here, ahead of the
        // test body that builds the component.
        VadDouble::Clear();
        dsp_gain::SetNeuralVadApi(&kVadDouble);
        ulmarin::ZeroShare(share);
        varod = std::make_unique<ulmarin::Varod>(1);
        near.assign(kFrame, 0.0f);
        processed.assign(kFrame, 0.0f);
        auto& sa = share.sa_property;
        sa.enable = 1;
        sa.near_data = near.data();
        sa.near_samples = kFrame;
        sa.processed_data = processed.data();
        sa.processed_samples = kFrame;
    }
    // Components are locals of the test bodies, so they are destroyed, and have terminated their
    // VAD, before the double is taken away.
    void TearDown() override { dsp_gain::SetNeuralVadApi(nullptr); }

    // Sets the three things muted-speech detection depends on besides level and VAD: a settings
    // record in the share, its mute flag and the detection switch. Passing false leaves the switch
    // off.
    void Mute(bool detection = true) {
        share.varod = varod.get();
        varod->m_bCaptureEngineMute = 1;
        share.sa_property.mute_detection_enable = detection ? 1 : 0;
    }
    // A 1 kHz tone at the given peak amplitude into the processed array.
    void Speech(float amplitude) {
        qix_test::ToneGenerator g(1000.0, kRate, amplitude);
        // 480 samples at 48 kHz hold ten whole cycles, so the level does not depend on the phase:
        // the rms is the amplitude over the square root of 2, or 0.0707 (-23 dB) for 0.1.
        g.Fill(processed.data(), kFrame);
    }

    AudioDataShare share;
    std::unique_ptr<ulmarin::Varod> varod;
    std::vector<float> near, processed;
};

TEST_F(SAComponentTest, VadIsMadeOnlyForTenAndTwentyMillisecondFrames) {
    // The frame length in milliseconds is frame / (rate / 1000) in whole numbers: 960 / 48 = 20
    // gives flags 0, 480 / 48 = 10 gives 2048, while 5 and 30 give no VAD, written as -1. At a
    // rate of 999 the divisor is 0, and no VAD is expected there either.
    struct Case { uint32_t rate, frame; int flags; } cases[] = {
        {48000, 480, 2048}, {48000, 960, 0}, {16000, 160, 2048}, {16000, 320, 0},
        {48000, 240, -1},  {48000, 1440, -1}, {44100, 441, 2048},  // 441 / 44 = 10 (integer division)
        {999, 10, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << "/" << c.frame);
        VadDouble::Clear();
        {
            // Lives in its own scope so that its destructor has run when the terminate calls are
            // counted.
            AudioSAComponent sa(c.rate, c.frame);
            EXPECT_EQ(sa.HasVad(), c.flags >= 0);
            EXPECT_EQ(sa.VadFlags(), c.flags);
            if (c.flags >= 0) {
                EXPECT_EQ(VadDouble::lastRate, static_cast<int>(c.rate));
                EXPECT_EQ(VadDouble::lastVariant, 4097);
                // The seam adds the AVX2 request where the kernels may run.
                EXPECT_EQ(VadDouble::lastFlags, c.flags | (QixAeUseAvx2Kernels() ? 0x1000 : 0));
            } else {
                EXPECT_EQ(VadDouble::initCalls, 0);
            }
        }
        EXPECT_EQ(VadDouble::terminateCalls, c.flags >= 0 ? 1 : 0);
    }
}

TEST_F(SAComponentTest, LifeCycleAndDisabledStage) {
    AudioSAComponent sa(kRate, kFrame);
    // Before Init the answer is 0xFFFFFFFF, and even the rate, which a disabled stage does write,
    // stays at 0.
    EXPECT_EQ(sa.Process(share), static_cast<uint32_t>(-1));
    EXPECT_EQ(share.sa_property.sample_rate, 0u);  // nothing written
    EXPECT_EQ(sa.Reset(), static_cast<uint32_t>(-1));
    {
        CMrScopedTraceCapture cap(4);
        // Success is 2 here, not 0, and a repeated Init answers the same.
        EXPECT_EQ(sa.Init(), 2u);
        EXPECT_TRUE(cap.Sink().Contains("[SA component]--create sa instance, pointer = "));
    }
    EXPECT_EQ(sa.Init(), 2u);  // no second instance
    EXPECT_EQ(sa.Reset(), 0u);

    // Disabled: only the rate is written, the samples stay.
    share.sa_property.enable = 0;
    Speech(0.5f);
    const std::vector<float> before = processed;
    // An arbitrary marker. A disabled stage leaves the old verdict standing, unlike an enabled
    // one, which overwrites it on each frame.
    share.sa_property.muted_speech = 7;
    EXPECT_EQ(sa.Process(share), 0u);
    EXPECT_EQ(share.sa_property.sample_rate, kRate);
    EXPECT_EQ(share.sa_property.muted_speech, 7u);
    EXPECT_EQ(processed, before);
    EXPECT_EQ(sa.LastAnalysisRecord(), nullptr);
}

// The analysis sees both arrays on the 16-bit scale; afterwards they are
// back on the float scale.
TEST_F(SAComponentTest, AnalysisRunsOnTheSixteenBitScaleAndRestoresTheSamples) {
    AudioSAComponent sa(kRate, kFrame);
    sa.Init();
    qix_test::ToneGenerator(440.0, kRate, 0.25).Fill(near.data(), kFrame);
    // 20 % of the processed samples at 0.99 of full scale (>= 32000 on the
    // 16-bit scale): an overload score of 1.0 per sample.
    for (uint32_t i = 0; i < kFrame; ++i) processed[i] = (i % 5 == 0) ? 0.99f : 0.0f;
    const std::vector<float> nearBefore = near, processedBefore = processed;

    ASSERT_EQ(sa.Process(share), 0u);
    const CQIXSignalAnalysisstruct* rec = sa.LastAnalysisRecord();
    ASSERT_NE(rec, nullptr);
    double ms = 0.0;
    for (float x : nearBefore) ms += (x * 32767.0) * (x * 32767.0);
    ms /= kFrame;
    // The samples are scaled by 32767 but the level refers to 32768, so the expected value follows
    // both; a tone of 0.25 comes to about -15 dB.
    EXPECT_NEAR(rec->level, 10.0 * std::log10(ms / (32768.0 * 32768.0)), 0.01);
    EXPECT_EQ(rec->sampleRate, static_cast<int32_t>(kRate));
    // The second flag belongs to the processed array and the first to the near array. 0.99 x 32767
    // is about 32439, past 32000, while the near tone peaks near 8192.
    EXPECT_EQ(rec->secondOverload, 1);
    EXPECT_EQ(rec->firstOverload, 0);
    EXPECT_EQ(rec->allQuiet, 0);
    for (uint32_t i = 0; i < kFrame; ++i) {
        // Scaling up and back may round the last bit, which is about 6e-8 just below 1.0, hence a
        // tolerance and not equality.
        ASSERT_NEAR(near[i], nearBefore[i], 1e-7f) << i;
        ASSERT_NEAR(processed[i], processedBefore[i], 1e-7f) << i;
    }
}

// Without an echo canceller the chain hands the near array as the processed
// one; it is scaled once, so the analysis sees the true level and the
// samples come back unchanged. Counts that differ restore what was scaled.
TEST_F(SAComponentTest, SharedArrayAndUnequalCountsAreRestored) {
    AudioSAComponent sa(kRate, kFrame);
    sa.Init();
    qix_test::ToneGenerator(440.0, kRate, 0.25).Fill(near.data(), kFrame);
    const std::vector<float> before = near;

    // Both pointers now name one array. Scaling it a second time would raise the level by about 90
    // dB and set the overload flag.
    share.sa_property.processed_data = near.data();
    ASSERT_EQ(sa.Process(share), 0u);
    double ms = 0.0;
    for (float x : before) ms += (x * 32767.0) * (x * 32767.0);
    EXPECT_NEAR(sa.LastAnalysisRecord()->level, 10.0 * std::log10(ms / kFrame / (32768.0 * 32768.0)), 0.01);
    EXPECT_EQ(sa.LastAnalysisRecord()->firstOverload, 0);
    for (uint32_t i = 0; i < kFrame; ++i) ASSERT_NEAR(near[i], before[i], 1e-7f) << i;

    share.sa_property.processed_data = processed.data();
    qix_test::ToneGenerator(300.0, kRate, 0.5).Fill(processed.data(), kFrame);
    const std::vector<float> pBefore = processed;
    // With a count of 0 the processed array is not scaled up, so scaling it down by the near
    // array's 480 would shrink samples that were never raised.
    share.sa_property.processed_samples = 0;
    ASSERT_EQ(sa.Process(share), 0u);
    for (uint32_t i = 0; i < kFrame; ++i) {
        ASSERT_NEAR(near[i], before[i], 1e-7f) << i;
        ASSERT_NEAR(processed[i], pBefore[i], 1e-7f) << i;
    }

    share.sa_property.near_data = nullptr;
    EXPECT_EQ(sa.Process(share), static_cast<uint32_t>(-1));
}

TEST_F(SAComponentTest, LevelOfAFrame) {
    AudioSAComponent sa(kRate, kFrame);
    // Two floors are told apart: -127 for a frame of pure silence, and -128 when there is nothing
    // to measure, that is a null pointer or a count of 0 or less. The values are on the float
    // scale, so 0.5 gives 20 x log10(0.5) = -6.0206 dB.
    struct Case { float value; int n; bool null; float db; } cases[] = {
        {0.0f, 480, false, -127.0f},  // not -200
        {0.1f, 480, false, -20.0f},
        {1.0f, 480, false, 0.0f},
        {0.5f, 1, false, -6.0206f},
        {0.1f, 0, false, -128.0f},
        {0.1f, -3, false, -128.0f},
        {0.1f, 480, true, -128.0f},
    };
    for (const auto& c : cases) {
        std::vector<float> x(480, c.value);
        // Works without Init; the result is kept in the component and read through Level.
        sa.CaulateAudioLevel(c.null ? nullptr : x.data(), c.n);
        EXPECT_NEAR(sa.Level(), c.db, 1e-3) << c.value << " n=" << c.n;
    }
}

// Talking while muted: a frame above -50 dB with a VAD mean above 0.92, on
// 32 consecutive frames; one frame at 0.92 restarts the count.
TEST_F(SAComponentTest, MutedSpeechNeedsThirtyTwoConsecutiveVadFrames) {
    AudioSAComponent sa(kRate, kFrame);
    sa.Init();
    Mute();
    Speech(0.1f);  // about -23 dB
    VadDouble::probability = 0.95f;
    // Runs past 32 to show that the report holds for as long as the speech goes on and is not a
    // single pulse.
    for (int frame = 1; frame <= 34; ++frame) {
        ASSERT_EQ(sa.Process(share), 0u);
        ASSERT_EQ(share.sa_property.muted_speech, frame >= 32 ? 1u : 0u) << frame;
    }
    EXPECT_EQ(VadDouble::processCalls, 34);

    VadDouble::probability = 0.92f;  // not above the threshold
    sa.Process(share);
    EXPECT_EQ(share.sa_property.muted_speech, 0u);
    EXPECT_EQ(sa.VadRun(), 0);
    VadDouble::probability = 0.93f;
    for (int frame = 1; frame <= 32; ++frame) {
        sa.Process(share);
        ASSERT_EQ(share.sa_property.muted_speech, frame == 32 ? 1u : 0u) << frame;
    }

    // A reset request restarts the run before the frame.
    share.sa_property.reset_request = 1;
    sa.Process(share);
    EXPECT_EQ(share.sa_property.reset_request, 0);
    EXPECT_EQ(share.sa_property.muted_speech, 0u);
    // The run stood at 32. The request clears it first and the same frame then counts, so the
    // result is 1 and not 0 or 33.
    EXPECT_EQ(sa.VadRun(), 1);
}

TEST_F(SAComponentTest, NoVadRunsUnlessMutedDetectingAndLoud) {
    // Each case breaks exactly one of the conditions and keeps the others met, so a zero call
    // count can be put down to that one.
    struct Case {
        const char* name;
        bool varod, muted, detection;
        float amplitude;
    } cases[] = {
        {"not muted", true, false, true, 0.5f},
        {"detection off", true, true, false, 0.5f},
        {"no settings record", false, true, true, 0.5f},
        {"muted at -60 dB", true, true, true, 0.0014f},  // 0.001 rms
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VadDouble::Clear();
        VadDouble::probability = 1.0f;
        AudioSAComponent sa(kRate, kFrame);
        sa.Init();
        share.varod = c.varod ? varod.get() : nullptr;
        varod->m_bCaptureEngineMute = c.muted ? 1 : 0;
        share.sa_property.mute_detection_enable = c.detection ? 1 : 0;
        Speech(c.amplitude);
        // 40 frames are more than the 32 a report needs. The marker 5 is written anew before each
        // frame to prove that Process itself stores the 0.
        for (int i = 0; i < 40; ++i) {
            share.sa_property.muted_speech = 5;
            ASSERT_EQ(sa.Process(share), 0u);
            ASSERT_EQ(share.sa_property.muted_speech, 0u);
        }
        EXPECT_EQ(VadDouble::processCalls, 0);
    }
}

// No VAD: a 5 ms frame never gets one, and with no detector behind the
// seam (its Initialize answers null) no frame length does.
TEST_F(SAComponentTest, WithoutVadMutedSpeechIsNeverReported) {
    struct Case { const char* name; bool sdk; uint32_t frame; } cases[] = {
        {"5 ms frames", true, 240},
        {"no detector", false, kFrame},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dsp_gain::SetNeuralVadApi(c.sdk ? &kVadDouble : &qix_test::NoNeuralVad());
        // Has to follow the seam's change, because the constructor asks it for the VAD.
        AudioSAComponent sa(kRate, c.frame);
        EXPECT_FALSE(sa.HasVad());
        sa.Init();
        Mute();
        Speech(0.5f);
        // The counts in the share must match the component's frame length; the arrays stay 480
        // long, so 240 is within them.
        share.sa_property.near_samples = share.sa_property.processed_samples = c.frame;
        VadDouble::probability = 1.0f;
        for (int i = 0; i < 40; ++i) ASSERT_EQ(sa.Process(share), 0u);
        EXPECT_EQ(share.sa_property.muted_speech, 0u);
        EXPECT_FALSE(sa.GetRvnVadStatus(processed.data()));
    }
}

TEST_F(SAComponentTest, PerFrameProcessIsRealTimeSafe) {
    AudioSAComponent sa(kRate, kFrame);
    sa.Init();
    Mute();
    Speech(0.3f);
    VadDouble::probability = 0.99f;
    // One frame runs before the scope opens, so work done on the first call is not charged to the
    // steady state.
    sa.Process(share);  // warm-up
    {
        qix_test::AudioThreadScope scope("signal analysis");
        for (int i = 0; i < 200; ++i) {
            qix_test::ToneGenerator(200.0 + i, kRate, 0.2).Fill(near.data(), kFrame);
            sa.Process(share);
        }
    }
    // Shows that the frames inside the scope went the full way, through the VAD and past 32 in a
    // row, and did not stop at an early gate.
    EXPECT_EQ(share.sa_property.muted_speech, 1u);
}

}  // namespace
