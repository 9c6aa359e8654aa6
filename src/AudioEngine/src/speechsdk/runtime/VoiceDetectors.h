#pragma once
// Entry points of the speech SDK's neural detectors that the echo cancellers'
// joint NLPs call: the voice-activity detector (RVN_VAD_*), the double-talk
// detector (VORN_DTD_*) and the neural NLP (Tav_Nlp_*).
//
// This is the real seam to the SDK. Until the SDK's networks land here, every
// Initialize answers null and every Process/Terminate on a null handle does
// nothing, so each caller takes its path for a missing detector (joint NLP
// version 1 runs with voice probability 0; versions 2 and 3 cannot be created
// and fall back to version 1).
//
// Threads:
//   1. Initialize/Terminate run where the owning canceller is created and
//      freed (its processing thread or its owner's thread).
//   2. Process runs on the canceller's processing thread, one handle per
//      thread at a time; it must not allocate or lock.
//   3. Terminate accepts null.
//
// Ownership: a handle belongs to the caller from Initialize to Terminate.
//
// The cancellers reach these through the function table of
// VoiceDetectorsTable.h, so tests can script them:
//   const qix_sdk::VoiceDetectorApi& api = qix_sdk::VoiceDetectors();
//   void* vad = api.vadInitialize(48000, 8193, 0x800);   // null until the SDK lands
//   float p[5] = {}; if (vad) api.vadProcess(vad, samples480, p);
//   api.vadTerminate(vad);
#include "foundation/QixAeExport.h"

extern "C" {

// sampleRate: Hz (8000..48000); variant: 8193 large model, 4097 small;
// flags: 0x800 = 10 ms blocks, bit 12 = AVX2 kernels, bit 0 = model option.
void* RVN_VAD_Initialize(int sampleRate, int variant, int flags);
// samples: one block at the handle's input rate (480 at 48 kHz with 0x800);
// out: five speech probabilities, 0..1. Returns 0, or -1 for a null handle.
int RVN_VAD_Process_FP(void* handle, const float* samples, float out[5]);
void RVN_VAD_Terminate(void* handle);

// sampleRate: Hz; flags: 0x800 = 10 ms calls, bit 15 clear = AVX2 kernels.
void* VORN_DTD_Initialize(int sampleRate, int flags);
// in1, in2, in3: one 10 ms block each (linear-filter output, echo removed by
// the linear filter, microphone); out: five double-talk probabilities, 0..1.
int VORN_DTD_Process_FP(void* handle, const float* in1, const float* in2, const float* in3,
                        float out[5]);
void VORN_DTD_Terminate(void* handle);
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
// The model's descriptor text; null for a null handle.
QIXAE_C_API const char* Tav_Nlp_NetworkVersion(void* handle);
