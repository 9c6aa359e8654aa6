#pragma once
// One frame of 32-bit float audio (normally 10 ms of one stream) with its
// header: how many samples, at what rate, in how many channels, from which
// stream, with which receive-side status.
//
// Frames are plain records, copied by value (header and the used samples),
// never shared between threads except by copying.
//
// Rules:
//  1. Every writer keeps channels x samples_per_channel <= kAudioFrameCapacity
//     (2880, e.g. 960 per channel in stereo). The copy operations clamp a
//     count that breaks the rule to the capacity instead of overrunning.
//  2. Stereo is planar when `planar` is set: channel c starts at
//     c x samples_per_channel.
//  3. All operations are real-time safe (no allocation, no lock); any thread
//     that owns the frame.
//
// Usage:
//   ulmarin::AudioFrame f;                       // fresh header, 1920 zeros
//   ulmarin::UpdateFrame(f, 0, ts, pcm, 480, 48000, 0, 2, 1, -1);
//   ulmarin::CopyFrom(other, f);
#include <cstddef>
#include <cstdint>

namespace ulmarin {

constexpr uint32_t kAudioFrameCapacity = 2880;
// Samples zeroed by construction and re-initialisation.
constexpr uint32_t kAudioFrameZeroedSamples = 1920;

// The receive channel's per-frame playback metrics.
struct tagAudioFrameMetrics {
    uint16_t value0;
    uint16_t value1;
    uint32_t value2;
    uint32_t value3;
    uint32_t value4;
    uint16_t value5;
};

struct AudioFrame {
    AudioFrame() { Reinit(); }
    // Back to the construction values: every header field to its initial
    // value, the first 1920 samples zeroed (samples 1920..2879 kept).
    void Reinit();
    // The header fields alone, for a frame whose samples are known silent.
    void ReinitHeader();

    float samples[kAudioFrameCapacity];
    uint32_t source_index;        // stream slot 0..19; 0xFFFFFFFF none
    uint32_t timestamp;           // ms
    uint32_t samples_per_channel; // rate / 100 for 10 ms
    uint32_t sample_rate;         // Hz
    uint32_t channels;            // 1 mono, 2 stereo
    uint32_t rx_frame_kind;       // 0 decoded, 4 without packet / consumed, 5 fresh
    uint32_t rx_status;
    uint8_t rx_flag;
    uint32_t stream_type;         // 2 = content (sharing) audio
    int32_t level;                // smoothed stream level; -1 unknown
    uint32_t reserved;
    uint8_t planar;               // 1 planar, 0 interleaved
    uint32_t csi;                 // 0xFFFFFFFF none
    tagAudioFrameMetrics metrics;

    // channels x samples_per_channel, clamped to the capacity.
    uint32_t UsedSamples() const;
};

// Stores the eight header values, then copies channels x samples_per_channel
// floats from `data` (zeros when data is null). Other header fields keep
// their values.
void UpdateFrame(AudioFrame& frame, uint32_t source_index, uint32_t timestamp, const float* data,
                 uint32_t samples_per_channel, uint32_t sample_rate, uint32_t rx_frame_kind, uint32_t rx_status,
                 uint32_t channels, int32_t level);
// Header (without rx_flag, metrics and reserved) and the source's used
// samples. Nothing when both are the same frame.
void CopyFrom(AudioFrame& destination, const AudioFrame& source);
// The same header fields, no samples.
void CopyHeader(AudioFrame& destination, const AudioFrame& source);

}  // namespace ulmarin
