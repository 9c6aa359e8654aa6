/*
 * Drives a simulated packet network on a clock the tests supply: Send takes a packet with a send
 * time, and DeliverDue hands a callback whatever is due by the time it is given. Since no real
 * time passes, delays, losses and reordering can be checked exactly or within statistical bounds.
 * Sequence numbers tie each delivery back to its send, and the network's counters are compared
 * with what the callbacks saw.
 */
#include "SimNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "support/AudioThreadHarness.h"

namespace {

// The packet only points into payload, so the vector must stay alive and keep its size until Send
// has returned.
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
    // Had the network kept the pointer instead of the bytes, the checks below would read 0xEE.
    buf.assign(3, 0xEE);  // the sender reuses its buffer
    std::vector<uint16_t> got;
    EXPECT_EQ(net.DeliverDue(39, [&](QIX_RtpMediaData&) { ADD_FAILURE() << "early"; }), 0u);
    // Packet i leaves at 20 * i and falls due 40 ms later, so the steps 40, 60, 80, 100 and 120
    // must release exactly one packet each.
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

// Payload buffers are reused once delivered: the encoder thread's Send
// allocates nothing in a running call, and a reused buffer carries exactly
// the new packet (lengths rising and falling, empty payloads between).
TEST(SimNetwork, SendReusesDeliveredBuffersAndKeepsEveryPayload) {
    qixcall::NetworkSettings s;
    s.delayMs = 40;
    s.jitterMs = 20;
    s.reorderPercent = 10;
    s.seed = 3;
    qixcall::SimNetwork net(s);
    // Lengths run from 1 to 1400, with an empty payload whenever i % 7 is 3. For example, i = 37
    // gives 1370 bytes, 38 gives none and 39 gives 44, so a reused buffer that kept its old length
    // would show.
    auto lengthOf = [](int i) { return i % 7 == 3 ? 0 : static_cast<int>((i * 37) % 1400) + 1; };
    // The content depends on sequence number and position alone, so the receiver can recompute it
    // without keeping the sent packets.
    auto byteOf = [](int seq, int j) { return static_cast<uint8_t>(seq * 31 + j * 7); };
    std::vector<uint8_t> buf;
    std::vector<int> got;
    int wrong = 0;
    qix_test::RtCounts sendCounts;
    constexpr int kN = 600;
    for (int i = 0; i < kN; ++i) {
        buf.resize(static_cast<size_t>(lengthOf(i)));
        for (size_t j = 0; j < buf.size(); ++j) buf[j] = byteOf(i, static_cast<int>(j));
        QIX_RtpMediaData p = Packet(static_cast<uint16_t>(i), buf);
        // An emptied vector may still return a non-null data(), so the null pointer is set by
        // hand; the receiver expects length zero and null to go together.
        if (buf.empty()) p.pPayload = nullptr;
        const uint64_t now = 20u * static_cast<uint64_t>(i);
        // The first 50 sends, one second of simulated time, may allocate while the stock of
        // buffers builds up; only later sends are counted.
        if (i < 50) {
            net.Send(p, now);
        } else {
            qix_test::AudioThreadScope rt("SimNetwork::Send");
            net.Send(p, now);
            const qix_test::RtCounts c = rt.Counts();
            sendCounts.allocs += c.allocs;
            sendCounts.frees += c.frees;
            rt.Dismiss();  // the network's own lock is expected
        }
        // Delivery runs outside the measured scope, so the growth of got is not charged to Send.
        net.DeliverDue(now, [&](QIX_RtpMediaData& d) {
            const int seq = d.wSequence;
            got.push_back(seq);
            if (static_cast<int>(d.dwPayloadLen) != lengthOf(seq) || (d.dwPayloadLen == 0) != (d.pPayload == nullptr)) {
                ++wrong;
                return;
            }
            for (uint32_t j = 0; j < d.dwPayloadLen; ++j) wrong += d.pPayload[j] != byteOf(seq, static_cast<int>(j));
        });
    }
    // A time far in the future flushes the packets still under way; no loss is set, so all 600
    // must arrive.
    net.DeliverDue(UINT64_MAX / 2, [&](QIX_RtpMediaData& d) { got.push_back(d.wSequence); });
    EXPECT_EQ(wrong, 0);
    ASSERT_EQ(got.size(), static_cast<size_t>(kN));
    EXPECT_GT(net.Counters().reordered, 0u);
    // With the size already checked, sorted[i] == i for each i rules out both missing and
    // duplicate packets.
    std::vector<int> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < kN; ++i) EXPECT_EQ(sorted[static_cast<size_t>(i)], i);
    EXPECT_EQ(sendCounts.allocs, 0u);
    EXPECT_EQ(sendCounts.frees, 0u);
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
    // 20000 packets stay below 65536, so the 16-bit sequence numbers do not wrap and can be
    // compared directly.
    for (int i = 0; i < kN; ++i) net.Send(Packet(static_cast<uint16_t>(i), buf), 20u * static_cast<uint64_t>(i));
    std::vector<int> order;
    net.DeliverDue(UINT64_MAX / 2, [&](QIX_RtpMediaData& p) { order.push_back(p.wSequence); });
    const auto c = net.Counters();
    // Binomial bounds at about 5 standard deviations.
    EXPECT_NEAR(static_cast<double>(c.lost), 0.10 * kN, 5 * std::sqrt(kN * 0.1 * 0.9));
    // Only packets that survive the loss can be reordered: 0.05 * 0.9 * 20000 = 900 expected, give
    // or take 5 * 30 = 150.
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
    // 250 percent has to act as 100, which makes the loss of a single packet certain rather than
    // likely.
    s.lossPercent = 250;
    qixcall::SimNetwork net(s);
    std::vector<uint8_t> buf{0};
    net.Send(Packet(1, buf), 0);
    EXPECT_EQ(net.Counters().lost, 1u);
    QIX_RtpMediaData empty{};
    qixcall::NetworkSettings z;
    // A negative delay counts as zero, so the packet sent at time 0 is already due at time 0.
    z.delayMs = -5;
    qixcall::SimNetwork net2(z);
    net2.Send(empty, 0);  // no payload at all
    EXPECT_EQ(net2.DeliverDue(0, [](QIX_RtpMediaData& p) { EXPECT_EQ(p.pPayload, nullptr); }), 1u);
}

}  // namespace
