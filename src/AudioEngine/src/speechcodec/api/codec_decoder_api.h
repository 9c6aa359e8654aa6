#pragma once
// The codec's decoder entry points: a decoder handle per receive stream (the
// decoder model, optional concealment, the pipeline to the device rate), one
// 10 ms block per call, and the codec's version texts.
//
// Threads:
//   1. Initialise and destroy off the audio thread, after the model file has
//      been loaded; never while a model file loads.
//   2. Process and purge on the thread that owns the handle: no allocation,
//      no lock, no log. A null handle makes them do nothing.
//
// Ownership: the handle owns its model record, concealment state and
// pipeline.
//
//   codec_decoder_handle* d = Tessarine_Decoder_Initialize(48000, 0, 0, kCodecFlagConceal);
//   Tessarine_Decoder_Process_Block(d, indices, block480, level);  // level 0 or > 6: missing
//   Tessarine_Decoder_Destroy(d);
#include <cstdint>

#include "foundation/QixAeExport.h"
#include "speechcodec/api/codec_handle.h"

struct codec_decoder_model;
struct codec_plc;
struct codec_pipeline;

struct codec_decoder_handle {
    codec_decoder_model* model;
    codec_plc* plc;  // null without kCodecFlagConceal
    codec_pipeline* pipeline;
    float frame[160];
};

// Null for an unsupported rate (8000, 16000, 32000, 44100, 48000 Hz are
// accepted), weights not loaded or a failed allocation; nothing leaked.
QIXAE_C_API codec_decoder_handle* Tessarine_Decoder_Initialize(uint32_t rate, uint32_t unused1, uint32_t unused2,
                                                               uint32_t flags);
QIXAE_C_API void Tessarine_Decoder_Destroy(codec_decoder_handle* h);
QIXAE_C_API void Tessarine_Decoder_PurgeAudio(codec_decoder_handle* h);
// indices: as many as the level says; level 1..6 present, anything else
// (and a null indices pointer) a missing frame. out: one 10 ms device block.
QIXAE_C_API void Tessarine_Decoder_Process_Block(codec_decoder_handle* h, const int16_t* indices, int16_t* out,
                                                 uint32_t level);
QIXAE_C_API void Tessarine_Decoder_Process_Block_FP(codec_decoder_handle* h, const int16_t* indices, float* out,
                                                    uint32_t level);
// selector 0: the decoder network's descriptor, else the decompression's;
// null for a null handle.
QIXAE_C_API const char* Tessarine_Decoder_Version(codec_decoder_handle* h, int32_t selector);
QIXAE_C_API const char* Tessarine_Codec_Version();
