#pragma once
// The codec's residual vector quantiser: six stages of 1024 codewords of 320
// components. Compression searches every stage on what the stages before it
// left over; decompression sums the codewords of the stages that arrived;
// the lookup copies one float codeword of the compression codebooks.
//
// Index vectors are six floats, stage 0 first, each a whole number 0..1023;
// in decompression a value below 0 marks an absent stage. Indices reaching
// decompression and lookup come from outside and are kept inside the
// codebooks: above 1023 reads codeword 1023, a negative (or NaN) stage-0
// index reads codeword 0, a NaN of stages 1-5 counts as absent.
//
// Threads: plain reentrant functions over caller memory; they only read the
// weight buffers, which loads never write while a handle processes.
// The `_avx2` forms call the AVX2 kernels: only where the CPU has them (the
// owning record chose the form through cnn_kernels_for()).
//
//   std::vector<unsigned char> st(codec_vqc_state_size());
//   float idx[6];
//   codec_vqc_forward(idx, embedding, st.data());
//   codec_vqd_forward(embedding_out, idx, nullptr);
#include <cstdint>

struct cnn_pack_call;
struct cnn_kernel_set;

constexpr int32_t kCodecVqStages = 6;
constexpr int32_t kCodecVqEntries = 1024;
constexpr int32_t kCodecVqDim = 320;

// Compression: six indices (floats 0..1023) for a 320-float embedding.
// state: codec_vqc_state_size() bytes, 4-byte aligned; scratch only.
void codec_vqc_forward(float* index_out, const float* embedding, void* state);
void codec_vqc_forward_avx2(float* index_out, const float* embedding, void* state);
int32_t codec_vqc_state_size();  // 13344

// The same indices as codec_vqc_forward_avx2 from about half the codebook
// reads: high holds the high bytes of the six search codebooks
// (codec_vqc_high_acquire) as they are now; null runs the full search.
// packed: null, or the five compression float codebooks packed as for
// codec_vqd_forward_packed (codec_vqc_pack_calls), read in place of the
// buffer's for the codewords subtracted (the same values).
void codec_vqc_forward_nearest_avx2(float* index_out, const float* embedding, void* state, const int8_t* high,
                                    const float* const* packed = nullptr);
void codec_vqc_pack_calls(cnn_pack_call* calls);  // 5 calls
// The search through a record's kernel set (its vq_nearest, with high and
// packed as above): the portable set gives codec_vqc_forward's indices.
void codec_vqc_forward_with(const cnn_kernel_set& k, float* index_out, const float* embedding, void* state,
                            const int8_t* high, const float* const* packed);

// The high bytes (cnn_vq_high_bytes) of the six search codebooks as the
// buffer holds them now, shared by every caller that acquires them from the
// same codebooks (counted); null when allocation fails. A stage whose
// codewords are zero past some whole 32-component chunk keeps only the
// components before it (searched over those alone, the same scores), and
// the table records, for the codeword subtraction, how far each float
// codebook is not +0.0; each stage has 1024 x 320 bytes. Acquire and release where records are created and destroyed (one
// lock), never on an audio thread; a table is only valid while the weights
// keep the codebooks it was made from (codec_weights_generation()).
const int8_t* codec_vqc_high_acquire();
void codec_vqc_high_release(const int8_t* high);  // null accepted

// Decompression: the embedding from an index vector. state is not used.
void codec_vqd_forward(float* embedding_out, const float* index, void* state);
void codec_vqd_forward_avx2(float* embedding_out, const float* index, void* state);
int32_t codec_vqd_state_size();  // 0

// The same decompression (same sums, same bits) from the six decompression
// codebooks packed by cnn_pack_weights as 320 x 1024 (output = dimension,
// input = entry; codec_vqd_pack_calls gives the calls for
// cnn_packed_acquire): codeword i's dimensions 8b .. 8b + 7 are the eight
// floats at b·8192 + i·8 of packed[stage], so a codeword is 40 reads of 32
// bytes in place of 320 reads 4 KB apart.
void codec_vqd_pack_calls(cnn_pack_call* calls);  // 6 calls
void codec_vqd_forward_packed(float* embedding_out, const float* index, const float* const* packed);

// Codeword `index` (clamped to 0..1023) of stage clamp(stage, 0, 4) of the
// compression float codebooks, into out (320 floats). Needs no loaded model:
// zero weights give zeros.
void codec_vq_lookup(int32_t index, int32_t stage, float* out);

// Byte offsets inside the compression state (the layout is ours; the size
// is fixed). Floats: the six indices, one codeword, the residuals of stages
// 1..5, the search's 1024 scores; then a byte a stage that picks how the
// next searches run (any value gives the same indices).
struct codec_vqc_state_layout {
    static constexpr uint32_t kIndices = 0;
    static constexpr uint32_t kCodeword = 32;
    static constexpr uint32_t kResiduals = kCodeword + 4u * kCodecVqDim;
    static constexpr uint32_t kScores = kResiduals + 4u * (kCodecVqStages - 1) * kCodecVqDim;
    static constexpr uint32_t kHints = kScores + 4u * kCodecVqEntries;
    static constexpr uint32_t kEnd = kHints + kCodecVqStages;
};
static_assert(codec_vqc_state_layout::kEnd <= 13344u, "compression state within its fixed size");

// Byte offsets of the codebooks inside the two weight buffers.
uint32_t codec_vqc_search_offset(int32_t stage);  // int16, entry-major
uint32_t codec_vqc_float_offset(int32_t stage);   // stages 0..4, dimension-major, stride 1024
uint32_t codec_vqc_scale_offset(int32_t stage);
uint32_t codec_vqc_norm_offset(int32_t stage);
uint32_t codec_vqd_float_offset(int32_t stage);
