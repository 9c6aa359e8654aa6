#pragma once
// The codec's encoder model: one 160-sample frame at 16 kHz in, a 320-value
// embedding and six codeword indices out. A causal convolutional network of
// 41 ring-kernel calls (input convolution, four stages of three residual
// units, each stage closed by a strided convolution: strides 2, 4, 4, 5),
// then the six-stage quantiser and, optionally, the level predictor.
//
// The network sees its input 31 samples late: the last 31 samples of the
// previous frame, then the first 129 of this one.
//
// Threads: a record is used by one thread at a time; forward and reset never
// allocate. Weights are read in place from codec_encoder_weights, except
// that an AVX2 record runs its convolutions on a packed copy made
// at creation (shared between records), skipping its all-zero weight
// vectors where a call's are mostly zero (same bits).
//
//   codec_encoder_model* e = codec_encoder_create(0x100);   // null until loaded
//   int16_t idx[6];
//   e->forward(e, frame160, nullptr, idx);
//   e->destroy(e);
#include <cstdint>

struct cnn_packed_set;
struct cnn_skip_plan;

#include "speechcodec/kernels/cnn_kernels.h"
#include "speechcodec/level/codec_level.h"

constexpr int32_t kCodecEncoderLine = 191;
constexpr int32_t kCodecEncoderInputRing = 166;
constexpr int32_t kCodecEmbedding = 320;

struct codec_encoder_model {
    float level;  // 0.0 without a level predictor
    const char* net_descriptor;
    const char* vq_descriptor;
    void (*forward)(codec_encoder_model* m, const float* in, float* embedding, int16_t* indices);
    void (*destroy)(codec_encoder_model* m);
    void (*reset)(codec_encoder_model* m);
    codec_level_model* level_predictor;
    uint32_t net_state_size;
    uint32_t vq_state_size;
    unsigned char* net_state;
    unsigned char* vq_state;
    // Run state, cleared by reset.
    int32_t write_position;
    float line[kCodecEncoderLine];
    float input_ring[kCodecEncoderInputRing + 1];
    float embedding[kCodecEmbedding + 1];  // a one-frame ring
    float indices[6];
    // The embedding the quantiser last searched, with what its indices
    // depended on besides it (the kernel form, the weights' generation):
    // an equal embedding takes them again. Cleared by reset.
    float searched[kCodecEmbedding];
    uint32_t searched_generation;
    uint8_t searched_valid;
    uint8_t searched_avx2;
    // AVX2 records: the convolutions' weights packed at creation
    // (cnn_packed.h, shared between records), per call table row or null.
    // Not cleared by reset.
    const cnn_packed_set* packed;
    const float* packed_at[41];
    // AVX2 records: the zero-skipping plans of the packed calls whose
    // weights are mostly zero (same bits), per row or null.
    const cnn_skip_plan* skip_at[41];
    // AVX2 records: the quantiser codebooks' high bytes made at creation
    // (codec_vqc_high_acquire, shared), searched while the weights keep the
    // generation they were made at; else the full search.
    const int8_t* vq_high;
    uint32_t vq_generation;
    // AVX2 records: the five compression float codebooks packed at creation
    // (the codewords subtracted between stages; shared, same generation rule).
    const cnn_packed_set* vq_packed;
    const float* vq_packed_at[5];
};

// Null when the encoder or compression weights are not loaded (or with flag
// 0x100 the level weights) or memory runs out. Flag 0x1: portable kernels,
// else the AVX2 ones where the CPU has them; 0x100: with a level predictor.
codec_encoder_model* codec_encoder_create(uint32_t flags);
void codec_encoder_forward(codec_encoder_model* m, const float* in, float* embedding, int16_t* indices);
void codec_encoder_forward_avx2(codec_encoder_model* m, const float* in, float* embedding, int16_t* indices);
void codec_encoder_destroy(codec_encoder_model* m);
void codec_encoder_reset(codec_encoder_model* m);

void codec_encoder_net_forward(float* embedding_ring, const float* input_ring, void* net_state);
void codec_encoder_net_forward_avx2(float* embedding_ring, const float* input_ring, void* net_state);
uint32_t codec_encoder_net_state_size();  // 226592
// packed: per call, a record's packed weights or null (null: the kernel
// set's own convolutions throughout); skip: per call, a zero-skipping plan of
// those packed weights or null.
void codec_encoder_net_run(const cnn_kernel_set& k, float* embedding_ring, const float* input_ring, void* net_state,
                           const float* const* packed = nullptr, const cnn_skip_plan* const* skip = nullptr);

// ---- The network's call table -------------------------------------------------
enum codec_encoder_ring : uint8_t {
    ENC_IN, ENC_EMB,  // the record's rings
    ENC_A0, ENC_T1, ENC_T2, ENC_R1, ENC_R2, ENC_R3, ENC_S1, ENC_R4, ENC_R5, ENC_R6, ENC_S2,
    ENC_R7, ENC_R8, ENC_R9, ENC_S3, ENC_C1, ENC_R10, ENC_C2, ENC_R11, ENC_C3, ENC_R12,
    ENC_RING_COUNT
};
struct codec_encoder_ring_entry {
    const char* name;
    int32_t L;       // frames; 0 for the work rings T1, T2 (every use writes them whole)
    int32_t W;       // floats per frame (0 for the work rings)
    uint32_t at;     // float offset in the network state (the record's rings: unused)
    uint32_t floats; // L·W + 1 rounded up to 8 (the work rings: 1928)
};
extern const codec_encoder_ring_entry codec_encoder_rings[ENC_RING_COUNT];
constexpr uint32_t kCodecEncoderScratchAt = 56648 - 1928;  // floats, the shared scratch

enum codec_encoder_kind : uint8_t { ENC_CONV_ELU, ENC_CONV_LINEAR, ENC_ADD_ELU, ENC_DILATED_ELU, ENC_STRIDED_ELU };
struct codec_encoder_call {
    codec_encoder_kind kind;
    codec_encoder_ring out, in, in2;
    int32_t T, K, Cin, Cout, SD;  // SD: stride or dilation (add: unused)
    int32_t steps, out_off, in_off;
    int32_t L_out, L_in, L_in2, lag;  // as listed (the kernels derive the conv ones)
    uint32_t weights_at, bias_at;     // bytes in codec_encoder_weights
};
constexpr int32_t kCodecEncoderCalls = 41;
extern const codec_encoder_call codec_encoder_calls[kCodecEncoderCalls];
