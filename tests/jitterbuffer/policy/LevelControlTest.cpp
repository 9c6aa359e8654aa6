/*
 * Feeds LevelControl with synthetic 16-bit frames and checks the measured level, the signal and
 * noise trackers behind it, and the speech state derived from their ratio. Reset comes first and
 * supplies the frame length used when a call passes none. FindLevel and FindAbsLevel are checked
 * as measurements, while FindLevelAndUpdate and the direct setters also move the trackers that
 * IsActiveSpeech, IsSpeechStat and the SNR getters report on.
 */
#include "jitterbuffer/policy/LevelControl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "support/AudioThreadHarness.h"

namespace audio_jitter_buffer {
namespace {

TEST(LevelControl, ResetRefusesNonPositive) {
    LevelControl l;
    EXPECT_EQ(-1, l.Reset(0, 48000));
    EXPECT_EQ(-1, l.Reset(480, -1));
    EXPECT_EQ(0, l.GetSampleRate());
    EXPECT_EQ(0, l.Reset(480, 48000));
    EXPECT_EQ(48000, l.GetSampleRate());
    EXPECT_FALSE(l.IsActiveSpeech());
    EXPECT_EQ(0.0f, l.GetAvgSNR());
    EXPECT_EQ(0.0f, l.GetSNR());
}

TEST(LevelControl, RiseAndFallCoefficients) {
    LevelControl l;
    l.Reset(480, 48000);
    EXPECT_EQ(0, l.UpdateSigAndNoise(1000.0f));  // above the signal level
    // The signal level follows a rise almost at once (0.99995 * 1000 = 999.95), while the noise
    // level takes up only about 0.000244 of it. On the silent frame below, the signal level falls
    // by just 13.4 %, to about 866.
    EXPECT_NEAR(999.95f, l.GetSignalLevel(), 0.01f);
    EXPECT_NEAR(0.244f, l.GetNoiseLevel(), 0.001f);
    EXPECT_EQ(1, l.UpdateSigAndNoise(0.0f));
    EXPECT_NEAR(999.95f * (1 - 0.134f), l.GetSignalLevel(), 0.5f);
    EXPECT_GE(l.GetNoiseLevel(), 0.00005f);
    EXPECT_EQ(2u, l.GetNumUpdates());
}

TEST(LevelControl, SpeechStateFollowsSnr) {
    LevelControl l;
    l.Reset(480, 48000);
    std::vector<short> quiet(480, 3), loud(480);
    for (int i = 0; i < 480; ++i) loud[i] = static_cast<short>(i % 2 ? 8000 : -8000);
    float level = 0;
    for (int i = 0; i < 50; ++i) l.FindLevelAndUpdate(1, &level, quiet.data(), true, nullptr);
    EXPECT_FALSE(l.IsActiveSpeech());
    EXPECT_EQ(0, l.IsSpeechStat());
    int begins = 0, continues = 0;
    for (int i = 0; i < 20; ++i) {
        l.FindLevelAndUpdate(1, &level, loud.data(), true, nullptr);
        // Asked once after each frame, so a begin (1) or an end (2) that is reported for one frame
        // is counted once; 3 means speech goes on.
        const int st = l.IsSpeechStat();
        begins += st == 1;
        continues += st == 3;
    }
    EXPECT_FLOAT_EQ(8000.0f, level);
    EXPECT_TRUE(l.IsActiveSpeech());
    EXPECT_EQ(1, begins);
    EXPECT_GT(continues, 10);
    int ends = 0;
    for (int i = 0; i < 40; ++i) {
        l.FindLevelAndUpdate(1, &level, quiet.data(), true, nullptr);
        ends += l.IsSpeechStat() == 2;
    }
    EXPECT_EQ(1, ends);
    EXPECT_FALSE(l.IsActiveSpeech());
}

TEST(LevelControl, PlanarStrideFollowsDecodedLength) {
    LevelControl l;
    l.Reset(480, 48000);
    // Stereo 10 ms frame, exactly 960 samples: channel 1 starts at 480.
    std::vector<short> frame(960);
    for (int i = 0; i < 480; ++i) frame[i] = 100;
    for (int i = 480; i < 960; ++i) frame[i] = -300;
    float levels[2] = {0, 0};
    l.FindLevel(levels, 2, frame.data(), true, nullptr, 480);
    EXPECT_FLOAT_EQ(100.0f, levels[0]);
    EXPECT_FLOAT_EQ(300.0f, levels[1]);
    // A 2.5 ms frame is read only as far as it goes.
    std::vector<short> shortFrame(240 + 50, 32000);
    // The second channel now starts at 120, not at the 480 given to Reset. Past the 240 real
    // samples the buffer holds 32000, so reading too far would lift the means visibly.
    for (int i = 0; i < 120; ++i) shortFrame[i] = 10;
    for (int i = 120; i < 240; ++i) shortFrame[i] = 20;
    l.FindLevel(levels, 2, shortFrame.data(), true, nullptr, 120);
    EXPECT_FLOAT_EQ(10.0f, levels[0]);
    EXPECT_FLOAT_EQ(20.0f, levels[1]);
    // Interleaved callers hand the second channel separately.
    std::vector<short> second(480, 7);
    l.FindLevel(levels, 2, frame.data(), false, second.data());
    EXPECT_FLOAT_EQ(100.0f, levels[0]);
    EXPECT_FLOAT_EQ(7.0f, levels[1]);
}

TEST(LevelControl, UpdateWritesOneCombinedLevel) {
    LevelControl l;
    l.Reset(480, 48000);
    std::vector<short> frame(960, 50);
    struct {
        float level;
        float guard;
    } out{0.0f, 123.0f};
    // Two channels go in but a single float comes out. The guard directly behind it would change
    // if a level per channel were written, as FindLevel does.
    l.FindLevelAndUpdate(2, &out.level, frame.data(), true, nullptr, 480);
    EXPECT_FLOAT_EQ(100.0f, out.level);  // sum of both channels
    EXPECT_FLOAT_EQ(123.0f, out.guard);
    EXPECT_EQ(0.0f, l.FindAbsLevel(frame.data(), 0));
    EXPECT_FLOAT_EQ(50.0f, l.FindAbsLevel(frame.data(), 10));
}

// The level is the mean magnitude as a float sum taken in sample order:
// frames whose sum stays within 2^24 (every float addition exact), reach it
// exactly, or pass it (where the order's roundings show), of lengths with and
// without a tail past groups of eight.
TEST(LevelControl, AbsLevelIsTheInOrderFloatMean) {
    auto reference = [](const std::vector<short>& x) {
        float sum = 0.0f;
        for (short v : x) sum += static_cast<float>(v < 0 ? -v : v);
        return sum / static_cast<float>(x.size());
    };
    std::mt19937 rng(11);
    struct Case {
        int n;
        int amplitude;  // uniform in -amplitude..amplitude-1; 0: all -32768
    } cases[] = {{1, 0},   {7, 300}, {8, 32768},    {481, 2000},  {960, 32768},  {960, 500},
                 {512, 0}, {513, 0}, {1023, 17000}, {3000, 9000}, {1200, 32768}, {4000, 32768}};
    LevelControl l;
    l.Reset(480, 48000);
    for (const Case& c : cases) {
        std::vector<short> x(c.n);
        // Amplitude 0 pins both ends of the range to -32768, whose magnitude does not fit a short
        // and has to be taken in int. With n = 512 the sum is 512 * 32768 = 2^24 exactly, and with
        // n = 513 it goes past.
        const int lo = c.amplitude ? -c.amplitude : -32768, hi = c.amplitude ? c.amplitude - 1 : -32768;
        std::uniform_int_distribution<int> u(lo, hi);
        for (short& v : x) v = static_cast<short>(u(rng));
        const float want = reference(x);
        const float got = l.FindAbsLevel(x.data(), c.n);
        // Compared bit for bit: a sum taken in another order passes only if it rounds to the same
        // float, so a tolerance would defeat the test.
        EXPECT_EQ(0, std::memcmp(&want, &got, sizeof want))
            << c.n << " " << c.amplitude << ": " << got << " vs " << want;
    }
}

TEST(LevelControl, SetLevelsDirectly) {
    LevelControl l;
    l.Reset(160, 16000);
    for (int i = 0; i < 9; ++i) l.SetSignalAndNoiseLevelAndUpdateSNR(100.0f, 1.0f);
    EXPECT_NEAR(100.0f, l.GetAvgSNR(), 0.01f);
    EXPECT_FLOAT_EQ(100.0f, l.GetSNR());
    EXPECT_TRUE(l.IsActiveSpeech());
}

// The per-frame level update and the speech queries after a warm-up: no
// allocation, free or lock.
TEST(LevelControl, PerFrameUpdateIsRealTimeSafe) {
    LevelControl l;
    ASSERT_EQ(0, l.Reset(480, 48000));
    std::vector<int16_t> frame(2 * 960);
    // The arithmetic is in size_t, so values below 8000 wrap around; the cast keeps the low 16
    // bits and gives the intended negative sample, for i = 0 it is -8000.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<int16_t>((i * 7919) % 16000 - 8000);
    float level = 0.0f;
    l.FindLevelAndUpdate(2, &level, frame.data(), true, nullptr, 960);
    qix_test::AudioThreadScope scope("level tracking per frame");
    for (int i = 0; i < 2000; ++i) {
        // Mixes one and two channels with both layouts. Two planar channels of 960 samples use up
        // the 1920 in the buffer, and the separate second channel ends there too.
        l.FindLevelAndUpdate(1 + i % 2, &level, frame.data(), i % 3 != 0, frame.data() + 960, 960);
        l.IsActiveSpeech();
        l.IsSpeechStat();
        l.GetAvgSNR();
    }
}

}  // namespace
}  // namespace audio_jitter_buffer
