/*
 * Feeds the small counting blocks of the audio metrics with values whose results can be worked out
 * by hand, then compares buckets, percentages, percentiles and byte codes. Times are offsets from
 * a default SteadyTime rather than clock readings, so the interval tests give the same result on
 * every run. Edge inputs such as empty counters, NaN and values outside the range are checked next
 * to normal ones. The last test repeats the feeding calls inside an AudioThreadScope, with the
 * objects built beforehand.
 */
#include "diagnostics/metrics/AudioMetricsBlocks.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/AudioThreadHarness.h"

using namespace audio_metrics;
using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(AudioMetricsBlocks, BucketCounterThresholdsAndPercentages) {
    tagQIXAEAudioExpectedNumber t;
    t.threshold[0] = 1;
    t.threshold[1] = 45;
    t.threshold[2] = 70;
    t.threshold[3] = 90;
    struct Case {
        // A value equal to a threshold belongs to the higher bucket: 44 is in bucket 1, 45 in
        // bucket 2. The largest case does not fit a signed int, so the comparison has to be
        // unsigned.
        unsigned value;
        int bucket;
    } cases[] = {{0, 0}, {1, 1}, {44, 1}, {45, 2}, {89, 3}, {90, 4}, {4000000000u, 4}};
    for (const auto& c : cases) {
        tagQIXAEAudioNumber n;
        CalculateNumber(n, t, c.value);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(n.count[i], i == c.bucket ? 1u : 0u) << c.value;
    }

    tagQIXAEAudioDataStatics out;
    tagQIXAEAudioNumber empty;
    CalculateData(out, empty);
    // With nothing counted, bucket 0 gets the full 100 percent instead of a division by zero.
    EXPECT_FLOAT_EQ(out.percent[0], 100.0f);
    for (int i = 1; i < 5; ++i) EXPECT_FLOAT_EQ(out.percent[i], 0.0f);

    tagQIXAEAudioNumber n;
    n.count[0] = 1;
    n.count[2] = 3;
    CalculateData(out, n);
    // 1 of 4 values is 25 percent, 3 of 4 are 75.
    EXPECT_FLOAT_EQ(out.percent[0], 25.0f);
    EXPECT_FLOAT_EQ(out.percent[2], 75.0f);
}

TEST(AudioMetricsBlocks, LevelClasses) {
    CAudioLevelClasses lc;
    struct Case {
        float dB;
        int cls;
    } cases[] = {{-60, 0}, {-50, 1}, {-40.5f, 1}, {-40, 2}, {-25, 3}, {-11, 4}, {-10, 5}, {3, 5}, {NAN, 5}};
    // Lower bounds are inclusive: -40.5 is class 1 and -40 class 2. NaN ends up in the top class.
    for (const auto& c : cases) EXPECT_EQ(CAudioLevelClasses::ClassOf(lc.threshold, c.dB), c.cls) << c.dB;
    lc.Calculate();
    EXPECT_FLOAT_EQ(lc.percent[0], 100.0f);
    lc.Add(-60);
    lc.Add(0);
    lc.Calculate();
    // The 100 percent reported for the empty state was not stored as a count, so two samples now
    // share evenly.
    EXPECT_FLOAT_EQ(lc.percent[0], 50.0f);
    EXPECT_FLOAT_EQ(lc.percent[5], 50.0f);
}

TEST(AudioMetricsBlocks, HistogramBinsPercentileAndMask) {
    CAudioMetricsHistogram h;
    h.Add(70.4f);
    h.Add(0.49f);
    h.Add(-1.0f);
    h.Add(NAN);
    // 70.4 is clamped to the last bin, 62. The negative value and NaN are ignored, which leaves a
    // count of 2.
    EXPECT_EQ(h.Bin(62), 1u);
    EXPECT_EQ(h.Bin(0), 1u);
    EXPECT_EQ(h.Count(), 2);

    h.Reset();
    // 999 samples are one too few: the percentile reports kNoValue and the mask is 0 until the
    // thousandth arrives.
    for (int i = 0; i < 999; ++i) h.Add(7.0f);
    EXPECT_EQ(h.Percentile95(), CAudioMetricsHistogram::kNoValue);
    EXPECT_EQ(h.BitMaskWith(0), 0u);
    h.Add(7.0f);
    EXPECT_EQ(h.Percentile95(), 7);

    // 900 samples in bin 3, 100 in bin 40: ceil(950) is reached at bin 40.
    h.Reset();
    for (int i = 0; i < 900; ++i) h.Add(3.0f);
    for (int i = 0; i < 100; ++i) h.Add(40.0f);
    EXPECT_EQ(h.Percentile95(), 40);
    // k = 0: every non-empty bin; k = 19: only bins above round(0.95 x 900) = 855.
    EXPECT_EQ(h.BitMaskWith(0), (1ull << 3) | (1ull << 40));
    EXPECT_EQ(h.BitMaskWith(19), 1ull << 3);
    const uint64_t drawn = h.BitMask();
    // The caller cannot fix k in BitMask, so both possible results are accepted: both bins while
    // the limit is below the 100 samples of bin 40, otherwise bin 3 alone.
    EXPECT_TRUE(drawn == h.BitMaskWith(0) || drawn == (1ull << 3));
}

TEST(AudioMetricsBlocks, IntervalAndDeviationAdds) {
    const SteadyTime t0{};
    CAudioMetricsHistogram iv;
    iv.AddInterval(t0, true);  // no previous time yet: only remembered
    iv.AddInterval(t0 + milliseconds(10), true);
    iv.AddInterval(t0 + microseconds(20600), true);  // 10.6 ms -> bin 11
    iv.AddInterval(t0 + milliseconds(5), true);      // negative: ignored
    iv.AddInterval(t0 + milliseconds(100), false);   // restart without a previous time
    iv.AddInterval(t0 + milliseconds(150), true);    // previous flag cleared by the restart
    // Six calls leave two samples, 10 ms and 10.6 ms. The 50 ms between the last two calls are not
    // counted.
    EXPECT_EQ(iv.Count(), 2);
    EXPECT_EQ(iv.Bin(10), 1u);
    EXPECT_EQ(iv.Bin(11), 1u);

    // Bin 31 stands for no deviation, and each late millisecond moves one bin up. The third call
    // comes 15 ms after the second, 5 more than expected, so 31 + 5 = 36. The first call only sets
    // the reference.
    CAudioMetricsHistogram dev;
    dev.AddDeviation(t0, 10.0f);
    dev.AddDeviation(t0 + milliseconds(10), 10.0f);  // on time: bin 31
    dev.AddDeviation(t0 + milliseconds(25), 10.0f);  // 5 ms late: bin 36
    dev.AddDeviation(t0 + milliseconds(200), 10.0f); // far late: clamped to 62
    EXPECT_EQ(dev.Count(), 3);
    EXPECT_EQ(dev.Bin(31), 1u);
    EXPECT_EQ(dev.Bin(36), 1u);
    EXPECT_EQ(dev.Bin(62), 1u);
}

TEST(AudioMetricsBlocks, CentrePercentiles) {
    CAudioMetricsHistogram h;
    uint16_t med = 0, p95 = 0;
    h.CentrePercentiles(med, p95);
    // 65535 marks "no value" for an empty histogram.
    EXPECT_EQ(med, 65535);
    EXPECT_EQ(p95, 65535);
    for (int i = 0; i < 600; ++i) h.Add(20.0f);
    for (int i = 0; i < 300; ++i) h.Add(17.0f);  // distance 3
    for (int i = 0; i < 100; ++i) h.Add(50.0f);  // distance 30
    // Bin 20 is the centre, so 600 samples have distance 0, 300 have 3 and 100 have 30. The median
    // falls in the first group; 95 percent of 1000 is 950, past the first 900, hence 30.
    h.CentrePercentiles(med, p95);
    EXPECT_EQ(med, 0);
    EXPECT_EQ(p95, 30);
}

TEST(AudioMetricsBlocks, RingKeepsSlidingSum) {
    CAudioMetricsRing r;
    for (int i = 0; i < 20; ++i) r.PushAt(i, 0.5);
    EXPECT_DOUBLE_EQ(r.Mean(), 0.5);
    r.PushAt(3, 2.5);  // replaces one 0.5
    // The sum is held in integer steps of 1e-8, so 0.5 is 50000000. Overwriting a slot takes its
    // old value out, which leaves 19 halves plus 2.5.
    EXPECT_EQ(r.Sum(), 19ull * 50000000ull + 250000000ull);
    r.PushAt(20, 9.0);  // out of range: ignored
    r.PushAt(-1, 9.0);
    EXPECT_EQ(r.Sum(), 19ull * 50000000ull + 250000000ull);
    CAudioMetricsRing flags;
    // Raw values go in unscaled; indices 0, 4, 8, 12 and 16 each add 1.
    for (int i = 0; i < 20; ++i) flags.PushRawAt(i, i % 4 == 0);
    EXPECT_EQ(flags.Sum(), 5u);
}

TEST(AudioMetricsBlocks, ByteCodes) {
    EXPECT_EQ(Rms2Byte(1.0f), 0);
    // The code is the level below full scale in dB. Levels above 1.0 clamp to 0, and zero or
    // negative input gives 255.
    EXPECT_EQ(Rms2Byte(0.1f), 20);
    EXPECT_EQ(Rms2Byte(0.0f), 255);
    EXPECT_EQ(Rms2Byte(2.0f), 0);
    EXPECT_EQ(Rms2Byte(-1.0f), 255);
    EXPECT_EQ(RmsPower2Byte(0.0f), 240);
    EXPECT_EQ(RmsPower2Byte(1e-14f), 240);
    // One step is half a dB, so 10.25 becomes 20.5 before rounding. Results are limited to
    // -127..127, and NaN maps to the lower end.
    EXPECT_EQ(ERLfloat2int8t(10.25f), 21);  // 20.5 rounds away from zero
    EXPECT_EQ(ERLfloat2int8t(-10.25f), -21);
    EXPECT_EQ(ERLEfloat2int8t(54.0f), 0);
    EXPECT_EQ(ERLfloat2int8t(-100.0f), -127);
    EXPECT_EQ(ERLfloat2int8t(100.0f), 127);
    EXPECT_EQ(ERLfloat2int8t(NAN), -127);

    unsigned counts[16] = {95, 5};
    float frac[16];
    normlize(counts, frac, 16);
    EXPECT_FLOAT_EQ(frac[0], 0.95f);
    EXPECT_FLOAT_EQ(frac[1], 0.05f);
    unsigned zeros[3] = {0, 0, 0};
    // Starting from ones shows that a zero total really writes zeros.
    float z[3] = {1, 1, 1};
    normlize(zeros, z, 3);
    EXPECT_EQ(z[0], 0.0f);
}

TEST(AudioMetricsBlocks, QuomListMedianDispersionAndOverflow) {
    CAudioQuomList l;
    EXPECT_EQ(l.Median(), 0.0f);
    EXPECT_EQ(l.Dispersion(), 0.0);
    for (float v : {4.0f, 2.0f, 1.0f, 3.0f}) l.Append(v);
    EXPECT_NEAR(l.Dispersion(), std::sqrt(1.25) / 2.5, 1e-9);  // population SD / mean
    // With an even count the median is the mean of the two middle values, 2 and 3, whatever the
    // order of appending.
    EXPECT_FLOAT_EQ(l.Median(), 2.5f);
    l.Append(0.9f);  // below 1.0: not added
    EXPECT_EQ(l.Size(), 4);
    l.Clear();
    for (int i = 0; i < 13; ++i) l.Append(4.0f);
    // Overflow empties the list rather than keeping the first or the latest values.
    EXPECT_EQ(l.Size(), 0);
}

TEST(AudioMetricsBlocks, FeedPathsAllocateNothing) {
    CAudioMetricsHistogram h;
    CAudioMetricsRing ring;
    CAudioLevelClasses lc;
    CAudioQuomList q;
    tagQIXAEAudioNumber n;
    tagQIXAEAudioExpectedNumber t;
    const SteadyTime t0{};
    // The scope lasts to the end of the test, so it also covers the result calls after the loop.
    // The 2000 passes exceed the histogram's minimum of 1000 samples, so Percentile95 does its
    // full work.
    qix_test::AudioThreadScope rt("metrics blocks");
    for (int i = 0; i < 2000; ++i) {
        h.Add(static_cast<float>(i % 63));
        h.AddDeviation(t0 + milliseconds(10 * i), 10.0f);
        ring.PushAt(i % 20, 0.25);
        lc.Add(-30.0f);
        q.Append(3.0f);
        CalculateNumber(n, t, static_cast<unsigned>(i));
    }
    (void)h.Percentile95();
    (void)h.BitMask();
    (void)q.Median();
}
