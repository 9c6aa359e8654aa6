// The alpha canceller's joint NLP: its entry over the shared suppressor, the
// core's selection of it, its effect on residual echo, and the speech SDK's
// voice detector behind it (absent, and as a scripted double).
#include "dsp/echo/alpha/AaecJointNlp.h"
#include "dsp/echo/alpha/AlphaAec.h"
#include "EchoPathFixture.h"
#include "speechsdk/runtime/VoiceDetectorsTable.h"
#include "support/AudioThreadHarness.h"
#include "support/NoVoiceDetectors.h"
#include "foundation/CpuFeatures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

struct Deleter {
    void operator()(AAEC::IAEC* p) const { AAEC::DeleteIAECInst(p); }
};
using AecPtr = std::unique_ptr<AAEC::IAEC, Deleter>;
AAEC::AAEC* Facade(const AecPtr& p) { return static_cast<AAEC::AAEC*>(p.get()); }

struct NlpDeleter {
    void operator()(EchoCancellerOpt::JointNlpStruct* p) const { EchoCancellerOpt::jointNlpInstDestroy(p); }
};
using NlpPtr = std::unique_ptr<EchoCancellerOpt::JointNlpStruct, NlpDeleter>;

// Scripted voice-activity detector: every output is g_vadValue; the last
// block it was given is kept.
float g_vadValue = 0.0f;
int g_vadHandle = 0, g_vadRate = 0, g_vadVariant = 0, g_vadFlags = 0, g_vadCalls = 0;
std::vector<float> g_vadLast(480);
void* VadInit(int rate, int variant, int flags) {
    g_vadRate = rate;
    g_vadVariant = variant;
    g_vadFlags = flags;
    return &g_vadHandle;
}
int VadProcess(void*, const float* x, float out[5]) {
    ++g_vadCalls;
    std::copy(x, x + 480, g_vadLast.begin());
    for (int i = 0; i < 5; ++i) out[i] = g_vadValue;
    return 0;
}
void VadTerminate(void*) {}

class ScriptedVad {
public:
    explicit ScriptedVad(float v) {
        g_vadValue = v;
        g_vadCalls = 0;
        api_ = qix_sdk::RealVoiceDetectors();
        api_.vadInitialize = &VadInit;
        api_.vadProcess = &VadProcess;
        api_.vadTerminate = &VadTerminate;
        qix_sdk::SetVoiceDetectorsForTest(&api_);
    }
    ~ScriptedVad() { qix_sdk::SetVoiceDetectorsForTest(nullptr); }

private:
    qix_sdk::VoiceDetectorApi api_{};
};

TEST(AaecJointNlp, AlphaConstantsOnTheSharedRecord) {
    struct Case {
        bool alpha;
        int fs;
        int binLimit;
        float exponentBase;
    };
    for (const Case c : {Case{true, 48000, 270, 7.f}, Case{true, 16000, 156, 7.f}, Case{false, 48000, 270, 5.f},
                         Case{false, 16000, 174, 5.f}}) {
        NlpPtr n(c.alpha ? AAEC::jointNlpInstCreate(c.fs, 1024) : EchoCancellerOpt::jointNlpInstCreate(c.fs, 1024));
        ASSERT_NE(nullptr, n);
        EXPECT_EQ(c.binLimit, n->binLimit) << c.alpha << " " << c.fs;
        EXPECT_EQ(c.exponentBase, n->activeExponentBase) << c.alpha << " " << c.fs;
    }
}

TEST(AaecJointNlp, NullAndUninitialisedArgumentsAreRefused) {
    std::vector<float> s(1024, 0.5f);
    EXPECT_EQ(-1, AAEC::jointNlpProcessFrame(nullptr, s.data(), s.data(), s.data(), s.data(), 1, 0));
    AAEC::setMicSaturationState(nullptr, s.data());
    AAEC::setLinearOutVadState(nullptr, s.data());
    EXPECT_EQ(nullptr, AAEC::jointNlpOutputSpectrum(nullptr));
    NlpPtr n(AAEC::jointNlpInstCreate(48000, 1024));
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(nullptr, AAEC::jointNlpOutputSpectrum(n.get())) << "no arrays before Init";
    EXPECT_EQ(-1, AAEC::jointNlpProcessFrame(n.get(), s.data(), s.data(), s.data(), s.data(), 1, 0));
    ASSERT_EQ(0, AAEC::jointNlpInstInit(n.get()));
    float* out = const_cast<float*>(AAEC::jointNlpOutputSpectrum(n.get()));
    ASSERT_NE(nullptr, out);
    std::fill_n(out, 1024, 3.f);
    const float* p = s.data();
    const float* args[4][4] = {{nullptr, p, p, p}, {p, nullptr, p, p}, {p, p, nullptr, p}, {p, p, p, nullptr}};
    for (const auto& a : args) {
        EXPECT_EQ(-1, AAEC::jointNlpProcessFrame(n.get(), a[0], a[1], a[2], a[3], 1, 0));
    }
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(3.f, out[i]) << "a refused frame writes no output";
    // The caller's error spectrum is read only.
    std::vector<float> E(1024, 0.25f);
    ASSERT_EQ(0, AAEC::jointNlpProcessFrame(n.get(), s.data(), s.data(), s.data(), E.data(), 1, 0));
    for (float v : E) ASSERT_EQ(0.25f, v);
    AAEC::jointNlpInstFree(n.get());
    EXPECT_EQ(nullptr, AAEC::jointNlpOutputSpectrum(n.get())) << "none after Free";
}

// The alpha copy differs from the in-house one in the far-active fallback
// of the exponent choice only: e = 7 - 4 v mMN against 5 - 4 v mMN. With a
// loud far end (far power over bins 5..196 above 5, so w = 0 and Rw = 0) the
// final exponent is e itself. A microphone incoherent with the far end keeps
// the mean coherence mMF at or below 0.1 and the voice probability stays
// below 0.9, so both copies take that fallback, and every other state
// (levels, double-talk state) is the same in both records.
TEST(AaecJointNlp, FarActiveFallbackExponentIsSevenMinusFourVmMN) {
    for (const float v : {0.0f, 0.5f}) {
        SCOPED_TRACE(testing::Message() << "voice probability " << v);
        std::unique_ptr<ScriptedVad> vad;
        if (v > 0) vad.reset(new ScriptedVad(v));
        NlpPtr a(AAEC::jointNlpInstCreate(48000, 1024));
        NlpPtr g(EchoCancellerOpt::jointNlpInstCreate(48000, 1024));
        ASSERT_EQ(0, AAEC::jointNlpInstInit(a.get()));
        ASSERT_EQ(0, EchoCancellerOpt::jointNlpInstInit(g.get()));
        std::mt19937 rng(3);
        std::normal_distribution<float> nd(0.f, 1.f);
        std::vector<float> M(1024), F(1024), Y(1024), E(1024), Eg(1024), frame(480, 0.01f);
        for (int t = 0; t < 80; ++t) {
            for (int i = 0; i < 1024; ++i) {
                M[i] = 0.3f * nd(rng);
                F[i] = 2.0f * nd(rng);
                Y[i] = 0.01f * F[i];
                E[i] = Eg[i] = M[i] - Y[i];
            }
            AAEC::setMicSaturationState(a.get(), frame.data());
            AAEC::setLinearOutVadState(a.get(), frame.data());
            ASSERT_EQ(0, AAEC::jointNlpProcessFrame(a.get(), M.data(), F.data(), Y.data(), E.data(), 1, 0));
            EchoCancellerOpt::setMicSaturationState(g.get(), frame.data());
            EchoCancellerOpt::setLinearOutVadState(g.get(), frame.data());
            ASSERT_EQ(0, EchoCancellerOpt::jointNlpProcessFrame(g.get(), M.data(), {F.data()}, Y.data(), Eg.data(), 1,
                                                                0, 1));
        }
        EXPECT_EQ(v, a->voiceProbability);
        ASSERT_EQ(0, a->dtState);
        ASSERT_EQ(0, g->dtState);
        // 7 - x and 5 - x with the same x, both in single precision.
        EXPECT_NEAR(2.0f, a->gainExp - g->gainExp, 1e-5f);
        if (v == 0.0f) {
            EXPECT_EQ(7.0f, a->gainExp);
            EXPECT_EQ(5.0f, g->gainExp);
        } else {
            EXPECT_LT(a->gainExp, 7.0f) << "4 v mMN > 0 with some incoherence left";
        }
        EXPECT_EQ(g->gainFloor, a->gainFloor) << "the floor does not depend on the exponent";
    }
}

struct JointRun {
    double erleOut = 0, erleLinear = 0;
    int qualifying = 0;        // far-active, non-double-talk, unsaturated frames after convergence
    int highBinsNonZero = 0;   // of those, frames with an output bin >= 85 not zero
    int boundExceeded = 0;     // of those, bins < 85 above |E|^2 min(1, c / X)
    int jointFrames = 0;
    int nearEndStateFrames = 0;
};

// Far-end white noise at -20 dBFS through a 40 ms room (RT60 150 ms, ERL
// 6 dB) and a -65 dBFS noise floor, 4 s; the alpha canceller with its joint
// NLP switched on through the facade.
JointRun RunJointEcho(unsigned seed) {
    const int fs = 48000, L = 480, N = 1024;
    AecPtr a(AAEC::CreateIAECInst(fs, 16.f, 10.f, nullptr, 32768.f));
    Facade(a)->SetFlags(14, true);
    AAEC::AEC& core = const_cast<AAEC::AEC&>(Facade(a)->Core());
    const int frames = 400;
    const size_t n = static_cast<size_t>(L) * frames;
    const auto far = echo_test::Noise(n, 0.1 * 32768, seed);
    const auto h = echo_test::RoomResponse(fs, 40, 150, 6, seed + 1);
    auto mic = echo_test::Convolve(far, h);
    const auto noise = echo_test::Noise(n, 32768 * std::pow(10.0, -65 / 20.0), seed + 2);
    for (size_t i = 0; i < n; ++i) mic[i] += noise[i];
    std::vector<float> out(n), lin(n), E(1024);
    JointRun r;
    for (int k = 0; k < frames; ++k) {
        a->process(&mic[k * L], const_cast<float*>(&far[k * L]), &out[k * L], L, L, &lin[k * L], 1, nullptr);
        if (core.JointNlpRan()) ++r.jointFrames;
        const EchoCancellerOpt::JointNlpStruct* j = core.JointNlp();
        if (j->nearEndState != 0) ++r.nearEndStateFrames;
        if (k < 200 || core.Get_AEC_Far_Vad() != 1 || j->dtState != 0 || j->saturated != 0) continue;
        ++r.qualifying;
        const float* o = AAEC::jointNlpOutputSpectrum(j);
        // The error spectrum the suppressor was given: X - Y (past the warm-up).
        const float* X = core.Linear()->D;
        const float* Y = core.Linear()->Y;
        bool nonZero = false;
        for (int b = 85; b < 512; ++b) nonZero |= o[2 * b] != 0.f || o[2 * b + 1] != 0.f;
        if (nonZero) ++r.highBinsNonZero;
        for (int b = 0; b < 85; ++b) {
            const double er = X[2 * b] - Y[2 * b], ei = X[2 * b + 1] - Y[2 * b + 1];
            const double pe = er * er + ei * ei;
            const double py = double(Y[2 * b]) * Y[2 * b] + double(Y[2 * b + 1]) * Y[2 * b + 1];
            // Residual echo X = Py / ERLE with ERLE <= 30, so the cap
            // H^2 = min(1, 1e-4 / X) is at most min(1, 30e-4 / Py) where
            // this frame sets it (X > 1e-6); elsewhere H <= 1.
            const double cap = py / 30.0 > 1e-6 ? std::min(1.0, 30e-4 / py) : 1.0;
            const double po = double(o[2 * b]) * o[2 * b] + double(o[2 * b + 1]) * o[2 * b + 1];
            if (po > pe * cap * 1.0001 + 1e-20) ++r.boundExceeded;
        }
    }
    const size_t lat = static_cast<size_t>(N - L), from = n / 2;
    double em = 0, eo = 0, el = 0;
    for (size_t i = from; i < n; ++i) {
        em += double(mic[i - lat]) * mic[i - lat];
        eo += double(out[i]) * out[i];
        el += double(lin[i]) * lin[i];
    }
    r.erleOut = 10 * std::log10(em / (eo + 1e-9));
    r.erleLinear = 10 * std::log10(em / (el + 1e-9));
    return r;
}

// Without the SDK's detector (v = 0) the suppressor stays in its far-end
// paths: in a far-active frame outside double talk the floor is f = 0
// (either far-active case), so f' = Rw = 0 with a loud far end, every bin
// from 85 up is scaled by g f' = 0 and the bins from the bin limit up by
// hf = 0; bins below 85 are scaled by g max(H, f') with g <= 1 and the
// residual-echo cap H = sqrt(min(1, 1e-4 / X)) outside double talk. The
// near-end-only state needs v >= 0.9 and never starts.
TEST(AlphaAecJointNlp, NullDetectorSuppressesResidualEchoAsTheGainsImply) {
    qix_test::NoVoiceDetectorsScope none;
    const JointRun r = RunJointEcho(41);
    SCOPED_TRACE(testing::Message() << "ERLE out " << r.erleOut << " dB, linear " << r.erleLinear << " dB, "
                                    << r.qualifying << " qualifying frames");
    EXPECT_EQ(400, r.jointFrames);
    EXPECT_GT(r.qualifying, 150);
    EXPECT_EQ(0, r.highBinsNonZero);
    EXPECT_EQ(0, r.boundExceeded);
    EXPECT_EQ(0, r.nearEndStateFrames);
    // White noise keeps about two thirds of its echo above the linear
    // filter's 8.4 kHz, so the linear stage removes little; zeroing
    // everything above 4 kHz removes at least the echo there (~10 dB of
    // white noise's band, more with the room's low-pass) on top of it.
    EXPECT_GT(r.erleOut, r.erleLinear + 10.0);
    EXPECT_GT(r.erleOut, 25.0);
}

TEST(AlphaAecJointNlp, SelectedAt48kWith1024PointLayoutOnly) {
    AAEC::AAEC_Param prm{3, 0.5f, 1.0f};
    struct Case {
        int fs;
        float fftMs;
        bool param;
        bool joint;
        int ecFlag;  // -1: leave; 0/1: SetFlags(1, ecFlag)
        bool runs;
        const char* name;
    };
    const Case cases[] = {
        {48000, 16.f, false, true, -1, true, "48 kHz, switch on"},
        {48000, 16.f, false, false, -1, false, "48 kHz, switch off (default)"},
        {16000, 16.f, false, true, -1, false, "16 kHz: classic chain"},
        {48000, 16.f, false, true, 0, false, "echo cancellation off"},
        {48000, 8.f, true, true, 1, false, "384-point layout at 48 kHz, echo cancellation back on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AecPtr a(AAEC::CreateIAECInst(c.fs, c.fftMs, 10.f, c.param ? &prm : nullptr, 32768.f));
        ASSERT_NE(nullptr, a);
        EXPECT_FALSE(Facade(a)->Core().Get_AEC_JointNLP()) << "off after creation";
        if (c.joint) Facade(a)->SetFlags(14, true);
        if (c.ecFlag >= 0) Facade(a)->SetFlags(1, c.ecFlag == 1);
        EXPECT_EQ(c.joint, Facade(a)->Core().Get_AEC_JointNLP());
        const int L = Facade(a)->Core().FrameLength();
        const auto x = echo_test::Noise(static_cast<size_t>(L) * 3, 3000, 9);
        std::vector<float> out(x.size()), lin(x.size());
        for (int k = 0; k < 3; ++k) {
            a->process(const_cast<float*>(&x[k * L]), const_cast<float*>(&x[k * L]), &out[k * L], L, L,
                       &lin[k * L], 1, nullptr);
            EXPECT_EQ(c.runs, Facade(a)->Core().JointNlpRan()) << "frame " << k;
        }
    }
    // Flags outside 0..16 leave the switch alone; switched off again, the
    // classic chain returns on the next frame.
    AecPtr a(AAEC::CreateIAECInst(48000, 16.f, 10.f, nullptr, 32768.f));
    std::vector<float> x(480, 100.f), out(480);
    for (const int flag : {-14, -1, 17, 14 + 256}) Facade(a)->SetFlags(flag, true);
    EXPECT_FALSE(Facade(a)->Core().Get_AEC_JointNLP());
    Facade(a)->SetFlags(14, true);
    a->process(x.data(), x.data(), out.data(), 480, 480, nullptr, 1, nullptr);
    EXPECT_TRUE(Facade(a)->Core().JointNlpRan());
    Facade(a)->SetFlags(14, false);
    a->process(x.data(), x.data(), out.data(), 480, 480, nullptr, 1, nullptr);
    EXPECT_FALSE(Facade(a)->Core().JointNlpRan());
}

// The core creates the detector as (48000, 8193, 0x800) and hands it the
// linear-filter output of the frame: the samples the caller gets as
// linearOut. The probability is the mean of the detector's five outputs.
TEST(AlphaAecJointNlp, ScriptedDetectorSeesTheLinearOutput) {
    ScriptedVad vad(0.7f);
    AecPtr a(AAEC::CreateIAECInst(48000, 16.f, 10.f, nullptr, 32768.f));
    EXPECT_EQ(48000, g_vadRate);
    EXPECT_EQ(8193, g_vadVariant);
    EXPECT_EQ(0x800 | (QixAeUseAvx2Kernels() ? 0x1000 : 0), g_vadFlags);  // AVX2 asked for where it may run
    Facade(a)->SetFlags(14, true);
    const int L = 480;
    const auto far = echo_test::Noise(static_cast<size_t>(L) * 20, 3000, 12);
    const auto h = echo_test::RoomResponse(48000, 10, 50, 6, 13);
    const auto mic = echo_test::Convolve(far, h);
    std::vector<float> out(L), lin(L);
    for (int k = 0; k < 20; ++k) {
        a->process(const_cast<float*>(&mic[k * L]), const_cast<float*>(&far[k * L]), out.data(), L, L, lin.data(),
                   1, nullptr);
        ASSERT_EQ(k + 1, g_vadCalls);
        // The facade scales linearOut back by 32768 (and clamps it).
        for (int i = 0; i < L; ++i) {
            const float expect = std::min(32767.f, std::max(-32768.f, g_vadLast[i] * 32768.f));
            ASSERT_FLOAT_EQ(expect, lin[i]) << "frame " << k << " sample " << i;
        }
    }
    EXPECT_FLOAT_EQ(0.7f, Facade(a)->Core().JointNlp()->voiceProbability);
}

// The voice probability opens the near-end-only path: with the far end
// active but no echo in the microphone (mME near 1, mMF near 0, no confident
// delay), a probability of at least 0.9 for more than 10 frames sets the
// near-end state, and the error spectrum is then scaled by g alone, which is
// close to 1 without coherence or residual echo. At probability 0 (no
// detector) the state never starts and the far-end paths floor the
// microphone's speech (f = 0 above bin 85; H = 0 where no echo estimate set
// it below).
TEST(AlphaAecJointNlp, SpeechProbabilityKeepsNearEndWhileFarEndIsActive) {
    struct Case {
        float v;
        bool nearState;
        double maxAttDb, minAttDb;
    };
    for (const Case c : {Case{1.0f, true, 3.0, -1.0}, Case{0.0f, false, 1e9, 20.0}}) {
        SCOPED_TRACE(testing::Message() << "voice probability " << c.v);
        ScriptedVad vad(c.v);
        AecPtr a(AAEC::CreateIAECInst(48000, 16.f, 10.f, nullptr, 32768.f));
        Facade(a)->SetFlags(14, true);
        const int L = 480, N = 1024, frames = 150;
        const size_t n = static_cast<size_t>(L) * frames;
        const auto far = echo_test::Noise(n, 0.1 * 32768, 51);
        const auto mic = echo_test::Noise(n, 0.05 * 32768, 52);  // near end only
        std::vector<float> out(n);
        for (int k = 0; k < frames; ++k) {
            a->process(const_cast<float*>(&mic[k * L]), const_cast<float*>(&far[k * L]), &out[k * L], L, L, nullptr,
                       1, nullptr);
        }
        const AAEC::AEC& core = Facade(a)->Core();
        EXPECT_EQ(1, core.Get_AEC_Far_Vad());
        EXPECT_EQ(c.nearState, const_cast<AAEC::AEC&>(core).JointNlp()->nearEndState == 1);
        const size_t lat = static_cast<size_t>(N - L), from = n / 2;
        double em = 0, eo = 0;
        for (size_t i = from; i < n; ++i) {
            em += double(mic[i - lat]) * mic[i - lat];
            eo += double(out[i]) * out[i];
        }
        const double att = 10 * std::log10(em / (eo + 1e-9));
        EXPECT_LT(att, c.maxAttDb);
        EXPECT_GT(att, c.minAttDb);
    }
}

TEST(AlphaAecJointNlp, FrameCallsDoNotAllocate) {
    AecPtr a(AAEC::CreateIAECInst(48000, 16.f, 10.f, nullptr, 32768.f));
    Facade(a)->SetFlags(14, true);
    const int L = 480;
    auto far = echo_test::Noise(static_cast<size_t>(L) * 40, 3000, 4);
    std::vector<float> out(far.size()), lin(far.size()), echo(far.size());
    for (int k = 0; k < 5; ++k) {
        a->process(&far[k * L], &far[k * L], &out[k * L], L, L, &lin[k * L], 1, &echo[k * L]);
    }
    qix_test::AudioThreadScope rt("alpha canceller, joint NLP");
    for (int k = 5; k < 40; ++k) {
        a->process(&far[k * L], &far[k * L], &out[k * L], L, L, &lin[k * L], 1, &echo[k * L]);
        ASSERT_TRUE(Facade(a)->Core().JointNlpRan());
    }
}

}  // namespace
