// The model-rate pipeline at 8, 16 and 32 kHz: time per 20 ms model frame
// (320 model samples) for each direction, portable and AVX2+FMA forms, with
// speexdsp's resampler at quality 5 beside it for 32 <-> 16 kHz (compare the
// times: ours/speex, below 1 is faster). The pipelines are built as the
// denoise instance builds its own: split band and bypass delay line.
#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_pipeline.h"

namespace {

constexpr int32_t kFrame = 320;

std::vector<float> Tone(size_t n, double hz, double rate) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * hz * i / rate));
    return v;
}

// A pipeline of the given form, or null (with the benchmark skipped) when
// the processor has no AVX2+FMA.
se_pipeline* Create(benchmark::State& state, int32_t rate, bool avx2) {
    if (avx2 && !QixAeCpuHasAvx2Fma()) {
        state.SkipWithError("no AVX2+FMA");
        return nullptr;
    }
    se_set_avx2(avx2 ? 1 : 0);
    if (!avx2) se_clear_avx2_for_test();
    QixAeSetKernelOverrideForTest(avx2 ? QixAeKernelOverride::kForceAvx2IfAvailable
                                       : QixAeKernelOverride::kForcePortable);
    se_pipeline* p = se_pipeline_create(rate, kFrame, 0, 1, kSePipelineSplitBand | kSePipelineBypassLine);
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
    se_clear_avx2_for_test();
    return p;
}

// Args: device rate, form (0 portable, 1 AVX2+FMA).
void BM_ModelRateLowIn(benchmark::State& state) {
    const int32_t rate = static_cast<int32_t>(state.range(0));
    se_pipeline* p = Create(state, rate, state.range(1) != 0);
    if (p == nullptr) return;
    const auto dev = Tone(static_cast<size_t>(rate / 50), 440, rate);
    std::vector<float> model(kFrame);
    for (auto _ : state) {
        se_pipeline_input_float(p, model.data(), dev.data(), kFrame);
        benchmark::DoNotOptimize(model.data());
    }
    se_pipeline_destroy(p);
}

void BM_ModelRateLowOut(benchmark::State& state) {
    const int32_t rate = static_cast<int32_t>(state.range(0));
    se_pipeline* p = Create(state, rate, state.range(1) != 0);
    if (p == nullptr) return;
    const auto model = Tone(kFrame, 440, 16000);
    std::vector<float> dev(static_cast<size_t>(rate / 50));
    int frame = 0;
    for (auto _ : state) {
        // As the denoise instance does: a new band weight every frame.
        se_pipeline_set_band_weight(p, (++frame & 1) != 0 ? 5.0f : 8.0f, 20.0f, -10.0f);
        se_pipeline_output_float(p, dev.data(), model.data(), kFrame);
        benchmark::DoNotOptimize(dev.data());
    }
    se_pipeline_destroy(p);
}

// speexdsp at quality 5, one 20 ms frame per iteration. Args: in rate, out rate.
void BM_SpeexQ5(benchmark::State& state) {
    const int inRate = static_cast<int>(state.range(0)), outRate = static_cast<int>(state.range(1));
    int err = 0;
    SpeexResamplerState* st = speex_resampler_init(1, inRate, outRate, 5, &err);
    const auto in = Tone(static_cast<size_t>(inRate / 50), 440, inRate);
    std::vector<float> out(static_cast<size_t>(outRate / 50 + 16));
    for (auto _ : state) {
        spx_uint32_t il = static_cast<spx_uint32_t>(in.size()), ol = static_cast<spx_uint32_t>(out.size());
        speex_resampler_process_float(st, 0, in.data(), &il, out.data(), &ol);
        benchmark::DoNotOptimize(out.data());
    }
    speex_resampler_destroy(st);
}

void Rates(benchmark::internal::Benchmark* b) {
    for (int rate : {8000, 16000, 32000}) {
        for (int form : {0, 1}) b->Args({rate, form});
    }
}

BENCHMARK(BM_ModelRateLowIn)->Apply(Rates);
BENCHMARK(BM_ModelRateLowOut)->Apply(Rates);
// The low rates' peers and the high rates' (48 and 44.1 kHz) in one place.
BENCHMARK(BM_SpeexQ5)
    ->Args({32000, 16000})
    ->Args({16000, 32000})
    ->Args({48000, 16000})
    ->Args({16000, 48000})
    ->Args({44100, 16000});

}  // namespace
