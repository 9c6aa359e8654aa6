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

// flags: bit 15 clear = AVX2 kernels; no other bit is read.
void* Tav_Nlp_Initialize(int flags);
// err, echo, mic: 176 interleaved complex bins (352 floats) each; prob: 176
// floats; out: 176 interleaved complex mask values (352 floats).
int Tav_Nlp_Process2(void* handle, const float* err, const float* echo, const float* mic,
                     const float* prob, float* out);
void Tav_Nlp_Destroy(void* handle);
}
