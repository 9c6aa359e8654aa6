#pragma once
// The table through which the engine calls the denoise-session entry points
// of Tessarine.h. It defaults to those entry points; tests replace it with a
// scripted table (TessarineApiForTesting.h) to drive the channels' noise
// removal and receive enhancement without the SDK.
//
// Threads:
//   1. Tessarine() may be called on any thread, real-time ones included: one
//      acquire load, no lock, no allocation.
//   2. The table returned stays valid until a test replaces it; production
//      code never replaces it.
//
// Ownership: the default table is static; a replacement belongs to the test
// that installed it and must outlive every call made through it.
//
//   const TessarineApi& sdk = Tessarine();
//   se_session* s = sdk.Initialize(48000, 0x834 | 0x40, 0);
//   if (s) sdk.Process_Block(s, block, block);
#include <cstdint>

#include "speechsdk/runtime/Tessarine.h"

struct TessarineApi {
    se_session* (*Initialize)(int rate, uint32_t features, uint32_t mode);
    void (*Destroy)(se_session* s);
    se_session* (*ReInitializeMode)(se_session* s, uint32_t mode);
    se_session* (*ReInitializeModeEx)(se_session* s, uint32_t mode, uint32_t features);
    void (*Process_Block)(se_session* s, const int16_t* in, int16_t* out);
    void (*Process_Block_Vad)(se_session* s, const int16_t* in, int16_t* out, const float* vad);
    void (*Process_Block_FP)(se_session* s, const float* in, float* out);
    void (*SelectQuality)(se_session* s, int q);
    void (*SelectAudioPath)(se_session* s, int path);
    int (*Current_Mode)(se_session* s);
    uint32_t (*Current_Features)(se_session* s);
    int (*Current_Network)(se_session* s);
    uint32_t (*BypassState)(se_session* s);
    void (*Enable_TxBwe)(se_session* s, int on);
    void (*Enable_SNR)(se_session* s);
    double (*SNR)(se_session* s);
    double (*Signal_Magnitude)(se_session* s);
    float (*Frame_SNR)(se_session* s);
    float (*Frame_SignalSq)(se_session* s);
    float (*Frame_OutputSq)(se_session* s);
    float (*Frame_NoiseSq)(se_session* s);
    int (*FarTalker_Detection)(se_session* s);
    int (*Get_Latency)(se_session* s);
    const char* (*Version)();
};

// The table of the exported entry points.
const TessarineApi& TessarineDefaultApi();
// The table in force.
const TessarineApi& Tessarine();
