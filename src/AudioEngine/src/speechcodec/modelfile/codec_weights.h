#pragma once
// The codec's weight store: six process-wide weight buffers, one per model,
// each with a one-byte loaded flag, the per-model resolvers through which the
// model-file reader finds them, and the record of what the last load of each
// model wrote (its completeness).
//
// Threads:
//   1. Loading (the reader, through the resolvers) writes buffers, flags and
//      the coverage record on one control thread, never while a handle that
//      reads the same buffer processes, never beside another load.
//   2. Handles read the buffers in place from any thread once loaded; the
//      getters and the completeness queries only read.
//   3. codec_weights_reset_for_test is for tests inside one process; no
//      exported entry point reaches it.
//
// Ownership: the buffers are static and live for the process.
//
//   if (codec_encoder_weights_loaded() && codec_weights_complete(CODEC_MODEL_ENCODER)) { ... }
#include <cstddef>
#include <cstdint>

enum codec_model_index : uint8_t {
    CODEC_MODEL_ENCODER = 0,
    CODEC_MODEL_VQC,
    CODEC_MODEL_DECODER,
    CODEC_MODEL_VQD,
    CODEC_MODEL_LEVEL,
    CODEC_MODEL_DENOISER,
    CODEC_MODEL_COUNT
};

// Model ids of the file's chunks.
constexpr uint32_t kCodecEncoderModelId = 0x51b7b1bbu;
constexpr uint32_t kCodecVqcModelId = 0x62090f2fu;
constexpr uint32_t kCodecDecoderModelId = 0xdba35ddcu;
constexpr uint32_t kCodecVqdModelId = 0x8f0d4ddcu;
constexpr uint32_t kCodecLevelModelId = 0x32d5c364u;
constexpr uint32_t kCodecDenoiserModelId = 0x27fee1eeu;

// Buffer sizes in bytes.
constexpr uint32_t kCodecEncoderWeightsSize = 3041936u;
constexpr uint32_t kCodecVqcWeightsSize = 10534928u;
constexpr uint32_t kCodecDecoderWeightsSize = 1445616u;
constexpr uint32_t kCodecVqdWeightsSize = 7864336u;
constexpr uint32_t kCodecLevelWeightsSize = 226608u;
constexpr uint32_t kCodecDenoiserWeightsSize = 671184u;

// The buffers, 32-byte aligned, zero at process start. Values inside are
// little-endian float32 (int16 for the VQ search codebooks).
alignas(32) extern unsigned char codec_encoder_weights[kCodecEncoderWeightsSize];
alignas(32) extern unsigned char codec_vqc_weights[kCodecVqcWeightsSize];
alignas(32) extern unsigned char codec_decoder_weights[kCodecDecoderWeightsSize];
alignas(32) extern unsigned char codec_vqd_weights[kCodecVqdWeightsSize];
alignas(32) extern unsigned char codec_level_weights[kCodecLevelWeightsSize];
alignas(32) extern unsigned char codec_denoiser_weights[kCodecDenoiserWeightsSize];

// Loaded flags: 0 not loaded, 1 loaded.
uint8_t codec_encoder_weights_loaded();
uint8_t codec_vqc_weights_loaded();
uint8_t codec_decoder_weights_loaded();
uint8_t codec_vqd_weights_loaded();
uint8_t codec_level_weights_loaded();
uint8_t codec_denoiser_weights_loaded();

// Per-model resolvers: 0 when id is not the model's own; else all three
// outputs set (buffer, flag, buffer size in bytes) and 1 (not loaded) or 2
// (loaded).
int32_t codec_encoder_resolve(uint32_t id, unsigned char** buffer, uint8_t** flag, uint32_t* size);
int32_t codec_vqc_resolve(uint32_t id, unsigned char** buffer, uint8_t** flag, uint32_t* size);
int32_t codec_decoder_resolve(uint32_t id, unsigned char** buffer, uint8_t** flag, uint32_t* size);
int32_t codec_vqd_resolve(uint32_t id, unsigned char** buffer, uint8_t** flag, uint32_t* size);
int32_t codec_level_resolve(uint32_t id, unsigned char** buffer, uint8_t** flag, uint32_t* size);
int32_t codec_denoiser_resolve(uint32_t id, unsigned char** buffer, uint8_t** flag, uint32_t* size);

// The chain: the decoder side (VQ decompression, decoder network), the
// encoder side (level predictor, VQ compression, encoder network), the
// pre-denoiser. a and b pass through and are ignored. Never -1.
int32_t codec_decoder_resolve_all(uint32_t id, unsigned char** buffer, uint8_t** flag, uint32_t* size);
int32_t codec_encoder_resolve_all(uint32_t id, unsigned char** buffer, uint8_t** flag, uint32_t* size);
int32_t codec_model_resolve(uint32_t id, uint32_t a, uint32_t b, unsigned char** buffer, uint8_t** flag, uint32_t* size);

// Model index of one of the six buffers, or CODEC_MODEL_COUNT.
codec_model_index codec_weights_model_of(const unsigned char* buffer);

// Coverage of the last load, kept by the reader: a load of a model starts
// it empty (false for a buffer that is not one of the six), every record
// copied adds its bytes, and the end of the load, whatever its result, zeroes
// every byte the load did not write: the buffer ends as if zeroed first.
// Changes at the start and end of every load and at the test reset: a record
// that derived tables from the buffers at its creation tells whether the
// buffers may have changed since (never 0).
uint32_t codec_weights_generation();
bool codec_weights_begin_load(const unsigned char* buffer);
void codec_weights_note_written(const unsigned char* buffer, uint32_t offset, uint32_t count);
void codec_weights_end_load(unsigned char* buffer);

// Whether every float tensor of the model's registry holds finite values
// (the int16 search codebooks are finite by their type). The reader refuses
// a model that is not: NaN or infinite weights would make every output of
// its records non-finite, or silent, with no error anywhere.
bool codec_weights_finite(codec_model_index model);
// A refused load: the whole buffer zero and nothing recorded as written.
void codec_weights_clear(codec_model_index model);

// Whether the model is loaded and its last load wrote every byte of every
// tensor of the registry that the model reads.
bool codec_weights_complete(codec_model_index model);
// Registry indices of the model's tensors that its last load left short,
// up to max of them into out (may be null with max 0); returns how many
// there are in all.
uint32_t codec_weights_missing(codec_model_index model, uint16_t* out, uint32_t max);

// Tests only: every buffer zero, every flag cleared, no coverage.
void codec_weights_reset_for_test();
