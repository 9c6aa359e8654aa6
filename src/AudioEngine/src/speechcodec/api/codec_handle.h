#pragma once
// What the codec's encoder and decoder handles share: the flags word of both
// initialise functions, the device rates they accept, and the flag words of
// the parts they create from it (one table, so the two sides cannot drift).
//
// Threads: plain functions; codec_handle_pipeline_create allocates and runs
// off the audio thread, inside an initialise call.
//
//   if (!codec_handle_rate_supported(rate)) return nullptr;
//   codec_pipeline* p = codec_handle_pipeline_create(rate, flags);  // null: failed
#include <cstdint>

struct codec_pipeline;

// codec_init_flags, the flags word of both initialise functions. No other
// bit is read.
constexpr uint32_t kCodecFlagLevel = 0x0001;     // encoder: create the level predictor
constexpr uint32_t kCodecFlagConceal = 0x0002;   // decoder: conceal missing frames
constexpr uint32_t kCodecFlagPortable = 0x8000;  // portable kernels instead of AVX2+FMA

// The flag word each created part gets. The portable bit has a part's own
// polarity: the records take a "portable" bit, the pipeline an "AVX2" bit.
// Decoder model: 0x1 portable.
constexpr uint32_t codec_handle_decoder_flags(uint32_t f) { return (f & kCodecFlagPortable) ? 0x1u : 0u; }
// Encoder model: 0x100 level predictor, 0x1 portable.
constexpr uint32_t codec_handle_encoder_flags(uint32_t f) {
    return ((f & kCodecFlagLevel) ? 0x100u : 0u) | ((f & kCodecFlagPortable) ? 0x1u : 0u);
}
// Pre-denoiser: 0x20 no fade-in, 0x4 portable.
constexpr uint32_t codec_handle_denoiser_flags(uint32_t f) { return 0x20u | ((f & kCodecFlagPortable) ? 0x4u : 0u); }
// Pipeline: 0x8000 AVX2 resamplers, 0x40 the 156-sample-delay bank at 48 kHz.
constexpr int32_t codec_handle_pipeline_flags(uint32_t f) { return (f & kCodecFlagPortable) ? 0x0040 : 0x8040; }

// Device rates of both handles, Hz: 8000, 16000, 32000, 44100, 48000.
constexpr bool codec_handle_rate_supported(uint32_t rate) {
    return rate == 8000u || rate == 16000u || rate == 32000u || rate == 44100u || rate == 48000u;
}

// The pipeline of a handle: model frame 160, no extra delay, channel stride
// 1, the flags above. Null for an unsupported rate or a failed allocation.
codec_pipeline* codec_handle_pipeline_create(uint32_t rate, uint32_t flags);
