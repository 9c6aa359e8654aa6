#pragma once
// The neural speech codec's entry points as the codec library reaches them:
// a table the speech codec registers, so that this library links nothing of
// the engine. While a table is registered (and no factory of the older seam,
// QixAERegisterNeuralCodec, is set), payload types 105 and 106 create the
// library's own neural codec instance and repacketizer over it.
//
// Threads:
//   1. QixAERegisterNeuralCodecApi from any thread, typically once when the
//      engine library loads and again (idempotently) from engine start-up;
//      an instance copies the table when it is created, so a later
//      registration changes only later instances.
//   2. The entry points are called as the speech codec allows: a handle by
//      one thread at a time, model loading never while a handle processes
//      (the library loads under one process-wide mutex, from SetModelPathInfo
//      on the control thread).
//
// Ownership: the caller keeps the table alive for the process (a static
// table); null unregisters.
//
//   static const tagQixAENeuralCodecApi kApi = {...};
//   QixAERegisterNeuralCodecApi(&kApi);
#include <cstdint>

// Flags of both initialise entry points.
constexpr uint32_t kQixAENeuralFlagLevel = 0x0001;     // encoder: level predictor
constexpr uint32_t kQixAENeuralFlagConceal = 0x0002;   // decoder: conceal missing frames
constexpr uint32_t kQixAENeuralFlagPortable = 0x8000;  // portable kernels, not AVX2+FMA

// Which side's models a completeness query asks about.
constexpr uint32_t kQixAENeuralEncoderModels = 1;
constexpr uint32_t kQixAENeuralDecoderModels = 2;

struct tagQixAENeuralCodecApi {
    // Encoder handle at a device rate (8000, 16000, 32000, 44100, 48000 Hz),
    // null on failure. Process: one 10 ms block of mono 16-bit PCM in, six
    // 10-bit indices out (stage 0 first); embedding may be null.
    void* (*encoderInitialize)(uint32_t rate, uint32_t unused1, uint32_t unused2, uint32_t flags);
    void (*encoderDestroy)(void* encoder);
    void (*encoderProcessBlock)(void* encoder, const int16_t* in, float* embedding, int16_t* indices);
    const char* (*encoderVersion)(void* encoder, int32_t selector);
    // Decoder handle, null on failure. Process: `level` indices (1..6) in,
    // one 10 ms block out; level 0 (indices may be null) is a missing frame.
    void* (*decoderInitialize)(uint32_t rate, uint32_t unused1, uint32_t unused2, uint32_t flags);
    void (*decoderDestroy)(void* decoder);
    void (*decoderProcessBlock)(void* decoder, const int16_t* indices, int16_t* out, uint32_t level);
    const char* (*decoderVersion)(void* decoder, int32_t selector);
    const char* (*codecVersion)();
    // A model file: the codec's load result (0x100 bit: already loaded;
    // bit 15: an error).
    int (*loadModelFile)(const char* path, uint32_t a, uint32_t b, uint32_t force);
    // 1 when every model of the sides asked (kQixAENeural*Models) is loaded
    // and complete, else 0.
    int (*modelsComplete)(uint32_t sides);
    // The CPU-feature module's answer: may the AVX2+FMA kernels run? Null
    // counts as no.
    bool (*useAvx2Kernels)();
};

// Registers the table (copied by pointer; null clears). Answers false, and
// registers nothing, for a table that lacks an entry point other than
// useAvx2Kernels.
bool QixAERegisterNeuralCodecApi(const tagQixAENeuralCodecApi* api);
// The table in force, or null.
const tagQixAENeuralCodecApi* QixAEGetNeuralCodecApi();

struct tagQixAECodecModelPathInfo;
// What every instance's SetModelPathInfo does, ahead of the channels (the
// engine calls it when its model path is set, so no load runs on a decoding
// thread): loads the listed files under the process-wide load mutex unless
// every model is loaded and complete. 0 when they are afterwards, else
// AUDIOCODEC_ERROR_NOT_INITIALIZED (also without a registered table).
int QixAEPreloadNeuralModels(const tagQixAECodecModelPathInfo* info);
