#pragma once
// The face of the audio watermark embedder as the playback channel uses it:
// parse the organisation and watermark ids, set up an encoder for a rate and
// channel count, and embed into each 10 ms float frame. The watermark
// module implements it (`DefaultWatermarkEncoder()`, installed by every
// playback channel); without an encoder a watermark request ends in the
// set-up-failed state (nothing is embedded).
//
// Threads: the playback I/O thread (set-up inside ConfigProcessing, embedding
// per frame) and the control thread for Destroy in UnInit. EncodeProcessBlockFP
// must be real-time safe; the set-up may allocate (once per request).
//
// Ownership: handles are the encoder's; the channel destroys the one it holds
// through EncodeDestroy. The encoder itself stays the caller's.
//
//   void* h = enc->EncodeInitialize(48000, flags, 1, orgBlob, 20);
//   enc->EncodeSetMark(h, idBlob, 8, extra);
//   enc->EncodeProcessBlockFP(h, frame, frame, 0);   // each 10 ms
#include <cstdint>

namespace ulmarin {

class IWatermarkEncoder {
public:
    virtual ~IWatermarkEncoder() = default;
    // kind 0: organisation id (36-character 8-4-4-4-12 hex) into a 20-byte
    // blob; kind 1: watermark id (8 hex characters) into an 8-byte blob.
    // 0 on success, negative otherwise. *size: the blob's room.
    virtual int Parse(const char* text, int kind, void* blob, int* size) = 0;
    // rate: Hz; channels: 1 or 2. Null when the encoder cannot be made.
    virtual void* EncodeInitialize(int rate, uint32_t flags, int channels, const void* orgBlob, int orgSize) = 0;
    // 0 on success.
    virtual int EncodeSetMark(void* handle, const void* idBlob, int idSize, uint32_t extra) = 0;
    // One 10 ms frame of one channel; in place allowed.
    virtual int EncodeProcessBlockFP(void* handle, const float* in, float* out, int channel) = 0;
    virtual const char* EncodeVersion() = 0;
    virtual void EncodeDestroy(void* handle) = 0;
};

}  // namespace ulmarin
