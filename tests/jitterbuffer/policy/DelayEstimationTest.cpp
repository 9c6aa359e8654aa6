/*
 * Drives DelayEstimation::JitterPolicy with made-up packet streams and checks the play time it
 * returns, the average delay, the history, the reference packet and the statistics. Where a Stream
 * is used, the first packet goes through Send and becomes the reference; Next then advances
 * sequence, timestamp and arrival before sending. Results depend on the packets sent earlier, so
 * the order of sends belongs to the test. GetExtraDelay, the end-to-end thresholds and
 * ExponentialSmoother are checked on their own.
 */
#include "jitterbuffer/policy/DelayEstimation.h"

#include <gtest/gtest.h>

#include <random>

#include "foundation/TavErrorCodes.h"

namespace audio_jitter_buffer {
namespace {

// 48 kHz, 20 ms packets.
constexpr uint32_t kS = 480;
constexpr uint32_t kTsStep = 960;

// Holds the sender's and the receiver's clock for one stream. Next moves the state and then sends,
// so a test first sends the starting values through Send. Send leaves the state alone, which lets
// a test slip in an old or unrelated packet and go on where it was.
struct Stream {
    DelayEstimation& d;
    uint32_t ssrc = 42;
    uint16_t seq = 100;
    uint32_t ts = 1000;
    uint32_t a = 5000;
    uint32_t Next(int arrivalStep = 20, bool rtx = false) {
        ++seq;
        ts += kTsStep;
        a += static_cast<uint32_t>(arrivalStep);
        return Send(seq, ts, a, rtx);
    }
    uint32_t Send(uint16_t q, uint32_t t, uint32_t at, bool rtx = false) {
        uint32_t play = 0xDEADBEEF;
        EXPECT_EQ(0u, d.JitterPolicy(ssrc, kS, at, q, t, play, rtx));
        return play;
    }
};

TEST(DelayEstimation, FirstAndSecondPacket) {
    DelayEstimation d;
    Stream s{d};
    EXPECT_EQ(5000u + 30, s.Send(s.seq, s.ts, s.a));
    // The smoother starts at 80: 0.997 * 80 + 0.003 * 30 = 79.85 -> 70.
    EXPECT_EQ(5000u + 20 + 70, s.Next());
    EXPECT_EQ(70, d.GetAverageDelay());
}

TEST(DelayEstimation, RegularArrivalsDecaySlowlyTowardMinimum) {
    DelayEstimation d;
    Stream s{d};
    s.Send(s.seq, s.ts, s.a);
    int prev = 1000;
    int at200 = 0, at240 = 0;
    for (int n = 2; n <= 2000; ++n) {
        s.Next();
        const int avg = d.GetAverageDelay();
        EXPECT_LE(avg, prev);
        EXPECT_GE(avg, 30);
        prev = avg;
        if (n == 200) at200 = avg;
        if (n == 240) at240 = avg;
    }
    // Falling flags select the slow factor 0.999 once they are the majority,
    // so 70 ms still holds at packet 200 (0.997 alone would give 60 at 170).
    EXPECT_EQ(70, at200);
    // With 0.999 throughout, the smoother is at 30 + 50 * 0.999^199 = 70.97 at packet 200 and at
    // 30 + 50 * 0.999^239 = 69.4 at packet 240. Cut down to tens that gives 70 and 60, so the two
    // checks bracket the step.
    EXPECT_EQ(60, at240);
    EXPECT_EQ(30, prev);
}

TEST(DelayEstimation, JitterRaisesTarget) {
    DelayEstimation d;
    Stream s{d};
    s.Send(s.seq, s.ts, s.a);
    std::mt19937 rng(5);
    std::normal_distribution<double> g(0.0, 50.0);
    uint32_t base = s.a;
    for (int n = 1; n <= 1500; ++n) {
        ++s.seq;
        s.ts += kTsStep;
        const int j = static_cast<int>(std::fabs(g(rng)));
        s.Send(s.seq, s.ts, base + 20u * n + j);
    }
    EXPECT_GT(d.GetAverageDelay(), 100);
    EXPECT_LE(d.GetAverageDelay(), 300);
}

TEST(DelayEstimation, TwoFrameDifferenceClamp) {
    DelayEstimation d;
    Stream s{d};
    s.Send(s.seq, s.ts, s.a);
    s.Next(20 + 2200);
    EXPECT_EQ(2200, d.GetHistory().back().twoFrameDifference);
    s.Next(20 + 2201);
    // The difference is arrival step minus timestamp step, here 2221 - 20 = 2201. One past the
    // limit it is not cut to 2200 but replaced by 30 with the sign kept, so an outlier enters the
    // history as a small value.
    EXPECT_EQ(30, d.GetHistory().back().twoFrameDifference);
    // The step is -2181; cast to uint32_t and added, it moves the arrival back, and the difference
    // becomes -2181 - 20 = -2201.
    s.Next(20 - 2201);
    EXPECT_EQ(-30, d.GetHistory().back().twoFrameDifference);
    DelayEstimationStat st;
    d.GetStat(st);
    EXPECT_EQ(2u, st.abnormalJitter);
}

TEST(DelayEstimation, HistoryBoundedByCountAndRtpSpan) {
    DelayEstimation d;
    Stream s{d};
    s.Send(s.seq, s.ts, s.a);
    for (int n = 0; n < 300; ++n) {
        s.Next();
        ASSERT_LE(d.GetHistorySize(), 100u);
    }
    EXPECT_EQ(100u, d.GetHistorySize());
    // A 1500 ms timestamp jump: everything older than 2000 ms of RTP time goes.
    s.ts += 48 * 1500;
    // Next adds its own 20 ms, so the new packet is 1520 ms after the last one. Only entries less
    // than 480 ms older than that last one stay within 2000 ms; before the jump the 100 entries
    // spanned 99 * 20 = 1980 ms.
    s.Next();
    const auto& h = d.GetHistory();
    const int32_t span = static_cast<int32_t>(h.back().rtpTimestamp - h.front().rtpTimestamp) / 48;
    EXPECT_LT(span, 2000);
    EXPECT_LT(d.GetHistorySize(), 100u);
}

TEST(DelayEstimation, ReferenceMovesOnlyForInOrderPacketAfter2s) {
    DelayEstimation d;
    Stream s{d};
    s.Send(s.seq, s.ts, s.a);
    const uint32_t ref = s.a;
    for (int n = 0; n < 98; ++n) s.Next();
    EXPECT_EQ(ref, d.GetFirstPacket().receivedTime);
    // An old packet 2000 ms after the reference: no move.
    s.Send(static_cast<uint16_t>(s.seq - 3), s.ts - 3 * kTsStep, ref + 2000);
    EXPECT_EQ(ref, d.GetFirstPacket().receivedTime);
    // Sequence and timestamp go on while the arrival stays at ref + 1960, so the renewal is left
    // to the packet sent by hand at ref + 2001.
    s.Next(0);
    s.a = ref + 2001;
    s.Send(++s.seq, s.ts += kTsStep, s.a);
    EXPECT_EQ(ref + 2001, d.GetFirstPacket().receivedTime);
}

TEST(DelayEstimation, ResetFirstPacketArrivalFlagKeepsDelay) {
    DelayEstimation d;
    Stream s{d};
    s.Send(s.seq, s.ts, s.a);
    for (int n = 0; n < 50; ++n) s.Next(n % 2 ? 0 : 40);
    const int avg = d.GetAverageDelay();
    d.ResetFirstPacketArrivalFlag();
    // These numbers have nothing in common with the stream so far. The packet becomes the new
    // reference and plays at its arrival plus the delay learnt before, not plus a fresh starting
    // value.
    const uint32_t play = s.Send(9000, 123456, 777777);
    EXPECT_EQ(777777u + avg, play);
    EXPECT_EQ(777777u, d.GetFirstPacket().receivedTime);
    EXPECT_EQ(avg, d.GetAverageDelay());
}

TEST(DelayEstimation, OtherSsrcOrFarTimestampPlaysFromArrival) {
    DelayEstimation d;
    Stream s{d};
    s.Send(s.seq, s.ts, s.a);
    s.Next();
    const int avg = d.GetAverageDelay();
    s.ssrc = 43;
    const uint32_t other = s.Next();
    EXPECT_EQ(s.a + avg, other);
    s.ssrc = 42;
    // 4401 ms of RTP time away from the reference.
    s.ts += 48 * 4401;
    const uint32_t play = s.Next();
    EXPECT_EQ(s.a + static_cast<uint32_t>(d.GetAverageDelay()), play);
}

TEST(DelayEstimation, RetransmissionReserve) {
    DelayEstimation d;
    d.SetReserveDelayForRTX(true);
    Stream s{d};
    s.Send(s.seq, s.ts, s.a);
    // Four late retransmissions in the first 30 s window: no reserve yet.
    for (int n = 0; n < 1500; ++n) {
        const bool rtx = n % 300 == 10;
        s.Next(rtx ? 20 + 400 : 20, rtx);
        // Takes the lateness back out of the arrival clock, so one packet is late while the stream
        // around it stays on its 20 ms grid.
        if (rtx) s.a -= 400;
    }
    EXPECT_EQ(0, d.GetRtxReserveDelay());
    // Twelve in the next window: from its close on, the 80th percentile x 20 ms.
    for (int n = 0; n < 1600; ++n) {
        const bool rtx = n % 100 == 10;
        s.Next(rtx ? 20 + 500 : 20, rtx);
        if (rtx) s.a -= 500;
    }
    EXPECT_GE(d.GetRtxReserveDelay(), 480);
    EXPECT_EQ(300, d.GetAverageDelay());  // capped at 300
}

TEST(DelayEstimation, SetDelayClampsAndRefuses) {
    DelayEstimation d;
    int mn = 0, mx = 0;
    EXPECT_EQ(TAV_E_AJB_INVALID_DELAY, d.SetDelay(100, 50));
    EXPECT_EQ(0u, d.SetDelay(10, 3000));
    d.GetDelay(mn, mx);
    EXPECT_EQ(30, mn);
    EXPECT_EQ(2200, mx);
    EXPECT_EQ(0u, d.SetDelay(30, 2500));
    d.GetDelay(mn, mx);
    EXPECT_EQ(2200, mx);
}

TEST(DelayEstimation, RefusesRatesWithoutWholeSamplesPerMs) {
    DelayEstimation d;
    uint32_t play = 5;
    // The rate is given in samples per 10 ms and has to be a non-zero multiple of 10; 481 would be
    // 48.1 samples per ms. Refused calls leave the play time untouched.
    for (uint32_t bad : {0u, 1u, 9u, 481u}) {
        EXPECT_EQ(TAV_E_AJB_OUT_OF_RANGE, d.JitterPolicy(1, bad, 10, 1, 1, play, false)) << bad;
    }
    EXPECT_EQ(5u, play);
    DelayEstimationStat st;
    d.GetStat(st);
    EXPECT_EQ(4u, st.abnormalSampleHZ);
    EXPECT_EQ(0u, d.JitterPolicy(1, 10, 10, 1, 1, play, false));
    // At 80 samples per 10 ms, the 160 ticks from 1 to 161 are 20 ms, like the arrivals 10 and 30.
    // The first accepted rate counts as a change too, hence the total of 2.
    EXPECT_EQ(0u, d.JitterPolicy(1, 80, 30, 2, 161, play, false));
    d.GetStat(st);
    EXPECT_EQ(2u, st.totalSampleHZChange);
}

TEST(DelayEstimation, JitterInformationWindow) {
    DelayEstimation d;
    Stream s{d};
    s.Send(s.seq, s.ts, s.a);
    s.Next(30);
    // Next adds one more, so the sequence jumps by 3 while the timestamp moves by a single packet.
    // The difference is then 50 - 20 = 30, the expected maximum.
    s.seq += 2;  // two lost
    s.Next(50);
    QixAEAJBStatistics st;
    PrepareQixAEAJBStatistics(st);
    st.nCurrentJitter = 99;
    d.GetJitterInformation(st);
    EXPECT_EQ(3, st.nReceivedCount);
    EXPECT_EQ(2, st.nLostCount);
    EXPECT_EQ(0, st.nMinJitter);
    EXPECT_EQ(30, st.nMaxJitter);
    EXPECT_DOUBLE_EQ(2.0 / 5.0, st.dLossRatio);
    // The window restarts by itself after 101 packets counted.
    for (int n = 0; n < 100; ++n) s.Next();
    PrepareQixAEAJBStatistics(st);
    d.GetJitterInformation(st);
    EXPECT_LT(st.nReceivedCount + st.nLostCount, 101);
    EXPECT_EQ(0, st.nLostCount);
}

TEST(DelayEstimation, WrappedClocksScheduleAlike) {
    // Returns play time minus arrival, which removes the arrival offset; the fixed seed gives both
    // runs the same jitter. In the second run the sequence wraps at n = 36 (65500 + 36 = 65536),
    // the timestamp at n = 69 (69 * 960 > 65536) and the arrival near n = 205 (4096 / 20), all
    // within the 400 packets.
    auto run = [](uint32_t aOff, uint32_t tOff, uint16_t qOff) {
        DelayEstimation d;
        std::mt19937 rng(9);
        std::vector<int32_t> rel;
        for (int n = 0; n < 400; ++n) {
            uint32_t play = 0;
            const uint32_t a = aOff + 20u * n + rng() % 60;
            d.JitterPolicy(1, kS, a, static_cast<uint16_t>(qOff + n), tOff + kTsStep * n, play,
                           false);
            rel.push_back(static_cast<int32_t>(play - a));
        }
        return rel;
    };
    EXPECT_EQ(run(1000, 5000, 0), run(0xFFFFF000u, 0xFFFF0000u, 65500));
}

TEST(DelayEstimation, HostileInputKeepsBounds) {
    DelayEstimation d;
    d.SetReserveDelayForRTX(true);
    std::mt19937 rng(17);
    for (int i = 0; i < 20000; ++i) {
        uint32_t play = 0;
        // The language leaves the order of these rng() calls open, so the stream may differ
        // between compilers. The checks are bounds and rely on no particular sequence.
        d.JitterPolicy(rng() % 4, rng() % 500, rng(), static_cast<uint16_t>(rng()), rng(), play,
                       rng() & 1);
        const int avg = d.GetAverageDelay();
        ASSERT_GE(avg, 30);
        ASSERT_LE(avg, 2200);
        ASSERT_LE(d.GetHistorySize(), 100u);
    }
}

TEST(DelayEstimation, PlayBaseModeSchedulesWithinBounds) {
    DelayEstimation d;
    d.SetUsePlayBase(true);
    Stream s{d};
    s.Send(s.seq, s.ts, s.a);
    for (int n = 0; n < 500; ++n) {
        const uint32_t play = s.Next(n % 50 == 0 ? 300 : 20);
        const int32_t delay = static_cast<int32_t>(play - s.a);
        EXPECT_GE(delay, -2500);
        EXPECT_LE(delay, 2200 + 30 + 400);
    }
}

TEST(DelayEstimation, ExtraDelayFeedback) {
    DelayEstimation d;
    // The calls build on one another: 80000 is only 10 s after the change at 70000, whereas 140000
    // is 70 s after it.
    EXPECT_EQ(0, d.GetExtraDelay(1000, 50, 0));       // within the first minute: no change
    EXPECT_EQ(30, d.GetExtraDelay(70000, 50, 0));     // low delay: type 0 -> 30
    EXPECT_EQ(30, d.GetExtraDelay(80000, 500, 0));    // too soon after the change
    EXPECT_EQ(0, d.GetExtraDelay(140000, 0, 350));    // above the 300 ms threshold: type 1 -> 0
    EXPECT_EQ(0, d.GetExtraDelay(210000, 0, 260));    // between 240 and 300: unchanged
}

TEST(E2EDelayThreshold, ByStatus) {
    EXPECT_EQ(150u, GetE2EDelayThresholdByAudioQualityStatus(kE2EDelayGood));
    EXPECT_EQ(300u, GetE2EDelayThresholdByAudioQualityStatus(kE2EDelayFair));
    EXPECT_EQ(400u, GetE2EDelayThresholdByAudioQualityStatus(kE2EDelayPoor));
    EXPECT_EQ(0u, GetE2EDelayThresholdByAudioQualityStatus(static_cast<AudioQualityStatusByAudioE2EDelay>(3)));
}

TEST(ExponentialSmoother, RampEndsAtFirstUpdateWhenStartIsNormal) {
    // The checks show the arguments to be start value, ramp start factor, normal factor, the
    // factors for flags 2 and 1, and ramp length in updates. Start and normal factor are equal
    // here, so the first update ends the ramp, yet still uses 0.997 although flag 2 is passed.
    ExponentialSmoother e(80, 0.997, 0.997, 0.999, 0.996, 100);
    EXPECT_DOUBLE_EQ(0.997 * 80 + 0.003 * 30, e.Update(30, 2));
    EXPECT_FALSE(e.m_bRamping);
    e.Update(30, 2);
    EXPECT_DOUBLE_EQ(0.999, e.m_dFactor);
    e.Update(30, 1);
    EXPECT_DOUBLE_EQ(0.996, e.m_dFactor);
    // A ramp from a lower start climbs to the normal factor in steps.
    ExponentialSmoother r(0, 0.5, 0.9, 0.9, 0.9, 4);
    // One of four ramp steps: 0.5 + (0.9 - 0.5) / 4 = 0.6.
    r.Update(1, 0);
    EXPECT_DOUBLE_EQ(0.6, r.m_dFactor);
    r.Restart();
    EXPECT_TRUE(r.m_bRamping);
    EXPECT_DOUBLE_EQ(0.0, r.Value());
    EXPECT_DOUBLE_EQ(0.5, r.m_dFactor);
}

}  // namespace
}  // namespace audio_jitter_buffer

#include "support/AudioThreadHarness.h"

namespace audio_jitter_buffer {
namespace {

TEST(DelayEstimation, ClockDriftStaysBoundedByReferenceRenewal) {
    // The sender's clock runs 1 % slow against ours: arrivals spread out.
    DelayEstimation d;
    Stream s{d};
    s.Send(s.seq, s.ts, s.a);
    const uint32_t a0 = s.a;
    for (int n = 1; n <= 3000; ++n) {
        ++s.seq;
        s.ts += kTsStep;
        // Arrivals fall 0.2 ms further behind the timestamps per packet. The reference is renewed
        // after about 2 s, some 100 packets, so the play time loses about 20 ms against the
        // average delay; the bound of 25 leaves room for rounding.
        const uint32_t a = a0 + static_cast<uint32_t>(n * 20.2);
        const uint32_t play = s.Send(s.seq, s.ts, a);
        const int32_t ahead = static_cast<int32_t>(play - a);
        ASSERT_GE(ahead, d.GetAverageDelay() - 25) << n;
        ASSERT_LE(ahead, d.GetAverageDelay()) << n;
    }
}

TEST(DelayEstimation, ReorderedPairsCountNoLoss) {
    DelayEstimation d;
    Stream s{d};
    s.Send(s.seq, s.ts, s.a);
    for (int n = 0; n < 50; ++n) {
        // Packets 2k+1 and 2k arrive swapped, 5 ms apart.
        const uint16_t q = static_cast<uint16_t>(s.seq + 1);
        const uint32_t t = s.ts + kTsStep;
        s.Send(static_cast<uint16_t>(q + 1), t + kTsStep, s.a + 35);
        s.Send(q, t, s.a + 40);
        s.seq = static_cast<uint16_t>(q + 1);
        s.ts = t + kTsStep;
        s.a += 40;
    }
    QixAEAJBStatistics st;
    PrepareQixAEAJBStatistics(st);
    d.GetJitterInformation(st);
    EXPECT_EQ(0, st.nLostCount);
}

// The per-packet step and the queries the buffer makes per frame and per
// statistics tick, after a warm-up: no allocation, free or lock. The
// retransmission reserve (its histogram) and the play-base mode are on, and
// the run crosses the 1-in-500 statistics line.
TEST(DelayEstimation, PacketInputIsRealTimeSafe) {
    DelayEstimation d;
    d.SetReserveDelayForRTX(true);
    d.SetUsePlayBase(true);
    Stream s{d};
    s.Send(s.seq, s.ts, s.a);
    for (int n = 0; n < 300; ++n) s.Next(n % 3 ? 20 : 45, n % 5 == 0);
    QixAEAJBStatistics st;
    DelayEstimationStat stat;
    qix_test::AudioThreadScope scope("delay estimation per packet");
    for (int n = 0; n < 2000; ++n) {
        s.Next(n % 7 ? 20 : 90, n % 5 == 0);
        d.GetAverageDelay();
        if (n % 10 == 0) {
            PrepareQixAEAJBStatistics(st);
            d.GetJitterInformation(st);
            d.GetStat(stat);
        }
    }
}

}  // namespace
}  // namespace audio_jitter_buffer
