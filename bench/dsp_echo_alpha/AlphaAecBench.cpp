// CPU per 10 ms frame of the alpha echo canceller, far-end noise through a
// short echo path, after convergence. No peer here: the time per frame is
// reported as is (items/s = frames/s; 100 frames/s is real time).
#include "dsp/echo/alpha/AaecComfortNoise.h"
#include "dsp/echo/alpha/AaecCoreKernels.h"
#include "dsp/echo/alpha/AaecPitch.h"
#include "dsp/echo/alpha/AlphaAec.h"
#include "dsp/echo/alpha/FrqAaec.h"
#include "dsp/echo/alpha/PostFilter.h"
#include "dsp/echo/common/EchoFft.h"
#include "dsp/echo/common/EchoFpuGuard.h"
#include "dsp/echo/common/EchoFftTables.h"
#include "foundation/CpuFeatures.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// One warm-up pass over the frames, then frames in turn per iteration; the
// canceller is deleted at the end.
void TimeFrames(benchmark::State& st, AAEC::IAEC* aec, std::vector<float>& mic, std::vector<float>& far,
                int L, int frames) {
    std::vector<float> out(L), lin(L);
    for (int k = 0; k < frames; ++k) aec->process(&mic[k * L], &far[k * L], out.data(), L, L, lin.data(), 1, nullptr);
    int k = 0;
    for (auto _ : st) {
        aec->process(&mic[k * L], &far[k * L], out.data(), L, L, lin.data(), 1, nullptr);
        benchmark::DoNotOptimize(out.data());
        k = (k + 1) % frames;
    }
    st.SetItemsProcessed(st.iterations());
    AAEC::DeleteIAECInst(aec);
}

void RunFrames(benchmark::State& st, int fs, bool portable, bool jointNlp = false) {
    QixAeSetKernelOverrideForTest(portable ? QixAeKernelOverride::kForcePortable : QixAeKernelOverride::kNone);
    AAEC::IAEC* aec = AAEC::CreateIAECInst(fs, 16.f, 10.f, nullptr, 32768.f);
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
    static_cast<AAEC::IAECEx*>(aec)->SetFlags(14, jointNlp);
    const int L = fs / 100;
    const int frames = 200;
    std::mt19937 rng(1);
    std::normal_distribution<float> g(0.f, 3000.f);
    std::vector<float> far(static_cast<size_t>(L) * frames), mic(far.size());
    for (auto& v : far) v = g(rng);
    for (size_t i = 0; i < mic.size(); ++i) mic[i] = (i >= 960 ? 0.5f * far[i - 960] : 0.f) + 0.01f * g(rng);
    TimeFrames(st, aec, mic, far, L, frames);
}

void BM_Alpha48k(benchmark::State& st) { RunFrames(st, 48000, false); }
void BM_Alpha48kPortable(benchmark::State& st) { RunFrames(st, 48000, true); }
void BM_Alpha16k(benchmark::State& st) { RunFrames(st, 16000, false); }
// The joint NLP in place of the classic chain (no voice detector).
void BM_Alpha48kJointNlp(benchmark::State& st) { RunFrames(st, 48000, false, true); }

// The render road's noise reducer: 48 kHz with an 8 ms transform (384/160),
// NLP off, noise reduction on, a silent far end, speech-band noise with a
// tone as the playback signal, 10 ms per call as the playback chain feeds it.
void BM_Alpha48kNoiseReducer(benchmark::State& st) {
    AAEC::AAEC_Param param{3, 0.5f, 1.0f};
    auto* aec = static_cast<AAEC::IAECEx*>(AAEC::CreateIAECInst(48000, 8.f, 10.f / 3.f, &param, 1.0f));
    aec->SetNLP_OnOff(AAEC::AEC_OFF);
    aec->SetNR_OnOff(AAEC::AEC_ON);
    aec->SetFlags(7, true);
    aec->SetFlags(8, true);
    const int L = 480;
    const int frames = 200;
    std::mt19937 rng(5);
    std::normal_distribution<float> g(0.f, 0.02f);
    std::vector<float> far(static_cast<size_t>(L) * frames, 0.f), mic(far.size());
    for (size_t i = 0; i < mic.size(); ++i) mic[i] = g(rng) + 0.1f * std::sin(0.13f * static_cast<float>(i % 4800));
    TimeFrames(st, aec, mic, far, L, frames);
}

void BM_EchoFft1024Pair(benchmark::State& st) {
    std::vector<float> in(1024, 0.1f), spectrum(1024), out(1024);
    int ip[qix_echo::kWorkRecordWords] = {0};
    const bool simd = st.range(0) != 0;
    for (auto _ : st) {
        AAEC::AAEC_wfft_1024(ip, in.data(), spectrum.data(), simd);
        AAEC::AAEC_wifft_1024(ip, spectrum.data(), out.data(), simd);
        benchmark::DoNotOptimize(out.data());
    }
}

// Arg 0 forces the portable kernels (the 128-bit transform stages), 1 the
// AVX2 ones; false (the row skipped) where the CPU has no AVX2+FMA.
bool ForceForm(benchmark::State& st) {
    const bool avx2 = st.range(0) != 0;
    if (avx2 && !QixAeCpuHasAvx2Fma()) {
        st.SkipWithError("no AVX2+FMA");
        return false;
    }
    QixAeSetKernelOverrideForTest(avx2 ? QixAeKernelOverride::kForceAvx2IfAvailable
                                       : QixAeKernelOverride::kForcePortable);
    return true;
}

// The real-input 1024-point pair the canceller runs where AVX2 is allowed;
// arg: 0 the portable kernels of dsp/fft, 1 the AVX2 ones.
void BM_EchoFft1024RealPair(benchmark::State& st) {
    if (!ForceForm(st)) return;
    std::vector<float> in(1024, 0.1f), spectrum(1024), out(1024);
    for (auto _ : st) {
        AAEC::AAEC_wfft_1024_real(in.data(), spectrum.data());
        AAEC::AAEC_wifft_1024_real(spectrum.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
}

// The noise reducer's 384-point pair; arg: 0 the 128-bit form (kernel choice
// forced portable), 1 the AVX2 form.
void BM_EchoFft384Pair(benchmark::State& st) {
    if (!ForceForm(st)) return;
    std::vector<float> in(384, 0.1f), spectrum(384), out(384);
    int ip[qix_echo::kWorkRecordWords] = {0};
    for (auto _ : st) {
        AAEC::AAEC_wfft_384(ip, in.data(), spectrum.data());
        AAEC::AAEC_wifft_384(ip, spectrum.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
}

// The complex transforms alone, a forward and an inverse (which scales back)
// per iteration. 1024 points, arg: the simd flag (the 256-bit stages where
// AVX2 is allowed); 384 points, arg: 0 the kernel choice forced portable,
// 1 AVX2.
void BM_EchoCfft1024(benchmark::State& st) {
    std::vector<float> a(2048);
    for (size_t i = 0; i < a.size(); ++i) a[i] = 0.001f * static_cast<float>((i * 37) % 101) - 0.05f;
    int ip[qix_echo::kWorkRecordWords] = {0};
    const bool simd = st.range(0) != 0;
    const float* w = AAEC::Twiddle1024();
    for (auto _ : st) {
        AAEC::cfft_1024(-1, a.data(), ip, w, simd);
        AAEC::cfft_1024(1, a.data(), ip, w, simd);
        benchmark::DoNotOptimize(a.data());
    }
}

void BM_EchoCfft384(benchmark::State& st) {
    if (!ForceForm(st)) return;
    std::vector<float> a(768);
    for (size_t i = 0; i < a.size(); ++i) a[i] = 0.001f * static_cast<float>((i * 37) % 101) - 0.05f;
    int ip[qix_echo::kWorkRecordWords] = {0};
    const float* w128 = AAEC::Twiddle128();
    for (auto _ : st) {
        AAEC::cfft_384(-1, a.data(), ip, w128, qix_echo::kRot384);
        AAEC::cfft_384(1, a.data(), ip, w128, qix_echo::kRot384);
        benchmark::DoNotOptimize(a.data());
    }
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
}

// The linear filter alone at 48 kHz (270 bins, two filters) after 100 frames
// of far noise and its echo; arg: 0 portable, 1 SSE2, 2 AVX2+FMA.
void BM_LinearFilter48k(benchmark::State& st) {
    const int form = static_cast<int>(st.range(0));
    if (form == 2 && !QixAeCpuHasAvx2Fma()) {
        st.SkipWithError("no AVX2+FMA");
        return;
    }
    AAEC::FrqAAEC* f = AAEC::FrqAAEC_Create(48000, 1024, form != 0);
    f->kernels = form == 0 ? AAEC::FrqKernelsPortable() : form == 1 ? AAEC::FrqKernelsSse2() : AAEC::FrqKernelsAvx2();
    f->K = 270;
    st.SetLabel(form == 0 ? "portable" : form == 1 ? "sse2" : "avx2+fma");
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.f, 0.1f);
    std::vector<float> far(480u * 100), mic(far.size());
    for (auto& v : far) v = g(rng);
    for (size_t i = 0; i < mic.size(); ++i) mic[i] = i >= 960 ? 0.5f * far[i - 960] : 0.f;
    auto frame = [&](int k) {
        std::memmove(f->farTime, f->farTime + 480, 544 * sizeof(float));
        std::memcpy(f->farTime + 544, &far[480u * k], 480 * sizeof(float));
        std::memmove(f->micTime, f->micTime + 480, 544 * sizeof(float));
        std::memcpy(f->micTime + 544, &mic[480u * k], 480 * sizeof(float));
        AAEC::FrqAAEC_PushFarFrame(f, f->H);
        AAEC::AAEC_wfft_1024(f->ip, f->farTime, AAEC::FarFrame(f, 0), true);
        AAEC::AAEC_wfft_1024(f->ip, f->micTime, f->D, true);
    };
    for (int k = 0; k < 100; ++k) {
        frame(k);
        AAEC::FrqAAEC_ProcessLinearFilter(f, false, 1);
        ++f->frameCounter;
    }
    for (auto _ : st) {
        AAEC::FrqAAEC_ProcessLinearFilter(f, false, 1);
        benchmark::DoNotOptimize(f->Y);
    }
    AAEC::FrqAAEC_Free(f);
}

// The pitch detector on one 48 kHz frame of voiced noise (649 samples of the
// time buffer), the decimated history full; arg: 0 the kernel choice forced
// portable, 1 the choice the CPU allows.
void BM_PitchDetector48k(benchmark::State& st) {
    QixAeSetKernelOverrideForTest(st.range(0) == 0 ? QixAeKernelOverride::kForcePortable
                                                   : QixAeKernelOverride::kNone);
    AAEC_PITCH* p = AAEC_pitch_create(48000);
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
    std::mt19937 rng(5);
    std::normal_distribution<float> g(0.f, 0.05f);
    std::vector<float> x(static_cast<size_t>(AAEC_pitch_input_length(48000)) + 480u * 16);
    for (size_t i = 0; i < x.size(); ++i) x[i] = g(rng) + 0.3f * std::sin(0.0262f * static_cast<float>(i));
    for (int k = 0; k < 16; ++k) AAEC_pitch_detection(p, &x[480u * k]);
    int k = 0;
    for (auto _ : st) {
        AAEC_pitch_detection(p, &x[480u * k]);
        benchmark::DoNotOptimize(p->qualified);
        k = (k + 1) % 16;
    }
    AAEC_pitch_destroy(p);
}

// The noise reducer's two frequency smoothings of one frame (input power and
// echo power, the echo zero above 40 % of the band as the linear filter's
// band leaves it), flush-to-zero on as the canceller's calls run; arg: the
// transform length at 48 kHz.
void BM_PsdSmoothPair(benchmark::State& st) {
    qix_echo::ScopedFtzDaz ftz;
    const int N = static_cast<int>(st.range(0)), half = N / 2;
    CPSDsmooth x(N, 48000), y(N, 48000);
    std::mt19937 rng(9);
    std::exponential_distribution<float> ex(1.0f);
    std::vector<float> P(static_cast<size_t>(half)), Y(P.size());
    for (int k = 0; k < half; ++k) {
        P[k] = 1e-4f * ex(rng);
        Y[k] = k < half * 2 / 5 ? 1e-3f * ex(rng) : 0.f;
    }
    for (auto _ : st) {
        x.UpdateInBuf(P.data(), half);
        y.UpdateInBuf(Y.data(), half);
        CPSDsmooth::FrequencySmoothPair(x, y);
        benchmark::DoNotOptimize(x.Buffer());
        benchmark::DoNotOptimize(y.Buffer());
    }
}

// The speech estimator of one 1024-point frame at 48 kHz (SNR, presence and
// gain over 512 bins) on 16 frames in turn: exponential powers whose level
// steps between bands of bins against a flat noise reference, so the bins
// range from below the noise to far above it. Arg: 0 the portable kernels,
// 1 AVX2 (skipped where the CPU has none).
void BM_SpeechEstimator48k(benchmark::State& st) {
    const bool avx2 = st.range(0) != 0;
    if (avx2 && !QixAeCpuHasAvx2Fma()) {
        st.SkipWithError("no AVX2+FMA");
        return;
    }
    qix_echo::ScopedFtzDaz ftz;
    CSpeechEst est(48000, 0, 1024);
    est.SetKernel(avx2 ? SpeechEstKernel::kAvx2 : SpeechEstKernel::kPortable);
    std::mt19937 rng(7);
    std::exponential_distribution<float> ex(1.0f);
    std::uniform_real_distribution<float> lvl(-2.f, 4.f);
    const int n = 512, frames = 16;
    std::vector<float> P(static_cast<size_t>(n) * frames), Nz(n, 1e-4f);
    for (int f = 0; f < frames; ++f) {
        float level = 1.f;
        for (int k = 0; k < n; ++k) {
            if (k % 24 == 0) level = std::pow(10.f, lvl(rng));
            P[static_cast<size_t>(f) * n + k] = 1e-4f * level * ex(rng);
        }
    }
    for (int f = 0; f < frames; ++f) est.Porcess(&P[static_cast<size_t>(f) * n], n, Nz.data(), n);
    int f = 0;
    for (auto _ : st) {
        est.Porcess(&P[static_cast<size_t>(f) * n], n, Nz.data(), n);
        benchmark::DoNotOptimize(est.Gain());
        f = (f + 1) % frames;
    }
}

// The core's comfort-noise mix over the 270 NLP bins of 48 kHz, the noise
// reducer on, post-filter gains spread over the replace, add and scale
// branches. Arg: 0 portable, 1 AVX2 (skipped where the CPU has none).
void BM_ComfortNoiseMix48k(benchmark::State& st) {
    const bool avx2 = st.range(0) != 0;
    if (avx2 && !QixAeCpuHasAvx2Fma()) {
        st.SkipWithError("no AVX2+FMA");
        return;
    }
    const int bins = 270, n = 513;
    AAEC_COMFORTNOISE* cn = AAEC_comfortnoise_create(8, n, 1024, 480);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    std::vector<float> level(n), noise(n), p(n), g(n), X0(2 * n), X(2 * n);
    for (int k = 0; k < n; ++k) {
        level[k] = 1e-6f * u(rng);
        noise[k] = 1e-6f * u(rng);
        p[k] = k % 3 == 0 ? 0.002f : k % 3 == 1 ? 0.2f : 0.6f * u(rng);
        g[k] = u(rng);
    }
    for (float& v : X0) v = 2e-3f * (u(rng) - 0.5f);
    for (auto _ : st) {
        X = X0;
        const AAEC_ComfortMix m{cn, level.data(), noise.data(), p.data(), g.data(), X.data(), bins, 1.f, true};
        if (avx2) AAEC_comfortnoise_mix_avx2(m);
        else AAEC_comfortnoise_mix(m);
        benchmark::DoNotOptimize(X.data());
    }
    AAEC_comfortnoise_destroy(cn);
}

// The core's error spectrum and its two frame sums over the 513 bins of one
// 48 kHz frame. Arg: 0 portable, 1 AVX2 (skipped where the CPU has none).
void BM_ErrorSpectrum48k(benchmark::State& st) {
    const bool avx2 = st.range(0) != 0;
    if (avx2 && !QixAeCpuHasAvx2Fma()) {
        st.SkipWithError("no AVX2+FMA");
        return;
    }
    const int M = 513;
    std::mt19937 rng(4);
    std::normal_distribution<float> g(0.f, 0.1f);
    std::vector<float> X(2 * M), Y(2 * M), E(2 * M), pe(M), py(M);
    for (int i = 0; i < 2 * M; ++i) {
        X[i] = g(rng);
        Y[i] = 0.5f * X[i] + 0.1f * g(rng);
    }
    double sx = 0, se = 0;
    for (auto _ : st) {
        if (avx2) AAEC::ErrorSpectrumAvx2(X.data(), Y.data(), 1.f, M, E.data(), pe.data(), py.data(), &sx, &se);
        else AAEC::ErrorSpectrum(X.data(), Y.data(), 1.f, M, E.data(), pe.data(), py.data(), &sx, &se);
        benchmark::DoNotOptimize(sx);
        benchmark::DoNotOptimize(se);
    }
}

}  // namespace

BENCHMARK(BM_PitchDetector48k)->Arg(0)->Arg(1);
BENCHMARK(BM_LinearFilter48k)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Alpha48k);
BENCHMARK(BM_Alpha48kPortable);
BENCHMARK(BM_Alpha16k);
BENCHMARK(BM_Alpha48kJointNlp);
BENCHMARK(BM_Alpha48kNoiseReducer);
BENCHMARK(BM_SpeechEstimator48k)->Arg(0)->Arg(1);
BENCHMARK(BM_PsdSmoothPair)->Arg(1024)->Arg(384);
BENCHMARK(BM_EchoFft1024Pair)->Arg(0)->Arg(1);
BENCHMARK(BM_EchoFft1024RealPair)->Arg(0)->Arg(1);
BENCHMARK(BM_EchoFft384Pair)->Arg(0)->Arg(1);
BENCHMARK(BM_EchoCfft1024)->Arg(0)->Arg(1);
BENCHMARK(BM_EchoCfft384)->Arg(0)->Arg(1);
BENCHMARK(BM_ComfortNoiseMix48k)->Arg(0)->Arg(1);
BENCHMARK(BM_ErrorSpectrum48k)->Arg(0)->Arg(1);
