/*
 * Delays, fades, splits and measures sample blocks owned by the caller. Nothing is kept here
 * between calls: the fade's history lives in fadeTail, which the caller passes again, unaltered,
 * with the next block so that the audio joins up.
 */
#include "codecchannel/PlaybackFrameTools.h"

#include <cmath>
#include <cstring>

namespace {

short ScaleTruncSat(short s, int numerator) {
    // The factor is 1/128, so numerator 64 halves a sample: 1000 becomes 500, and -3 becomes -1.5,
    // then -1.
    const double v = static_cast<double>(s) * numerator * 0.0078125;
    const long t = static_cast<long>(v);  // toward zero
    if (t > 32767) return 32767;
    if (t < -32768) return -32768;
    return static_cast<short>(t);
}

}  // namespace

int PlaybackFrame_SmoothDoZero(short* samples, int count, short* fadeTail, short* fadeSave, int state) {
    if (samples == nullptr || fadeTail == nullptr || fadeSave == nullptr || count < kPlaybackFadeSamples) return -1;
    const int n = count;
    if (state == kPlaybackFadeIn) {
        for (int i = 0; i < kPlaybackFadeSamples; ++i) samples[i] = ScaleTruncSat(samples[i], i);
    } else if (state == kPlaybackFadeOut) {
        for (int i = 0; i < kPlaybackFadeSamples; ++i) fadeTail[i] = ScaleTruncSat(fadeTail[i], kPlaybackFadeSamples - i);
    }
    // The last 128 samples are saved before the shift overwrites them. Source and target of the
    // shift overlap once count exceeds 256, hence memmove.
    std::memcpy(fadeSave, samples + n - kPlaybackFadeSamples, kPlaybackFadeSamples * sizeof(short));
    std::memmove(samples + kPlaybackFadeSamples, samples, static_cast<size_t>(n - kPlaybackFadeSamples) * sizeof(short));
    std::memcpy(samples, fadeTail, kPlaybackFadeSamples * sizeof(short));
    std::memcpy(fadeTail, fadeSave, kPlaybackFadeSamples * sizeof(short));
    return 0;
}

bool PlaybackFrame_SplitInterleavedStereo(float* samples, int n) {
    if (samples == nullptr || n > kPlaybackSplitMaxSamples) return false;
    const int h = n / 2;
    float* scratch = samples + kPlaybackSplitMaxSamples;
    for (int i = 0; i < h; ++i) {
        // Right samples go to scratch because the growing left half covers their slots: at i = 1
        // the write lands on samples[1], the first right sample.
        const float right = samples[2 * i + 1];
        samples[i] = samples[2 * i];
        scratch[i] = right;
    }
    std::memcpy(samples + h, scratch, static_cast<size_t>(h) * sizeof(float));
    return true;
}

float PlaybackFrame_NormalizedToLinear(float v) {
    if (v < 0.0f) return 0.0f;
    if (v > 1.0f) return 1.0f;
    // 0.031622775 is 10^-1.5, the curve's value at 0; subtracting it and rescaling pins 0 to 0 and
    // 1 to 1. An input of 0.5 gives about 0.151.
    return static_cast<float>((std::pow(10.0, (v - 1.0) * 30.0 / 20.0) - 0.031622775) / 0.96837723);
}

float PlaybackFrame_MeanSquare(const float* samples, int count) {
    if (samples == nullptr || count <= 0) return 0.0f;
    float sum = 0.0f;
    for (int i = 0; i < count; ++i) sum += samples[i] * samples[i];
    return sum / static_cast<float>(count);
}
