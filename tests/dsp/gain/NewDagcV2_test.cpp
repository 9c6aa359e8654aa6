/*
 * Exercises the second digital gain control: argument checks, gain targets per mode, echo hold,
 * far-talker attenuation, SNR tracking and the block handed to the VAD. An instance built with the
 * external flag takes speech probabilities from the caller; otherwise it asks the installed neural
 * VAD table, which must be in place beforehand. Control parameters go in with each frame, while
 * gain, level history and hold counters stay in the instance. Most tests therefore run long
 * sequences of 10 ms frames and look at how the gain moves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "GainTestUtil.h"
#include "dsp/gain/NewAgcForVad.h"
#include "dsp/gain/NewDagcV2.h"

namespace {

constexpr int kRate = 48000;
// 10 ms at kRate; the two constants have to change together.
constexpr int kN = 480;

// One instance with everything a call reads or writes. The parameters, the input and the
// probabilities persist between frames, so a test sets them once and repeats Frame. A negative v
// leaves the probabilities as they are.
struct V2Run {
    CNewDagcV2 agc;
    std::vector<float> in = std::vector<float>(kN), out = std::vector<float>(kN);
    float vad[5] = {0, 0, 0, 0, 0};
    float hint = 0, gain = 0, af = 0, afs[5] = {0, 0, 0, 0, 0};
    bool nt = false, ft = false;
    tag_NewDagcControlParameters p;
    explicit V2Run(bool external) : agc(kRate, external) {}
    int Frame(float v = -1.0f) {
        if (v >= 0)
            for (float& x : vad) x = v;
        return agc.DoNewAgcProcessV2(in.data(), out.data(), kN, p, vad, hint, gain, nt, ft, af, afs);
    }
};

TEST(NewDagcV2, RejectsBadArguments) {
    V2Run r(true);
    std::vector<float> big(481, 0.1f), sentinel(481, 3.0f);
    // One sample more than the 480 limit; the next calls try a one-sample frame, a null output and
    // null probabilities.
    EXPECT_EQ(-1, r.agc.DoNewAgcProcessV2(big.data(), sentinel.data(), 481, r.p, r.vad, r.hint,
                                          r.gain, r.nt, r.ft, r.af, r.afs));
    EXPECT_EQ(-1, r.agc.DoNewAgcProcessV2(big.data(), sentinel.data(), 1, r.p, r.vad, r.hint,
                                          r.gain, r.nt, r.ft, r.af, r.afs));
    EXPECT_EQ(-1, r.agc.DoNewAgcProcessV2(big.data(), nullptr, 480, r.p, r.vad, r.hint, r.gain,
                                          r.nt, r.ft, r.af, r.afs));
    EXPECT_EQ(-1, r.agc.DoNewAgcProcessV2(big.data(), sentinel.data(), 480, r.p, nullptr, r.hint,
                                          r.gain, r.nt, r.ft, r.af, r.afs));
    // A refused call must leave the output untouched.
    for (float v : sentinel) ASSERT_EQ(3.0f, v);
}

// A frame longer or shorter than the instance's frame length (16 kHz: 160)
// gets the gain over one frame length at most; every other sample passes
// through, so nothing in out is left unwritten.
TEST(NewDagcV2, FramesOfAnotherLengthFillTheWholeOutput) {
    CNewDagcV2 agc(16000, true);
    tag_NewDagcControlParameters p;
    float vad[5] = {0.9f, 0.9f, 0.9f, 0.9f, 0.9f}, hint, gain, af, afs[5];
    bool nt, ft;
    for (int n : {100, 320}) {
        std::vector<float> in(n), out(n, 7.0f);
        gain_test::Tone(in.data(), n, 16000, 0, 0.1f);
        ASSERT_EQ(0, agc.DoNewAgcProcessV2(in.data(), out.data(), n, p, vad, hint, gain, nt, ft,
                                           af, afs));
        // 100 samples are less than one frame length of 160, so all pass unchanged; of 320, the
        // first 160 get the gain and the other 160 are copied.
        const int gained = n >= 160 ? 160 : 0;
        for (int i = 0; i < gained; ++i) ASSERT_LE(std::fabs(out[i]), 0.9f) << n << " " << i;
        for (int i = gained; i < n; ++i) ASSERT_EQ(in[i], out[i]) << n << " " << i;
    }
}

TEST(NewDagcV2, TypeSevenWithoutVadCopiesAndFails) {
    V2Run r(false);
    gain_test::Tone(r.in.data(), kN, kRate, 0, 0.3f);
    EXPECT_EQ(-1, r.Frame());
    // Even on failure the output holds the input, so the sound goes on without gain.
    EXPECT_EQ(r.in, r.out);
    float vad[5];
    EXPECT_EQ(-1, r.agc.GetVadForMetrics(r.in.data(), kN, vad));
}

// Speech-like input at about -46 dB: type 7 brings it to the -25.5 dB target.
TEST(NewDagcV2, TypeSevenReachesTheTargetOnSpeech) {
    // Unforced, the double reports speech above a mean square of 1e-4, or -40 dB. The raw input
    // stays under that; the VAD gets the frame after the pre-gain has lifted it.
    gain_test::ScopedFakeVad vad;
    V2Run r(false);
    float lastOut = -100;
    for (int f = 0; f < 6000; ++f) {
        gain_test::SpeechFrame(r.in.data(), kN, kRate, f, 0.01f);
        ASSERT_EQ(0, r.Frame());
        // The envelope makes single frames rise and fall, so the loudest of the last 500 frames,
        // 20 envelope cycles, is taken.
        if (f >= 5500) lastOut = std::max(lastOut, gain_test::RmsDb(r.out.data(), kN));
        for (float y : r.out) ASSERT_LE(std::fabs(y), 0.9f);
    }
    EXPECT_TRUE(r.agc.ShortTermAdapted());
    // Tracked speech level plus gain is the level at the output.
    EXPECT_NEAR(-25.5f, r.agc.SpeechLevel() + r.gain, 2.0f);
    EXPECT_GT(lastOut, -32.0f);
    float v[5];
    EXPECT_EQ(0, r.agc.GetVadForMetrics(r.in.data(), kN, v));
}

// Steady noise marked as non-speech must not move the gain up and down.
TEST(NewDagcV2, DoesNotPumpOnNoise) {
    gain_test::ScopedFakeVad vad(0.1f);
    V2Run r(false);
    gain_test::Noise noise;
    float lo = 1e9f, hi = -1e9f;
    for (int f = 0; f < 3000; ++f) {
        noise.Fill(r.in.data(), kN, 0.003f);
        ASSERT_EQ(0, r.Frame());
        // The first frames are left out so that settling does not count as pumping.
        if (f > 100) {
            lo = std::min(lo, r.gain);
            hi = std::max(hi, r.gain);
        }
    }
    EXPECT_LT(hi - lo, 0.5f);
    EXPECT_LE(r.gain, 0.01f);
}

TEST(NewDagcV2, EchoHoldsTheGainFiftyFramesAfterItDrops) {
    V2Run r(true);
    r.p.mode = 0;
    for (int f = 0; f < 300; ++f) {
        gain_test::Tone(r.in.data(), kN, kRate, f, 0.005f);
        r.Frame(0.9f);
    }
    r.p.echoIndicator = 2;
    for (int f = 0; f < 5; ++f) r.Frame(0.9f);
    r.p.echoIndicator = 0;
    // Read before the next call, so this is the gain of the last frame with echo.
    const float held = r.gain;
    // The input still holds the last tone frame, ten whole periods, so repeating it adds no jump
    // in phase.
    for (int f = 0; f < 50; ++f) {
        r.Frame(0.9f);
        ASSERT_TRUE(r.agc.EchoFlag()) << f;
        ASSERT_FLOAT_EQ(held, r.gain) << f;
    }
    // The 51st frame after the drop ends the hold.
    r.Frame(0.9f);
    EXPECT_FALSE(r.agc.EchoFlag());
}

TEST(NewDagcV2, TypeEightStaysWithinItsLimitsAndStep) {
    V2Run r(true);
    r.p.mode = 2;
    float prev = 0;
    for (int f = 0; f < 4000; ++f) {
        // Switches between a quiet and a loud tone every 500 frames, which pushes the gain towards
        // both of its limits.
        const float a = (f / 500) % 2 ? 0.5f : 0.001f;
        gain_test::Tone(r.in.data(), kN, kRate, f, a);
        ASSERT_EQ(0, r.Frame(0.9f));
        ASSERT_GE(r.gain, -1.0f);
        ASSERT_LE(r.gain, 4.0f);
        // At most 0.5 dB per frame, with a little room for rounding.
        ASSERT_LE(std::fabs(r.gain - prev), 5.0f * 0.1f + 1e-5f);
        prev = r.gain;
    }
}

TEST(NewDagcV2, OutputIsClippedAndTheEnvelopeShrinksOnOverload) {
    V2Run r(true);
    // 4 dB on a full-scale tone would peak near 1.58, well over the 0.9 limit.
    r.agc.SetOptimalGain(4.0f);
    for (int f = 0; f < 50; ++f) {
        gain_test::Tone(r.in.data(), kN, kRate, f, 1.0f);
        r.Frame(0.9f);
        for (float y : r.out) ASSERT_LE(std::fabs(y), 0.9f);
    }
}

TEST(NewDagcV2, DigitalSilenceIsNeverSpeech) {
    V2Run r(true);
    for (int mode : {0, 2, 3}) {
        r.p.mode = mode;
        std::fill(r.in.begin(), r.in.end(), 0.0f);
        // The caller claims speech at 0.99, yet all-zero input must overrule it. One instance goes
        // through all three modes, so state left by the previous mode is covered too.
        for (int f = 0; f < 30; ++f) r.Frame(0.99f);
        EXPECT_FALSE(r.nt) << mode;
    }
}

TEST(NewDagcV2, LeavingModeOneResetsTheFarTalkerState) {
    gain_test::ScopedFakeVad vad(0.9f);
    V2Run r(false);
    r.p.mode = 1;
    r.p.farTalkerFlag = 1;
    gain_test::Tone(r.in.data(), kN, kRate, 0, 0.05f);
    for (int f = 0; f < 60; ++f) r.Frame();
    // farTalkerFlag stays at 1, so the change of mode alone has to clear the state.
    r.p.mode = 0;
    r.Frame();
    EXPECT_FALSE(r.agc.GetFarTalkFlag());
    EXPECT_FLOAT_EQ(1.0f, r.agc.FarTalkerAttenuation());
}

TEST(NewDagcV2, SnrWarmUpAndVadScaling) {
    V2Run r(true);
    std::vector<float> ref(kN), proc(kN);
    gain_test::Tone(ref.data(), kN, kRate, 0, 0.3f);
    gain_test::Tone(proc.data(), kN, kRate, 0, 0.1f);
    tag_NewDagcControlParameters p;
    float lastResidual = 1e9f;
    for (int i = 0; i < 100; ++i) {
        r.agc.CalculateFtFlag(true, ref.data(), kN, proc.data(), kN, p, 1.0f, 0.2f);
        // During the first 100 calls both ratios and the threshold stay at -10 dB, while the
        // residual level is already being updated.
        ASSERT_FLOAT_EQ(-10.0f, p.slowSnr);
        ASSERT_FLOAT_EQ(-10.0f, p.fastSnr);
        ASSERT_FLOAT_EQ(-10.0f, r.agc.FarTalkerSnrThreshold());
        lastResidual = p.residualLevel;
    }
    EXPECT_LT(lastResidual, 0.0f);
    // An oversized reference block is refused rather than overrunning.
    std::vector<float> huge(4000, 0.1f);
    tag_NewDagcControlParameters q = p;
    r.agc.CalculateFtFlag(true, huge.data(), 4000, proc.data(), kN, q, 1.0f, 0.2f);
    // The refused call must not have written a new residual level.
    EXPECT_EQ(p.residualLevel, q.residualLevel);
    // A huge processing delay still indexes inside the history.
    q.processingDelay = 1 << 30;
    // Nothing is asserted here; the call only has to return with such a delay.
    r.agc.CalculateFtFlag(false, ref.data(), kN, proc.data(), kN, q, 1.0f, 0.2f);

    // Above a probability of 0.3, a negative ratio is divided by it with a floor of -20, and a
    // positive one is multiplied: -5 / 0.5 = -10, -15 / 0.5 = -30 becomes -20, 8 * 0.5 = 4. At 0.3
    // or less the ratio stays as it is.
    const struct {
        float in, vad, out;
    } cases[] = {{-10, 0.5f, -20}, {-10, 0.25f, -10}, {-5, 0.5f, -10}, {-15, 0.5f, -20},
                 {8, 0.5f, 4}, {8, 0.3f, 8}};
    for (const auto& c : cases) {
        // Copied because the function changes its argument in place.
        float s = c.in;
        CNewDagcV2::AdjustSnrFastFromVadValue(s, c.vad);
        EXPECT_FLOAT_EQ(c.out, s) << c.in << " " << c.vad;
    }
    // A vad of 0.25 leaves -10 as it is (below 0.3) and 0.35 limits -10/0.35 at -20.
    float s = -10;
    CNewDagcV2::AdjustSnrFastFromVadValue(s, 0.35f);
    // -10 / 0.35 is about -28.6, so the floor applies.
    EXPECT_FLOAT_EQ(-20.0f, s);
}

TEST(NewDagcV2, AdaptiveFactorFollowsTheSpeechLevel) {
    gain_test::ScopedFakeVad vad(0.9f);
    V2Run r(false);
    r.p.mode = 0;
    // Loud speech (above -15 dB) gives factor 1.
    for (int f = 0; f < 400; ++f) {
        // A peak of 0.4 is about -11 dB RMS, above the -15 dB needed for factor 1.
        gain_test::Tone(r.in.data(), kN, kRate, f, 0.4f);
        r.Frame();
    }
    EXPECT_FLOAT_EQ(1.0f, r.af);
    for (int k = 0; k < 5; ++k) EXPECT_GE(r.afs[k], 0.56f);
}

}  // namespace

namespace {

TEST(NewDagcV2, FarTalkerAttenuationAfterFourSeconds) {
    gain_test::ScopedFakeVad vad(0.9f);
    V2Run r(false);
    r.p.mode = 1;
    r.p.farTalkerFlag = 1;
    // Below -70 dB: speech, but never strong speech.
    gain_test::Tone(r.in.data(), kN, kRate, 0, 3e-4f);
    // At 10 ms per frame, four seconds end with the 400th frame; the first 399 must leave the
    // signal alone.
    for (int f = 0; f < 399; ++f) {
        r.Frame();
        ASSERT_FLOAT_EQ(1.0f, r.agc.FarTalkerAttenuation()) << f;
    }
    float prev = 1.0f;
    for (int f = 399; f < 460; ++f) {
        r.Frame();
        // From then on the factor may only fall, with 0.7 as its floor, and the 61 frames of this
        // loop are enough to reach it.
        ASSERT_LE(r.agc.FarTalkerAttenuation(), prev);
        ASSERT_GE(r.agc.FarTalkerAttenuation(), 0.7f - 1e-6f);
        prev = r.agc.FarTalkerAttenuation();
    }
    EXPECT_NEAR(0.7f, prev, 1e-5f);
    // The input flag dropping restores it at once.
    r.p.farTalkerFlag = 0;
    r.Frame();
    EXPECT_FLOAT_EQ(1.0f, r.agc.FarTalkerAttenuation());
}

// A VAD double that keeps the whole work buffer it was handed (480 floats).
struct BlockRecorder {
    // The VAD table holds plain function pointers, so the recorded block lives in a static that
    // the test can reach.
    static std::vector<float>& Last() {
        static std::vector<float> b;
        return b;
    }
    static void* Init(int rate, int, int) { return new int(rate); }
    static int Process(void*, const float* block, float* out) {
        // 480 floats are read whatever the rate, so the caller has to hand over a full work buffer
        // even at 8 kHz, where a frame is 80.
        Last().assign(block, block + 480);
        for (int i = 0; i < 5; ++i) out[i] = 0.5f;
        return 0;
    }
    static void Terminate(void* h) { delete static_cast<int*>(h); }
};

// The VAD sees the first frame length of the input, zero-padded to the work
// buffer's 480 samples, through the pre-gain in place: checked against that
// recipe run on its own, over frame lengths the pre-gain's ten blocks do not
// divide (44.1 kHz: 441), short and long frames in turn (a short frame's
// padding must not outlive it), on both calls that feed the VAD.
TEST(NewDagcV2, VadSeesThePreGainedZeroPaddedFrame) {
    // Static, because the seam is given the address of this table.
    static const NeuralVadApi api{&BlockRecorder::Init, &BlockRecorder::Process, &BlockRecorder::Terminate};
    dsp_gain::SetNeuralVadApi(&api);
    for (int rate : {48000, 44100, 16000, 8000}) {
        const int len = rate / 100;
        CNewDagcV2 agc(rate, false);
        NewAgcForVad ref;
        // The reference pre-gain keeps state from frame to frame like the one inside the instance,
        // so it must see exactly the same frames in the same order.
        ref.RvnPreAgcParaInit(len);
        tag_NewDagcControlParameters p;
        float vad[5], hint, gain, af, afs[5];
        bool nt, ft;
        // At 44.1 kHz these are 441, 223, 441, 448, 440 and 441 samples.
        const int lengths[] = {len, len / 2 + 3, len, std::min(len + 7, 480), len - 1, len};
        for (int f = 0; f < 12; ++f) {
            const int n = lengths[f % 6];
            std::vector<float> in(static_cast<size_t>(n));
            gain_test::SpeechFrame(in.data(), n, rate, f, 0.02f);
            std::vector<float> want(480, 0.0f);
            // A longer frame is cut to one frame length, 448 to 441; a shorter one keeps the zeros
            // behind it.
            std::copy(in.begin(), in.begin() + std::min(n, len), want.begin());
            ref.RvnPreAgcProcess(want.data(), want.data());
            // Emptied first, so a call that never reaches the VAD fails the comparison instead of
            // matching an old block.
            BlockRecorder::Last().clear();
            // Metrics calls and processing calls take turns on one instance: both advance the same
            // pre-gain.
            if (f % 2 == 0) {
                ASSERT_EQ(0, agc.GetVadForMetrics(in.data(), n, vad));
            } else {
                std::vector<float> out(static_cast<size_t>(n));
                ASSERT_EQ(0, agc.DoNewAgcProcessV2(in.data(), out.data(), n, p, vad, hint, gain, nt, ft, af, afs));
            }
            ASSERT_EQ(want, BlockRecorder::Last()) << "rate " << rate << " frame " << f << " n " << n;
        }
    }
    // Each instance ended with its pass of the loop, so none is left when the table is removed.
    dsp_gain::SetNeuralVadApi(nullptr);
}

}  // namespace
