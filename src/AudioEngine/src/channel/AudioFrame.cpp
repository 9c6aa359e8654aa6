/*
 * Resets, fills and copies audio frames that carry a fixed sample array behind a descriptive
 * header. Sample counts come from channels times samples per channel, limited to the array's
 * capacity, so copying and clearing by that count stay inside the array even when the header
 * claims more.
 */
#include "channel/AudioFrame.h"

#include <cstring>

namespace ulmarin {

namespace {
uint32_t ClampedCount(uint32_t channels, uint32_t samplesPerChannel) {
    // Multiplied in 64 bits because 65536 channels of 65536 samples would wrap to 0 in 32 bits and
    // slip under the limit.
    uint64_t n = static_cast<uint64_t>(channels) * samplesPerChannel;
    return n > kAudioFrameCapacity ? kAudioFrameCapacity : static_cast<uint32_t>(n);
}
}  // namespace

void AudioFrame::Reinit() {
    std::memset(samples, 0, kAudioFrameZeroedSamples * sizeof(float));
    ReinitHeader();
}

// Old samples stay in the array, but with samples_per_channel at 0 UsedSamples returns 0, so they
// no longer count as content.
void AudioFrame::ReinitHeader() {
    source_index = 0xFFFFFFFFu;
    timestamp = 0;
    samples_per_channel = 0;
    sample_rate = 0;
    channels = 1;
    rx_frame_kind = 5;
    rx_status = 2;
    rx_flag = 0;
    stream_type = 0;
    level = -1;
    reserved = 0;
    planar = 1;
    csi = 0xFFFFFFFFu;
    metrics = tagAudioFrameMetrics{0, 0, 0, 0, 0, 0};
}

uint32_t AudioFrame::UsedSamples() const { return ClampedCount(channels, samples_per_channel); }

// Fields without a parameter, such as stream_type, planar, csi and metrics, keep their earlier
// values; a reused frame needs a reinit first if those matter. The header stores the counts
// unclamped.
void UpdateFrame(AudioFrame& frame, uint32_t source_index, uint32_t timestamp, const float* data,
                 uint32_t samples_per_channel, uint32_t sample_rate, uint32_t rx_frame_kind, uint32_t rx_status,
                 uint32_t channels, int32_t level) {
    frame.source_index = source_index;
    frame.timestamp = timestamp;
    frame.samples_per_channel = samples_per_channel;
    frame.sample_rate = sample_rate;
    frame.rx_frame_kind = rx_frame_kind;
    frame.rx_status = rx_status;
    frame.channels = channels;
    frame.level = level;
    uint32_t n = ClampedCount(channels, samples_per_channel);
    if (data != nullptr) {
        // memmove allows data to point into this frame's own array. The source must hold n floats:
        // 2 channels of 480 samples need 960.
        std::memmove(frame.samples, data, n * sizeof(float));
    } else {
        // Null data yields silence of the stated length, not an empty frame.
        std::memset(frame.samples, 0, n * sizeof(float));
    }
}

// rx_flag, reserved and metrics are not carried over; the destination keeps its own.
void CopyHeader(AudioFrame& destination, const AudioFrame& source) {
    if (&destination == &source) return;
    destination.source_index = source.source_index;
    destination.timestamp = source.timestamp;
    destination.samples_per_channel = source.samples_per_channel;
    destination.sample_rate = source.sample_rate;
    destination.rx_status = source.rx_status;
    destination.channels = source.channels;
    destination.rx_frame_kind = source.rx_frame_kind;
    destination.stream_type = source.stream_type;
    destination.level = source.level;
    destination.planar = source.planar;
    destination.csi = source.csi;
}

void CopyFrom(AudioFrame& destination, const AudioFrame& source) {
    // Needed before the memcpy, which must not be given overlapping ranges. Destination samples
    // beyond the used count are left as they were.
    if (&destination == &source) return;
    CopyHeader(destination, source);
    std::memcpy(destination.samples, source.samples, source.UsedSamples() * sizeof(float));
}

}  // namespace ulmarin
