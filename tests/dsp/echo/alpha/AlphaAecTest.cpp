// Factory, facade and block adapter of the alpha canceller, and its main
// effect on a synthetic echo path.
#include "dsp/echo/alpha/AlphaAec.h"
#include "dsp/echo/common/EchoFpuGuard.h"
#include "dsp/routines/AudioSignalRoutines.h"
#include "EchoPathFixture.h"
#include "moru/MrTrace.h"
#include "support/AudioThreadHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Deleter {
    void operator()(AAEC::IAEC* p) const { AAEC::DeleteIAECInst(p); }
};
using AecPtr = std::unique_ptr<AAEC::IAEC, Deleter>;

AAEC::AAEC* Facade(const AecPtr& p) { return static_cast<AAEC::AAEC*>(p.get()); }

TEST(AlphaAecFactory, LengthsPerRateAndFftLength) {
    AAEC::AAEC_Param prm{3, 0.5f, 1.0f};
    struct Case {
        int fs;
        float fftMs;
        bool withParam;
        int N, L;  // 0: no instance
    };
    const Case cases[] = {
        {16000, 16.f, true, 384, 160},   {16000, 64.f, false, 384, 160}, {48000, 8.f, true, 384, 160},
        {48000, 8.f, false, 1024, 480},  {48000, 16.f, true, 1024, 480}, {48000, 21.3333f, true, 1024, 480},
        {44100, 16.f, true, 0, 0},       {8000, 16.f, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fs << " Hz, " << c.fftMs << " ms, param " << c.withParam);
        AecPtr a(AAEC::CreateIAECInst(c.fs, c.fftMs, 10.f, c.withParam ? &prm : nullptr, 32768.f));
        if (c.N == 0) {
            EXPECT_EQ(nullptr, a);
            continue;
        }
        ASSERT_NE(nullptr, a);
        EXPECT_EQ(c.N, Facade(a)->Core().FftLength());
        EXPECT_EQ(c.L, Facade(a)->Core().FrameLength());
    }
}

TEST(AlphaAecFactory, CreationTraceLine) {
    CMrScopedTraceCapture cap(4);
    AecPtr a(AAEC::CreateIAECInst(44100, 16.f, 10.f, nullptr, 1.f));
    EXPECT_TRUE(cap.Sink().Contains("AAEC, CreateIAECInst, Fs:44100, fftlen_ms:"));
}

TEST(AlphaAecFactory, ShortFftAt48kIsNoiseReducerOnly) {
    AAEC::AAEC_Param prm{3, 0.5f, 1.0f};
    AecPtr a(AAEC::CreateIAECInst(48000, 8.f, 10.f, &prm, 1.f));
    ASSERT_NE(nullptr, a);
    const AAEC::AEC& c = Facade(a)->Core();
    EXPECT_FALSE(c.Get_AEC_EC());
    EXPECT_FALSE(c.Get_AEC_NLP());
    EXPECT_FALSE(c.Get_AEC_CNG());
    EXPECT_FALSE(c.Get_AEC_EnhanceFarEndVAD());
}

TEST(AlphaAecFacade, ScalingFromFullScaleValue) {
    struct Case {
        float v0;
        bool scaling;
        float scale;
    };
    for (const Case c : {Case{32768.f, true, 32768.f}, Case{2.0f, false, 2.0f}, Case{1.0f, false, 1.0f},
                         Case{0.f, true, 1.0f}, Case{-5.f, true, 1.0f}}) {
        AAEC::AAEC f(c.v0, 16000, 384, 160, nullptr);
        EXPECT_EQ(c.scaling, f.Scaling()) << c.v0;
        EXPECT_EQ(c.scale, f.LevelScale()) << c.v0;
    }
}

TEST(AlphaAecFacade, BlockAdapterRunsWholeFramesOnly) {
    AecPtr a(AAEC::CreateIAECInst(48000, 16.f, 10.f, nullptr, 32768.f));
    std::vector<float> mic(960, 100.f), far(960, 0.f), out(960, 7.f);
    EXPECT_EQ(1, a->process(mic.data(), far.data(), out.data(), 960, 960, nullptr, 1, nullptr));
    EXPECT_EQ(2u, Facade(a)->FrameCounter());
    std::fill(out.begin(), out.end(), 7.f);
    EXPECT_EQ(1, a->process(mic.data(), far.data(), out.data(), 500, 500, nullptr, 1, nullptr));
    EXPECT_EQ(3u, Facade(a)->FrameCounter());
    for (int i = 480; i < 500; ++i) ASSERT_EQ(7.f, out[i]) << i;
    // Mismatched lengths, a block over fs/10 while scaling, null buffers: refused.
    EXPECT_EQ(-1, a->process(mic.data(), far.data(), out.data(), 480, 479, nullptr, 1, nullptr));
    std::vector<float> big(4800 + 480);
    EXPECT_EQ(-1, a->process(big.data(), big.data(), big.data(), 5280, 5280, nullptr, 1, nullptr));
    EXPECT_EQ(-1, a->process(nullptr, far.data(), out.data(), 480, 480, nullptr, 1, nullptr));
    EXPECT_EQ(3u, Facade(a)->FrameCounter());
}

TEST(AlphaAecFacade, RestoresCallerFloatingPointMode) {
    AecPtr a(AAEC::CreateIAECInst(16000, 16.f, 10.f, nullptr, 1.f));
    std::vector<float> x(160, 0.1f), out(160);
    const unsigned before = qix_echo::CurrentMxcsr();
    a->process(x.data(), x.data(), out.data(), 160, 160, nullptr, 1, nullptr);
    EXPECT_EQ(before, qix_echo::CurrentMxcsr());
    a->process(x.data(), x.data(), out.data(), 160, 150, nullptr, 1, nullptr);  // the refusal path too
    EXPECT_EQ(before, qix_echo::CurrentMxcsr());
}

TEST(AlphaAecFacade, LinearOutputIsClampedButOutputIsNot) {
    AecPtr a(AAEC::CreateIAECInst(16000, 16.f, 10.f, nullptr, 32768.f));
    Facade(a)->SetFlags(0, false);  // noise-reducer mode: the output follows the input
    std::vector<float> mic(160), far(160, 0.f), out(160), lin(160);
    for (int f = 0; f < 10; ++f) {
        for (int i = 0; i < 160; ++i) mic[i] = (i % 2 ? 1.f : -1.f) * 40000.f * std::sin(0.1f * (f * 160 + i));
        a->process(mic.data(), far.data(), out.data(), 160, 160, lin.data(), 1, nullptr);
    }
    for (float v : lin) {
        ASSERT_LE(v, 32767.f);
        ASSERT_GE(v, -32768.f);
    }
}

TEST(AlphaAecFacade, FlagsReachTheCore) {
    AecPtr a(AAEC::CreateIAECInst(48000, 16.f, 10.f, nullptr, 1.f));
    AAEC::AAEC* f = Facade(a);
    const AAEC::AEC& c = f->Core();
    f->SetNLP_OnOff(AAEC::AEC_OFF);
    EXPECT_FALSE(c.Get_AEC_EC());
    EXPECT_FALSE(c.Get_AEC_NLP());
    EXPECT_TRUE(c.Get_AEC_NR());
    f->SetNLP_OnOff(AAEC::AEC_ON);
    EXPECT_TRUE(c.Get_AEC_EC());
    f->SetNR_OnOff(AAEC::AEC_OFF);
    EXPECT_FALSE(c.Get_AEC_NR());
    f->SetNR_OnOff(static_cast<AAEC::AECONOFF>(2));
    EXPECT_FALSE(c.Get_AEC_NR());
    f->SetFlags(7, true);
    EXPECT_TRUE(c.Get_AEC_LAECex());
    EXPECT_EQ(270, c.NlpBins());
    f->SetFlags(13, true);
    EXPECT_TRUE(c.Get_AEC_LessEcho());
    EXPECT_FALSE(c.Get_AEC_AltNlp());
    f->SetFlags(11, true);
    EXPECT_TRUE(c.Get_AEC_AltNlp());
    f->SetFlags(15, true);
    EXPECT_TRUE(c.Get_AEC_FullBand());
    EXPECT_FALSE(c.Get_AEC_LAECex());
    EXPECT_EQ(270, c.NlpBins()) << "full band leaves K2";
    f->SetFlags(16, true);
    EXPECT_EQ(72, c.HistoryLength());
    f->SetNR_Frozen(true);
    EXPECT_EQ(1, c.Get_AEC_NR_Frozen());
    // 10 and 17 change nothing.
    const bool ec = c.Get_AEC_EC(), nr = c.Get_AEC_NR(), nlp = c.Get_AEC_NLP(), cng = c.Get_AEC_CNG();
    f->SetFlags(10, false);
    f->SetFlags(17, false);
    EXPECT_EQ(ec, c.Get_AEC_EC());
    EXPECT_EQ(nr, c.Get_AEC_NR());
    EXPECT_EQ(nlp, c.Get_AEC_NLP());
    EXPECT_EQ(cng, c.Get_AEC_CNG());
    EXPECT_EQ(-1, f->ReservedOp4());
    EXPECT_EQ(0, f->GetAecMetrics(nullptr));
    EXPECT_EQ(0, f->GetAecMetricsOnline(nullptr));
}

TEST(AlphaAecFacade, LaecexAndDelayEstExOnlyAt48k) {
    AecPtr a(AAEC::CreateIAECInst(16000, 16.f, 10.f, nullptr, 1.f));
    AAEC::AAEC* f = Facade(a);
    f->SetFlags(7, true);
    f->SetFlags(16, true);
    EXPECT_FALSE(f->Core().Get_AEC_LAECex());
    EXPECT_EQ(40, f->Core().HistoryLength());
}

TEST(AlphaAecFacade, DelayTraceOnSecondFrameThenEvery2000) {
    CMrScopedTraceCapture cap(4);
    AecPtr a(AAEC::CreateIAECInst(16000, 16.f, 10.f, nullptr, 1.f));
    std::vector<float> x(160, 0.f), out(160);
    for (int i = 0; i < 2002; ++i) a->process(x.data(), x.data(), out.data(), 160, 160, nullptr, 1, nullptr);
    EXPECT_EQ(2u, cap.Sink().Count("AAEC delay estimation info, frame size :160, est_delay1 :"));
    Facade(a)->SetFlags(1, false);
    for (int i = 0; i < 2000; ++i) a->process(x.data(), x.data(), out.data(), 160, 160, nullptr, 1, nullptr);
    EXPECT_EQ(2u, cap.Sink().Count("AAEC delay estimation info")) << "only while echo cancellation is on";
    Facade(a)->SetFlags(1, true);
    a->Reset();
    for (int i = 0; i < 2; ++i) a->process(x.data(), x.data(), out.data(), 160, 160, nullptr, 1, nullptr);
    EXPECT_EQ(3u, cap.Sink().Count("AAEC delay estimation info")) << "again on the second frame after Reset";
}

// Output, linear output and echo output lag the microphone by N - L.
TEST(AlphaAecCore, OutputsLagMicrophoneByOverlap) {
    for (const int fs : {48000, 16000}) {
        AecPtr a(AAEC::CreateIAECInst(fs, 16.f, 10.f, nullptr, 1.f));
        AAEC::AAEC* f = Facade(a);
        f->SetFlags(0, false);  // pass-through of the analysis/synthesis chain
        const int L = f->Core().FrameLength(), N = f->Core().FftLength();
        const int frames = 20;
        std::vector<float> mic(static_cast<size_t>(L) * frames, 0.f), far(mic.size(), 0.f), out(mic.size());
        const int at = 3 * L + 17;
        for (int i = 0; i < 200; ++i) mic[at + i] = 0.3f * std::sin(2 * M_PI * 1000.0 * i / fs);
        for (int k = 0; k < frames; ++k) {
            a->process(&mic[k * L], &far[k * L], &out[k * L], L, L, nullptr, 1, nullptr);
        }
        // Cross-correlation peak of out against mic.
        int best = 0;
        double bv = 0;
        for (int lag = 0; lag < 2 * N; ++lag) {
            double s = 0;
            for (size_t i = 0; i + lag < out.size(); ++i) s += mic[i] * out[i + lag];
            if (s > bv) {
                bv = s;
                best = lag;
            }
        }
        EXPECT_EQ(N - L, best) << fs;
    }
}

struct EchoRun {
    double erleOut = 0, erleLinear = 0;
    int delay = -1;
};

enum class Far { kSyllables, kSlowBursts, kWhite };

// Far-end speech-like signal through a bulk delay and a decaying tail, 6 dB
// echo return loss; ERLE over the last seconds (far only, after convergence).
EchoRun RunEcho(int fs, double rt60Ms, double seconds, unsigned seed, bool lessEcho = false, double delayMs = 40,
                Far kind = Far::kSyllables) {
    AecPtr a(AAEC::CreateIAECInst(fs, 16.f, 10.f, nullptr, 32768.f));
    if (lessEcho) Facade(a)->SetFlags(13, true);  // classic NLP instead of the alternative one
    const int L = Facade(a)->Core().FrameLength(), N = Facade(a)->Core().FftLength();
    const int frames = static_cast<int>(seconds * 100);
    const size_t n = static_cast<size_t>(L) * frames;
    const auto far = kind == Far::kWhite ? echo_test::Noise(n, 0.1 * 32768, seed)
                                         : echo_test::SpeechLike(n, fs, 0.1 * 32768, seed,
                                                                 kind == Far::kSlowBursts ? 2.0 : 4.0);
    const auto h = echo_test::RoomResponse(fs, delayMs, rt60Ms, 6, seed + 1);
    auto mic = echo_test::Convolve(far, h);
    const auto noise = echo_test::Noise(mic.size(), 32768 * std::pow(10.0, -65 / 20.0), seed + 2);
    for (size_t i = 0; i < mic.size(); ++i) mic[i] += noise[i];
    std::vector<float> out(mic.size()), lin(mic.size());
    for (int k = 0; k < frames; ++k) {
        a->process(const_cast<float*>(&mic[k * L]), const_cast<float*>(&far[k * L]), &out[k * L], L, L, &lin[k * L],
                   1, nullptr);
    }
    // Compare against the microphone aligned with the outputs' latency.
    const size_t lat = static_cast<size_t>(N - L);
    const size_t from = static_cast<size_t>(0.6 * mic.size());
    double em = 0, eo = 0, el = 0;
    for (size_t i = from; i < mic.size(); ++i) {
        const double m = mic[i - lat];
        em += m * m;
        eo += double(out[i]) * out[i];
        el += double(lin[i]) * lin[i];
    }
    EchoRun r;
    r.erleOut = 10 * std::log10(em / (eo + 1e-9));
    r.erleLinear = 10 * std::log10(em / (el + 1e-9));
    r.delay = Facade(a)->Core().Get_AEC_Echo_Delay();
    return r;
}

// The six taps start three frames before the estimated peak block and end
// two after it, so they span about 20 ms of the response after its onset
// plus one analysis window (21 ms at 48 kHz, 24 ms at 16 kHz). Echo energy
// past that span bounds the linear ERLE: a tail that falls 60 dB per RT60
// leaves 60 * 30 / 150 = 12 dB past ~30 ms for RT60 150 ms, and 60 * 30 / 50
// = 36 dB for RT60 50 ms (then the filter's own misadjustment limits it).
// The bounds sit a little below those limits. One test per case.
struct SyntheticEchoCase {
    int fs;
    double rt60;
    double minLinear;
    const char* name;
};

class AlphaAecSyntheticEcho : public testing::TestWithParam<SyntheticEchoCase> {};

TEST_P(AlphaAecSyntheticEcho, CancelsSyntheticEcho) {
    const SyntheticEchoCase& c = GetParam();
    const EchoRun r = RunEcho(c.fs, c.rt60, 6, 21);
    SCOPED_TRACE(testing::Message() << c.fs << " Hz, RT60 " << c.rt60 << " ms: ERLE out " << r.erleOut
                                    << " dB, linear " << r.erleLinear << " dB, delay " << r.delay);
    EXPECT_GT(r.erleLinear, c.minLinear);
    // The post-filter's residual-echo gain (floor 0.01, -40 dB) on top of
    // the linear stage: at least the 25 dB the record chain relies on.
    EXPECT_GT(r.erleOut, 25.0);
    // 40 ms bulk delay = 4 far frames, found within one frame.
    EXPECT_NEAR(4, r.delay, 1);
}

INSTANTIATE_TEST_SUITE_P(AlphaAecCore, AlphaAecSyntheticEcho,
                         testing::Values(SyntheticEchoCase{48000, 150, 11.0, "Fs48kRt150"},
                                         SyntheticEchoCase{16000, 150, 9.0, "Fs16kRt150"},
                                         SyntheticEchoCase{48000, 50, 18.0, "Fs48kRt50"},
                                         SyntheticEchoCase{16000, 50, 15.0, "Fs16kRt50"}),
                         [](const testing::TestParamInfo<SyntheticEchoCase>& i) { return std::string(i.param.name); });

// A 150 ms bulk delay (15 far frames) lies beyond the six taps both filters
// start with (frames 0..5). Filter 0 finds the delay from its own
// cross-spectra and moves there; filter 1, whose delay the core reports and
// whose confidence gates the echo estimate, adapts faster than its step floor
// only where the far frames 1..3 of its taps carry power (and zeroes the
// estimate of a bin where they do not). Bursts that end before their own
// echo arrives never meet that window: 4 Hz syllables on for 83 ms leave
// frames 1..3 (the far end 10..51 ms back) silent throughout the echo
// (150..233 ms after each onset), so the delay is never confirmed. Bursts on
// for 167 ms (2 Hz) overlap their echo and lock, as does white noise. The
// linear filter covers bins below 8.4 kHz: white noise keeps about two thirds
// of its echo above them, so its full-band linear ERLE stays under 2 dB.
// One case per far-end kind, so the three runs are independent tests.
struct LongDelayCase {
    Far kind;
    bool locks;
    double minLinear;
    const char* name;
};

class AlphaAecLongBulkDelay : public testing::TestWithParam<LongDelayCase> {};

TEST_P(AlphaAecLongBulkDelay, LocksWhenFarOverlapsItsEcho) {
    const LongDelayCase& c = GetParam();
    const EchoRun r = RunEcho(48000, 150, 6, 21, false, 150, c.kind);
    SCOPED_TRACE(testing::Message() << c.name << ": ERLE out " << r.erleOut << " dB, linear " << r.erleLinear
                                    << " dB, delay " << r.delay);
    if (c.locks) {
        EXPECT_NEAR(15, r.delay, 1);
        EXPECT_GT(r.erleLinear, c.minLinear);
        EXPECT_GT(r.erleOut, 25.0);
    } else {
        EXPECT_GT(std::abs(r.delay - 15), 2);
        EXPECT_LT(r.erleLinear, 3.0);
    }
}

INSTANTIATE_TEST_SUITE_P(AlphaAecCore, AlphaAecLongBulkDelay,
                         testing::Values(LongDelayCase{Far::kWhite, true, 1.0, "WhiteNoise"},
                                         LongDelayCase{Far::kSlowBursts, true, 8.0, "Bursts2Hz"},
                                         LongDelayCase{Far::kSyllables, false, 0.0, "Syllables4Hz"}),
                         [](const testing::TestParamInfo<LongDelayCase>& i) { return std::string(i.param.name); });

// The fixture's FFT convolution against the direct sum.
TEST(EchoPathFixture, ConvolutionMatchesDirectSum) {
    const auto x = echo_test::Noise(3000, 0.5, 5);
    auto h = echo_test::Noise(700, 0.1, 6);
    std::fill(h.begin(), h.begin() + 37, 0.f);  // a bulk delay
    const auto y = echo_test::Convolve(x, h);
    ASSERT_EQ(x.size(), y.size());
    for (size_t i = 0; i < x.size(); ++i) {
        double acc = 0;
        for (size_t k = 0; k < h.size() && k <= i; ++k) acc += double(h[k]) * x[i - k];
        ASSERT_NEAR(acc, y[i], 1e-5) << i;
    }
}

// Near-end speech of a second voice during far-end speech: the canceller
// keeps the near end audible. Attenuation is measured on the near-end
// component alone: out energy in the double-talk window against the
// near-end energy there (both aligned by the latency).
// The output stage passes |v| <= 0.75 unchanged and soft-clips the rest
// (NaN included), sample by sample, whether or not its neighbours clip.
TEST(AlphaAecCore, OutputClipsOnlyPastThreeQuarters) {
    AecPtr a(AAEC::CreateIAECInst(48000, 16.f, 10.f, nullptr, 1.f));
    AAEC::AAEC* f = Facade(a);
    f->SetFlags(0, false);
    AAEC::AEC& core = f->Core();
    const int L = core.FrameLength();
    std::vector<float> mic(static_cast<size_t>(L)), far(mic.size(), 0.f), out(mic.size());
    int clipped = 0, passed = 0;
    for (int k = 0; k < 12; ++k) {
        // A loud tone with a quiet stretch: frames hold blocks of eight that
        // clip nowhere, everywhere and in part.
        for (int i = 0; i < L; ++i) {
            const int n = k * L + i;
            mic[i] = (n % 1200 < 400 ? 0.1f : 1.3f) * static_cast<float>(std::sin(2 * M_PI * 700.0 * n / 48000));
        }
        if (k == 11) mic[100] = NAN;
        core.Aec_ProcessFrame(mic.data(), far.data(), out.data(), nullptr, nullptr);
        const float* raw = core.Linear()->outTime;
        for (int i = 0; i < L; ++i) {
            float want = raw[i];
            if (!(std::fabs(want) <= 0.75f)) {
                Clipping(&want);
                ++clipped;
            } else {
                ++passed;
            }
            ASSERT_EQ(0, std::memcmp(&want, &out[i], sizeof(float))) << "frame " << k << " sample " << i;
        }
    }
    EXPECT_GT(clipped, 100);
    EXPECT_GT(passed, 100);
}

// The far history is the last N far samples, whatever runs of silence (+0),
// negative zeros and signal it was fed, at both layouts; a frame of +0
// into an all +0 history may leave it untouched.
TEST(AlphaAecCore, FarHistoryHoldsTheLastFarSamples) {
    for (int fs : {48000, 16000}) {
        AAEC::AAEC_Param prm{3, 0.5f, 1.0f};
        AecPtr a(AAEC::CreateIAECInst(fs, fs == 48000 ? 8.f : 24.f, 10.f / 3.f, &prm, 1.f));
        AAEC::AEC& core = Facade(a)->Core();
        const int L = core.FrameLength(), N = core.FftLength();
        std::vector<float> all(static_cast<size_t>(N), 0.f), mic(static_cast<size_t>(L), 0.01f), out(mic.size());
        // Frame kinds: 0 silent, 1 signal, 2 silent but one -0, 3 signal in its last sample only.
        const int kinds[] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0};
        int n = 0;
        for (int kind : kinds) {
            std::vector<float> far(static_cast<size_t>(L), 0.f);
            for (int i = 0; i < L; ++i) {
                if (kind == 1) far[i] = 0.001f * static_cast<float>((n + i) % 97) - 0.04f;
            }
            if (kind == 2) far[L / 2] = -0.0f;
            if (kind == 3) far[L - 1] = 0.25f;
            core.Aec_ProcessFrame(mic.data(), far.data(), out.data(), nullptr, nullptr);
            all.insert(all.end(), far.begin(), far.end());
            n += L;
            ASSERT_EQ(0, std::memcmp(all.data() + all.size() - N, core.Linear()->farTime, sizeof(float) * N))
                << fs << " after sample " << n;
        }
    }
}

TEST(AlphaAecCore, KeepsNearEndInDoubleTalk) {
    const int fs = 48000, L = 480, N = 1024;
    AecPtr a(AAEC::CreateIAECInst(fs, 16.f, 10.f, nullptr, 32768.f));
    const int frames = 800;  // 8 s: far alone 0..5 s, then both 5..6 s, near alone 6..8 s
    const size_t n = static_cast<size_t>(L) * frames;
    const auto far = echo_test::SpeechLike(n, fs, 0.1 * 32768, 31);
    const auto h = echo_test::RoomResponse(fs, 40, 150, 6, 32);
    auto mic = echo_test::Convolve(far, h);
    auto near = echo_test::SpeechLike(n, fs, 0.1 * 32768, 47);
    const size_t dtFrom = static_cast<size_t>(5 * fs), dtTo = static_cast<size_t>(6 * fs);
    std::vector<float> farIn = far;
    for (size_t i = 0; i < n; ++i) {
        if (i < dtFrom) near[i] = 0.f;
        if (i >= dtTo) farIn[i] = 0.f, mic[i] = 0.f;
        mic[i] += near[i];
    }
    std::vector<float> out(n);
    int nearFrames = 0, echoFrames = 0;
    for (int k = 0; k < frames; ++k) {
        a->process(&mic[k * L], &farIn[k * L], &out[k * L], L, L, nullptr, 1, nullptr);
        const int ns = Facade(a)->Core().Get_AEC_DTD_Near_State();
        if (k >= 500 && k < 600 && ns != 0) ++nearFrames;
        if (k >= 300 && k < 500 && Facade(a)->Core().Get_AEC_DTD_Echo_State()) ++echoFrames;
    }
    const size_t lat = static_cast<size_t>(N - L);
    auto ratioDb = [&](size_t from, size_t to) {
        double eo = 0, en = 0;
        for (size_t i = from; i < to; ++i) {
            eo += double(out[i + lat]) * out[i + lat];
            en += double(near[i]) * near[i];
        }
        return 10 * std::log10(en / (eo + 1e-9));
    };
    const double dtAtt = ratioDb(dtFrom, dtTo);
    const double nearAtt = ratioDb(static_cast<size_t>(6.5 * fs), n - lat);
    SCOPED_TRACE(testing::Message() << "near-end attenuation: double talk " << dtAtt << " dB, near only " << nearAtt
                                    << " dB");
    // The detector sees the echo in far-only speech and the near end in
    // most double-talk frames.
    EXPECT_GT(echoFrames, 150);
    EXPECT_GT(nearFrames, 50);
    // Near end alone passes (the noise reducer leaves speech far above its
    // floor); in double talk it stays audible: attenuated far less than
    // the far-only echo, which loses more than 25 dB.
    EXPECT_LT(nearAtt, 3.0);
    EXPECT_LT(dtAtt, 25.0);
}

// The classic chain feeds the active-speaker detector once per frame while
// echo cancellation is on, with the double-talk detector's raw near state
// (its simple state is "this frame was voiced double talk", raw state 2);
// frames without echo cancellation or through the joint NLP do not.
TEST(AlphaAecCore, ActiveSpeakerDetectorFollowsTheClassicChain) {
    const int fs = 48000, L = 480, frames = 300;
    AecPtr a(AAEC::CreateIAECInst(fs, 16.f, 10.f, nullptr, 32768.f));
    AAEC::AEC& core = const_cast<AAEC::AEC&>(Facade(a)->Core());
    const size_t n = static_cast<size_t>(L) * frames;
    const auto far = echo_test::SpeechLike(n, fs, 0.1 * 32768, 61);
    auto mic = echo_test::Convolve(far, echo_test::RoomResponse(fs, 40, 150, 6, 62));
    const auto near = echo_test::SpeechLike(n, fs, 0.1 * 32768, 63);
    for (size_t i = n / 2; i < n; ++i) mic[i] += near[i];
    std::vector<float> out(n);
    int simpleOn = 0, simple = 0;
    for (int k = 0; k < frames; ++k) {
        a->process(&mic[k * L], const_cast<float*>(&far[k * L]), &out[k * L], L, L, nullptr, 1, nullptr);
        ASSERT_EQ(k + 1, core.ActiveSpeaker()->frames);
        simple = core.ActiveSpeaker()->simpleState;
        ASSERT_EQ(AAEC_dtd_getNearState(core.Detector()) == 2 ? 1 : 0, simple) << "frame " << k;
        simpleOn += simple;
    }
    EXPECT_GT(simpleOn, 0) << "the double-talk half reaches voiced double talk";
    EXPECT_EQ(simple, Facade(a)->GetAecSpeakerStatus(true)) << "the facade reads the same state";
    Facade(a)->SetFlags(14, true);
    a->process(&mic[0], const_cast<float*>(&far[0]), &out[0], L, L, nullptr, 1, nullptr);
    Facade(a)->SetFlags(14, false);
    Facade(a)->SetFlags(1, false);
    a->process(&mic[0], const_cast<float*>(&far[0]), &out[0], L, L, nullptr, 1, nullptr);
    EXPECT_EQ(frames, core.ActiveSpeaker()->frames);
}

TEST(AlphaAecCore, LessEchoModeCancelsWithClassicNlp) {
    const EchoRun r = RunEcho(48000, 150, 6, 23, true);
    SCOPED_TRACE(testing::Message() << "ERLE out " << r.erleOut << " dB, linear " << r.erleLinear << " dB");
    EXPECT_GT(r.erleLinear, 11.0);
    EXPECT_GT(r.erleOut, 25.0);
}

// Far end active, no echo: the delay stays 0, which the delay statistics
// (from the 301st far-active frame on) count as abnormal.
TEST(AlphaAecFacade, DelayAbnormalReportedOncePerEvaluation) {
    AecPtr a(AAEC::CreateIAECInst(48000, 16.f, 10.f, nullptr, 32768.f));
    const int L = 480;
    const auto far = echo_test::Noise(static_cast<size_t>(L) * 320, 3000, 17);
    std::vector<float> mic(L, 0.f), out(L);
    for (int k = 0; k < 300; ++k) {
        a->process(mic.data(), const_cast<float*>(&far[k * L]), out.data(), L, L, nullptr, 1, nullptr);
    }
    EXPECT_EQ(0, a->GetAecInfo().delayAbnormal) << "statistics start after 300 far-active frames";
    for (int k = 300; k < 302; ++k) {
        a->process(mic.data(), const_cast<float*>(&far[k * L]), out.data(), L, L, nullptr, 1, nullptr);
    }
    const AAEC::tagAAECStatusInfo info = a->GetAecInfo();
    EXPECT_EQ(1, info.delayAbnormal);
    EXPECT_EQ(1, info.farVad);
    EXPECT_EQ(0, a->GetAecInfo().delayAbnormal) << "cleared by the first report";
    tagQixAlphaAecInfo sum;
    ASSERT_EQ(1, Facade(a)->GetAecMetrics(&sum));
    EXPECT_EQ(2, sum.delayHist[0]) << "two evaluated frames with d <= 0";
}

TEST(AlphaAecCore, FrameCallsDoNotAllocate) {
    for (const int fs : {48000, 16000}) {
        AecPtr a(AAEC::CreateIAECInst(fs, 16.f, 10.f, nullptr, 32768.f));
        Facade(a)->SetFlags(13, fs == 48000);  // 48 kHz runs the classic NLP too
        const int L = Facade(a)->Core().FrameLength();
        auto far = echo_test::Noise(static_cast<size_t>(L) * 40, 3000, 4);
        std::vector<float> out(far.size()), lin(far.size()), echo(far.size());
        for (int k = 0; k < 5; ++k) {
            a->process(&far[k * L], &far[k * L], &out[k * L], L, L, &lin[k * L], 1, &echo[k * L]);
        }
        qix_test::AudioThreadScope rt("alpha canceller frame");
        AAEC::tagQixAlphaAecOnlineInfo online;
        for (int k = 5; k < 40; ++k) {
            Facade(a)->SetNR_Frozen(false);
            a->Set_AEC_Far_playback_Vad(1);
            a->process(&far[k * L], &far[k * L], &out[k * L], L, L, &lin[k * L], 1, &echo[k * L]);
            (void)a->GetAecInfo();
            Facade(a)->GetAecMetricsOnline(&online);
        }
    }
}

}  // namespace
