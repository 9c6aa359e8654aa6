#pragma once
// Sample-level steps shared by the send channel's speech-SDK stages (noise
// removal, post AGC): the neural-codec test, the sub-block mean square and
// the float-to-PCM conversion.
//
// Rules:
//  1. Pure functions over caller-owned arrays: any thread, no allocation, no
//     lock (the encoder thread calls them per sub-block).
//
//   float p = send_stage::SubBlockPower(pcm, 480);   // 0..1 of full scale squared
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

// Scales by 32767, clamps to the 16-bit range and truncates toward zero
// (NaN and infinities give 0).
inline int16_t ToPcm(float v) { return mr_sample::FloatToS16(v, 32767.0f, mr_sample::Rounding::kTowardZero); }

}  // namespace send_stage
}  // namespace ulmarin
