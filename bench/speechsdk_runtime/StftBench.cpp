// The speech SDK's fixed transforms: the 160- and 320-point real FFTs,
// forward and inverse, against FFTW's single-precision r2c/c2r plans of the
// same size (FFTW_MEASURE); and the per-frame STFT operations of a 20 ms
// model frame in the portable form and the AVX2+FMA twin.
// Ratio ours/FFTW time, below 1 is faster; figures in dsp/stft/README.md.
// Every iteration first copies the input into the work buffer (both sides):
// our forward transforms and FFTW's c2r destroy their input.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstring>
#include <vector>

#include "dsp/stft/se_rfft.h"
#include "dsp/stft/se_stft_160.h"
#include "dsp/stft/se_stft_320.h"
#include "dsp/stft/se_stft_filter_160.h"
#include "foundation/CpuFeatures.h"
#include "support/TwinCheck.h"

namespace {

// Times one in-place forward transform plus the copy that refills its input. BM_FftwR2c pays for
// the same copy, so the two times can be divided directly.
void BM_SeRfftForward(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto x = qix_test::SeededSignal(n, 1);
    // A real FFT of n points yields n / 2 + 1 complex bins, which take n + 2 floats: 162 for n =
    // 160, 322 for n = 320. The two extra floats let the spectrum replace the samples in the same
    // buffer.
    std::vector<float> buf(n + 2);
    // Any size other than 160 selects the 320-point transform. An Arg of 200, for example, would
    // run it on a buffer of only 202 floats, so register 160 and 320 only.
    auto fwd = n == 160 ? se_rfft160_forward : se_rfft320_forward;
    for (auto _ : state) {
        std::memcpy(buf.data(), x.data(), n * sizeof(float));
        fwd(buf.data(), buf.data());
        benchmark::DoNotOptimize(buf.data());
        // Makes the compiler treat memory as changed, so the copy and the transform's stores stay
        // in each iteration.
        benchmark::ClobberMemory();
    }
}

void BM_SeRfftInverse(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // The input here is a spectrum of n / 2 + 1 complex bins, hence n + 2 floats rather than n.
    auto spec = qix_test::SeededSignal(n + 2, 2);
    std::vector<float> buf(n + 2);
    auto inv = n == 160 ? se_rfft160_inverse : se_rfft320_inverse;
    for (auto _ : state) {
        std::memcpy(buf.data(), spec.data(), (n + 2) * sizeof(float));
        inv(buf.data(), buf.data());
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
}

void BM_FftwR2c(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    float* in = fftwf_alloc_real(static_cast<size_t>(n));
    fftwf_complex* out = fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1));
    // Planning with FFTW_MEASURE runs trial transforms that overwrite both arrays, so the plan is
    // made before the loop fills the input. It also stays outside the timed part.
    fftwf_plan p = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    // Same length and seed as in BM_SeRfftForward, so both sides work on the same samples.
    const auto x = qix_test::SeededSignal(n, 1);
    for (auto _ : state) {
        std::memcpy(in, x.data(), n * sizeof(float));
        // Runs on the arrays the plan was made with, so these must stay allocated until the last
        // execution.
        fftwf_execute(p);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(p);
    fftwf_free(in);
    fftwf_free(out);
}

void BM_FftwC2r(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    fftwf_complex* in = fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1));
    float* out = fftwf_alloc_real(static_cast<size_t>(n));
    fftwf_plan p = fftwf_plan_dft_c2r_1d(n, in, out, FFTW_MEASURE);
    const auto spec = qix_test::SeededSignal(n + 2, 2);
    for (auto _ : state) {
        // fftwf_complex is a pair of floats, so n + 2 floats fill the n / 2 + 1 bins exactly.
        std::memcpy(in, spec.data(), (n + 2) * sizeof(float));
        fftwf_execute(p);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(p);
    fftwf_free(in);
    fftwf_free(out);
}

BENCHMARK(BM_SeRfftForward)->Arg(160)->Arg(320);
BENCHMARK(BM_SeRfftInverse)->Arg(160)->Arg(320);
BENCHMARK(BM_FftwR2c)->Arg(160)->Arg(320);
BENCHMARK(BM_FftwC2r)->Arg(160)->Arg(320);

// Arg 0: the portable form; 1: the AVX2+FMA twin (skipped where the
// processor lacks it).
bool PickForm(benchmark::State& state) {
    const bool twin = state.range(0) != 0;
    // Callers must return on false, before their timing loop, so that the AVX2+FMA code is not
    // executed on a processor without it.
    if (twin && !QixAeCpuHasAvx2Fma()) {
        state.SkipWithError("no AVX2+FMA");
        return false;
    }
    state.SetLabel(twin ? "avx2+fma" : "portable");
    return true;
}

void BM_Stft160AnalyzeX4(benchmark::State& state) {
    if (!PickForm(state)) return;
    auto fn = state.range(0) ? se_stft_analyze_160_x4_avx2 : se_stft_analyze_160_x4;
    const auto block = qix_test::SeededSignal(400, 3);
    // 400 samples hold four 160-sample windows 80 apart (160 + 3 * 80), and 648 floats hold their
    // four spectra of 81 complex bins (4 * 162).
    std::vector<float> spectra(648), work(160);
    for (auto _ : state) {
        fn(block.data(), spectra.data(), work.data());
        benchmark::ClobberMemory();
    }
}

void BM_Stft160SynthesizeX4(benchmark::State& state) {
    if (!PickForm(state)) return;
    auto fn = state.range(0) ? se_stft_synthesize_160_x4_avx2 : se_stft_synthesize_160_x4;
    const auto spectra0 = qix_test::SeededSignal(648, 4);
    // Four hops of 80 samples give the 320 output samples. The 80 floats of overlap are the tail
    // carried into the next call, so they are cleared once and not per iteration.
    std::vector<float> spectra(648), out(320), overlap(80, 0.0f);
    for (auto _ : state) {
        // Each call starts from the same spectra, whatever the previous one left in the buffer;
        // the copy is part of the measured time.
        std::memcpy(spectra.data(), spectra0.data(), sizeof(float) * 648);
        fn(spectra.data(), out.data(), overlap.data());
        benchmark::ClobberMemory();
    }
}

void BM_Stft160FilterX4(benchmark::State& state) {
    if (!PickForm(state)) return;
    auto fn = state.range(0) ? se_stft_filter_160_x4_avx2 : se_stft_filter_160_x4;
    const auto gains = qix_test::SeededSignal(648, 5);
    const auto input = qix_test::SeededSignal(480, 6);
    // The filter state starts at zero and persists across iterations, as it would in a stream.
    std::vector<float> out(320), filters(320, 0.0f), work(162);
    int32_t offset = 0;
    for (auto _ : state) {
        // The returned offset goes into the next call together with the same filters buffer.
        // Resetting one without the other would break the sequence.
        offset = fn(gains.data(), input.data(), out.data(), filters.data(), offset, work.data());
        benchmark::ClobberMemory();
    }
}

void BM_Stft160FilterLong(benchmark::State& state) {
    if (!PickForm(state)) return;
    auto fn = state.range(0) ? se_stft_filter_160_long_avx2 : se_stft_filter_160_long;
    // One spectrum of 81 bins (162 floats) instead of the four in BM_Stft160FilterX4; the input
    // and output lengths are the same.
    const auto gains = qix_test::SeededSignal(162, 5);
    const auto input = qix_test::SeededSignal(480, 6);
    std::vector<float> out(320), filters(320, 0.0f), work(162);
    int32_t offset = 0;
    for (auto _ : state) {
        offset = fn(gains.data(), input.data(), out.data(), filters.data(), offset, work.data());
        benchmark::ClobberMemory();
    }
}

void BM_Stft320AnalyzeX4(benchmark::State& state) {
    if (!PickForm(state)) return;
    auto fn = state.range(0) ? se_stft_analyze_320_x4_avx2 : se_stft_analyze_320_x4;
    // Four 320-sample windows 80 apart need 320 + 3 * 80 = 560 samples, and their spectra take 4 *
    // 322 = 1288 floats.
    const auto input = qix_test::SeededSignal(560, 7);
    std::vector<float> spectra(1288), work(322);
    for (auto _ : state) {
        fn(input.data(), spectra.data(), work.data());
        benchmark::ClobberMemory();
    }
}

void BM_Stft320X2AnalyzeSynthesize(benchmark::State& state) {
    if (!PickForm(state)) return;
    auto an = state.range(0) ? se_stft_analyze_320_x2_avx2 : se_stft_analyze_320_x2;
    auto syn = state.range(0) ? se_stft_synthesize_320_x2_avx2 : se_stft_synthesize_320_x2;
    const auto input = qix_test::SeededSignal(480, 8);
    // Two windows 160 apart: 320 + 160 = 480 input samples, 2 * 322 = 644 spectrum floats and a
    // 160-sample overlap tail.
    std::vector<float> spectra(644), work(322), out(320), overlap(160, 0.0f);
    for (auto _ : state) {
        // The time covers the round trip. Synthesis takes the spectra just written by analysis, so
        // no saved copy has to be restored first.
        an(input.data(), spectra.data(), work.data());
        syn(spectra.data(), out.data(), overlap.data());
        benchmark::ClobberMemory();
    }
}

void BM_Stft320FilterX4(benchmark::State& state) {
    if (!PickForm(state)) return;
    auto fn = state.range(0) ? se_stft_filter_320_x4_avx2 : se_stft_filter_320_x4;
    const auto gains = qix_test::SeededSignal(1288, 9);
    const auto input = qix_test::SeededSignal(640, 10);
    // Twice the filter state of the 160-point form, and work space for one 161-bin spectrum (322
    // floats).
    std::vector<float> out(320), filters(640, 0.0f), work(322);
    int32_t offset = 0;
    for (auto _ : state) {
        offset = fn(gains.data(), input.data(), out.data(), filters.data(), offset, work.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_Stft160AnalyzeX4)->Arg(0)->Arg(1);
BENCHMARK(BM_Stft160SynthesizeX4)->Arg(0)->Arg(1);
BENCHMARK(BM_Stft160FilterX4)->Arg(0)->Arg(1);
BENCHMARK(BM_Stft160FilterLong)->Arg(0)->Arg(1);
BENCHMARK(BM_Stft320AnalyzeX4)->Arg(0)->Arg(1);
BENCHMARK(BM_Stft320X2AnalyzeSynthesize)->Arg(0)->Arg(1);
BENCHMARK(BM_Stft320FilterX4)->Arg(0)->Arg(1);

}  // namespace
