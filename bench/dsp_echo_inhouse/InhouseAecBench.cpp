// Cost of the generation-2 in-house echo canceller per 10 ms frame (mono and
// stereo render) and of its linear filter per kernel set. No peer runs the
// same algorithm, so these are absolute figures (time per frame; the budget
// of a frame is 10 ms of real time).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/echo/inhouse/EchoCancellerOpt.h"
#include "foundation/CpuFeatures.h"

namespace {

using namespace EchoCancellerOpt;

// Arg 0: render channels (1 or 2).
void BM_Gen2Frame(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    EchoCancellerConfig cfg;
    cfg.platformFlag = true;  // AVX2 set where the CPU has it
    EchoCancellerImpl aec(cfg, 1, 1);
    aec.Init();
    std::mt19937 rng(1);
    std::normal_distribution<float> g(0.0f, 0.1f);
    const int frames = 200;
    std::vector<float> render(static_cast<size_t>(frames) * 2 * kFrameSize), mic(static_cast<size_t>(frames) * kFrameSize);
    for (float& v : render) v = g(rng);
    for (size_t i = 0; i < mic.size(); ++i) mic[i] = i >= 1920 ? 0.5f * render[i - 1920] : 0.0f;  // a 40 ms echo
    std::vector<float> lin(kFrameSize), out(kFrameSize);
    int t = 0;
    for (auto _ : state) {
        aec.ProcessCapture(&mic[static_cast<size_t>(t) * kFrameSize], &render[static_cast<size_t>(t) * 2 * kFrameSize],
                           channels, lin.data(), out.data());
        t = (t + 1) % frames;
        benchmark::ClobberMemory();
    }
    state.SetLabel(channels == 2 ? "stereo render" : "mono render");
    state.SetItemsProcessed(state.iterations());
    aec.Free();
}
BENCHMARK(BM_Gen2Frame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Arg 0: kOptMethod (0 portable, 2 SSE2, 1 AVX2 where available).
void BM_LinearFilterMono(benchmark::State& state) {
    kOptMethod.store(static_cast<int32_t>(state.range(0)));
    LinearfilterConfig cfg;
    VornLinearFilter lf(cfg, 1, 2);
    std::vector<float> ring(static_cast<size_t>(kRingSize) * kBlockFloats), cap(kBlockFloats), lin(1024), echo(1024);
    std::mt19937 rng(2);
    std::normal_distribution<float> g(0.0f, 1.0f);
    for (float& v : ring) v = std::fabs(g(rng));
    for (float& v : cap) v = std::fabs(g(rng));
    std::vector<std::vector<const float*>> rings(1, std::vector<const float*>(kRingSize));
    for (int i = 0; i < kRingSize; ++i) rings[0][i] = &ring[static_cast<size_t>(i) * kBlockFloats];
    const std::vector<const float*> caps{cap.data()};
    const std::vector<float*> lins{lin.data()}, echoes{echo.data()};
    const std::vector<int32_t> d{5}, c{3};
    int pos = 0;
    for (auto _ : state) {
        lf.LinearFilterProcessOpt(rings, 1, caps, lins, echoes, pos, d, c);
        pos = (pos + 1) % kRingSize;
        benchmark::ClobberMemory();
    }
    const KernelSet ks = CurrentKernelSet();
    state.SetLabel(ks == KernelSet::kAvx2 ? "avx2" : ks == KernelSet::kSse2 ? "sse2" : "portable");
    kOptMethod.store(2);
}
BENCHMARK(BM_LinearFilterMono)->Arg(0)->Arg(2)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
