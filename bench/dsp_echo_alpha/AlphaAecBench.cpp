// CPU per 10 ms frame of the alpha echo canceller, far-end noise through a
// short echo path, after convergence. No peer here: the time per frame is
// reported as is (items/s = frames/s; 100 frames/s is real time).
#include "dsp/echo/alpha/AlphaAec.h"
#include "dsp/echo/common/EchoFft.h"
#include "foundation/CpuFeatures.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

void RunFrames(benchmark::State& st, int fs, bool portable, bool jointNlp = false) {
    QixAeSetKernelOverrideForTest(portable ? QixAeKernelOverride::kForcePortable : QixAeKernelOverride::kNone);
    AAEC::IAEC* aec = AAEC::CreateIAECInst(fs, 16.f, 10.f, nullptr, 32768.f);
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
    static_cast<AAEC::IAECEx*>(aec)->SetFlags(14, jointNlp);
    const int L = fs / 100;
    const int frames = 200;
    std::mt19937 rng(1);
    std::normal_distribution<float> g(0.f, 3000.f);
    std::vector<float> far(static_cast<size_t>(L) * frames), mic(far.size()), out(L), lin(L);
    for (auto& v : far) v = g(rng);
    for (size_t i = 0; i < mic.size(); ++i) mic[i] = (i >= 960 ? 0.5f * far[i - 960] : 0.f) + 0.01f * g(rng);
    for (int k = 0; k < frames; ++k) aec->process(&mic[k * L], &far[k * L], out.data(), L, L, lin.data(), 1, nullptr);
    int k = 0;
    for (auto _ : st) {
        aec->process(&mic[k * L], &far[k * L], out.data(), L, L, lin.data(), 1, nullptr);
        benchmark::DoNotOptimize(out.data());
        k = (k + 1) % frames;
    }
    st.SetItemsProcessed(st.iterations());
    AAEC::DeleteIAECInst(aec);
}

void BM_Alpha48k(benchmark::State& st) { RunFrames(st, 48000, false); }
void BM_Alpha48kPortable(benchmark::State& st) { RunFrames(st, 48000, true); }
void BM_Alpha16k(benchmark::State& st) { RunFrames(st, 16000, false); }
// The joint NLP in place of the classic chain (no voice detector).
void BM_Alpha48kJointNlp(benchmark::State& st) { RunFrames(st, 48000, false, true); }

void BM_EchoFft1024Pair(benchmark::State& st) {
    std::vector<float> in(1024, 0.1f), spectrum(1024), out(1024);
    int ip[qix_echo::kWorkRecordWords] = {0};
    const bool simd = st.range(0) != 0;
    for (auto _ : st) {
        AAEC::AAEC_wfft_1024(ip, in.data(), spectrum.data(), simd);
        AAEC::AAEC_wifft_1024(ip, spectrum.data(), out.data(), simd);
        benchmark::DoNotOptimize(out.data());
    }
}

}  // namespace

BENCHMARK(BM_Alpha48k);
BENCHMARK(BM_Alpha48kPortable);
BENCHMARK(BM_Alpha16k);
BENCHMARK(BM_Alpha48kJointNlp);
BENCHMARK(BM_EchoFft1024Pair)->Arg(0)->Arg(1);
