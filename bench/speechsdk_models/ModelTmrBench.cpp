// The waveform (TMR) denoisers per 20 ms frame at 16 kHz, both forms: the
// forward pass, the process step and the passthrough step (the same full
// network: a TMR network being cross-faded out costs as much as the active
// one). Counters rtf_p50 / rtf_p99 are time / 20 ms; the AVX2/portable
// ratio is the ratio of the two forms' rows (below 1/3 is the aim).
// Weights: the shipped construction (the networks are untrained; the
// kernels' cost does not depend on the values).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ModelBench.h"
#include "foundation/CpuFeatures.h"
#include "speechsdk/models/se1300tmr/se1300tmr.h"
#include "speechsdk/models/se200tmr/se200tmr.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_model.h"

namespace {

using Create = nn_model* (*)(uint32_t, int32_t);
enum class Step { kForward, kProcess, kPassthrough };

// Model index 0: 200-size, 1: 1300-size; form 0 portable, 1 AVX2+FMA.
void BM_Tmr(benchmark::State& state, int32_t model_index, Step step) {
    const bool avx2 = state.range(0) != 0;
    if (avx2 && !QixAeCpuHasAvx2Fma()) {
        state.SkipWithError("no AVX2+FMA");
        return;
    }
    const Create create = model_index == 0 ? se200tmr_create : se1300tmr_create;
    if (avx2)
        se_set_avx2(1);
    else
        se_clear_avx2_for_test();
    nn_model* m = create(kNnModelEnergies | kNnModelNoFadeIn, 0);
    se_set_avx2(1);
    if (m == nullptr) {
        state.SkipWithError("create failed");
        return;
    }
    std::vector<float> in(50 * kNnModelFrame), out(kNnModelFrame), history(640);
    for (size_t n = 0; n < in.size(); ++n) in[n] = 0.4f * static_cast<float>(std::sin(0.037 * static_cast<double>(n)));
    for (size_t n = 0; n < history.size(); ++n) history[n] = in[n];
    modelbench::RunFrames(state, [&](size_t i) {
        const float* block = &in[(i % 50) * kNnModelFrame];
        switch (step) {
            case Step::kForward: m->forward(out.data(), history.data(), m->state, 0, 0); break;
            case Step::kProcess: m->process(m, block, out.data(), 3); break;
            case Step::kPassthrough: m->passthrough(m, block, out.data(), 3); break;
        }
        benchmark::DoNotOptimize(out.data());
    });
    se_model_destroy(m);
}

void BM_Tmr200Forward(benchmark::State& s) { BM_Tmr(s, 0, Step::kForward); }
void BM_Tmr200Process(benchmark::State& s) { BM_Tmr(s, 0, Step::kProcess); }
void BM_Tmr200Passthrough(benchmark::State& s) { BM_Tmr(s, 0, Step::kPassthrough); }
void BM_Tmr1300Forward(benchmark::State& s) { BM_Tmr(s, 1, Step::kForward); }
void BM_Tmr1300Process(benchmark::State& s) { BM_Tmr(s, 1, Step::kProcess); }
void BM_Tmr1300Passthrough(benchmark::State& s) { BM_Tmr(s, 1, Step::kPassthrough); }

// Arg: 0 portable, 1 AVX2+FMA.
BENCHMARK(BM_Tmr200Forward)->Arg(0)->Arg(1);
BENCHMARK(BM_Tmr200Process)->Arg(0)->Arg(1);
BENCHMARK(BM_Tmr200Passthrough)->Arg(0)->Arg(1);
BENCHMARK(BM_Tmr1300Forward)->Arg(0)->Arg(1);
BENCHMARK(BM_Tmr1300Process)->Arg(0)->Arg(1);
BENCHMARK(BM_Tmr1300Passthrough)->Arg(0)->Arg(1);

}  // namespace
