#pragma once
// The codec's decoder model: one frame's codeword indices (or none) to 160
// samples at 16 kHz. The record rebuilds the 320-value embedding from the
// decompression codebooks, or takes the built-in default embedding, and runs
// the streaming decoder network (46 kernel calls over rings kept in its
// state buffer) through the kernel set bound at creation.
//
// Threads:
//   1. codec_decoder_create / destroy run off the audio thread, once the
//      decoder and decompression weight buffers are loaded.
//   2. The forward and reset slots run on the thread that owns the record:
//      no allocation, no lock, no log.
//
// Ownership: the record owns both state buffers; weights are read in place
// from the process-wide buffers, except that an AVX2 record runs its
// multi-step convolutions on a packed copy made at creation (shared between
// records, released by destroy).
//
//   codec_decoder_model* m = codec_decoder_create(0);
//   m->forward(m, indices, frame160, level);
//   m->destroy(m);
#include <cstdint>

struct cnn_packed_set;
struct cnn_skip_plan;

#include "speechcodec/kernels/cnn_kernels.h"

struct codec_decoder_model;

typedef uint32_t (*codec_decoder_forward_fn)(codec_decoder_model*, const int16_t*, float*, int32_t);
typedef void (*codec_decoder_record_fn)(codec_decoder_model*);

constexpr int32_t kCodecEmbeddingDim = 320;
constexpr int32_t kCodecFrame = 160;
constexpr int32_t kCodecStages = 6;
constexpr int32_t kCodecCodewords = 1024;
constexpr uint32_t kCodecDecoderNetStateSize = 144000u;
constexpr uint32_t kCodecDecoderWarmup = 24u;
constexpr int32_t kCodecDecoderCreatePortable = 0x1;

struct codec_decoder_model {
    const char* net_descriptor;
    const char* vqd_descriptor;
    codec_decoder_forward_fn forward;
    codec_decoder_record_fn destroy;
    codec_decoder_record_fn reset;
    float* net_state;
    float* vqd_state;
    uint32_t net_state_size;
    uint32_t vqd_state_size;
    uint32_t warmup;
    float index[kCodecStages];
    // The first layer's input ring: one frame of 320 channels and its
    // counter, which stays 0.
    float embedding[kCodecEmbeddingDim + 1];
    // AVX2 records: the multi-step convolutions' weights packed at creation
    // (cnn_packed.h, shared between records), per call table row or null.
    // Not cleared by reset.
    const cnn_packed_set* packed;
    const float* packed_at[46];
    // AVX2 records: the zero-skipping plans of the packed calls whose
    // weights are mostly zero (same bits), per row or null; the output
    // layer's, of the buffer's weights, read only while they keep the
    // generation below.
    const cnn_skip_plan* skip_at[46];
    // AVX2 records: the six decompression codebooks packed at creation
    // (codec_vqd_forward_packed; shared the same way), read while the
    // weights keep the generation they were packed at (vqd_generation, also
    // the output layer's plan's); else the buffer's.
    const cnn_packed_set* vqd_packed;
    const float* vqd_at[6];
    uint32_t vqd_generation;
};

extern const char kCodecDecoderDescriptor[];
extern const char kCodecVqdDescriptor[];
extern const float kCodecDefaultEmbedding[kCodecEmbeddingDim];

// flags bit 0: portable kernels; clear: the AVX2+FMA twins (when the CPU
// override allows them). Null when a weight buffer is not loaded or an
// allocation fails, nothing left allocated.
codec_decoder_model* codec_decoder_create(int32_t flags);
uint32_t codec_decoder_forward(codec_decoder_model* m, const int16_t* indices, float* out, int32_t level);
uint32_t codec_decoder_forward_avx2(codec_decoder_model* m, const int16_t* indices, float* out, int32_t level);
void codec_decoder_destroy(codec_decoder_model* m);
void codec_decoder_reset(codec_decoder_model* m);

// ---- The network --------------------------------------------------------
uint32_t codec_decoder_net_state_size();
void codec_decoder_net_forward(float* out, const float* embedding, float* state);
void codec_decoder_net_forward_avx2(float* out, const float* embedding, float* state);
// packed: per call, packed weights or null (null: the kernel set's own
// convolutions throughout); skip: per call, a zero-skipping plan of those
// packed weights or null.
void codec_decoder_net_run(const cnn_kernel_set& k, float* out, const float* embedding, float* state,
                           const float* const* packed = nullptr, const cnn_skip_plan* const* skip = nullptr);

// Rings of the network state. A and B are whole-ring scratch shared by
// every stage; R1..R13 carry history; Y is the output layer's ring.
enum codec_decoder_ring : uint8_t {
    kDecEmb = 0, kDecA, kDecB,
    kDecR1, kDecR2, kDecR3, kDecR4, kDecR5, kDecR6, kDecR7, kDecR8, kDecR9, kDecR10, kDecR11, kDecR12, kDecR13,
    kDecY, kDecOut, kDecRingCount
};

enum codec_decoder_op : uint8_t { kOpTconv, kOpElu, kOpConvElu, kOpLinear, kOpAddElu, kOpDilElu, kOpConv, kOpTanh };

// One row of the call table: the kernel's arguments as its header names
// them (unused ones 0), the rings it reads and writes, the byte offsets of
// its weights and bias inside the decoder weight buffer (-1: none).
struct codec_decoder_call {
    codec_decoder_op op;
    codec_decoder_ring in, in2, out;
    int32_t T, K, Cin, Cout, SD, steps, out_off, in_off;
    int32_t L_out, L_in, L_in2, lag;  // cnn_add_elu only
    int32_t w_off, b_off;
};

constexpr int32_t kCodecDecoderCalls = 46;
extern const codec_decoder_call kCodecDecoderCallTable[kCodecDecoderCalls];
// Whether a row runs on packed weights in an AVX2 record.
bool codec_decoder_call_packable(const codec_decoder_call& c);

// Offset (floats) and capacity (floats, counter included) of each ring in
// the state buffer; kDecEmb and kDecOut live outside it (offset -1). The
// convolution scratch follows the rings.
struct codec_decoder_ring_slot {
    int32_t offset, frames, channels;  // frames/channels: 0 for A and B (per call)
    int32_t capacity;
};
extern const codec_decoder_ring_slot kCodecDecoderRings[kDecRingCount];
extern const int32_t kCodecDecoderScratchOffset;  // floats
extern const int32_t kCodecDecoderScratchFloats;
