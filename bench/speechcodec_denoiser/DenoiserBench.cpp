// The pre-denoiser's two encoder calls apart (mode 1: analysis and the first
// half of the network; mode 2: the second half and the synthesis), in both
// forms, on seeded weights; and the 160-point FFT pair beside FFTW's.
//
// Ratios: AVX2/portable time per call (below 1: the twins are faster); ours/
// FFTW time for the forward + inverse pair (below 1: ours is faster).
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstring>
#include <random>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "speechcodec/denoiser/codec_denoiser.h"
#include "speechcodec/denoiser/codec_stft.h"
#include "speechcodec/modelfile/codec_tensor_table.h"
#include "speechcodec/modelfile/codec_weights.h"

namespace {

std::vector<float> Noise(size_t n, uint32_t seed, float scale) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-scale, scale);
    std::vector<float> v(n);
    for (auto& x : v) x = u(rng);
    return v;
}

void LoadSeededWeights() {
    const auto w = Noise(kCodecDenoiserWeightsSize / 4, 42, 0.25f);
    std::memcpy(codec_denoiser_weights, w.data(), kCodecDenoiserWeightsSize);
    unsigned char* buffer;
    uint8_t* flag;
    uint32_t size;
    if (codec_denoiser_resolve(codec_tensor_table.models[CODEC_MODEL_DENOISER].id, &buffer, &flag, &size) != 0)
        *flag = 1;
}

// One 20 ms frame = a mode-1 call and a mode-2 call; each is timed alone.
void BM_Denoiser(benchmark::State& state) {
    const bool portable = state.range(0) != 0;
    const int32_t mode = int32_t(state.range(1));
    if (!portable && !QixAeUseAvx2Kernels()) {
        state.SkipWithError("no AVX2+FMA");
        return;
    }
    LoadSeededWeights();
    codec_denoiser_model* m = codec_denoiser_create(0x20 | (portable ? 0x4 : 0));
    auto x = Noise(320, 1, 0.3f);
    std::vector<float> buf(320);
    for (int i = 0; i < 20; ++i) {
        buf = x;
        m->process(m, buf.data(), buf.data(), 1);
        m->process(m, buf.data(), buf.data(), 2);
    }
    for (auto _ : state) {
        if (mode == 1) {
            buf = x;
            m->process(m, buf.data(), buf.data(), 1);
            state.PauseTiming();
            m->process(m, buf.data(), buf.data(), 2);
            state.ResumeTiming();
        } else {
            state.PauseTiming();
            buf = x;
            m->process(m, buf.data(), buf.data(), 1);
            state.ResumeTiming();
            m->process(m, buf.data(), buf.data(), 2);
        }
        benchmark::DoNotOptimize(buf.data());
    }
    codec_model_destroy(m);
}
BENCHMARK(BM_Denoiser)->ArgNames({"portable", "mode"})->Args({1, 1})->Args({0, 1})->Args({1, 2})->Args({0, 2});

void BM_OurRfft160Pair(benchmark::State& state) {
    const auto x = Noise(160, 3, 1.f);
    std::vector<float> work(162), spectrum(162), out(160);
    for (auto _ : state) {
        std::memcpy(work.data(), x.data(), 160 * sizeof(float));
        codec_rfft160_forward(work.data(), spectrum.data());
        codec_rfft160_inverse(spectrum.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_OurRfft160Pair);

void BM_FftwRfft160Pair(benchmark::State& state) {
    float* in = fftwf_alloc_real(160);
    fftwf_complex* spectrum = fftwf_alloc_complex(81);
    float* out = fftwf_alloc_real(160);
    fftwf_plan fwd = fftwf_plan_dft_r2c_1d(160, in, spectrum, FFTW_MEASURE);
    fftwf_plan inv = fftwf_plan_dft_c2r_1d(160, spectrum, out, FFTW_MEASURE | FFTW_DESTROY_INPUT);
    const auto x = Noise(160, 3, 1.f);
    for (auto _ : state) {
        std::memcpy(in, x.data(), 160 * sizeof(float));
        fftwf_execute(fwd);
        fftwf_execute(inv);
        benchmark::DoNotOptimize(out);
    }
    fftwf_destroy_plan(fwd);
    fftwf_destroy_plan(inv);
    fftwf_free(in);
    fftwf_free(spectrum);
    fftwf_free(out);
}
BENCHMARK(BM_FftwRfft160Pair);

}  // namespace
