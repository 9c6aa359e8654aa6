#pragma once
// An application's media-process hook on a codec channel: it sees each frame
// of the stream's PCM and may change it in place.
//
// Rules:
//  1. Called on the thread that carries the audio (the render thread on the
//     receive side, the encoder thread on the send side), once per frame: it
//     must return quickly, without blocking.
//  2. The hook is the application's; the channel only keeps the pointer
//     while it is installed. The data is the channel's, valid during the call.
//
//   struct Gain : IQixMediaProcess {
//       int ProcessMediaData(int, void* d, unsigned n, QixWaveFormat) override { ...; return 0; }
//   };
#include "foundation/QixWaveFormat.h"

class IQixMediaProcess {
public:
    // channelId: the channel's slot; data/bytes: the frame (float samples
    // when format.wBitsPerSample is 32, else 16-bit); the result is ignored.
    virtual int ProcessMediaData(int channelId, void* data, unsigned bytes, QixWaveFormat format) = 0;

protected:
    ~IQixMediaProcess() = default;
};
