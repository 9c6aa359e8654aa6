#pragma once
// Sample-level steps shared by the send channel's speech-SDK stages (noise
// removal, post AGC) and its encoding pass: the neural-codec test, the
// sub-block mean square, the exact sums of squares of a quiet frame and the
// float-to-PCM conversion.
//
// Rules:
//  1. Pure functions over caller-owned arrays: any thread, no allocation, no
//     lock (the encoder thread calls them per sub-block).
//
//   float p = send_stage::SubBlockPower(pcm, 480);   // 0..1 of full scale squared
//   if (send_stage::ExactSquareSums(pcm, 960, 480, 2, sub, total)) ...  // quiet frame
//   pcm[i] = send_stage::ToPcm(x[i]);                // x in -1..1
#include <cstdint>
#include "moru/MrSampleConvert.h"

namespace ulmarin {
namespace send_stage {

// Payload types 105 and 106 carry the neural codec.
inline bool IsNeuralCodec(int32_t pt) { return pt == 105 || pt == 106; }

// Mean square over 32768^2, as the channel's level measurement gives it;
// 0 for no samples.
inline float SubBlockPower(const int16_t* s, uint32_t n) {
    if (s == nullptr || n == 0) return 0.0f;
    double sum = 0.0;
    for (uint32_t i = 0; i < n; ++i) sum += static_cast<double>(s[i]) * s[i];
    return static_cast<float>(sum / n / (32768.0 * 32768.0));
}

// The integer sums of squares of a frame's sub-blocks (subBlocks of
// subSamples each, from the start) and of the whole frame, or false once the
// frame's sum reaches 2^24. Below that every square and every partial sum is
// an integer a float holds exactly, so a float sum of float squares in sample
// order equals the integer sum converted: a quiet frame (about -48 dBFS and
// below) needs no serial float chain. subSums holds subBlocks entries.
inline bool ExactSquareSums(const int16_t* s, uint32_t samples, uint32_t subSamples, int subBlocks, int64_t* subSums,
                            int64_t& total) {
    constexpr int64_t kFloatExact = int64_t{1} << 24;
    constexpr uint32_t kCheckEvery = 64;  // a loud frame leaves within its first samples
    int64_t t = 0;
    uint32_t i = 0;
    for (int b = 0; b <= subBlocks; ++b) {
        const uint32_t end = b < subBlocks ? i + subSamples : samples;
        int64_t sum = 0;
        while (i < end) {
            const uint32_t stop = end - i > kCheckEvery ? i + kCheckEvery : end;
            for (; i < stop; ++i) sum += int32_t{s[i]} * int32_t{s[i]};
            if (t + sum >= kFloatExact) return false;
        }
        if (b < subBlocks) subSums[b] = sum;
        t += sum;
    }
    total = t;
    return true;
}

// Scales by 32767, clamps to the 16-bit range and truncates toward zero
// (NaN and infinities give 0).
inline int16_t ToPcm(float v) { return mr_sample::FloatToS16(v, 32767.0f, mr_sample::Rounding::kTowardZero); }

}  // namespace send_stage
}  // namespace ulmarin
