#pragma once
// Exported C interface of the audio watermark: it parses the organisation id
// (UUID text) and the 30-bit watermark id (8 hex digits) into mark blobs,
// creates an encoder for one playback stream, loads the mark and embeds the
// watermark into each 10 ms frame of each channel (float or 16-bit).
//
// Threads:
//  1. Watermark_Parse, _Version: any thread.
//  2. _Initialize, _Set_Mark and _Destroy allocate and build tables: call them
//     off the real-time render thread. _Set_Mark may run while the render
//     thread processes the same handle; the new mark takes effect at the next
//     channel-0 frame.
//  3. _Process_Block_FP, _Process_Block, _Set_Level, _Get_Latency and
//     _Get_Mark are real-time safe (no allocation, no lock). Process calls of
//     one handle come from one thread at a time, channel 0 first each period.
//  4. _Destroy must not overlap a process call of the same handle.
// Ownership: a handle is the caller's from _Initialize to _Destroy; the
// version text is static. No function logs; results are small negative
// integers or a null handle.
//
//   uint8_t org[20], id[8]; uint32_t n = 20, m = 8;
//   Watermark_Parse("00112233-4455-6677-8899-aabbccddeeff", 0, org, &n);
//   Watermark_Parse("12345678", 1, id, &m);
//   void* h = Watermark_Encode_Initialize(48000, 0, 1, org, 20);
//   Watermark_Encode_Set_Mark(h, id, 8, 0);
//   Watermark_Encode_Process_Block_FP(h, frame, frame, 0);   // each 10 ms
//   Watermark_Encode_Destroy(h);
#include <cstdint>

#include "foundation/QixAeExport.h"

// kind 0: organisation id, exactly 36 characters 8-4-4-4-12 hex -> 20-byte
// blob (A5 5A 01 14 and 16 bytes); kind 1: watermark id, 8 hex digits, first
// byte below 0x40 -> 8-byte blob (A5 5A 01 08 and 4 bytes). Leading white
// space (up to 100 characters) is skipped. size: in, the capacity of blob in
// bytes; set to 20 / 8 when too small. Returns 0; -1 blob too small; -2 text
// not acceptable (the blob may be partly written and must not be used); -3
// unknown kind or a null argument.
QIXAE_C_API int32_t Watermark_Parse(const char* text, uint32_t kind, void* blob, uint32_t* size);

// rate: 16000 or 48000 Hz; flags: the SDK flags word (no effect on the
// output); channels: 1 or more; orgBlob: a kind-0 blob of orgSize bytes (20
// or more). Null for another rate, 0 channels, a short or null blob, or when
// memory is short.
QIXAE_C_API void* Watermark_Encode_Initialize(uint32_t rate, int32_t flags, uint32_t channels, const void* orgBlob,
                                              uint32_t orgSize);
// idBlob: a kind-1 blob of idSize bytes (8 or more); extra: a 32-bit value
// mixed into the whitening. 0; -1 for a null handle, a null or short blob;
// -4 when memory is short (the previous mark stays).
QIXAE_C_API int32_t Watermark_Encode_Set_Mark(void* handle, const void* idBlob, uint32_t idSize, uint32_t extra);
// level: 0..1 (clamped, NaN counts as 1), from the next frame; 1 at creation.
QIXAE_C_API void Watermark_Encode_Set_Level(void* handle, float level);
// Delay in samples at the stream's rate: 163 at 16 kHz, 360 at 48 kHz; 0 for null.
QIXAE_C_API int32_t Watermark_Encode_Get_Latency(void* handle);
// Always 0: a mark cannot be read back.
QIXAE_C_API int32_t Watermark_Encode_Get_Mark(void* handle);
// One frame (160 samples at 16 kHz, 480 at 48 kHz, full scale 1.0) of one
// channel; in and out may be the same buffer. A channel at or above the
// channel count copies in to out. Returns 0 (no information).
QIXAE_C_API int32_t Watermark_Encode_Process_Block_FP(void* handle, const float* in, float* out, uint32_t channel);
// The same on 16-bit samples; returns the frame length (0 for a null handle).
QIXAE_C_API int32_t Watermark_Encode_Process_Block(void* handle, const int16_t* in, int16_t* out, uint32_t channel);
QIXAE_C_API const char* Watermark_Encode_Version(void);
QIXAE_C_API void Watermark_Encode_Destroy(void* handle);
