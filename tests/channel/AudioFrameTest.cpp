/*
 * Checks how an AudioFrame is reset, copied and refilled, and above all which parts of it stay
 * untouched. FilledFrame sets the whole sample store to a marker value; after Reinit, CopyFrom,
 * CopyHeader or UpdateFrame, a marker still standing shows where the write stopped. Counts larger
 * than the store are tried as well, and a last test looks at a new AudioFrameArray.
 */
#include "channel/AudioFrame.h"

#include <gtest/gtest.h>

#include <memory>

#include "channel/AudioFrameArray.h"

using namespace ulmarin;

namespace {
// Overwrites every sample, so later writes can be told from leftovers; the header stays as
// constructed. The caller owns the frame.
std::unique_ptr<AudioFrame> FilledFrame(float value) {
    auto f = std::make_unique<AudioFrame>();
    for (float& s : f->samples) s = value;
    return f;
}
}  // namespace

TEST(AudioFrame, FreshHeaderAndZeroedPart) {
    auto f = FilledFrame(7.0f);
    f->Reinit();
    EXPECT_EQ(f->source_index, 0xFFFFFFFFu);
    EXPECT_EQ(f->timestamp, 0u);
    EXPECT_EQ(f->samples_per_channel, 0u);
    EXPECT_EQ(f->sample_rate, 0u);
    EXPECT_EQ(f->channels, 1u);
    EXPECT_EQ(f->rx_frame_kind, 5u);
    EXPECT_EQ(f->rx_status, 2u);
    EXPECT_EQ(f->rx_flag, 0);
    EXPECT_EQ(f->stream_type, 0u);
    EXPECT_EQ(f->level, -1);
    EXPECT_EQ(f->reserved, 0u);
    EXPECT_EQ(f->planar, 1);
    EXPECT_EQ(f->csi, 0xFFFFFFFFu);
    EXPECT_EQ(f->metrics.value0 + f->metrics.value2 + f->metrics.value5, 0u);
    EXPECT_EQ(f->samples[0], 0.0f);
    EXPECT_EQ(f->samples[1919], 0.0f);
    EXPECT_EQ(f->samples[1920], 7.0f) << "samples past 1920 are left as they are";
    EXPECT_EQ(f->samples[2879], 7.0f);
}

TEST(AudioFrame, CopyFromCopiesHeaderAndUsedSamplesOnly) {
    auto src = FilledFrame(0.0f);
    for (int i = 0; i < 960; ++i) src->samples[i] = static_cast<float>(i + 1);
    src->samples[960] = -5.0f;  // beyond the used part
    src->channels = 2;
    src->samples_per_channel = 480;
    src->sample_rate = 48000;
    src->source_index = 3;
    src->timestamp = 1234;
    src->rx_status = 9;
    src->rx_frame_kind = 0;
    src->stream_type = 2;
    src->level = 77;
    src->planar = 0;
    src->csi = 42;
    src->rx_flag = 1;
    src->metrics.value2 = 99;
    src->reserved = 5;

    auto dst = FilledFrame(-1.0f);
    // Differs from the source's 1, as the 11 below differs from 99, so a kept value cannot pass
    // for a copied one.
    dst->rx_flag = 3;
    dst->metrics.value2 = 11;
    // The used part is 2 channels x 480 samples = 960 floats, so index 960 keeps -1 and does not
    // take the source's -5.
    CopyFrom(*dst, *src);
    for (int i = 0; i < 960; ++i) ASSERT_EQ(dst->samples[i], static_cast<float>(i + 1)) << i;
    EXPECT_EQ(dst->samples[960], -1.0f);
    EXPECT_EQ(dst->channels, 2u);
    EXPECT_EQ(dst->samples_per_channel, 480u);
    EXPECT_EQ(dst->sample_rate, 48000u);
    EXPECT_EQ(dst->source_index, 3u);
    EXPECT_EQ(dst->timestamp, 1234u);
    EXPECT_EQ(dst->rx_status, 9u);
    EXPECT_EQ(dst->rx_frame_kind, 0u);
    EXPECT_EQ(dst->stream_type, 2u);
    EXPECT_EQ(dst->level, 77);
    EXPECT_EQ(dst->planar, 0);
    EXPECT_EQ(dst->csi, 42u);
    EXPECT_EQ(dst->rx_flag, 3) << "rx_flag is not copied";
    EXPECT_EQ(dst->metrics.value2, 11u) << "metrics are not copied";
    EXPECT_EQ(dst->reserved, 0u) << "reserved is not copied";

    // Header only, and zero channels: header copied, no samples.
    auto hdr = FilledFrame(-2.0f);
    CopyHeader(*hdr, *src);
    EXPECT_EQ(hdr->csi, 42u);
    EXPECT_EQ(hdr->samples[0], -2.0f);
    src->channels = 0;
    // 0 channels x 480 samples leaves nothing to copy, so the -2 marker stays while the channel
    // count is taken over.
    CopyFrom(*hdr, *src);
    EXPECT_EQ(hdr->channels, 0u);
    EXPECT_EQ(hdr->samples[0], -2.0f);

    CopyFrom(*src, *src);  // same frame: nothing
    EXPECT_EQ(src->samples[0], 1.0f);
}

TEST(AudioFrame, UpdateFrameStoresHeaderAndSamplesOrZeros) {
    auto f = FilledFrame(3.0f);
    f->csi = 8;
    float pcm[320];
    for (int i = 0; i < 320; ++i) pcm[i] = 0.5f * static_cast<float>(i);
    // 160 samples x 2 channels = 320 floats are stored. The last is 319 x 0.5 = 159.5, and index
    // 320 still holds the 3.
    UpdateFrame(*f, 0, 10, pcm, 160, 16000, 0, 2, 2, -1);
    EXPECT_EQ(f->source_index, 0u);
    EXPECT_EQ(f->timestamp, 10u);
    EXPECT_EQ(f->samples_per_channel, 160u);
    EXPECT_EQ(f->sample_rate, 16000u);
    EXPECT_EQ(f->rx_frame_kind, 0u);
    EXPECT_EQ(f->rx_status, 2u);
    EXPECT_EQ(f->channels, 2u);
    EXPECT_EQ(f->level, -1);
    EXPECT_EQ(f->csi, 8u) << "other header fields keep their values";
    EXPECT_EQ(f->samples[319], 159.5f);
    EXPECT_EQ(f->samples[320], 3.0f);

    // A null sample pointer writes silence: 480 x 1 zeros replace the old samples, and index 480
    // keeps its 3.
    UpdateFrame(*f, 1, 20, nullptr, 480, 48000, 4, 0, 1, 5);
    for (int i = 0; i < 480; ++i) ASSERT_EQ(f->samples[i], 0.0f) << i;
    EXPECT_EQ(f->samples[480], 3.0f);
}

TEST(AudioFrame, CountsBeyondCapacityAreClamped) {
    // A header claiming 2 x 2000 samples would run past the 2880-float store.
    auto src = FilledFrame(1.0f);
    src->channels = 2;
    src->samples_per_channel = 2000;
    EXPECT_EQ(src->UsedSamples(), kAudioFrameCapacity);
    auto dst = FilledFrame(0.0f);
    CopyFrom(*dst, *src);
    EXPECT_EQ(dst->samples[kAudioFrameCapacity - 1], 1.0f);
    // In 32 bits this product would wrap to 1 and clear a single sample. The last sample turning
    // from 1 to 0 shows that the count is clamped to the capacity instead.
    UpdateFrame(*dst, 0, 0, nullptr, 0xFFFFFFFFu, 48000, 0, 2, 0xFFFFFFFFu, -1);
    EXPECT_EQ(dst->samples[kAudioFrameCapacity - 1], 0.0f);
}

TEST(AudioFrameArray, StartsEmptyWithFreshFrames) {
    AudioFrameArray a(10);
    EXPECT_EQ(a.max_size, 10u);
    EXPECT_EQ(a.current_size, 0u);
    // Index 9 is the last of the 10 frames, so the reset reached the end of the array.
    EXPECT_EQ(a.frames[9].rx_frame_kind, 5u);
    EXPECT_EQ(a.frames[0].channels, 1u);
}
