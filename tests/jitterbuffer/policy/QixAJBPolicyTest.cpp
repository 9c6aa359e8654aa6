/*
 * Runs CQixAJBPolicy on hand-built packets and checks the play time, spike mode, loss count,
 * jitter average and the play-time base it learns. JitterPolicy measures a packet against a
 * reference packet that is renewed by count or age, and the base it keeps rises quickly and falls
 * in small, spaced steps. Feed holds no clock, so each test advances sequence, timestamp and
 * arrival itself and decides what is late, lost or repeated. Reset and GetJitterInformation are
 * tested for what they keep and what they clear.
 */
#include "jitterbuffer/policy/QixAJBPolicy.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "foundation/TavErrorCodes.h"
#include "support/AudioThreadHarness.h"

namespace {

// 16 kHz, 20 ms packets.
constexpr uint32_t kS = 160;
// 320 ticks at 16 per ms are 20 ms, so a packet is on time when its arrival also moves by 20.
constexpr uint32_t kTsStep = 320;

struct Feed {
    CQixAJBPolicy& p;
    uint32_t ssrc = 7;
    uint32_t Packet(uint16_t seq, uint32_t ts, uint32_t arrival) {
        uint32_t play = 0xDEADBEEF;
        EXPECT_EQ(0u, p.JitterPolicy(ssrc, kS, arrival, seq, ts, play, false));
        return play;
    }
};

TEST(QixAJBPolicy, FirstPacketsScheduleFromReference) {
    CQixAJBPolicy p;
    Feed f{p};
    EXPECT_EQ(1000u, f.Packet(1, 5000, 1000));  // base 0: play at arrival
    // On time: reference arrival + duration + target (0) + min delay 30.
    EXPECT_EQ(1000u + 20 + 30, f.Packet(2, 5000 + kTsStep, 1020));
    // Early by 10 ms: reference arrival + duration + base + 30.
    EXPECT_EQ(1000u + 40 + 30, f.Packet(3, 5000 + 2 * kTsStep, 1030));
    EXPECT_EQ(30, p.GetAverageDelay());
}

TEST(QixAJBPolicy, SamplesPer10msRange) {
    CQixAJBPolicy p;
    uint32_t play = 123;
    EXPECT_EQ(TAV_E_AJB_OUT_OF_RANGE, p.JitterPolicy(1, 0, 10, 1, 1, play, false));
    EXPECT_EQ(TAV_E_AJB_OUT_OF_RANGE, p.JitterPolicy(1, 481, 10, 1, 1, play, false));
    EXPECT_EQ(123u, play);
    // Unlike DelayEstimation, this policy takes rates from 1 to 480 without asking for a multiple
    // of 10. The refused calls set no reference: this one is still treated as the first packet and
    // plays at its arrival, 10.
    EXPECT_EQ(0u, p.JitterPolicy(1, 480, 10, 1, 1, play, false));
    EXPECT_EQ(10u, play);
}

TEST(QixAJBPolicy, SeventhPacketEntersSpikeModeAndLeavesAfterQuiet) {
    CQixAJBPolicy p;
    Feed f{p};
    uint32_t a = 10000, ts = 0;
    for (int i = 0; i < 6; ++i) f.Packet(static_cast<uint16_t>(i), ts += kTsStep, a += 20);
    EXPECT_EQ(0, p.GetMode());
    f.Packet(6, ts += kTsStep, a += 20);
    EXPECT_EQ(1, p.GetMode());
    const uint32_t lastPeak = a;
    // In spike mode a spike needs |W| >= base + 750: regular packets are none.
    uint16_t seq = 7;
    // The seventh packet set lastPeak. At exactly 2000 ms the mode still holds; the packet at 2020
    // ms, the last one sent by this loop, ends it.
    while (a - lastPeak <= 2000) {
        EXPECT_EQ(1, p.GetMode());
        f.Packet(seq++, ts += kTsStep, a += 20);
    }
    EXPECT_EQ(0, p.GetMode());
}

TEST(QixAJBPolicy, LossCountInWrapAroundOrder) {
    {
        CQixAJBPolicy p;
        Feed f{p};
        uint32_t a = 100;
        for (uint16_t s : {uint16_t(65534), uint16_t(65535), uint16_t(0), uint16_t(1)}) {
            // 16 ticks per ms make the timestamp follow the arrival, so only the sequence numbers
            // matter here, and they pass from 65535 to 0 without a gap.
            f.Packet(s, a * 16, a);
            a += 20;
        }
        EXPECT_EQ(0u, p.GetLostCount());
    }
    CQixAJBPolicy p;
    Feed f{p};
    f.Packet(10, 0, 100);
    f.Packet(13, 3 * kTsStep, 160);
    EXPECT_EQ(2u, p.GetLostCount());
    f.Packet(11, kTsStep, 170);  // late
    EXPECT_EQ(1u, p.GetLostCount());
    // 32781 is as far ahead of 13 as it is behind, so the order is undecided and the loss count
    // must stay as it is.
    f.Packet(static_cast<uint16_t>(13 + 32768), 4 * kTsStep, 180);  // exactly half away
    EXPECT_EQ(1u, p.GetLostCount());
}

TEST(QixAJBPolicy, LocalPeakAveragedOnlyInRange) {
    struct Case {
        int peak;
        int expectedAvg;
    };
    // A peak p counts only for 20 < p < 3500 and then enters the average as p / 16, rounded down:
    // 21 gives 1, 3499 gives 218. 20 would give 1 as well, so its expected 0 shows that it was
    // left out.
    for (const Case c : {Case{20, 0}, Case{21, 1}, Case{32, 2}, Case{3200, 200}, Case{3499, 218},
                         Case{3500, 0}, Case{3600, 0}}) {
        CQixAJBPolicy p;
        Feed f{p};
        uint32_t a = 1000, ts = 0;
        f.Packet(1, ts, a);
        f.Packet(2, ts += kTsStep, a += 20);                       // D = 0
        f.Packet(3, ts += kTsStep, a += 20 + c.peak);              // D = peak (rising)
        // The fourth packet is needed because a peak is recognised only once the difference falls
        // again.
        f.Packet(4, ts += kTsStep, a += 20);                       // D = 0: falls after the peak
        EXPECT_EQ(c.expectedAvg, p.GetCurrentAvgJitter()) << "peak " << c.peak;
    }
}

TEST(QixAJBPolicy, ReferenceRenewal) {
    CQixAJBPolicy p;
    Feed f{p};
    uint32_t a = 5000, ts = 0;
    uint16_t seq = 0;
    f.Packet(seq++, ts, a);
    for (int n = 2; n <= 99; ++n) f.Packet(seq++, ts += kTsStep, a += 20);
    EXPECT_EQ(5000u, p.GetFirstArrivedTime());
    // It arrives 99 * 20 = 1980 ms after the reference, so here the packet count forces the
    // renewal and not the age of two seconds.
    f.Packet(seq++, ts += kTsStep, a += 20);  // 100th packet
    EXPECT_EQ(a, p.GetFirstArrivedTime());
    const uint32_t ref = a;
    // An older packet 2000 ms later does not become the reference...
    f.Packet(static_cast<uint16_t>(seq - 5), ts - 4 * kTsStep, ref + 2000);
    EXPECT_EQ(ref, p.GetFirstArrivedTime());
    // ...an in-order one does.
    f.Packet(seq++, ts += kTsStep, ref + 2010);
    EXPECT_EQ(ref + 2010, p.GetFirstArrivedTime());
}

TEST(QixAJBPolicy, DecreasePlaybaseSteps) {
    struct Case {
        int base, step, after;
        uint32_t rc;
    };
    CQixAJBPolicy p;
    // A step larger than the base is refused and the base kept. Otherwise the step is capped by
    // the size of the base: 25 becomes 20 at a base of 300, and 20 becomes 10 at 150. Smaller
    // steps are taken as given.
    for (const Case c : {Case{5, 10, 5, TAV_E_AJB_OUT_OF_RANGE}, Case{500, 20, 480, 0},
                         Case{401, 10, 391, 0}, Case{300, 25, 280, 0}, Case{300, 10, 290, 0},
                         Case{150, 20, 140, 0}, Case{150, 5, 145, 0}, Case{10, 10, 0, 0}}) {
        int b = c.base;
        EXPECT_EQ(c.rc, p.DecreasePlaybase(b, c.step)) << c.base << "/" << c.step;
        EXPECT_EQ(c.after, b) << c.base << "/" << c.step;
    }
}

TEST(QixAJBPolicy, BaseRisesAtOnceAndFallsOneStepPer31Packets) {
    CQixAJBPolicy p;
    Feed f{p};
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> jitter(0, 300);
    uint32_t ts = 0, a = 100000;
    uint16_t seq = 0;
    f.Packet(seq++, ts, a);
    for (int i = 0; i < 400; ++i) {
        ts += kTsStep;
        f.Packet(seq++, ts, a + 20 * (i + 1) + jitter(rng));
    }
    // The jittered loop left a unchanged. This moves it past the latest arrival possible there,
    // 100000 + 8000 + 300, so the regular phase does not begin by going back in time.
    a += 20 * 401 + 400;
    int peakBase = p.GetPlayTimeBase();
    ASSERT_GT(peakBase, 60);
    int prev = peakBase;
    // Starts high so that the first decrease, which has no predecessor in this phase, passes the
    // check on spacing.
    int sinceDecrease = 1000;
    std::vector<int> drops;
    for (int i = 0; i < 3000; ++i) {
        f.Packet(seq++, ts += kTsStep, a += 20);
        const int b = p.GetPlayTimeBase();
        ++sinceDecrease;
        if (b < prev) {
            EXPECT_GE(sinceDecrease, 31);
            drops.push_back(prev - b);
            sinceDecrease = 0;
        }
        if (b > peakBase) peakBase = b;
        prev = b;
    }
    ASSERT_GE(drops.size(), 5u);
    for (size_t i = 0; i < drops.size(); ++i) {
        EXPECT_LE(drops[i], 20);
        if (i < 5) {
            EXPECT_EQ(10, drops[i]);
        }
    }
    EXPECT_LT(p.GetPlayTimeBase(), peakBase);
}

TEST(QixAJBPolicy, ResetKeepsLearntDelay) {
    CQixAJBPolicy p;
    Feed f{p};
    uint32_t ts = 0, a = 1000;
    uint16_t seq = 0;
    f.Packet(seq++, ts, a);
    for (int i = 0; i < 200; ++i) f.Packet(seq++, ts += kTsStep, a += (i % 2) ? 5 : 35);
    const int avg = p.GetAverageDelay();
    const int base = p.GetPlayTimeBase();
    // Reset forgets the reference but not the learnt values. The next packet is scheduled from the
    // base, whereas DelayEstimation uses its average delay in that place.
    EXPECT_EQ(0u, p.Reset());
    EXPECT_EQ(avg, p.GetAverageDelay());
    // The next packet is a first packet again: arrival + base.
    EXPECT_EQ(50000u + base, f.Packet(9, 77, 50000));
}

TEST(QixAJBPolicy, SetDelayLimits) {
    CQixAJBPolicy p;
    int mn = 0, mx = 0;
    EXPECT_EQ(TAV_E_AJB_INVALID_DELAY, p.SetDelay(5001, 100));
    EXPECT_EQ(TAV_E_AJB_INVALID_DELAY, p.SetDelay(100, 5001));
    p.GetDelay(mn, mx);
    EXPECT_EQ(30, mn);
    EXPECT_EQ(2500, mx);
    // Values within the limit of 5000 are stored as given, even a negative minimum; the refused
    // calls above left the defaults of 30 and 2500 in place.
    EXPECT_EQ(0u, p.SetDelay(-5, 10));
    p.GetDelay(mn, mx);
    EXPECT_EQ(-5, mn);
    EXPECT_EQ(10, mx);
}

TEST(QixAJBPolicy, JitterInformationClosesInterval) {
    CQixAJBPolicy p;
    Feed f{p};
    uint32_t a = 1000;
    f.Packet(1, 0, a);
    f.Packet(2, kTsStep, a += 20);
    f.Packet(5, 4 * kTsStep, a += 60);  // 2 lost
    QixAEAJBStatistics s;
    PrepareQixAEAJBStatistics(s);
    EXPECT_EQ(0u, p.GetJitterInformation(s));
    // The received count leaves out the first packet, while the loss ratio below includes it.
    // Reading closes the interval, so the second query finds zeros and two readers would take data
    // from each other.
    EXPECT_EQ(2, s.nReceivedCount);
    EXPECT_EQ(2, s.nLostCount);
    EXPECT_DOUBLE_EQ(2.0 / (2.0 + 3.0), s.dLossRatio);  // 3 received, the first included
    PrepareQixAEAJBStatistics(s);
    p.GetJitterInformation(s);
    EXPECT_EQ(0, s.nLostCount);
    EXPECT_EQ(0.0, s.dLossRatio);
    EXPECT_EQ(0, s.nMaxJitter);
    EXPECT_EQ(0, s.nMinJitter);
    EXPECT_EQ(0, s.nAvgJitter);
}

TEST(QixAJBPolicy, HostileInputNeverLeavesBounds) {
    CQixAJBPolicy p;
    std::mt19937 rng(11);
    for (int i = 0; i < 20000; ++i) {
        uint32_t play = 0;
        // The rate stays within 1 to 480, so packets are not turned away for it and go on into the
        // scheduling code.
        p.JitterPolicy(rng(), 1 + rng() % 480, rng(), static_cast<uint16_t>(rng()), rng(), play,
                       rng() & 1);
        ASSERT_GE(p.GetPlayTimeBase(), 0);
        ASSERT_LE(p.GetPlayTimeBase(), 2500);
    }
}

// The per-packet step and the statistics query after a warm-up: no
// allocation, free or lock, through spikes, losses and base decreases.
TEST(QixAJBPolicy, PacketInputIsRealTimeSafe) {
    CQixAJBPolicy p;
    Feed f{p};
    uint32_t a = 1000, ts = 0;
    uint16_t seq = 0;
    for (int i = 0; i < 200; ++i) f.Packet(seq++, ts += kTsStep, a += 20);
    QixAEAJBStatistics s;
    qix_test::AudioThreadScope scope("classic policy per packet");
    for (int i = 0; i < 3000; ++i) {
        seq = static_cast<uint16_t>(seq + (i % 50 == 0 ? 3 : 1));
        // Three packets in forty come 400 ms after the one before, which makes the spikes; the
        // jump of 3 in the sequence above makes two losses each time.
        a += i % 40 < 3 ? 400 : (i % 7 ? 20 : 60);
        f.Packet(seq, ts += kTsStep, a);
        p.GetAverageDelay();
        if (i % 10 == 0) {
            PrepareQixAEAJBStatistics(s);
            p.GetJitterInformation(s);
        }
    }
}

}  // namespace
