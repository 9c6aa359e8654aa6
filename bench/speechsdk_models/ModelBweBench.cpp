// The render-path bandwidth-extension models per 20 ms frame at 16 kHz (the
// extension model and its music variant, whole process step), the mask
// U-Net's forward pass alone, and the frame classifier's 5 ms step apart,
// each in both forms. Weights: seeded, scaled by 1/sqrt(fan-in) (the cost
// does not depend on the values; live activations keep it denormal-free);
// the level is held at -27 dB so the extension runs. Counters: rtf_p50 and
// rtf_p99 (time / frame length: 20 ms, the classifier 5 ms). Ratio to read:
// AVX2/portable time of the U-Net forward (below 1: the twin is faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "ModelBench.h"
#include "speechsdk/models/bwecls/bwecls.h"
#include "speechsdk/models/renderbwe/renderbwe.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_model.h"

namespace {

constexpr int kN = kNnModelFrame;
constexpr int kFrames = 250;

const std::vector<float>& Audio() {
    static const std::vector<float> x = modelbench::ToneAndNoise(kFrames);
    return x;
}

void SeedAll() {
    static const bool once = [] {
        modelbench::UseSeededWeights(bwecls_render_network(), 1);
        modelbench::UseSeededWeights(bwe200cls_mask_network(), 2);
        modelbench::UseSeededWeights(parcls_mask_network(), 3);
        return true;
    }();
    (void)once;
}

// Seeds the tables and sets the form of range(0); false (skipped) when the
// twin cannot run here.
bool Ready(benchmark::State& state) {
    SeedAll();
    se_set_avx2(static_cast<int32_t>(state.range(0)));
    if (state.range(0) == 1 && se_use_avx2() == 0) {
        state.SkipWithError("no AVX2+FMA");
        return false;
    }
    return true;
}

void BM_Model(benchmark::State& state, nn_model* (*create)(uint32_t, int32_t)) {
    if (!Ready(state)) return;
    nn_model* m = create(kNnModelEnergies, 0);
    m->level_db = -27.0f;
    std::vector<float> out(kN);
    const std::vector<float>& x = Audio();
    modelbench::RunFrames(state, [&](size_t i) {
        m->process(m, &x[(i % kFrames) * kN], out.data(), 3);
        benchmark::DoNotOptimize(out.data());
    });
    se_model_destroy(m);
}
void BM_Bwe200clsProcess(benchmark::State& s) { BM_Model(s, bwe200cls_create); }
void BM_ParclsProcess(benchmark::State& s) { BM_Model(s, parcls_create); }
BENCHMARK(BM_Bwe200clsProcess)->Arg(0)->Arg(1);
BENCHMARK(BM_ParclsProcess)->Arg(0)->Arg(1);

void BM_MaskForward(benchmark::State& state) {
    const bool avx2 = state.range(0) == 1;
    if (!Ready(state)) return;
    auto* st = static_cast<float*>(std::aligned_alloc(32, kBweMaskStateBytes));
    std::memset(st, 0, kBweMaskStateBytes);
    const std::vector<float> in = modelbench::GaussianNoise(kBweSpectraFloats, 4, 0.3f);
    std::vector<float> out(kBweSpectraFloats);
    modelbench::RunFrames(state, [&](size_t) {
        (avx2 ? bwe200cls_mask_forward_avx2 : bwe200cls_mask_forward)(out.data(), in.data(), st, 0, 0);
        benchmark::DoNotOptimize(out.data());
    });
    std::free(st);
}
BENCHMARK(BM_MaskForward)->Arg(0)->Arg(1);

void BM_Classifier5ms(benchmark::State& state) {
    const bool avx2 = state.range(0) == 1;
    if (!Ready(state)) return;
    auto* st = static_cast<float*>(std::aligned_alloc(32, kBweclsStateBytes));
    std::memset(st, 0, kBweclsStateBytes);
    alignas(32) float ring[88] = {};
    float out[kBweclsOutputs];
    const std::vector<float>& x = Audio();
    modelbench::RunFrames(
        state,
        [&](size_t i) {
            int32_t c;
            std::memcpy(&c, ring + 86, 4);
            const float* s = &x[(i % (kFrames * 4)) * 80];
            for (int k = 0; k < 80; ++k) ring[(c + k) % 86] = s[k];
            c = (c + 80) % 86;
            std::memcpy(ring + 86, &c, 4);
            (avx2 ? bwecls_render_forward_avx2 : bwecls_render_forward)(out, ring, st);
            benchmark::DoNotOptimize(out);
        },
        0.005);
    std::free(st);
}
BENCHMARK(BM_Classifier5ms)->Arg(0)->Arg(1);

}  // namespace
