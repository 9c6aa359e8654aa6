// Whole calls between two engines on the stepped simulated platform.
#include "CallRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "CallInput.h"

namespace {

qixcall::CallSettings ShortCall(double lossPercent) {
    qixcall::CallSettings s;
    s.seconds = 4.0;
    s.micA = qixcall::MakeTestSignal("voice", 48000, s.seconds);
    s.aToB.delayMs = s.bToA.delayMs = 40;
    s.aToB.lossPercent = s.bToA.lossPercent = lossPercent;
    s.aToB.seed = 11;
    s.bToA.seed = 12;
    return s;
}

TEST(Call, BsSpeakerCarriesAsSignalAtZeroLoss) {
    qixcall::CallResult r;
    ASSERT_TRUE(qixcall::RunCall(ShortCall(0), r)) << r.error;
    EXPECT_GT(r.aToB.network.sent, 150u);  // 4 s of 20 ms Opus frames, less the start-up
    EXPECT_EQ(r.aToB.network.lost, 0u);
    ASSERT_FALSE(r.speakerB.empty());
    const qixcall::CallSettings s = ShortCall(0);
    // After the first second (start-up and jitter-buffer fill).
    const qixcall::Alignment al = qixcall::Align(s.micA, r.speakerB, 48000 / 2, 48000);
    // The network's 40 ms plus device cycles, frame buffering and the jitter
    // buffer's target: more than the network alone, well under half a second.
    EXPECT_GT(al.lag, 40 * 48);
    EXPECT_LT(al.lag, 400 * 48);
    EXPECT_GT(al.correlation, 0.9) << "lag " << al.lag;
}

TEST(Call, LossIsConcealedAndTheSignalStillComesThrough) {
    qixcall::CallResult r;
    ASSERT_TRUE(qixcall::RunCall(ShortCall(10), r)) << r.error;
    EXPECT_GT(r.aToB.network.lost, 0u);
    // The receiver repairs each gap: Opus in-band FEC rebuilds an isolated
    // lost packet from its successor, and only the rest is concealed. At
    // 10 % independent loss two losses in a row are rare (about 1 % of the
    // packets), so a 4 s call may well have no concealed packet at all;
    // what must show is the repaired gaps, FEC or concealment.
    EXPECT_GT(r.aToB.lostPackets, 0) << "the receiver reported no repaired gap";
    EXPECT_GE(r.aToB.concealedPackets, 0) << "no concealment figure";
    EXPECT_LE(r.aToB.concealedPackets, r.aToB.lostPackets);
    EXPECT_LE(static_cast<uint64_t>(r.aToB.lostPackets), r.aToB.network.lost);
    const qixcall::CallSettings s = ShortCall(10);
    const qixcall::Alignment al = qixcall::Align(s.micA, r.speakerB, 48000 / 2, 48000);
    EXPECT_GT(al.correlation, 0.5);
}

}  // namespace

namespace {

// Energy of x from sample `from` on, in dB (relative to full scale).
double LevelDb(const std::vector<float>& x, size_t from) {
    double e = 0;
    size_t n = 0;
    for (size_t i = from; i < x.size(); ++i, ++n) e += static_cast<double>(x[i]) * x[i];
    return n == 0 || e <= 0 ? -200.0 : 10.0 * std::log10(e / static_cast<double>(n));
}

// B talks; A is silent but its speaker reaches its microphone through the
// simulated echo path (6 dB echo return loss, 40 ms). Whatever B hears is A's
// echo of B: A's canceller must take most of it away.
TEST(Call, AsEchoCancellerRemovesTheEchoOfBOnTheSimulatedEchoPath) {
    auto run = [](bool canceller) {
        qixcall::CallSettings s;
        s.seconds = 5.0;
        s.micB = qixcall::MakeTestSignal("voice", 48000, s.seconds);
        s.echoGainA = 0.5f;
        s.echoDelayMsA = 40;
        s.echoCancellerA = canceller;
        qixcall::CallResult r;
        EXPECT_TRUE(qixcall::RunCall(s, r)) << r.error;
        return r;
    };
    const qixcall::CallResult without = run(false);
    const qixcall::CallResult with = run(true);
    // After two seconds (the canceller's convergence and the jitter buffer's start).
    const double echoOff = LevelDb(without.speakerB, 2 * 48000);
    const double echoOn = LevelDb(with.speakerB, 2 * 48000);
    EXPECT_GT(echoOff, -45.0) << "the echo path carries B's speech back";
    // At least the 25 dB the record chain's canceller is held to alone.
    EXPECT_GT(echoOff - echoOn, 25.0) << "echo " << echoOff << " dB without, " << echoOn << " dB with the canceller";
    std::printf("echo at B: %.1f dB without A's canceller, %.1f dB with it\n", echoOff, echoOn);
}

}  // namespace
