#pragma once
// The per-frame log figures both echo-canceller components hand the record
// chain: the frame powers of aec_property (near, far, linear output, output),
// the period sums of aec_property.statistics, and the near power of the
// frame-long window that ends one canceller latency before the frame's end
// (the near signal the output of this frame answers), summed apart for
// far-only and double-talk frames after an echo frame.
//
// Threads:
//  1. Update and ClearSplits: the owning component's I/O thread, one frame at
//     a time; no allocation, no lock.
//
// Ownership: a value member of its component; the share's buffers stay the
// chain's.
//
//   ulmarin::EchoCancellerFrameLog log(480 - 544 % 480);   // split point 416
//   log.Update(share.aec_property, 480);                    // after the canceller
#include <cstdint>

#include "channel/AudioDataShare.h"

namespace ulmarin {

// Mean square of k samples; 0 for k = 0.
float EchoMeanSquare(const float* x, uint32_t k);
// Sum of squares of x[from..to).
float EchoSumSquares(const float* x, uint32_t from, uint32_t to);

class EchoCancellerFrameLog {
public:
    // splitPoint: samples of a frame before the latency boundary
    // (frame - latency % frame).
    explicit EchoCancellerFrameLog(uint32_t splitPoint = 0) : m_splitPoint(splitPoint) {}

    void SetSplitPoint(uint32_t splitPoint) { m_splitPoint = splitPoint; }
    // One frame of n samples: 0, or -1 (nothing changed) for a null data
    // pointer of aec or near_samples / far_samples below n.
    int32_t Update(AudioAECProperty& aec, uint32_t n);
    // Forgets the split powers of the frames seen so far.
    void ClearSplits();
    float DelayedNearPower() const { return m_delayedNearPower; }

private:
    uint32_t m_splitPoint;
    float m_splitA[3] = {0, 0, 0};  // sums before the split point, newest first
    float m_splitB[3] = {0, 0, 0};  // sums after it
    uint8_t m_previousEcho = 0;
    float m_delayedNearPower = 0.0f;
};

}  // namespace ulmarin
