#pragma once
// The process-wide watermark embedder a playback channel uses until another
// one is set through SetWatermarkEncoder. It builds encoders off the render
// thread (see watermark/WatermarkChannelEncoder.h) and is shared by every
// channel of the process (up to 4 watermark requests alive at once).
//
// Threads:
//  1. DefaultWatermarkEncoder: the first call makes the embedder and starts
//     its builder thread; make it from a control thread (the playback
//     channel's constructor does). Later calls: any thread.
//  2. The embedder's own rules hold for its operations.
//
// Ownership: the embedder lives until the process ends (never destroyed, so
// a channel torn down at exit can still hand its handle back).
//
//   pb.SetWatermarkEncoder(&ulmarin::DefaultWatermarkEncoder());
#include "channel/IWatermarkEncoder.h"

namespace ulmarin {

IWatermarkEncoder& DefaultWatermarkEncoder();

}  // namespace ulmarin
