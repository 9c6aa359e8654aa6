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
#include <cstring>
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

namespace detail {
typedef float SquareLanes __attribute__((vector_size(16)));
typedef int32_t SampleLanes32 __attribute__((vector_size(16)));
typedef int16_t SampleLanes16 __attribute__((vector_size(8)));

inline SquareLanes SquaresOfFour(const int16_t* s) {
    SampleLanes16 h;
    std::memcpy(&h, s, sizeof h);
    const SquareLanes f = __builtin_convertvector(__builtin_convertvector(h, SampleLanes32), SquareLanes);
    return f * f;
}

// Float squares of n samples summed in lanes, in no particular order.
inline float SquaresInLanes(const int16_t* s, uint32_t n) {
    SquareLanes a = {0.0f, 0.0f, 0.0f, 0.0f};
    SquareLanes b = a;
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        a += SquaresOfFour(s + i);
        b += SquaresOfFour(s + i + 4);
    }
    if (i + 4 <= n) {
        a += SquaresOfFour(s + i);
        i += 4;
    }
    a += b;
    float r = (a[0] + a[1]) + (a[2] + a[3]);
    for (; i < n; ++i) r += static_cast<float>(s[i]) * static_cast<float>(s[i]);
    return r;
}
}  // namespace detail

// The sums of squares of a frame's sub-blocks (subBlocks of subSamples each,
// from the start) and of the whole frame as integers, or false when the
// frame's sum reaches 2^24. Below that every square and every partial sum, in
// any order, is an integer a float holds exactly, so a float sum in sample
// order equals these: a quiet frame (about -48 dBFS and below) needs no serial
// float chain. A float sum of non-negative terms that reaches 2^24 never
// rounds back below it, so lane sums that end below 2^24 never rounded.
// subSums holds subBlocks entries.
inline bool ExactSquareSums(const int16_t* s, uint32_t samples, uint32_t subSamples, int subBlocks, int64_t* subSums,
                            int64_t& total) {
    constexpr float kFloatExact = 16777216.0f;  // 2^24
    float t = 0.0f;
    uint32_t i = 0;
    for (int b = 0; b < subBlocks; ++b, i += subSamples) {
        const float sum = detail::SquaresInLanes(s + i, subSamples);
        t += sum;
        if (t >= kFloatExact) return false;  // a loud frame leaves after its first sub-block
        subSums[b] = static_cast<int64_t>(sum);
    }
    t += detail::SquaresInLanes(s + i, samples - i);
    if (t >= kFloatExact) return false;
    total = static_cast<int64_t>(t);
    return true;
}

// Scales by 32767, clamps to the 16-bit range and truncates toward zero
// (NaN and infinities give 0).
inline int16_t ToPcm(float v) { return mr_sample::FloatToS16(v, 32767.0f, mr_sample::Rounding::kTowardZero); }

}  // namespace send_stage
}  // namespace ulmarin
