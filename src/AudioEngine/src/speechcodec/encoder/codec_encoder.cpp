#include "speechcodec/encoder/codec_encoder.h"

#include <cstdlib>
#include <cstring>

#include "speechcodec/kernels/cnn_kernels.h"
#include "speechcodec/kernels/cnn_packed.h"
#include "speechcodec/modelfile/codec_weights.h"
#include "speechcodec/vq/codec_vq.h"

namespace {

constexpr const char* kNetDescriptor = "Encoder_rel24p3_fused.json : ENC_rel24p3 : ver=5";
constexpr const char* kVqDescriptor = "VQ_compression_rel24p3_fused.json : VQC_rel24p3 : ver=5";
constexpr uint32_t kFlagPortable = 0x1u;
constexpr uint32_t kFlagLevel = 0x100u;

const float* Weights(uint32_t at) { return reinterpret_cast<const float*>(codec_encoder_weights + at); }

// The convolutions a record runs on packed weights: every one with at most
// the packed kernel's 16 taps. The one-step embedding convolution reads each
// weight once either way, but the packed form keeps twelve blocks of sums in
// flight where the plain one folds four rows at a time.
bool Packable(const codec_encoder_call& c) {
    return c.kind != ENC_ADD_ELU && c.K <= 16;
}

}  // namespace

void codec_encoder_net_run(const cnn_kernel_set& k, float* emb, const float* input, void* state,
                           const float* const* packed, const cnn_skip_plan* const* skip) {
    float* st = static_cast<float*>(state);
    float* scratch = st + kCodecEncoderScratchAt;
    auto ring = [&](codec_encoder_ring r) -> float* {
        if (r == ENC_IN) return const_cast<float*>(input);  // only ever read
        if (r == ENC_EMB) return emb;
        return st + codec_encoder_rings[r].at;
    };
    for (int32_t i = 0; i < kCodecEncoderCalls; ++i) {
        const codec_encoder_call& c = codec_encoder_calls[i];
        float* out = ring(c.out);
        const float* in = ring(c.in);
        const float* w = Weights(c.weights_at);
        const float* b = Weights(c.bias_at);
        if (packed && packed[i]) {
            const int32_t S = c.kind == ENC_STRIDED_ELU ? c.SD : 1, D = c.kind == ENC_DILATED_ELU ? c.SD : 1;
            const bool elu = c.kind != ENC_CONV_LINEAR;
            if (skip && skip[i])
                cnn_conv1d_skip_avx2(out, in, packed[i], skip[i], c.T, c.K, c.Cin, S, D, c.Cout, b, c.steps,
                                     c.out_off, c.in_off, elu, 1.0f);
            else
                cnn_conv1d_packed_avx2(out, in, packed[i], c.T, c.K, c.Cin, S, D, c.Cout, b, c.steps, c.out_off,
                                       c.in_off, elu, 1.0f);
            continue;
        }
        switch (c.kind) {
            case ENC_CONV_ELU:
                k.conv1d_elu(out, in, w, c.T, c.K, c.Cin, c.Cout, b, c.steps, c.out_off, c.in_off, scratch, 1.0f);
                break;
            case ENC_CONV_LINEAR:
                k.conv1d_linear(out, in, w, c.T, c.K, c.Cin, c.Cout, b, c.steps, c.out_off, c.in_off, scratch);
                break;
            case ENC_ADD_ELU:
                k.add_elu(out, in, ring(c.in2), c.Cin, c.steps, c.L_out, c.L_in, c.L_in2, c.lag, 1.0f);
                break;
            case ENC_DILATED_ELU:
                k.conv1d_dilated_elu(out, in, w, c.T, c.K, c.Cin, c.SD, c.Cout, b, c.steps, c.out_off, c.in_off,
                                     scratch, 1.0f);
                break;
            case ENC_STRIDED_ELU:
                k.conv1d_strided_elu(out, in, w, c.T, c.K, c.Cin, c.SD, c.Cout, b, c.steps, c.out_off, c.in_off,
                                     scratch, 1.0f);
                break;
        }
    }
}

namespace {

void Step(codec_encoder_model* m, const float* in, float* embedding, int16_t* indices, const cnn_kernel_set& k) {
    std::memmove(m->line, m->line + 160, sizeof(float) * 31);
    std::memcpy(m->line + 31, in, sizeof(float) * 160);
    int32_t p = m->write_position;
    for (int32_t i = 0; i < 160; ++i) {
        m->input_ring[p] = m->line[i];
        p = p + 1 == kCodecEncoderInputRing ? 0 : p + 1;
    }
    m->write_position = p;
    cnn_ring_set_counter(m->input_ring, kCodecEncoderInputRing, 1, p);
    // The packed weights only with the twins: the portable forward stays the
    // portable form whichever record it is given.
    codec_encoder_net_run(k, m->embedding, m->input_ring, m->net_state,
                          k.avx2 && m->packed ? m->packed_at : nullptr, k.avx2 && m->packed ? m->skip_at : nullptr);
    if (embedding) std::memcpy(embedding, m->embedding, sizeof(float) * kCodecEmbedding);
    if (m->level_predictor) m->level_predictor->forward(m->level_predictor, m->embedding, &m->level);
    // The search is a function of the embedding, the codebooks and the form
    // alone, so a frame whose embedding is bit for bit the last searched one
    // keeps that search's indices (digital silence settles on one embedding
    // within a few frames, and the search is a quarter of the frame's work).
    const uint32_t generation = codec_weights_generation();
    const uint8_t avx2 = k.avx2 ? 1 : 0;
    const bool repeat = m->searched_valid && m->searched_avx2 == avx2 && m->searched_generation == generation &&
                        std::memcmp(m->searched, m->embedding, sizeof m->searched) == 0;
    if (!repeat) {
        // The record's tables only while the weights keep the codebooks they
        // were made from (and only with the twins: the portable set ignores them).
        const bool tables = k.avx2 && m->vq_high && generation == m->vq_generation;
        codec_vqc_forward_with(k, m->indices, m->embedding, m->vq_state, tables ? m->vq_high : nullptr,
                               tables ? m->vq_packed_at : nullptr);
        std::memcpy(m->searched, m->embedding, sizeof m->searched);
        m->searched_generation = generation;
        m->searched_avx2 = avx2;
        m->searched_valid = 1;
    }
    for (int32_t s = 0; s < 6; ++s) indices[s] = static_cast<int16_t>(m->indices[s]);
}

}  // namespace

uint32_t codec_encoder_net_state_size() { return 226592; }
static_assert(kCodecEncoderScratchAt + 1928 == 226592 / 4, "network state size");

void codec_encoder_net_forward(float* emb, const float* input, void* state) {
    codec_encoder_net_run(cnn_kernels_portable, emb, input, state, nullptr);
}
void codec_encoder_net_forward_avx2(float* emb, const float* input, void* state) {
    codec_encoder_net_run(cnn_kernels_avx2, emb, input, state, nullptr);
}

void codec_encoder_forward(codec_encoder_model* m, const float* in, float* embedding, int16_t* indices) {
    Step(m, in, embedding, indices, cnn_kernels_portable);
}
void codec_encoder_forward_avx2(codec_encoder_model* m, const float* in, float* embedding, int16_t* indices) {
    Step(m, in, embedding, indices, cnn_kernels_avx2);
}

codec_encoder_model* codec_encoder_create(uint32_t flags) {
    if (!codec_encoder_weights_loaded() || !codec_vqc_weights_loaded()) return nullptr;
    auto* m = static_cast<codec_encoder_model*>(std::calloc(1, sizeof(codec_encoder_model)));
    if (!m) return nullptr;
    if (flags & kFlagLevel) {
        m->level_predictor = codec_level_create(flags);
        if (!m->level_predictor) {
            std::free(m);
            return nullptr;
        }
    }
    const bool avx2 = !(flags & kFlagPortable) && cnn_kernels_for(true).avx2;
    m->forward = avx2 ? codec_encoder_forward_avx2 : codec_encoder_forward;
    m->destroy = codec_encoder_destroy;
    m->reset = codec_encoder_reset;
    m->net_descriptor = kNetDescriptor;
    m->vq_descriptor = kVqDescriptor;
    m->net_state_size = codec_encoder_net_state_size();
    m->vq_state_size = static_cast<uint32_t>(codec_vqc_state_size());
    m->net_state = static_cast<unsigned char*>(std::calloc(1, m->net_state_size));
    m->vq_state = static_cast<unsigned char*>(std::calloc(1, m->vq_state_size));
    if (!m->net_state || !m->vq_state) {
        codec_encoder_destroy(m);
        return nullptr;
    }
    if (avx2) {
        // The weights as they are now, packed once (shared with the records
        // packed from the same bytes): a later forced reload reaches these
        // layers only through a new record.
        cnn_pack_call calls[kCodecEncoderCalls];
        for (int32_t i = 0; i < kCodecEncoderCalls; ++i) {
            const codec_encoder_call& c = codec_encoder_calls[i];
            calls[i] = {Packable(c) ? Weights(c.weights_at) : nullptr, c.Cout, c.K * c.Cin};
        }
        m->packed = cnn_packed_acquire(calls, kCodecEncoderCalls, m->packed_at);
        // Mostly zero weights (the built speech model's) skip their zero
        // vectors; a layer without a plan keeps the packed kernel.
        for (int32_t i = 0; m->packed && i < kCodecEncoderCalls; ++i) {
            const codec_encoder_call& c = codec_encoder_calls[i];
            if (m->packed_at[i]) m->skip_at[i] = cnn_skip_plan_acquire(m->packed_at[i], c.Cout, c.K, c.Cin, false);
        }
        m->vq_generation = codec_weights_generation();
        m->vq_high = codec_vqc_high_acquire();
        cnn_pack_call books[kCodecVqStages - 1];
        codec_vqc_pack_calls(books);
        m->vq_packed = cnn_packed_acquire(books, kCodecVqStages - 1, m->vq_packed_at);
        if (!m->packed || !m->vq_high || !m->vq_packed) {
            codec_encoder_destroy(m);
            return nullptr;
        }
    }
    return m;
}

void codec_encoder_destroy(codec_encoder_model* m) {
    if (!m) return;
    if (m->level_predictor) m->level_predictor->destroy(m->level_predictor);
    std::free(m->net_state);
    std::free(m->vq_state);
    for (const cnn_skip_plan* p : m->skip_at) cnn_skip_plan_release(p);
    cnn_packed_release(m->packed);
    codec_vqc_high_release(m->vq_high);
    cnn_packed_release(m->vq_packed);
    std::free(m);
}

void codec_encoder_reset(codec_encoder_model* m) {
    if (!m) return;
    std::memset(m->net_state, 0, m->net_state_size);
    std::memset(m->vq_state, 0, m->vq_state_size);
    m->write_position = 0;
    m->searched_valid = 0;
    std::memset(m->line, 0, sizeof m->line);
    std::memset(m->input_ring, 0, sizeof m->input_ring);
    if (m->level_predictor) m->level_predictor->reset(m->level_predictor);
}
static_assert(sizeof(((codec_encoder_model*)nullptr)->packed_at) / sizeof(float*) == kCodecEncoderCalls,
              "one packed entry per call");
