/*
 * Feeds arrival times and packet intervals to the detector and checks when it reports a burst.
 * Init() turns the rows into packet counts, InsertPacket() builds up the history, and the result
 * is read from that history. An interval that differs from the last one discards the history and
 * changes the counts.
 */
#include "jitterbuffer/BurstDetector.h"

#include <gtest/gtest.h>

using audio_jitter_buffer::BurstDetector;

namespace {
std::vector<BurstDetector::PacketGroup> Rows() { return {{0, 1, 2.0f}, {0, 2, 1.6f}, {0, 3, 1.6f}}; }
}  // namespace

TEST(BurstDetector, DerivesPacketCountsFromLevelsAndInterval) {
    BurstDetector d;
    d.Init(Rows(), 20);
    ASSERT_EQ(d.Groups().size(), 3u);
    // Seconds x speed x packets per second: 1 x 2.0 x 50 = 100, 2 x 1.6 x 50 = 160 and 3 x 1.6 x
    // 50 = 240.
    EXPECT_EQ(d.Groups()[0].packetCount, 100u);
    EXPECT_EQ(d.Groups()[1].packetCount, 160u);
    EXPECT_EQ(d.Groups()[2].packetCount, 240u);
    d.Init(Rows(), 0);  // no interval: 20 ms is assumed
    EXPECT_EQ(d.Groups()[0].packetCount, 100u);
}

TEST(BurstDetector, RealTimeArrivalsAreNoBurstTwiceRealTimeIs) {
    BurstDetector d;
    d.Init(Rows(), 20);
    uint32_t t = 1000;
    for (int i = 0; i < 300; ++i, t += 20) d.InsertPacket(t, 20);
    EXPECT_EQ(d.GetBurstTrafficInfo().burstLevel, 0);
    EXPECT_EQ(d.ArrivalCount(), 300u);  // six seconds kept
    d.InsertPacket(t, 20);
    EXPECT_EQ(d.ArrivalCount(), 300u);
    for (int i = 0; i < 101; ++i, t += 10) d.InsertPacket(t, 20);
    BurstDetector::BurstDetectionResult r = d.GetBurstTrafficInfo();
    // 101 arrivals 10 ms apart span 1000 ms but carry 2020 ms of audio.
    EXPECT_EQ(r.burstLevel, 1);
    // The loop has already moved t 10 ms past the last arrival.
    EXPECT_EQ(r.burstTimestamp, t - 10);
}

TEST(BurstDetector, ZeroSpanCountsAsBurstAndChangedIntervalResets) {
    BurstDetector d;
    d.Init(Rows(), 20);
    EXPECT_TRUE(d.HasBurstDetected(2.0f, 100, 0));
    for (int i = 0; i < 5; ++i) d.InsertPacket(100, 20);
    d.InsertPacket(200, 10);  // another interval: history restarts
    EXPECT_EQ(d.ArrivalCount(), 1u);
    EXPECT_EQ(d.Groups()[0].packetCount, 200u);
}
