// Render-path analysis per 20 ms of render audio (one 320-sample block at
// 16 kHz): the band split, the level update, the tone detector in its
// portable and AVX2+FMA frame forms, and the three together as the session
// drives them. Ratio to read: AVX2/portable time of the detector (below 1:
// the twin is faster). Real time is 20 ms per iteration.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "speechsdk/models/spkanalysis/spk_analysis.h"
#include "speechsdk/models/spkdetector/spk_detector.h"

namespace {

constexpr int kBlock = 320;
constexpr int kBlocks = 250;  // 5 s, cycled

// Speech-like bursts with a tone stretch (the detector's tone rules busy).
const std::vector<float>& Input() {
    static const std::vector<float> x = [] {
        std::vector<float> v(static_cast<size_t>(kBlocks) * kBlock);
        std::mt19937 g(3);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        double ph = 0.0;
        for (size_t i = 0; i < v.size(); ++i) {
            const double t = static_cast<double>(i) / 16000.0;
            double s;
            if (t < 4.0) {
                const double env = std::max(0.0, std::sin(2 * M_PI * 2.0 * t));
                ph += 2 * M_PI * (150.0 + 40.0 * std::sin(2 * M_PI * 0.7 * t)) / 16000.0;
                s = 0.0;
                for (int k = 1; k <= 30; ++k) s += std::sin(k * ph) / k;
                s = 0.2 * env * s + 0.002 * u(g);
            } else {
                s = 0.3 * std::sin(2 * M_PI * 1000.0 * t);
            }
            v[i] = static_cast<float>(s);
        }
        return v;
    }();
    return x;
}

void Energies(const float* x, float* w) {
    double in = 0.0;
    for (int i = 0; i < kBlock; ++i) in += static_cast<double>(x[i]) * x[i];
    w[0] = w[1] = 0.0f;
    w[2] = static_cast<float>(0.01 * in);
    w[3] = static_cast<float>(0.81 * in);
    w[4] = static_cast<float>(in);
    w[5] = static_cast<float>(81.0);
}

void BM_BandSplit(benchmark::State& state) {
    spk_analysis* a = spk_analysis_create();
    const auto& x = Input();
    size_t b = 0;
    for (auto _ : state) {
        spk_analysis_process(a, x.data() + b * kBlock, kBlock);
        b = (b + 1) % kBlocks;
    }
    spk_analysis_destroy(a);
}
BENCHMARK(BM_BandSplit);

void BM_LevelUpdate(benchmark::State& state) {
    spk_analysis* a = spk_analysis_create();
    const auto& x = Input();
    std::vector<float> w(static_cast<size_t>(kBlocks) * 6);
    for (int b = 0; b < kBlocks; ++b) Energies(x.data() + b * kBlock, w.data() + 6 * b);
    size_t b = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(spk_analysis_level_update(a, 0, w.data() + 6 * b));
        b = (b + 1) % kBlocks;
    }
    spk_analysis_destroy(a);
}
BENCHMARK(BM_LevelUpdate);

// arg 0: portable frame form, 1: AVX2+FMA.
void BM_ToneDetector(benchmark::State& state) {
    if (state.range(0) && !QixAeCpuHasAvx2Fma()) {
        state.SkipWithError("no AVX2+FMA");
        return;
    }
    spk_detector* d = spk_detector_create(SPK_DETECTOR_ALERT);
    d->frame_fn = state.range(0) ? spk_detector_frame_avx2 : spk_detector_frame;
    const auto& x = Input();
    size_t b = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(spk_detector_update(d, x.data() + b * kBlock, kBlock));
        b = (b + 1) % kBlocks;
    }
    spk_detector_destroy(d);
}
BENCHMARK(BM_ToneDetector)->Arg(0)->Arg(1);

// The three stages per block as the session runs them.
void BM_RenderAnalysisPerBlock(benchmark::State& state) {
    if (state.range(0) && !QixAeCpuHasAvx2Fma()) {
        state.SkipWithError("no AVX2+FMA");
        return;
    }
    spk_analysis* a = spk_analysis_create();
    spk_detector* d = spk_detector_create(SPK_DETECTOR_ALERT);
    d->frame_fn = state.range(0) ? spk_detector_frame_avx2 : spk_detector_frame;
    const auto& x = Input();
    float w[6];
    size_t b = 0;
    for (auto _ : state) {
        const float* blk = x.data() + b * kBlock;
        spk_analysis_process(a, blk, kBlock);
        if (spk_detector_update(d, blk, kBlock)) a->block_flags |= SPK_FLAG_TONE;
        Energies(blk, w);
        benchmark::DoNotOptimize(spk_analysis_level_update(a, 0, w));
        b = (b + 1) % kBlocks;
    }
    spk_detector_destroy(d);
    spk_analysis_destroy(a);
}
BENCHMARK(BM_RenderAnalysisPerBlock)->Arg(0)->Arg(1);

}  // namespace
