// The upper-band denoiser per 20 ms model frame (320 samples of the 8-16 kHz
// band at 16 kHz): the forward pass (whole, and its two halves as the 10 ms
// mode runs them), the whole process step (analysis, forward, one 160-tap
// filter with its 320-sample cross-fade, fade-in), its transforms alone
// (analysis and long filter: their share of the step) and the passthrough
// step, each in the portable (Arg 0) and the AVX2+FMA form (Arg 1).
// Counters rtf_p50 / rtf_p99: time / 20 ms. Ratio to read: AVX2/portable
// time of the same case (below 1: the twin is faster). The weights are seeded
// (scaled by 1/sqrt(fan-in)) so that no layer runs on zeros; the model's own
// construction costs the same, the kernels do not skip zeros.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "ModelBench.h"
#include "dsp/stft/se_stft_160.h"
#include "dsp/stft/se_stft_filter_160.h"
#include "foundation/CpuFeatures.h"
#include "speechsdk/models/se50hf/se50hf.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_model.h"

namespace {

constexpr int kN = kNnModelFrame;
constexpr int kBlocks = 250;  // 5 s, cycled

const std::vector<float>& Input() {
    static const std::vector<float> x = modelbench::SwingingToneInNoise(kBlocks, 5, 0.2, 1900.0, 3.0);
    return x;
}

// Seeded weights (the benchmark kit's), installed once.
void UseWeights() {
    static const bool installed = (modelbench::UseSeededWeights(se50hf_network(), 7), true);
    (void)installed;
}

nn_model* Create(bool avx2, uint32_t flags) {
    UseWeights();
    se_clear_avx2_for_test();
    if (avx2) se_set_avx2(1);
    nn_model* m = se50hf_create(flags, 0);
    se_set_avx2(1);
    return m;
}

bool Skip(benchmark::State& state) { return modelbench::SkipTwinWithoutAvx2(state); }

void Bytes(benchmark::State& state) {
    state.counters["state_bytes"] = se50hf_state_size();
    state.counters["weight_bytes"] = static_cast<double>(se50hf_network().plan.weight_floats) * 4;
}

// Spectra of the input, as the process step's analysis writes them.
std::vector<float> Spectra() {
    std::vector<float> s(static_cast<size_t>(kBlocks) * kSe50hfInputFloats);
    std::vector<float> block(480), work(321);
    for (int b = 0; b < kBlocks; ++b) {
        std::memcpy(block.data(), &Input()[static_cast<size_t>(b) * kN], kN * 4);
        se_stft_analyze_160_x4(block.data(), &s[static_cast<size_t>(b) * kSe50hfInputFloats], work.data());
    }
    return s;
}

// range(1): 3 whole pass, 1 first half, 2 second half (the second half alone
// reruns on the features in the state; the kernels' cost does not depend on
// the values).
void BM_Se50hfForward(benchmark::State& state) {
    if (Skip(state)) return;
    nn_model* m = Create(state.range(0) != 0, 0);
    const auto fwd = state.range(0) != 0 ? se50hf_forward_avx2 : se50hf_forward;
    const std::vector<float> x = Spectra();
    std::vector<float> y(kSe50hfOutputFloats);
    const int mode = static_cast<int>(state.range(1));
    modelbench::RunFrames(state, [&](size_t i) {
        const float* in = &x[(i % kBlocks) * kSe50hfInputFloats];
        fwd(y.data(), in, m->state, mode == 1 ? 1 : 0, mode == 2 ? 1 : 0);
        benchmark::DoNotOptimize(y.data());
    });
    Bytes(state);
    se_model_destroy(m);
}
BENCHMARK(BM_Se50hfForward)->ArgsProduct({{0, 1}, {3, 1, 2}});

void BM_Se50hfProcess(benchmark::State& state) {
    if (Skip(state)) return;
    nn_model* m = Create(state.range(0) != 0, 0);
    std::vector<float> out(kN);
    modelbench::RunFrames(state, [&](size_t i) {
        m->process(m, &Input()[(i % kBlocks) * kN], out.data(), 3);
        benchmark::DoNotOptimize(out.data());
    });
    Bytes(state);
    se_model_destroy(m);
}
BENCHMARK(BM_Se50hfProcess)->Arg(0)->Arg(1);

// The step's transforms alone: analysis and the long filter.
void BM_Se50hfTransforms(benchmark::State& state) {
    if (Skip(state)) return;
    const bool avx2 = state.range(0) != 0;
    std::vector<float> hist(560), spectrum(810), filters(320), work(321), out(kN);
    int32_t pos = 0;
    modelbench::RunFrames(state, [&](size_t i) {
        std::memcpy(hist.data() + 160, &Input()[(i % kBlocks) * kN], kN * 4);
        if (avx2) {
            se_stft_analyze_160_x4_avx2(hist.data() + 80, spectrum.data(), work.data());
            pos = se_stft_filter_160_long_avx2(spectrum.data(), hist.data(), out.data(), filters.data(), pos, work.data());
        } else {
            se_stft_analyze_160_x4(hist.data() + 80, spectrum.data(), work.data());
            pos = se_stft_filter_160_long(spectrum.data(), hist.data(), out.data(), filters.data(), pos, work.data());
        }
        std::memmove(hist.data(), hist.data() + kN, 160 * 4);
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK(BM_Se50hfTransforms)->Arg(0)->Arg(1);

void BM_Se50hfPassthrough(benchmark::State& state) {
    if (Skip(state)) return;
    nn_model* m = Create(state.range(0) != 0, 0);
    std::vector<float> out(kN);
    for (int i = 0; i < 4; ++i) m->process(m, &Input()[static_cast<size_t>(i) * kN], out.data(), 3);
    modelbench::RunFrames(state, [&](size_t i) {
        m->passthrough(m, &Input()[(i % kBlocks) * kN], out.data(), 3);
        benchmark::DoNotOptimize(out.data());
    });
    se_model_destroy(m);
}
BENCHMARK(BM_Se50hfPassthrough)->Arg(0)->Arg(1);

// Create (after the first, which builds the weight table) and destroy.
void BM_Se50hfCreate(benchmark::State& state) {
    se50hf_destroy(se50hf_create(0, 0));
    for (auto _ : state) {
        nn_model* m = se50hf_create(0, 0);
        benchmark::DoNotOptimize(m);
        se50hf_destroy(m);
    }
    Bytes(state);
}
BENCHMARK(BM_Se50hfCreate);

}  // namespace
