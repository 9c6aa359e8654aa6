#pragma once
// The speech-enhancement SDK's denoise-session entry points (Tessarine_*), as
// the engine's send and receive channels call them. The session itself is in
// se_session*.cpp: a device-rate stream cleaned by the compiled-in networks on
// 20 ms model frames at 16 kHz, with the SDK's side stages.
//
// Every entry point accepts a null session: block functions and setters do
// nothing, getters answer 0 (Tessarine_GetSpeakerNoiseLevel -70 dB with a
// session but no speaker analysis).
//
// Threads:
//   1. A session belongs to one thread at a time (the send channel's encoder
//      thread, or the render thread of a receive channel); the SDK has no
//      lock of its own. SelectQuality, SelectAudioPath and Current_Network
//      may run on another thread while a block runs (lock-free, never
//      waiting); the caller serialises them against creation,
//      re-initialisation and destruction of the same session.
//   2. Initialize, ReInitializeMode(Ex) and Destroy allocate and free: call
//      them where the channel sets its session up or tears it down.
//   3. The block functions and the getters are real-time: no allocation, no
//      lock, no trace.
//
// Ownership: a session from Initialize belongs to the caller until it hands
// it to Destroy. A re-initialiser returns the same session or, on failure,
// null after freeing the session itself: the caller must drop its old handle
// in either case. Tessarine_Version returns static text.
//
// Callers inside the engine reach these entry points through the function
// table of TessarineApi.h, so tests can script them.
//
//   se_session* s = Tessarine_Initialize(48000, 0x834 | 0x40, 0);
//   if (s) {
//       Tessarine_Process_Block(s, block, block);   // 480 samples, 10 ms
//       Tessarine_Destroy(s);
//   }
#include <cstdint>

#include "foundation/QixAeExport.h"

// An SDK denoise session; opaque to the engine.
struct se_session;

// rate: Hz, 8000, 16000, 32000, 44100 or 48000. features: flag word (bit 0
// small network, 1 large network, 2 automatic switching, 4 no VAD model, 5
// far-talker detection, 11 10 ms blocks, 12 render path, 15 portable kernels,
// 24 transmit bandwidth extension, 26 100-size small network, 27 music pass
// in bandwidth extension). mode: talker mode 0 normal, 1 far talker, 2
// multi-talk (another fails on the capture path; the render path takes 0).
// Null on failure.
QIXAE_C_API se_session* Tessarine_Initialize(int rate, uint32_t features, uint32_t mode);
// Null accepted.
QIXAE_C_API void Tessarine_Destroy(se_session* s);
// Only feature bits 0, 1, 2 and 26 are taken; a mode above 2 changes
// nothing. The session or null; on null the session is gone.
QIXAE_C_API se_session* Tessarine_ReInitializeMode(se_session* s, uint32_t mode);
QIXAE_C_API se_session* Tessarine_ReInitializeModeEx(se_session* s, uint32_t mode, uint32_t features);

// One block of device-rate samples: 10 ms with feature bit 11, else 20 ms.
// in and out may be the same buffer. vad: five activity values, 0..1.
QIXAE_C_API void Tessarine_Process_Block(se_session* s, const int16_t* in, int16_t* out);
QIXAE_C_API void Tessarine_Process_Block_Vad(se_session* s, const int16_t* in, int16_t* out,
                                             const float* vad);
// Floats scaled to -1..1.
QIXAE_C_API void Tessarine_Process_Block_FP(se_session* s, const float* in, float* out);

// q: 1 small network, 2 large network, 4 automatic switching; taken up at
// the next block.
QIXAE_C_API void Tessarine_SelectQuality(se_session* s, int q);
// path: 1 small network, 2 large network, 4 automatic, 8 no processing.
QIXAE_C_API void Tessarine_SelectAudioPath(se_session* s, int path);

// 0, 1 or 2.
QIXAE_C_API int Tessarine_Current_Mode(se_session* s);
QIXAE_C_API uint32_t Tessarine_Current_Features(se_session* s);
// 1 small, 2 large, 3 pass-through (a pending request, else the active one).
QIXAE_C_API int Tessarine_Current_Network(se_session* s);
// Bits: 1 command, 2 beep, 4 music, 8 no processing; 0 none.
QIXAE_C_API uint32_t Tessarine_BypassState(se_session* s);

QIXAE_C_API void Tessarine_Enable_TxBwe(se_session* s, int on);
QIXAE_C_API void Tessarine_Enable_SNR(se_session* s);
// dB; 0 without an SNR history.
QIXAE_C_API double Tessarine_SNR(se_session* s);
QIXAE_C_API double Tessarine_Signal_Magnitude(se_session* s);
// dB of the last model frame.
QIXAE_C_API float Tessarine_Frame_SNR(se_session* s);
// Sums of squares over the last 320-sample model frame (16-bit scale / 2^15).
QIXAE_C_API float Tessarine_Frame_SignalSq(se_session* s);
QIXAE_C_API float Tessarine_Frame_OutputSq(se_session* s);
QIXAE_C_API float Tessarine_Frame_NoiseSq(se_session* s);
// Non-zero: far talker.
QIXAE_C_API int Tessarine_FarTalker_Detection(se_session* s);
// Samples at the device rate.
QIXAE_C_API int Tessarine_Get_Latency(se_session* s);
QIXAE_C_API const char* Tessarine_Version(void);

// Float blocks with the caller's five VAD values (null: none stored).
QIXAE_C_API void Tessarine_Process_Block_FP_Vad(se_session* s, const float* in, float* out, const float* vad);
// The active network's descriptor text.
QIXAE_C_API const char* Tessarine_DenoiseVersion(se_session* s);
// t[0] lower, t[1] upper load threshold of automatic switching (0.2, 0.4).
QIXAE_C_API void Tessarine_Set_Switching_Thresholds(se_session* s, const float* t);
// The render path's SDK AGC: on, mode word v, off.
QIXAE_C_API void Tessarine_Enable_AGC(se_session* s);
QIXAE_C_API void Tessarine_Enable_AGC2(se_session* s, uint32_t v);
QIXAE_C_API void Tessarine_Disable_AGC(se_session* s);
QIXAE_C_API void Tessarine_Disable_SNR(se_session* s);
// RMS over the last second of output, removed part and input.
QIXAE_C_API double Tessarine_Speech_Magnitude(se_session* s);
QIXAE_C_API double Tessarine_Noise_Magnitude(se_session* s);
// Render-path speaker analysis.
QIXAE_C_API float Tessarine_GetFrequencyDistribution(se_session* s);
QIXAE_C_API int Tessarine_GetSpeakerSpeechActivity(se_session* s);
QIXAE_C_API float Tessarine_GetSpeakerNoiseLevel(se_session* s);
// How many of the frame's five VAD values exceed thr.
QIXAE_C_API int Tessarine_VadState(se_session* s, float thr);
// Far-talker detection starts again from its creation state.
QIXAE_C_API void Tessarine_Reset_FT_Detection(se_session* s);
// Smoothed SNR of speech frames, dB.
QIXAE_C_API float Tessarine_PowerAdjustment(se_session* s);
// Restarts the networks, upper bands and transmit extension; the pipeline,
// AGC, VAD, far-talker state and SNR history stay.
QIXAE_C_API void Tessarine_Reset_Audio_Pipeline(se_session* s);
// The noise-removal wrapper's shock switch.
QIXAE_C_API void Tessarine_ShockBnrEna(se_session* s, int on);
