/*
 * Checks the simulated sources and sinks that stand behind audio devices: a loopback path written
 * by one side and read by the other, mixed and callback sources, buffer sources and a tee sink.
 * Reads and writes name their own channel count and rate, so the expected values follow from the
 * mixing, delay and gain.
 */
#include <gtest/gtest.h>

#include <vector>

#include "coreaudio/SimAudioPorts.h"

using namespace qixsim;

TEST(SimAudioPortsTest, LoopbackDelaysScalesAndMixesToMono) {
    auto path = std::make_shared<LoopbackPath>(0.5f, 3);
    const float stereo[] = {1, 3, 2, 4, 0, 0};  // three stereo frames
    path->Write(stereo, 3, 2, 48000);
    std::vector<float> mono(6);
    path->Read(mono.data(), 6, 1, 48000);
    // The stereo frames average to 2, 3 and 0, the gain halves them, and the delay puts three zero
    // frames in front.
    EXPECT_EQ(mono, (std::vector<float>{0, 0, 0, 1.0f, 1.5f, 0}));
    // Near-end plus echo.
    auto mix = MakeMixSource({MakeCallbackSource([](float* o, uint32_t n, uint32_t ch, double) {
                                  for (uint32_t i = 0; i < n * ch; ++i) o[i] = 0.25f;
                              }),
                              path});
    // This is written frame 3, due at frame 6, which is the next one to be read. It gives (1 + 3)
    // / 2 * 0.5 = 1, plus 0.25 from the near end.
    path->Write(stereo, 1, 2, 48000);
    float two[2];
    mix->Read(two, 1, 2, 48000);
    EXPECT_EQ(two[0], 1.25f);
    EXPECT_EQ(two[1], 1.25f);
}

TEST(SimAudioPortsTest, LoopbackRoomIsTheSumOfItsTapsAcrossWrites) {
    // Taps at 2 and 5 frames: an impulse comes out at both, whatever the
    // write sizes; a second impulse overlaps the first one's late tap.
    LoopbackPath room({{5, -0.25f}, {2, 0.5f}});
    const float x[] = {1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    room.Write(x, 3, 1, 48000);
    room.Write(x + 3, 7, 1, 48000);
    std::vector<float> y(12);
    room.Read(y.data(), 12, 1, 48000);
    // At frame 5 the first impulse's late tap meets the second one's early tap: -0.25 + 0.5 =
    // 0.25.
    EXPECT_EQ(y, (std::vector<float>{0, 0, 0.5f, 0, 0, 0.25f, 0, 0, -0.25f, 0, 0, 0}));
}

TEST(SimAudioPortsTest, BufferSourceMapsChannelsAndResamples) {
    BufferSource mono({0.5f, -0.5f}, 1, 48000, false);
    float out[6];
    mono.Read(out, 3, 2, 48000);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], 0.5f);
    EXPECT_EQ(out[3], -0.5f);
    EXPECT_EQ(out[4], 0.0f);  // after the end
    EXPECT_TRUE(mono.Finished());
    BufferSource slow({0.0f, 1.0f, 0.0f}, 1, 24000, false);
    float up[4];
    slow.Read(up, 4, 1, 48000);
    EXPECT_FLOAT_EQ(up[1], 0.5f);  // halfway between frames 0 and 1
    EXPECT_FLOAT_EQ(up[2], 1.0f);
    auto a = std::make_shared<BufferSink>(), b = std::make_shared<BufferSink>();
    MakeTeeSink({a, b})->Write(out, 3, 2, 48000);
    EXPECT_EQ(a->Frames(), 3u);
    EXPECT_EQ(b->Samples(), a->Samples());
}
