// Speech SDK runtime per 20 ms model frame (320 samples at 16 kHz):
//   - the SDK AGC in its two-stage form (analyze + apply, AGC on) and its
//     one-call form (process + noise-state update);
//   - the upper-band noise suppressor on one and two bands, portable and
//     AVX2+FMA;
//   - peers: speexdsp's preprocessor on the same frames, its AGC alone and its
//     noise suppressor alone (16-bit, 320-sample frames at 16 kHz).
// Ratios to read: ours/peer time (below 1 is faster) and AVX2/portable time
// of the suppressor (below 1: the twin is faster).
#include <benchmark/benchmark.h>
#include <speex/speex_preprocess.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "speechsdk/runtime/se_agc.h"
#include "speechsdk/runtime/se_model.h"
#include "speechsdk/runtime/se_upper_band.h"

namespace {

constexpr int kFrame = 320;
constexpr int kFrames = 250;  // 5 s of input, cycled

// Harmonic speech-like bursts (4 a second) over faint noise, at about -30 dB.
struct Input {
    std::vector<float> x;
    std::vector<float> vad;  // five values per frame
    Input() : x(static_cast<size_t>(kFrames) * kFrame), vad(static_cast<size_t>(kFrames) * 5) {
        std::mt19937 g(3);
        std::normal_distribution<double> n(0.0, 0.002);
        double phase = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            const double t = static_cast<double>(i) / 16000.0;
            const double env = std::max(0.0, std::sin(2 * M_PI * 2.0 * t));
            phase += 2 * M_PI * (150.0 + 30.0 * std::sin(2 * M_PI * 0.5 * t)) / 16000.0;
            double v = 0;
            for (int k = 1; k <= 8; ++k) v += std::sin(k * phase) / k;
            x[i] = static_cast<float>(0.03 * env * v + n(g));
        }
        for (int f = 0; f < kFrames; ++f) {
            const double t = (f + 0.5) * 0.02;
            const float p = std::sin(2 * M_PI * 2.0 * t) > 0.3 ? 0.9f : 0.1f;
            for (int k = 0; k < 5; ++k) vad[static_cast<size_t>(f) * 5 + k] = p;
        }
    }
    const float* Frame(int f) const { return x.data() + static_cast<size_t>(f % kFrames) * kFrame; }
    const float* Vad(int f) const { return vad.data() + static_cast<size_t>(f % kFrames) * 5; }
};

const Input& In() {
    static const Input in;
    return in;
}

void BM_SdkAgcTwoStage(benchmark::State& state) {
    se_agc* agc = se_agc_create(nullptr, kFrame, 80, 0, 0, 0.0f);
    nn_model model;
    std::memset(&model, 0, sizeof(model));
    float x[kFrame];
    int f = 0;
    for (auto _ : state) {
        std::memcpy(x, In().Frame(f), sizeof(x));
        se_agc_analyze(agc, x, In().Vad(f));
        se_frame_energies(&model, In().Frame(f), x);  // the network as a wire
        se_agc_apply(agc, x, &model.removed_sum);
        benchmark::DoNotOptimize(x);
        ++f;
    }
    se_agc_free(agc);
}
BENCHMARK(BM_SdkAgcTwoStage);

void BM_SdkAgcOneCall(benchmark::State& state) {
    se_agc* agc = se_agc_create_meter(kFrame);
    nn_model model;
    std::memset(&model, 0, sizeof(model));
    float y[kFrame];
    int f = 0;
    for (auto _ : state) {
        const float* x = In().Frame(f);
        se_agc_process(agc, 0, In().Vad(f), x, y, 0.001f);
        se_frame_energies(&model, x, y);
        se_agc_update_noise_state(agc, &model.removed_sum);
        benchmark::DoNotOptimize(y);
        ++f;
    }
    se_agc_free(agc);
}
BENCHMARK(BM_SdkAgcOneCall);

// range(0): 0 portable, 1 AVX2+FMA; range(1): bands (1 or 2).
void BM_UpperBand(benchmark::State& state) {
    const bool twin = state.range(0) == 1;
    if (twin && !QixAeCpuHasAvx2Fma()) {
        state.SkipWithError("no AVX2+FMA");
        return;
    }
    se_upper_band* p = se_upper_band_create(80);
    p->frame_fn = twin ? se_upper_band_frame_avx2 : se_upper_band_frame;
    const bool two = state.range(1) == 2;
    float b1[kFrame], b2[kFrame];
    int f = 0;
    for (auto _ : state) {
        std::memcpy(b1, In().Frame(f), sizeof(b1));
        std::memcpy(b2, In().Frame(f + 7), sizeof(b2));
        se_upper_band_process(p, b1, two ? b2 : nullptr, 3);
        benchmark::DoNotOptimize(b1);
        benchmark::DoNotOptimize(b2);
        ++f;
    }
    se_free_if_set(p);
}
BENCHMARK(BM_UpperBand)->ArgNames({"avx2", "bands"})->Args({0, 1})->Args({1, 1})->Args({0, 2})->Args({1, 2});

// Peer: speexdsp's preprocessor, range(0): 1 AGC only, 2 noise suppressor only.
void BM_SpeexPreprocess(benchmark::State& state) {
    SpeexPreprocessState* st = speex_preprocess_state_init(kFrame, 16000);
    int on = 1, off = 0;
    const bool agc = state.range(0) == 1;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, agc ? &on : &off);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, agc ? &off : &on);
    std::vector<spx_int16_t> pcm(static_cast<size_t>(kFrames) * kFrame);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<spx_int16_t>(In().x[i] * 32767.0f);
    spx_int16_t frame[kFrame];
    int f = 0;
    for (auto _ : state) {
        std::memcpy(frame, pcm.data() + static_cast<size_t>(f % kFrames) * kFrame, sizeof(frame));
        speex_preprocess_run(st, frame);
        benchmark::DoNotOptimize(frame);
        ++f;
    }
    speex_preprocess_state_destroy(st);
}
BENCHMARK(BM_SpeexPreprocess)->ArgName("mode")->Arg(1)->Arg(2);

}  // namespace
