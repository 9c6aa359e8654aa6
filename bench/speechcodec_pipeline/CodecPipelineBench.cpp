// The codec pipeline per 10 ms frame (160 model samples): every device rate,
// each direction, portable and AVX2+FMA forms, through the float entry
// points as the codec calls them (frame 160, flags 0x40 with or without
// 0x8000). speexdsp's resampler at quality 5 runs the same 10 ms blocks for
// 48 -> 16, 16 -> 48 and 44.1 -> 16 kHz; time per frame is time per second of
// audio / 100, so ours/speex time compares either way (below 1 is faster).
#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "speechcodec/pipeline/codec_pipeline.h"

namespace {

std::vector<float> Tone(size_t n, double hz, double fs) {
    std::vector<float> v(n);
    for (size_t t = 0; t < n; ++t) v[t] = static_cast<float>(0.5 * std::sin(6.283185307179586 * hz / fs * t));
    return v;
}

// Args: device rate, AVX2 (0/1), direction (0: input, 1: output).
void BM_CodecPipeline(benchmark::State& state) {
    const uint32_t rate = static_cast<uint32_t>(state.range(0));
    const bool avx = state.range(1) != 0;
    if (avx && !QixAeUseAvx2Kernels()) {
        state.SkipWithError("no AVX2+FMA here");
        return;
    }
    codec_pipeline* p = codec_pipeline_create(rate, 160, 0, 1, 0x40 | (avx ? 0x8000 : 0));
    const int32_t count = p->device_count()(p, 160);
    std::vector<float> dev = Tone(static_cast<size_t>(count), 440, rate);
    std::vector<float> model = Tone(160, 440, 16000);
    for (auto _ : state) {
        if (state.range(2) == 0) {
            codec_pipeline_input_float(p, model.data(), dev.data(), 160);
        } else {
            codec_pipeline_output_float(p, dev.data(), model.data(), 160);
        }
        benchmark::DoNotOptimize(model.data());
        benchmark::DoNotOptimize(dev.data());
    }
    state.SetLabel(std::string(state.range(2) == 0 ? "in" : "out") + (avx ? " avx2" : " portable"));
    codec_pipeline_destroy(p);
}
BENCHMARK(BM_CodecPipeline)
    ->ArgsProduct({{8000, 16000, 32000, 44100, 48000}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// speexdsp at quality 5 on the same 10 ms blocks.
void BM_SpeexQ5(benchmark::State& state) {
    const uint32_t inRate = static_cast<uint32_t>(state.range(0));
    const uint32_t outRate = static_cast<uint32_t>(state.range(1));
    int err = 0;
    SpeexResamplerState* st = speex_resampler_init(1, inRate, outRate, 5, &err);
    const std::vector<float> in = Tone(inRate / 100, 440, inRate);
    std::vector<float> out(outRate / 100 + 16);
    for (auto _ : state) {
        spx_uint32_t il = static_cast<spx_uint32_t>(in.size()), ol = static_cast<spx_uint32_t>(out.size());
        speex_resampler_process_float(st, 0, in.data(), &il, out.data(), &ol);
        benchmark::DoNotOptimize(out.data());
    }
    speex_resampler_destroy(st);
}
BENCHMARK(BM_SpeexQ5)->Args({48000, 16000})->Args({16000, 48000})->Args({44100, 16000})->Unit(benchmark::kMicrosecond);

}  // namespace
