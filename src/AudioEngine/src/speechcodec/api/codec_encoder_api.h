#pragma once
// The codec's encoder entry points: an encoder handle per send stream (the
// encoder model, the pipeline from the device rate, the pre-denoiser in
// front of the model), one 10 ms block in and six codeword indices out per
// call, and the level, codeword and version queries.
//
// Each call converts the block to 160 samples at 16 kHz into one half of a
// 320-sample frame buffer. The pre-denoiser works on the whole buffer in two
// halves over two calls, and the model encodes the half the pre-denoiser
// finished: a toggle-0 call encodes the second half, takes the block into it
// and runs the pre-denoiser's first half (mode 1); the next call runs its
// second half (mode 2, the buffer now denoised), encodes the first half and
// takes the block into it. So the first call after creation or purge encodes
// silence, and the indices of call n belong to the block of call n - 2.
//
// Threads:
//   1. Initialise and destroy off the audio thread, after the model file has
//      been loaded; never while a model file loads.
//   2. Process and purge on the thread that owns the handle, one thread per
//      handle: no allocation, no lock, no log. A null handle, a null input
//      block or a null index output makes them do nothing.
//   3. LookUp reads only the compression codebooks and may run on any thread
//      that may process; Level and Version read the handle, so its owner's.
//
// Ownership: the handle owns its model record, pipeline and pre-denoiser;
// Version returns static text.
//
//   codec_encoder_handle* e = Tessarine_Encoder_Initialize(48000, 0, 0, kCodecFlagLevel);
//   int16_t idx[6];
//   Tessarine_Encoder_Process_Block(e, block480, nullptr, idx);
//   float level = Tessarine_Encoder_Level(e);
//   Tessarine_Encoder_Destroy(e);
#include <cstdint>

#include "foundation/QixAeExport.h"
#include "speechcodec/api/codec_handle.h"

struct codec_encoder_model;
struct codec_denoiser_model;
struct codec_pipeline;

struct codec_encoder_handle {
    codec_encoder_model* model;
    codec_pipeline* pipeline;
    codec_denoiser_model* denoiser;
    uint32_t toggle;   // 0 or all ones: which kind of call comes next
    float frame[320];  // two 160-sample halves at 16 kHz
    float clean_in[480];  // a float block after the sample rule, when it needs one
};

// Null for an unsupported rate (8000, 16000, 32000, 44100, 48000 Hz are
// accepted), weights not loaded (encoder, compression, pre-denoiser, and the
// level predictor's with kCodecFlagLevel) or a failed allocation; nothing
// leaked. The two middle arguments are not read.
QIXAE_C_API codec_encoder_handle* Tessarine_Encoder_Initialize(uint32_t rate, uint32_t unused1, uint32_t unused2,
                                                               uint32_t flags);
// Null is accepted.
QIXAE_C_API void Tessarine_Encoder_Destroy(codec_encoder_handle* h);
// Back to a toggle-0 call with an empty frame buffer; the model's rings, its
// level predictor's warm-up and the pre-denoiser restart. The pipeline keeps
// its history.
QIXAE_C_API void Tessarine_Encoder_PurgeAudio(codec_encoder_handle* h);
// in: one 10 ms device block (80, 160, 320, 441 or 480 samples); embedding:
// 320 floats or null; indices: six codeword indices 0..1023, stage 0 first.
QIXAE_C_API void Tessarine_Encoder_Process_Block(codec_encoder_handle* h, const int16_t* in, float* embedding,
                                                 int16_t* indices);
// As above with a float block, full scale 1.0. The block first crosses the
// engine's sample rule (non-finite to 0, the rest clamped to [-1, 1]): a NaN
// or an infinity would stay in the networks' rings and spoil the calls after
// it.
QIXAE_C_API void Tessarine_Encoder_Process_Block_FP(codec_encoder_handle* h, const float* in, float* embedding,
                                                    int16_t* indices);
// Codeword `index` (clamped to 0..1023) of compression stage `stage`
// (clamped to 0..4, stage 0 the first) into out (320 floats); the handle is
// not read, and a null out does nothing.
QIXAE_C_API void Tessarine_Encoder_LookUp(codec_encoder_handle* h, int32_t index, int32_t stage, float* out);
// The level predicted for the last encoded frame: -100.0 for the first 50
// frames after creation or purge, 0.0 without kCodecFlagLevel or for a null
// handle.
QIXAE_C_API float Tessarine_Encoder_Level(codec_encoder_handle* h);
// selector non-zero: the encoder network's descriptor, 0: the compression's;
// null for a null handle.
QIXAE_C_API const char* Tessarine_Encoder_Version(codec_encoder_handle* h, int32_t selector);
