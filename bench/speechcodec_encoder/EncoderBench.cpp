// The encoder model per 10 ms frame in both forms, and its three parts alone:
// the 41-call network, the six-stage codeword search, the level predictor.
// The ratio that matters: AVX2 / portable time of each row (ours/peer time,
// below 1 is faster), aim 1/3 or below. Weights: seeded random network and
// level tables, consistent codebooks.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "speechcodec/encoder/codec_encoder.h"
#include "speechcodec/level/codec_level.h"
#include "speechcodec/modelfile/codec_model_file.h"
#include "speechcodec/modelfile/codec_weights.h"
#include "speechcodec/vq/codec_vq.h"
#include "tn_model_writer.h"

namespace {

// The AVX2 rows need the CPU's AVX2 and FMA.
bool Skip(benchmark::State& state) {
    if (state.range(0) && !QixAeUseAvx2Kernels()) {
        state.SkipWithError("no AVX2");
        return true;
    }
    return false;
}

void LoadOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    tnmodel::FileBuilder file;
    for (codec_model_index m : {CODEC_MODEL_ENCODER, CODEC_MODEL_VQC, CODEC_MODEL_LEVEL}) {
        std::vector<unsigned char> img(codec_tensor_table.models[m].size);
        tnmodel::FillModel(m, {tnmodel::Fill::kConsistentVq, 0.0f, 5}, img.data());
        tnmodel::AddModelChunk(file, m, img.data());
    }
    std::vector<unsigned char> bytes = file.Bytes();
    std::FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!f || (codec_model_file_read(f, codec_model_resolve, 0, 0, 1) & 0x8000)) std::abort();
    std::fclose(f);
}

std::vector<float> Frame() {
    std::vector<float> x(160);
    for (int i = 0; i < 160; ++i) x[size_t(i)] = 0.4f * std::sin(0.07f * float(i)) + 0.1f * std::cos(0.31f * float(i));
    return x;
}

// Eight successive frames of one signal, taken in turn: a frame repeated
// alone would settle the network on one embedding, whose search the record
// does not repeat.
std::vector<std::vector<float>> Frames() {
    std::vector<std::vector<float>> frames;
    for (int f = 0; f < 8; ++f) {
        std::vector<float> x(160);
        for (int i = 0; i < 160; ++i) {
            const float t = float(160 * f + i);
            x[size_t(i)] = 0.4f * std::sin(0.07f * t) * (0.6f + 0.4f * std::sin(0.004f * t)) + 0.1f * std::cos(0.31f * t);
        }
        frames.push_back(x);
    }
    return frames;
}

// range(1): 0 the eight frames in turn; 1 digital silence (after the first
// frames every embedding is the last one, and its search is not repeated).
void BM_EncoderModel(benchmark::State& state) {
    if (Skip(state)) return;
    LoadOnce();
    codec_encoder_model* e = codec_encoder_create(state.range(0) ? 0x100 : 0x101);
    if (!e) std::abort();
    std::vector<std::vector<float>> frames = Frames();
    if (state.range(1)) frames.assign(1, std::vector<float>(160, 0.0f));
    int16_t idx[6];
    size_t f = 0;
    for (auto _ : state) {
        e->forward(e, frames[f].data(), nullptr, idx);
        f = f + 1 == frames.size() ? 0 : f + 1;
        benchmark::DoNotOptimize(idx);
    }
    e->destroy(e);
}
BENCHMARK(BM_EncoderModel)->ArgNames({"avx2", "silent"})->ArgsProduct({{0, 1}, {0, 1}});

// range(0): 0 portable; 1 the twins on the record's packed weights (what an
// AVX2 record runs); 2 the twins on the buffer's weights.
void BM_EncoderNetwork(benchmark::State& state) {
    if (Skip(state)) return;
    LoadOnce();
    const int form = int(state.range(0));
    codec_encoder_model* e = codec_encoder_create(form == 0 ? 0x1 : 0x0);
    const std::vector<float> x = Frame();
    int16_t idx[6];
    e->forward(e, x.data(), nullptr, idx);  // a filled input ring
    const cnn_kernel_set& k = form == 0 ? cnn_kernels_portable : cnn_kernels_avx2;
    const float* const* packed = form == 1 ? e->packed_at : nullptr;
    for (auto _ : state) {
        codec_encoder_net_run(k, e->embedding, e->input_ring, e->net_state, packed);
        benchmark::ClobberMemory();
    }
    e->destroy(e);
}
BENCHMARK(BM_EncoderNetwork)->ArgName("avx2")->Arg(0)->Arg(1)->Arg(2);

void BM_VqSearch(benchmark::State& state) {
    if (Skip(state)) return;
    LoadOnce();
    std::vector<float> emb(320);
    for (int k = 0; k < 320; ++k) emb[size_t(k)] = std::sin(0.1f * float(k));
    std::vector<unsigned char> st(static_cast<size_t>(codec_vqc_state_size()));
    float idx[6];
    auto vqc = state.range(0) ? codec_vqc_forward_avx2 : codec_vqc_forward;
    // 2: what AVX2 records run, the search over the codebooks' high bytes.
    const int8_t* high = state.range(0) == 2 ? codec_vqc_high_acquire() : nullptr;
    for (auto _ : state) {
        if (high) codec_vqc_forward_nearest_avx2(idx, emb.data(), st.data(), high);
        else vqc(idx, emb.data(), st.data());
        benchmark::DoNotOptimize(idx);
    }
    codec_vqc_high_release(high);
}
BENCHMARK(BM_VqSearch)->ArgName("avx2")->Arg(0)->Arg(1)->Arg(2);

void BM_LevelPredictor(benchmark::State& state) {
    if (Skip(state)) return;
    LoadOnce();
    codec_level_model* m = codec_level_create(state.range(0) ? 0x0 : 0x1);
    std::vector<float> emb(320, 0.25f);
    float out;
    for (auto _ : state) {
        m->forward(m, emb.data(), &out);
        benchmark::DoNotOptimize(out);
    }
    m->destroy(m);
}
BENCHMARK(BM_LevelPredictor)->ArgName("avx2")->Arg(0)->Arg(1);

}  // namespace
