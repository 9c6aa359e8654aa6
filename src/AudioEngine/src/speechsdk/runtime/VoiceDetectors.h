#pragma once
// Entry points of the speech SDK's neural detectors that the engine calls:
// the voice-activity detector (RVN_VAD_*), the double-talk detector
// (VORN_DTD_*) and the neural NLP (Tav_Nlp_*).
//
// The voice-activity and double-talk handles resample the caller's device
// rate to 16 kHz with their own pipelines and run the SDK's networks
// (models/vad/, models/dtd/; trained tables by default, see their sources).
// Every call accepts a null handle: nothing happens, outputs are zeroed, a
// process call returns -1.
//
// Threads:
//   1. Initialize/Terminate allocate and free: run them where the owner is
//      created and freed, off the audio thread.
//   2. Process runs on the owner's processing thread, one call at a time per
//      handle; it allocates, locks and logs nothing.
//   3. Terminate accepts null.
//   4. The kernel form is fixed at creation: flag 0x1000 (VAD) or a clear
//      bit 15 (DTD, NLP) sets the SDK-wide AVX2 flag, which se_use_avx2()
//      grants only when the CPU allows.
//
// Ownership: a handle belongs to the caller from Initialize to Terminate.
//
// The cancellers reach these through the function table of
// VoiceDetectorsTable.h, so tests can script them:
//   const qix_sdk::VoiceDetectorApi& api = qix_sdk::VoiceDetectors();
//   void* vad = api.vadInitialize(48000, 8193, 0x800);
//   float p[5] = {}; api.vadProcess(vad, samples480, p);
//   api.vadTerminate(vad);
#include "foundation/QixAeExport.h"

extern "C" {

// ---- Voice activity -------------------------------------------------------
// sampleRate: Hz (8000, 16000, 32000, 44100, 48000); variant: 8193 large
// model (five probabilities per 20 ms), 4097 small (the largest of the
// block's 8 ms probabilities in all five outputs); flags: bit 0 the model's
// input gain, 0x800 10 ms blocks, 0x1000 AVX2 kernels, other bits ignored.
// Null for another rate or variant, or without memory (nothing allocated).
QIXAE_C_API void* RVN_VAD_Initialize(int sampleRate, int variant, int flags);
QIXAE_C_API void RVN_VAD_Terminate(void* handle);
// 16 kHz samples per block (160 with 0x800, else 320); a device block has the
// same duration. 0 for a null handle.
QIXAE_C_API int RVN_VAD_FrameSize(void* handle);
// 152 for the large variant, else 0 (0 for a null handle).
QIXAE_C_API int RVN_VAD_Latency(void* handle);
QIXAE_C_API int RVN_VAD_Variant(void* handle);
// samples: one block at the handle's input rate (480 at 48 kHz with 0x800);
// out: five speech probabilities, 0..1, oldest first (0 during the model's
// warm-up). Returns 0, or -1 for a null handle (out zeroed).
QIXAE_C_API int RVN_VAD_Process(void* handle, const short* samples, float out[5]);
QIXAE_C_API int RVN_VAD_Process_FP(void* handle, const float* samples, float out[5]);
// The model's raw step on 16 kHz samples (320 large, 128 small): no
// pipeline, no input gain, no warm-up; out gets the logit pairs (10 or 2
// floats). Returns 0, or -1 for a null handle (out untouched).
QIXAE_C_API int RVN_VAD_PyProcess(void* handle, const float* samples, float* out);
// The SDK's version text.
QIXAE_C_API const char* RVN_VAD_Version();
// The model's descriptor text ("" for a null handle).
QIXAE_C_API const char* RVN_VAD_VersionString(void* handle);
// The input gain's target level in dB (as float); nothing for a null handle.
QIXAE_C_API void RVN_VAD_SetAgcTarget(void* handle, double db);

// ---- Double talk ------------------------------------------------------------
// sampleRate: Hz (as above); flags: 0x800 10 ms calls, bit 15 clear AVX2
// kernels, other bits ignored. Null for another rate or without memory.
QIXAE_C_API void* VORN_DTD_Initialize(int sampleRate, int flags);
QIXAE_C_API void VORN_DTD_Terminate(void* handle);
// Device samples per block of each signal (480 at 48 kHz in 10 ms mode).
QIXAE_C_API int VORN_DTD_FrameSize(void* handle);
// Device samples of delay: the pipeline's count of 285 (10 ms) or 125 model
// samples plus its resampler delay.
QIXAE_C_API int VORN_DTD_Latency(void* handle);
// in1, in2, in3: one block each (linear-filter output, echo removed by the
// linear filter, microphone); out: five double-talk probabilities, 0..1
// (in 10 ms mode each model value twice). Returns 0, or -1 for a null
// handle (out zeroed).
QIXAE_C_API int VORN_DTD_Process(void* handle, const short* in1, const short* in2, const short* in3,
                                 float out[5]);
QIXAE_C_API int VORN_DTD_Process_FP(void* handle, const float* in1, const float* in2, const float* in3,
                                    float out[5]);
QIXAE_C_API const char* VORN_DTD_Version();
QIXAE_C_API const char* VORN_DTD_VersionString(void* handle);
}

// The neural NLP (TavNlp.cpp): a handle over the residual-echo model of
// speechsdk/models/nlp. Every call accepts a null handle: the process calls
// then zero their output and answer -1.
// flags: bit 15 clear sets the SDK's AVX2 flag (the model then takes the
// AVX2+FMA form where the CPU allows it); no other bit is read. Null when
// the model cannot be created, nothing left allocated.
QIXAE_C_API void* Tav_Nlp_Initialize(int flags);
// features: 7 planes of 176 values (residual, echo estimate and microphone
// spectra as real and imaginary planes, then the double-talk plane);
// out: 2 planes of 176 (real, imaginary gain). Returns 0, or -1.
QIXAE_C_API int Tav_Nlp_Process(void* handle, const float* features, float* out);
// err, echo, mic: 176 interleaved complex bins (352 floats) each; prob: 176
// floats; out: 176 interleaved complex gains (352 floats). The first 32
// calls (of either process form) answer 1.0 in every value. Returns 0, or -1.
QIXAE_C_API int Tav_Nlp_Process2(void* handle, const float* err, const float* echo, const float* mic,
                                 const float* prob, float* out);
QIXAE_C_API void Tav_Nlp_Destroy(void* handle);
// The SDK version text.
QIXAE_C_API const char* Tav_Nlp_Version(void);
// The model's descriptor text ("" for a null handle).
QIXAE_C_API const char* Tav_Nlp_NetworkVersion(void* handle);
