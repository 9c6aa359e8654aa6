// The transmit bandwidth extension per 20 ms model frame at 16 kHz: the
// spectral U-Net's forward pass, the whole model frame (two analyses, four
// classifier steps, band shaping, the U-Net, synthesis) and, apart, one
// classifier step per 5 ms, each in both forms. Weights: seeded, scaled by
// 1/sqrt(fan-in) (the cost does not depend on the values; seeded tables keep
// live, denormal-free activations); the model runs past its warm-up, so the
// distributions and targets are computed every step. Counters: rtf_p50 and
// rtf_p99 (time / 20 ms; the classifier step: time / 5 ms). Ratio to read:
// AVX2/portable time of the U-Net (below 1: the twin is faster).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "ModelBench.h"
#include "speechsdk/models/bwecls/bwecls.h"
#include "speechsdk/models/txbwe/txbwe.h"
#include "speechsdk/models/txbwe/txbwe_net2.h"
#include "speechsdk/runtime/se_avx2.h"

namespace {

constexpr int kN = kTxbweFrame;
constexpr int kFrames = 250;  // 5 s of input, cycled

const std::vector<float>& Audio() {
    static const std::vector<float> x = modelbench::ToneAndNoise(kFrames);
    return x;
}

void UseSeededWeights() {
    static const bool done = [] {
        modelbench::UseSeededWeights(txbwe_net2_network(), 7);
        modelbench::UseSeededWeights(bwecls_tx_network(), 8);
        return true;
    }();
    (void)done;
}

bool Form(bool avx2) {
    UseSeededWeights();
    if (!avx2) {
        se_clear_avx2_for_test();
        return true;
    }
    se_set_avx2(1);
    return se_use_avx2() != 0;
}

struct Aligned {
    float* p;
    explicit Aligned(size_t bytes) : p(static_cast<float*>(std::aligned_alloc(32, (bytes + 31) / 32 * 32))) {
        std::memset(p, 0, (bytes + 31) / 32 * 32);
    }
    ~Aligned() { std::free(p); }
};

void Net2(benchmark::State& state) {
    const bool avx2 = state.range(0) != 0;
    if (!Form(avx2)) return state.SkipWithError("no AVX2+FMA here");
    auto fwd = avx2 ? txbwe_net2_forward_avx2 : txbwe_net2_forward;
    Aligned s(static_cast<size_t>(txbwe_net2_state_size()));
    const std::vector<float> in = modelbench::GaussianNoise(kTxbweNet2InputFloats, 5, 0.5f);
    std::vector<float> out(kTxbweNet2OutputFloats);
    modelbench::RunFrames(state, [&](size_t) { fwd(out.data(), in.data(), s.p, 0, 0); });
}

void Model(benchmark::State& state) {
    const bool avx2 = state.range(0) != 0;
    if (!Form(avx2)) return state.SkipWithError("no AVX2+FMA here");
    txbwe_model* m = txbwe_create(0);
    se_set_avx2(1);
    if (m == nullptr) return state.SkipWithError("create failed");
    const std::vector<float>& x = Audio();
    std::vector<float> out(kN);
    m->process(m, x.data(), out.data(), 3, 1);
    m->warmup = 0;
    modelbench::RunFrames(state, [&](size_t i) {
        m->process(m, &x[(i % kFrames) * kN], out.data(), 3, 1);
    });
    txbwe_destroy(m);
}

void ClassifierStep(benchmark::State& state) {
    const bool avx2 = state.range(0) != 0;
    if (!Form(avx2)) return state.SkipWithError("no AVX2+FMA here");
    se_set_avx2(1);
    auto fwd = avx2 ? txbwe_net1_forward_avx2 : txbwe_net1_forward;
    Aligned s(static_cast<size_t>(txbwe_net1_state_size()));
    std::vector<float> ring(kTxbweClassifierRing + 1, 0.0f), out(128);
    const std::vector<float>& x = Audio();
    int32_t pos = 0;
    modelbench::RunFrames(
        state,
        [&](size_t i) {
            for (int32_t j = 0; j < 80; ++j) ring[static_cast<size_t>((pos + j) % 86)] = x[(i % (kFrames * 4)) * 80 + j];
            pos = pos < 6 ? pos + 80 : pos - 6;
            std::memcpy(&ring[86], &pos, 4);
            fwd(out.data(), ring.data(), s.p);
        },
        0.005);
}

}  // namespace

BENCHMARK(Net2)->Arg(0)->Arg(1)->ArgName("avx2");
BENCHMARK(Model)->Arg(0)->Arg(1)->ArgName("avx2");
BENCHMARK(ClassifierStep)->Arg(0)->Arg(1)->ArgName("avx2");
