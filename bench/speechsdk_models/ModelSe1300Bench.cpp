// The 1300-size denoiser per 20 ms model frame at 16 kHz: the forward pass
// and the whole process step (analysis, forward, 320-tap filter synthesis)
// in both forms, the 320-point transforms alone (their share of the step),
// the frozen-filter passthrough, and create + bind. Weights: seeded, scaled
// by 1/sqrt(fan-in) (the cost does not depend on the values; the seeded
// table keeps denormal-free, live activations). Counters: rtf_p50 and
// rtf_p99 (time / 20 ms), state and weight bytes. Ratio to read:
// AVX2/portable time of the forward pass (below 1: the twin is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "ModelBench.h"
#include "dsp/stft/se_stft_320.h"
#include "speechsdk/models/se1300/se1300.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_model.h"

namespace {

constexpr int kN = kNnModelFrame;
using Forward = int32_t (*)(float*, const float*, void*, int32_t, int32_t);
constexpr int kFrames = 250;  // 5 s of input, cycled

const std::vector<float>& Audio() {
    static const std::vector<float> x = modelbench::ToneAndNoise(kFrames);
    return x;
}

void UseSeededWeights() {
    static const bool done = [] {
        modelbench::UseSeededWeights(se1300_network(), 7);
        return true;
    }();
    (void)done;
}

// A model bound to one form, or null when that form cannot run here.
nn_model* Create(bool avx2, uint32_t flags) {
    UseSeededWeights();
    if (avx2) {
        se_set_avx2(1);
        if (se_use_avx2() == 0) return nullptr;
    } else {
        se_clear_avx2_for_test();
    }
    return se1300_create(flags, 0);
}

void Sizes(benchmark::State& state) {
    state.counters["state_bytes"] = se1300_state_size();
    state.counters["weight_bytes"] = static_cast<double>(se1300_network().plan.table_bytes);
}

void BM_Se1300Forward(benchmark::State& state) {
    const bool avx2 = state.range(0) != 0;
    nn_model* m = Create(avx2, kNnModelNoFadeIn);
    if (m == nullptr) return state.SkipWithError("no AVX2+FMA here");
    const Forward fwd = avx2 ? se1300_forward_avx2 : se1300_forward;
    const std::vector<float> in = modelbench::GaussianNoise(kSe1300InputFloats, 5, 0.5f);
    std::vector<float> out(kSe1300OutputFloats);
    modelbench::RunFrames(state, [&](size_t) {
        fwd(out.data(), in.data(), m->state, 0, 0);
        benchmark::DoNotOptimize(out.data());
    });
    Sizes(state);
    se_model_destroy(m);
}

void BM_Se1300Process(benchmark::State& state) {
    const bool avx2 = state.range(0) != 0;
    nn_model* m = Create(avx2, kNnModelNoFadeIn | kNnModelEnergies);
    if (m == nullptr) return state.SkipWithError("no AVX2+FMA here");
    const auto& x = Audio();
    std::vector<float> out(kN);
    modelbench::RunFrames(state, [&](size_t i) {
        m->process(m, &x[(i % kFrames) * kN], out.data(), 3);
        benchmark::DoNotOptimize(out.data());
    });
    Sizes(state);
    se_model_destroy(m);
}

// The 10 ms mode: each half (mode 1, mode 2) timed on its own, as a share of
// the 20 ms frame, so that first + second is the whole step.
void BM_Se1300ProcessHalves(benchmark::State& state) {
    const bool avx2 = state.range(0) != 0;
    nn_model* m = Create(avx2, kNnModelNoFadeIn | kNnModelEnergies);
    if (m == nullptr) return state.SkipWithError("no AVX2+FMA here");
    const auto& x = Audio();
    std::vector<float> out(kN);
    std::vector<double> first, second;
    size_t i = 0;
    for (auto _ : state) {
        const auto a = std::chrono::steady_clock::now();
        m->process(m, &x[(i++ % kFrames) * kN], out.data(), 1);
        const auto b = std::chrono::steady_clock::now();
        m->process(m, nullptr, out.data(), 2);
        const auto c = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(out.data());
        first.push_back(std::chrono::duration<double>(b - a).count());
        second.push_back(std::chrono::duration<double>(c - b).count());
    }
    auto p50 = [](std::vector<double>& t) {
        std::sort(t.begin(), t.end());
        return t.empty() ? 0.0 : t[t.size() / 2] / modelbench::kFrameSeconds;
    };
    state.counters["rtf_first_p50"] = p50(first);
    state.counters["rtf_second_p50"] = p50(second);
    se_model_destroy(m);
}

// The process step's transforms alone: four analyses and four filter steps.
void BM_Se1300Transforms(benchmark::State& state) {
    const bool avx2 = state.range(0) != 0;
    nn_model* m = Create(avx2, kNnModelNoFadeIn);
    if (m == nullptr) return state.SkipWithError("no AVX2+FMA here");
    se_model_destroy(m);
    auto analyze = avx2 ? se_stft_analyze_320_x4_avx2 : se_stft_analyze_320_x4;
    auto filter = avx2 ? se_stft_filter_320_x4_avx2 : se_stft_filter_320_x4;
    const auto& x = Audio();
    std::vector<float> spectra(5 * kNnSpec320Frame), work(640), filters(640), out(kN);
    int32_t pos = 0;
    modelbench::RunFrames(state, [&](size_t i) {
        const float* h = &x[(i % (kFrames - 2)) * kN];
        analyze(h + 80, spectra.data(), work.data());
        for (int k = 0; k < 4 * kNnSpec320Frame; k += 2) spectra[static_cast<size_t>(k + kNnSpec320Frame)] = 0.7f;
        pos = filter(spectra.data() + kNnSpec320Frame, h, out.data(), filters.data(), pos, work.data());
        benchmark::DoNotOptimize(out.data());
    });
}

void BM_Se1300Passthrough(benchmark::State& state) {
    const bool avx2 = state.range(0) != 0;
    nn_model* m = Create(avx2, kNnModelNoFadeIn);
    if (m == nullptr) return state.SkipWithError("no AVX2+FMA here");
    const auto& x = Audio();
    std::vector<float> out(kN);
    for (size_t f = 0; f < 4; ++f) m->process(m, &x[f * kN], out.data(), 3);  // a live newest filter
    modelbench::RunFrames(state, [&](size_t i) {
        m->passthrough(m, &x[(i % kFrames) * kN], out.data(), 3);
        benchmark::DoNotOptimize(out.data());
    });
    se_model_destroy(m);
}

void BM_Se1300CreateBind(benchmark::State& state) {
    const bool avx2 = state.range(0) != 0;
    nn_model* probe = Create(avx2, 0);
    if (probe == nullptr) return state.SkipWithError("no AVX2+FMA here");
    se_model_destroy(probe);
    for (auto _ : state) {
        nn_model* m = se1300_create(0, 0);
        benchmark::DoNotOptimize(m);
        se_model_destroy(m);
    }
    Sizes(state);
}

}  // namespace

BENCHMARK(BM_Se1300Forward)->ArgName("avx2")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Se1300Process)->ArgName("avx2")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Se1300ProcessHalves)->ArgName("avx2")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Se1300Transforms)->ArgName("avx2")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Se1300Passthrough)->ArgName("avx2")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Se1300CreateBind)->ArgName("avx2")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
