// Our real FFT against FFTW's single-precision r2c/c2r plans at the sizes the
// engine uses (256: harmonic detector; 512 and 1024: binaural renderer).
// One iteration is a forward and an inverse transform (and the 2/n or 1/n
// scaling). Ratio ours/FFTW time, below 1 is faster; see dsp/fft/README.md
// for the figures (about 1.4 with the AVX2+FMA form from 256 to 1024 points).
#include "dsp/fft/ae_fft.h"
#include "foundation/CpuFeatures.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <vector>

namespace {

void BM_AeRdft(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // Arg 1: 0 = the run-time choice (AVX2+FMA where the processor has it),
    // 1 = the portable form.
    QixAeSetKernelOverrideForTest(state.range(1) ? QixAeKernelOverride::kForcePortable : QixAeKernelOverride::kNone);
    state.SetLabel(QixAeKernelName(QixAeChooseKernel()));
    std::vector<float> a(static_cast<size_t>(n)), w(static_cast<size_t>(n / 2));
    std::vector<int> ip(static_cast<size_t>(2 + std::sqrt(n / 2.0) + 1), 0);
    for (int i = 0; i < n; ++i) a[i] = std::sin(0.1f * i);
    ae_rdft_f(n, 1, a.data(), ip.data(), w.data());  // tables
    const float scale = 2.f / n;
    for (auto _ : state) {
        ae_rdft_f(n, 1, a.data(), ip.data(), w.data());
        ae_rdft_f(n, -1, a.data(), ip.data(), w.data());
        for (float& v : a) v *= scale;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
}

void BM_FftwR2cC2r(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    float* in = fftwf_alloc_real(static_cast<size_t>(n));
    fftwf_complex* spectrum = fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1));
    fftwf_plan fwd = fftwf_plan_dft_r2c_1d(n, in, spectrum, FFTW_MEASURE);
    fftwf_plan inv = fftwf_plan_dft_c2r_1d(n, spectrum, in, FFTW_MEASURE);
    for (int i = 0; i < n; ++i) in[i] = std::sin(0.1f * i);
    const float scale = 1.f / n;
    for (auto _ : state) {
        fftwf_execute(fwd);
        fftwf_execute(inv);
        for (int i = 0; i < n; ++i) in[i] *= scale;
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(fwd);
    fftwf_destroy_plan(inv);
    fftwf_free(in);
    fftwf_free(spectrum);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_AeRdft)->ArgsProduct({{256, 512, 1024}, {0, 1}});
BENCHMARK(BM_FftwR2cC2r)->Arg(256)->Arg(512)->Arg(1024);

}  // namespace
