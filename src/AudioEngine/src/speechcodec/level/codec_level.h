#pragma once
// The codec's level predictor: from the embeddings of the last 11 frames it
// predicts one level per frame; the first 50 frames after create or reset
// report -100.0 while its rings fill.
//
// Threads: one record belongs to one encoder model and is driven on that
// model's thread. No allocation after create.
//
//   codec_level_model* lp = codec_level_create(0x1);   // null until loaded
//   float level;
//   lp->forward(lp, embedding, &level);
//   lp->destroy(lp);
#include <cstdint>

constexpr int32_t kCodecLevelFrames = 11;
constexpr int32_t kCodecLevelWarmup = 50;

struct codec_level_model {
    const char* descriptor;
    void (*forward)(codec_level_model* m, const float* embedding, float* out);
    void (*destroy)(codec_level_model* m);
    void (*reset)(codec_level_model* m);
    float embedding_ring[kCodecLevelFrames * 320 + 1];  // counter: the write position
    unsigned char* net_state;
    uint32_t net_state_size;
    int32_t write_position;  // in floats: 0, 320, ..., 3200
    int32_t warmup;
};

// Null when codec_level_weights is not loaded or memory runs out. Flag bit 0
// selects the portable kernels, else the AVX2 ones where the CPU has them.
codec_level_model* codec_level_create(uint32_t flags);
void codec_level_forward(codec_level_model* m, const float* embedding, float* out);
void codec_level_forward_avx2(codec_level_model* m, const float* embedding, float* out);
void codec_level_destroy(codec_level_model* m);
void codec_level_reset(codec_level_model* m);

void codec_level_net_forward(float* out, const float* embedding_ring, void* net_state);
void codec_level_net_forward_avx2(float* out, const float* embedding_ring, void* net_state);
uint32_t codec_level_net_state_size();  // 43008

// Float offsets inside the network state.
struct codec_level_state_layout {
    static constexpr uint32_t kScaled = 0;      // 11 × 320 ring
    static constexpr uint32_t kHidden = 3528;   // 1 × 160 ring
    static constexpr uint32_t kDense = 3696;    // y
    static constexpr uint32_t kScratch = 3704;  // grouped convolution's work area
    static constexpr uint32_t kEnd = 10752;
};
static_assert(codec_level_state_layout::kEnd * 4 == 43008, "level network state size");
