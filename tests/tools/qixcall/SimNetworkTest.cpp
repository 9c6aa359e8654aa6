#include "SimNetwork.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

QIX_RtpMediaData Packet(uint16_t seq, std::vector<uint8_t>& payload) {
    QIX_RtpMediaData p{};
    p.wSequence = seq;
    p.dwTimestamp = seq * 960u;
    p.byPayloadType = 101;
    p.pPayload = payload.data();
    p.dwPayloadLen = static_cast<uint32_t>(payload.size());
    return p;
}

TEST(SimNetwork, FixedDelayDeliversInOrderWithACopyOfThePayload) {
    qixcall::NetworkSettings s;
    s.delayMs = 40;
    qixcall::SimNetwork net(s);
    std::vector<uint8_t> buf{1, 2, 3};
    for (uint16_t i = 0; i < 5; ++i) {
        buf[0] = static_cast<uint8_t>(i);
        net.Send(Packet(i, buf), 20u * i);
    }
    buf.assign(3, 0xEE);  // the sender reuses its buffer
    std::vector<uint16_t> got;
    EXPECT_EQ(net.DeliverDue(39, [&](QIX_RtpMediaData&) { ADD_FAILURE() << "early"; }), 0u);
    for (uint64_t t = 40; t <= 120; t += 20) {
        EXPECT_EQ(net.DeliverDue(t, [&](QIX_RtpMediaData& p) {
            ASSERT_EQ(p.dwPayloadLen, 3u);
            EXPECT_EQ(p.pPayload[0], p.wSequence);
            EXPECT_EQ(p.pPayload[1], 2);
            got.push_back(p.wSequence);
        }), 1u) << t;
    }
    EXPECT_EQ(got, (std::vector<uint16_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(net.Counters().delivered, 5u);
}

TEST(SimNetwork, LossAndReorderingFollowTheirShares) {
    qixcall::NetworkSettings s;
    s.delayMs = 30;
    s.lossPercent = 10;
    s.reorderPercent = 5;
    s.seed = 7;
    qixcall::SimNetwork net(s);
    std::vector<uint8_t> buf{0};
    constexpr int kN = 20000;
    for (int i = 0; i < kN; ++i) net.Send(Packet(static_cast<uint16_t>(i), buf), 20u * static_cast<uint64_t>(i));
    std::vector<int> order;
    net.DeliverDue(UINT64_MAX / 2, [&](QIX_RtpMediaData& p) { order.push_back(p.wSequence); });
    const auto c = net.Counters();
    // Binomial bounds at about 5 standard deviations.
    EXPECT_NEAR(static_cast<double>(c.lost), 0.10 * kN, 5 * std::sqrt(kN * 0.1 * 0.9));
    EXPECT_NEAR(static_cast<double>(c.reordered), 0.05 * 0.9 * kN, 5 * std::sqrt(kN * 0.045));
    EXPECT_EQ(c.delivered + c.lost, static_cast<uint64_t>(kN));
    int inversions = 0;
    for (size_t i = 1; i < order.size(); ++i) inversions += (order[i] < order[i - 1]) ? 1 : 0;
    EXPECT_GT(inversions, 0);
    // Two runs with one seed draw the same network.
    qixcall::SimNetwork again(s);
    for (int i = 0; i < kN; ++i) again.Send(Packet(static_cast<uint16_t>(i), buf), 20u * static_cast<uint64_t>(i));
    EXPECT_EQ(again.Counters().lost, c.lost);
}

TEST(SimNetwork, SettingsOutsideTheirRangesAreClamped) {
    qixcall::NetworkSettings s;
    s.delayMs = -5;
    s.lossPercent = 250;
    qixcall::SimNetwork net(s);
    std::vector<uint8_t> buf{0};
    net.Send(Packet(1, buf), 0);
    EXPECT_EQ(net.Counters().lost, 1u);
    QIX_RtpMediaData empty{};
    qixcall::NetworkSettings z;
    z.delayMs = -5;
    qixcall::SimNetwork net2(z);
    net2.Send(empty, 0);  // no payload at all
    EXPECT_EQ(net2.DeliverDue(0, [](QIX_RtpMediaData& p) { EXPECT_EQ(p.pPayload, nullptr); }), 1u);
}

}  // namespace
