// The music classifier, both forms: the network per call in each of its
// eight phases (one phase runs per render block; the cost is uneven, so
// read the worst phase and its p99), a whole pass (the eight phases, one
// pass per 320 ms), and the process step per 20 ms render block at 16 kHz
// (decimator, spectrogram rows, one phase of a pass when one is due).
// Weights: the parity fixtures' seeded table. Ratios to read: AVX2/portable
// time (below 1: the twin is faster); ours/PyTorch per 20 ms against
// tools/nnmirror/bench_torch.py (a pass covers 16 frames of 20 ms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ModelBench.h"
#include "foundation/CpuFeatures.h"
#include "speechsdk/models/ParityWeights.h"
#include "speechsdk/models/frame/nn_net.h"
#include "speechsdk/models/musicnet/musicnet.h"
#include "speechsdk/runtime/se_avx2.h"

namespace {

constexpr uint32_t kSeed = 0x3A51C001u;
constexpr double kGain = 3.0;
constexpr int kPassFrames = 16;  // 20 ms frames per pass

bool FormRuns(benchmark::State& state, int form) {
    if (form == kNnFormAvx2 && !QixAeCpuHasAvx2Fma()) {
        state.SkipWithError("no AVX2+FMA here");
        return false;
    }
    return true;
}

void UseSeededWeights() { static const float* table = parity::UseNewTable(musicnet_network(), kSeed, kGain); (void)table; }

// A spectrogram block of 17 rows: seeded magnitudes in [0, 2).
const std::vector<float>& Rows() {
    static const std::vector<float> r = [] {
        std::vector<float> v(MUSICNET_ROWS * MUSICNET_BINS);
        parity::Xorshift32 rng{777};
        for (float& x : v) x = rng.Uniform() + 1.0f;
        return v;
    }();
    return r;
}

struct State {
    State() : p(static_cast<float*>(std::aligned_alloc(32, static_cast<size_t>(musicnet_state_size())))) {
        std::memset(p, 0, static_cast<size_t>(musicnet_state_size()));
    }
    ~State() { std::free(p); }
    float* p;
};

void BM_MusicnetPhase(benchmark::State& state) {
    const int form = static_cast<int>(state.range(0));
    const int phase = static_cast<int>(state.range(1));
    if (!FormRuns(state, form)) return;
    UseSeededWeights();
    State st;
    float logits[2];
    auto fwd = form == kNnFormAvx2 ? musicnet_forward_avx2 : musicnet_forward;
    modelbench::RunFrames(state, [&](size_t) {
        fwd(logits, Rows().data(), st.p, phase);
        benchmark::DoNotOptimize(logits);
    });
}
BENCHMARK(BM_MusicnetPhase)
    ->ArgNames({"avx2", "phase"})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3, 4, 5, 6, 7}})
    ->Unit(benchmark::kMicrosecond);

// A whole pass; rtf counters per 20 ms of audio (a pass covers 16 frames).
void BM_MusicnetPass(benchmark::State& state) {
    const int form = static_cast<int>(state.range(0));
    if (!FormRuns(state, form)) return;
    UseSeededWeights();
    State st;
    float logits[2];
    auto fwd = form == kNnFormAvx2 ? musicnet_forward_avx2 : musicnet_forward;
    modelbench::RunFrames(
        state,
        [&](size_t) {
            for (int phase = 0; phase < 8; ++phase) fwd(logits, Rows().data(), st.p, phase);
            benchmark::DoNotOptimize(logits);
        },
        modelbench::kFrameSeconds * kPassFrames);
}
BENCHMARK(BM_MusicnetPass)->ArgName("avx2")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The process step per 320-sample block (20 ms at 16 kHz).
void BM_MusicnetProcess(benchmark::State& state) {
    const int form = static_cast<int>(state.range(0));
    if (!FormRuns(state, form)) return;
    UseSeededWeights();
    se_set_avx2(form);
    musicnet_model* m = musicnet_create(0);
    std::vector<float> x(320 * 64);
    parity::Xorshift32 rng{4242};
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.1f * rng.Uniform() + static_cast<float>(0.3 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 16000.0));
    const float energies[8] = {0, 0, 0.01f, 0.8f, 1.0f, 0, 12.0f, 0};
    modelbench::RunFrames(state, [&](size_t i) {
        benchmark::DoNotOptimize(m->process(m, &x[(i % 64) * 320], 320, energies));
    });
    musicnet_destroy(m);
}
BENCHMARK(BM_MusicnetProcess)->ArgName("avx2")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
