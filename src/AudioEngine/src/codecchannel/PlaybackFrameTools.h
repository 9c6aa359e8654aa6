#pragma once
// Sample-level steps of the receive channel's play-out: the 128-sample fade
// delay line that smooths the edges of silence for waveform codecs, the
// in-place split of interleaved stereo into planar halves, the channel-volume
// curve and the mean square used for the channel energy.
//
// Rules:
//  1. Pure functions over caller-owned arrays: any thread, no allocation, no
//     lock (the render thread calls them once per frame).
//  2. Counts are samples unless the name says bytes.
//
//   short tail[128] = {}, save[128];
//   PlaybackFrame_SmoothDoZero(pcm, 960, tail, save, kPlaybackFadeIn);
//   PlaybackFrame_SplitInterleavedStereo(frame.samples, 960);  // needs 2880 floats
//   float g = PlaybackFrame_NormalizedToLinear(0.5f);          // volume 0..1 -> gain 0..1
#include <cstdint>

// Samples in the fade delay line (256 bytes of 16-bit audio).
constexpr int kPlaybackFadeSamples = 128;
// Frames above this many samples are not split (the split uses the frame's
// floats from this index on as scratch).
constexpr int kPlaybackSplitMaxSamples = 1920;

enum ZERO_SMOOTH_STATE {
    kPlaybackFadeNone = 0,
    kPlaybackFadeOut = 1,
    kPlaybackFadeIn = 2,
};

// Delays `count` samples by 128 through `fadeTail` (the delay line), fading
// the first 128 samples in (state 2) or the delayed 128 samples out (state 1).
// -1 and nothing changed for a missing buffer or fewer than 128 samples.
int PlaybackFrame_SmoothDoZero(short* samples, int count, short* fadeTail, short* fadeSave, int state);

// Interleaved `n` samples (2..1920) to planar halves in place; the floats
// from index 1920 to 1920 + n/2 serve as scratch (the frame holds 2880).
// Returns false, nothing changed, for n above 1920.
bool PlaybackFrame_SplitInterleavedStereo(float* samples, int n);

// Channel volume 0..1 to a linear gain 0..1 along a 30 dB curve; below 0
// gives 0, above 1 gives 1.
float PlaybackFrame_NormalizedToLinear(float v);

// Mean of the squares; 0 for no samples.
float PlaybackFrame_MeanSquare(const float* samples, int count);
