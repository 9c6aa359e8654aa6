// The 100-size narrow-band denoiser per 20 ms model frame (320 samples at
// 16 kHz): the forward pass alone, the whole process step (analysis, band
// limiting, forward, masking, overlap-add, energies) and its two transforms
// alone, each in the portable (Arg 0) and the AVX2+FMA form (Arg 1).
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
#include "dsp/stft/se_stft_320.h"
#include "foundation/CpuFeatures.h"
#include "speechsdk/models/se100/se100.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_model.h"

namespace {

constexpr int kN = kNnModelFrame;
constexpr int kBlocks = 250;  // 5 s, cycled

const std::vector<float>& Input() {
    static const std::vector<float> x = modelbench::SwingingToneInNoise(kBlocks, 3, 0.3, 210.0, 2.0);
    return x;
}

// Seeded weights (the benchmark kit's), installed once.
void UseWeights() {
    static const bool installed = (modelbench::UseSeededWeights(se100_network(), 7), true);
    (void)installed;
}

// A model in the benchmark's form, on the seeded weights.
nn_model* Create(bool avx2, uint32_t flags) {
    UseWeights();
    if (!avx2) se_clear_avx2_for_test();
    nn_model* m = se100_create(flags, 0);
    se_set_avx2(1);
    return m;
}

bool Skip(benchmark::State& state) { return modelbench::SkipTwinWithoutAvx2(state); }

void BM_Se100Forward(benchmark::State& state) {
    if (Skip(state)) return;
    nn_model* m = Create(state.range(0) != 0, kNnModelNoFadeIn);
    // Band-limited spectra of the input, as the step hands them over.
    std::vector<float> spectra(static_cast<size_t>(kBlocks) * kSe100NetFloats);
    std::vector<float> out(kN);
    for (int b = 0; b < kBlocks; ++b) {
        m->process(m, Input().data() + b * kN, out.data(), 3);
        std::memcpy(&spectra[static_cast<size_t>(b) * kSe100NetFloats], reinterpret_cast<se100_model*>(m)->net_buf,
                    sizeof(float) * kSe100NetFloats);
    }
    std::vector<float> y(kSe100NetFloats);
    modelbench::RunFrames(state, [&](size_t i) {
        m->forward(y.data(), &spectra[(i % kBlocks) * kSe100NetFloats], m->state, 0, 0);
        benchmark::DoNotOptimize(y.data());
    });
    se_model_destroy(m);
}
BENCHMARK(BM_Se100Forward)->Arg(0)->Arg(1);

void BM_Se100Process(benchmark::State& state) {
    if (Skip(state)) return;
    nn_model* m = Create(state.range(0) != 0, kNnModelNoFadeIn | kNnModelEnergies);
    std::vector<float> out(kN);
    modelbench::RunFrames(state, [&](size_t i) {
        m->process(m, Input().data() + (i % kBlocks) * kN, out.data(), 3);
        benchmark::DoNotOptimize(out.data());
    });
    se_model_destroy(m);
}
BENCHMARK(BM_Se100Process)->Arg(0)->Arg(1);

// The step's transforms alone (the share of the process step that is not
// the network).
void BM_Se100Transforms(benchmark::State& state) {
    if (Skip(state)) return;
    const bool avx2 = state.range(0) != 0;
    std::vector<float> spectra(644), work(322), out(kN), tail(160, 0.0f);
    modelbench::RunFrames(state, [&](size_t i) {
        const float* x = Input().data() + (i % (kBlocks - 1)) * kN;
        if (avx2) {
            se_stft_analyze_320_x2_avx2(x, spectra.data(), work.data());
            se_stft_synthesize_320_x2_avx2(spectra.data(), out.data(), tail.data());
        } else {
            se_stft_analyze_320_x2(x, spectra.data(), work.data());
            se_stft_synthesize_320_x2(spectra.data(), out.data(), tail.data());
        }
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK(BM_Se100Transforms)->Arg(0)->Arg(1);

}  // namespace
