// The codec decoder per 10 ms frame on seeded weights: the model (network
// and decompression apart, each form; the AVX2 rows as records run them), the concealment on the first lost
// frame of a loss (its two pitch searches) and on a later one, and a whole
// decoder handle at 16 and 48 kHz. A twin on a CPU without AVX2 and FMA is
// skipped.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "speechcodec/api/codec_decoder_api.h"
#include "speechcodec/conceal/codec_plc.h"
#include "speechcodec/decoder/DecoderFixtures.h"
#include "speechcodec/vq/codec_vq.h"

namespace {

void Seed() {
    static const bool done = (dec_test::SeedDecoderWeights(5), true);
    (void)done;
}

bool SkipTwin(benchmark::State& state, bool avx2) {
    if (avx2 && !QixAeUseAvx2Kernels()) {
        state.SkipWithError("no AVX2+FMA");
        return true;
    }
    return false;
}

// range(0): 0 portable; 1 the twins on the record's packed weights (what an
// AVX2 record runs); 2 the twins on the buffer's weights.
void BM_DecoderNetwork(benchmark::State& state) {
    const int form = int(state.range(0));
    if (SkipTwin(state, form != 0)) return;
    Seed();
    codec_decoder_model* m = codec_decoder_create(form == 0 ? kCodecDecoderCreatePortable : 0);
    const cnn_kernel_set& k = form == 0 ? cnn_kernels_portable : cnn_kernels_avx2;
    const float* const* packed = form == 1 ? m->packed_at : nullptr;
    std::vector<float> out(160);
    std::memcpy(m->embedding, kCodecDefaultEmbedding, sizeof kCodecDefaultEmbedding);
    for (auto _ : state) {
        codec_decoder_net_run(k, out.data(), m->embedding, m->net_state, packed);
        benchmark::DoNotOptimize(out.data());
    }
    codec_decoder_destroy(m);
}
BENCHMARK(BM_DecoderNetwork)->Arg(0)->Arg(1)->Arg(2)->ArgName("avx2");

void BM_DecoderDecompression(benchmark::State& state) {
    const bool avx2 = state.range(0) != 0;
    if (SkipTwin(state, avx2)) return;
    Seed();
    float emb[320];
    float index[6] = {5, 900, 17, 1023, 0, 64};
    for (auto _ : state) {
        (avx2 ? codec_vqd_forward_avx2 : codec_vqd_forward)(emb, index, nullptr);
        benchmark::DoNotOptimize(emb);
        index[0] = float((int(index[0]) + 1) & 1023);
    }
}
BENCHMARK(BM_DecoderDecompression)->Arg(0)->Arg(1)->ArgName("avx2");

void BM_DecoderModelForward(benchmark::State& state) {
    const bool avx2 = state.range(0) != 0;
    if (SkipTwin(state, avx2)) return;
    Seed();
    codec_decoder_model* m = codec_decoder_create(avx2 ? 0 : kCodecDecoderCreatePortable);
    std::vector<float> out(160);
    const int16_t idx[6] = {5, 900, 17, 1023, 0, 64};
    for (auto _ : state) {
        m->forward(m, idx, out.data(), 6);
        benchmark::DoNotOptimize(out.data());
    }
    codec_decoder_destroy(m);
}
BENCHMARK(BM_DecoderModelForward)->Arg(0)->Arg(1)->ArgName("avx2");

// range(0): 0 the first lost frame (both searches), 1 a later lost frame.
void BM_Concealment(benchmark::State& state) {
    codec_plc* p = codec_plc_create();
    std::vector<float> f(160), out(160);
    for (int i = 0; i < 160; ++i) f[i] = 0.5f * std::sin(0.06f * float(i));
    for (auto _ : state) {
        state.PauseTiming();
        codec_plc_reset(p);
        codec_plc_process(p, f.data(), 160, out.data());
        codec_plc_process(p, f.data(), 160, out.data());
        if (state.range(0) == 1) codec_plc_process(p, nullptr, 160, out.data());
        state.ResumeTiming();
        codec_plc_process(p, nullptr, 160, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    codec_plc_free(p);
}
BENCHMARK(BM_Concealment)->Arg(0)->Arg(1)->ArgName("later");

void BM_DecoderHandle(benchmark::State& state) {
    const uint32_t rate = uint32_t(state.range(0));
    Seed();
    codec_decoder_handle* h = Tessarine_Decoder_Initialize(rate, 0, 0, kCodecFlagConceal);
    std::vector<int16_t> pcm(480);
    const int16_t idx[6] = {5, 900, 17, 1023, 0, 64};
    for (auto _ : state) {
        Tessarine_Decoder_Process_Block(h, idx, pcm.data(), 6);
        benchmark::DoNotOptimize(pcm.data());
    }
    Tessarine_Decoder_Destroy(h);
}
BENCHMARK(BM_DecoderHandle)->Arg(16000)->Arg(48000)->ArgName("rate");

}  // namespace
