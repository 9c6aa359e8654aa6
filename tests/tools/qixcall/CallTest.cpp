// Whole calls between two engines on the stepped simulated platform.
#include "CallRunner.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CallInput.h"
#include "engine/IQixAudioEngine.h"
#include "support/SignalMetrics.h"
#include "codecchannel/recv/ScriptedNeuralStream.h"
#include "qixaecodec/QixAECodec.h"
#include "qixaecodec/QixAENeuralCodecApi.h"
#include "speechcodec/api/codec_registration.h"
#include "speechcodec/modelfile/codec_weights.h"

namespace {

// B's speaker against A's voice through the neural codec's default model at
// 10 % loss on 105: measured 0.81 (Opus at the same loss keeps above 0.5; the
// envelope test model's tone does not follow the waveform at all).
constexpr double kSpeechModelCallFloor = 0.6;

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

// Stopping a send rewrites process-wide settings (the default AEC type with
// its NS type and DAGC pair), which the next engine starts from: each call
// must start from what the process started with, so a process's first call
// and its later ones sound the same (they differed by 5 dB at B).
TEST(Call, EveryCallOfAProcessStartsFromTheSameSettings) {
    auto levelAtB = [] {
        qixcall::CallResult r;
        EXPECT_TRUE(qixcall::RunCall(ShortCall(0), r)) << r.error;
        double sum = 0;
        size_t n = 0;
        for (size_t i = 48000; i < r.speakerB.size(); ++i, ++n) sum += static_cast<double>(r.speakerB[i]) * r.speakerB[i];
        return n > 0 ? 10.0 * std::log10(sum / static_cast<double>(n) + 1e-20) : -200.0;
    };
    const double first = levelAtB();
    const double second = levelAtB();
    EXPECT_GT(first, -60.0);
    EXPECT_NEAR(second, first, 0.2);
}

// The capture figure's wall time must not hold the encoders' work: with
// encodersOffSteppingCpu the stepping thread runs alone on one CPU of its
// set and every encoder thread on the others, and the stepping thread gets
// its whole set back for what it runs next.
TEST(Call, EncodersOffTheSteppingCpuRunBesideItAndItsCpuSetComesBack) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    if (CPU_COUNT(&before) < 2) GTEST_SKIP() << "one CPU allowed: nothing to place";
    const pid_t stepping = static_cast<pid_t>(syscall(SYS_gettid));
    // Seen from the control thread while the call runs.
    auto placedApart = [&] {
        cpu_set_t mine;
        if (sched_getaffinity(stepping, sizeof mine, &mine) != 0 || CPU_COUNT(&mine) != 1) return false;
        int encoders = 0;
        DIR* dir = opendir("/proc/self/task");
        if (dir == nullptr) return false;
        bool apart = true;
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            if (!std::getline(comm, name) || name.compare(0, 5, "a-enc") != 0) continue;
            cpu_set_t theirs, both;
            if (sched_getaffinity(static_cast<pid_t>(std::atoi(e->d_name)), sizeof theirs, &theirs) != 0) continue;
            CPU_AND(&both, &theirs, &mine);
            apart = apart && CPU_COUNT(&both) == 0 && CPU_COUNT(&theirs) == CPU_COUNT(&before) - 1;
            ++encoders;
        }
        closedir(dir);
        return apart && encoders > 0;
    };
    qixcall::CallSettings s = ShortCall(0);
    s.seconds = 1.0;
    s.encodersOffSteppingCpu = true;
    std::atomic<bool> seen{false};
    s.controlThread = [&](IQixAudioEngine&, IQixAudioEngine&, const std::atomic<bool>& stop) {
        while (!stop.load() && !seen.load()) {
            if (placedApart()) seen.store(true);
            std::this_thread::yield();
        }
    };
    qixcall::CallResult r;
    ASSERT_TRUE(qixcall::RunCall(s, r)) << r.error;
    EXPECT_TRUE(seen.load());
    cpu_set_t after;
    ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
    EXPECT_TRUE(CPU_EQUAL(&before, &after));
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

// The send bit rate reaches the encoder: Opus's variable rate keeps its
// payload near the rate asked (a voice-like signal; packets every 20 ms).
TEST(Call, SendBitRateSetsTheOpusPayloadRate) {
    struct Case {
        int bitRate;
        double loKbps, hiKbps;
    };
    for (const Case c : {Case{6000, 4.0, 7.5}, Case{12000, 8.0, 14.0}, Case{0, 25.0, 70.0}}) {
        qixcall::CallSettings s = ShortCall(0);
        s.seconds = 2.0;
        s.micA = qixcall::MakeTestSignal("voice", 48000, s.seconds);
        s.sendBitRate = c.bitRate;
        qixcall::CallResult r;
        ASSERT_TRUE(qixcall::RunCall(s, r)) << c.bitRate << ": " << r.error;
        const double kbps = 8.0 * static_cast<double>(r.aToB.network.payloadBytes) / s.seconds / 1000.0;
        EXPECT_GE(kbps, c.loKbps) << c.bitRate;
        EXPECT_LE(kbps, c.hiKbps) << c.bitRate;
    }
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

namespace {


// ITU-T G.107 E-model, default values but for the delay and the packet loss:
// talker echo (TELR 65 dB), listener echo (WEPL 110 dB, round trip 2 T) and
// absolute delay (Ta = T), and the effective equipment impairment
// Ie,eff = Ie + (95 - Ie) Ppl / (Ppl / BurstR + Bpl) of random loss.
double G107Mos(double delayMs, double lossPercent, double ie, double bpl) {
    const double ro = 94.77, is = 1.41, a = 0;  // Ro and Is of the default values
    const double t = delayMs, ta = delayMs, tr = 2 * delayMs;
    // Talker echo: Roe = -1.5 (No - RLR), Re = 80 + 2.5 (TELR - 14).
    const double roe = -1.5 * (-61.18 - 2.0), re = 80 + 2.5 * (65 - 14);
    const double idte = ((roe - re) / 2 + std::sqrt((roe - re) * (roe - re) / 4 + 100) - 1) * (1 - std::exp(-t));
    // Listener echo.
    const double rle = 10.5 * (110 + 7) * std::pow(tr + 1, -0.25);
    const double idle = (ro - rle) / 2 + std::sqrt((ro - rle) * (ro - rle) / 4 + 169);
    // Absolute delay.
    double idd = 0;
    if (ta > 100) {
        const double x = std::log10(ta / 100) / std::log10(2.0);
        idd = 25 * (std::pow(1 + std::pow(x, 6), 1.0 / 6) - 3 * std::pow(1 + std::pow(x / 3, 6), 1.0 / 6) + 2);
    }
    const double ieEff = ie + (95 - ie) * lossPercent / (lossPercent + bpl);
    const double r = ro - is - (idte + idle + idd) - ieEff + a;
    if (r <= 0) return 1.0;
    if (r >= 100) return 4.5;
    return 1 + 0.035 * r + r * (r - 60) * (100 - r) * 7e-6;
}

// G.113 Appendix I lists no Opus figures; with its packet-loss
// concealment Opus is taken as G.711 with PLC: Ie 0, Bpl 25.1.
constexpr double kIe = 0, kBpl = 25.1;

TEST(Call, MouthToEarDelayIsTheSumOfTheRoadsParts) {
    auto run = [](double networkMs) {
        qixcall::CallSettings s = ShortCall(0);
        s.aToB.delayMs = s.bToA.delayMs = networkMs;
        s.seconds = 5.5;  // the jitter buffer reports its delay at 5 s
        s.micA = qixcall::MakeTestSignal("voice", 48000, s.seconds);
        qixcall::CallResult r;
        EXPECT_TRUE(qixcall::RunCall(s, r)) << r.error;
        return r;
    };
    const qixcall::CallResult near = run(40), far = run(100);
    ASSERT_GT(near.aToB.mouthToEarMs, 0);
    ASSERT_GT(near.aToB.jitterBufferDelayMs, 0);
    // The parts, in the stepped call: the network; the jitter buffer's delay
    // as it reports it (its policy's delay, 60 ms at the start); the frame
    // gathered before encoding (20 ms, less the 10 ms microphone cycle: the
    // microphone and the speaker cycle in the same step, so the devices add
    // no delay of their own); the 5 ms start silence of the capture and the
    // render stream adapters; the Opus encoder's look-ahead at 48 kHz; and
    // the alpha canceller's latency, FFT length less frame length, twice:
    // as the record chain's echo canceller (1024 - 480 samples) and as the
    // playback chain's noise reducer (384 - 160 samples, its 8 ms layout).
    constexpr double kCancellerLatencyMs = (1024 - 480) / 48.0, kNoiseReducerLatencyMs = (384 - 160) / 48.0;
    const double fixedMs = (20 - 10) + 2 * 5 + 6.5 + kCancellerLatencyMs + kNoiseReducerLatencyMs;
    const double expected = 40 + near.aToB.jitterBufferDelayMs + fixedMs;
    std::printf("mouth to ear %.1f ms, expected %.1f ms (jitter buffer %.0f ms reported)\n", near.aToB.mouthToEarMs,
                expected, near.aToB.jitterBufferDelayMs);
    // About 14.5 ms are not accounted for by these parts: the jitter buffer
    // reports its policy's delay, not the time a packet waits in it.
    EXPECT_NEAR(near.aToB.mouthToEarMs, expected + 14.5, 3.0);
    // The network's share is exact: 60 ms more network, 60 ms more delay.
    EXPECT_NEAR(far.aToB.mouthToEarMs - near.aToB.mouthToEarMs,
                60 + far.aToB.jitterBufferDelayMs - near.aToB.jitterBufferDelayMs, 1.0);
}

TEST(Call, ReportedMosFollowsTheEModelOfTheReportedDelayAndLoss) {
    for (double loss : {0.0, 5.0}) {
        qixcall::CallSettings s = ShortCall(loss);
        s.seconds = 5.5;  // one statistics period of the jitter buffer
        s.micA = qixcall::MakeTestSignal("voice", 48000, s.seconds);
        qixcall::CallResult r;
        ASSERT_TRUE(qixcall::RunCall(s, r)) << r.error;
        const qixcall::DirectionSummary& d = r.aToB;
        ASSERT_GE(d.mos, 0);
        const double model = G107Mos(d.jitterBufferDelayMs, d.lossRatePercent, kIe, kBpl);
        std::printf("loss %.0f %%: reported delay %.0f ms, loss %.2f %%, MOS %.3f; G.107 %.3f\n", loss,
                    d.jitterBufferDelayMs, d.lossRatePercent, d.mos, model);
        EXPECT_NEAR(d.mos, model, 0.1) << "network loss " << loss << " %";
        // The call's own loss counts the packets due that never played: at
        // independent loss, the network's share within a packet or two.
        ASSERT_GT(d.duePackets, 200);
        const double networkLoss = 100.0 * d.network.lost / d.network.sent;
        EXPECT_NEAR(d.callLossPercent, networkLoss, 200.0 / d.duePackets + 1.5) << "network loss " << loss << " %";
        EXPECT_NEAR(d.callMos, G107Mos(d.jitterBufferDelayMs, d.callLossPercent, kIe, kBpl), 0.1);
    }
}

// A call in which nothing arrives, or nothing arrives in time, fails with the
// reason and reports every due packet as lost, not a perfect receiver. The
// 12 s call spans two of the jitter buffer's statistics periods, after
// which its own figures are those of a stream that never started.
TEST(Call, NothingReceivedIsTotalLossAndFailsTheCall) {
    struct Case {
        double lossPercent, delayMs, seconds;
        const char* error;
        bool due;  // packets were due before the end
    } cases[] = {
        {100, 40, 12, "B received none of the", true},
        {0, 8000, 3, "B received none of the", false},  // every packet later than the call
    };
    for (const Case& c : cases) {
        qixcall::CallSettings s = ShortCall(c.lossPercent);
        s.seconds = c.seconds;
        s.micA = qixcall::MakeTestSignal("voice", 48000, s.seconds);
        s.aToB.delayMs = s.bToA.delayMs = c.delayMs;
        qixcall::CallResult r;
        EXPECT_FALSE(qixcall::RunCall(s, r));
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        const qixcall::DirectionSummary& d = r.aToB;
        EXPECT_GT(d.network.sent, 100u);
        EXPECT_EQ(d.network.delivered, 0u);
        EXPECT_EQ(d.playedPackets, 0);
        EXPECT_LT(d.mouthToEarMs, 0) << "no lag to tell at a silent speaker";
        if (c.due) {
            EXPECT_GT(d.duePackets, static_cast<int64_t>(d.network.sent) - 10);
            EXPECT_DOUBLE_EQ(d.callLossPercent, 100.0);
            EXPECT_DOUBLE_EQ(d.residualLossPercent, 100.0);
            // The receiver's E-model flattens out above G.107's at total
            // loss (1.8 against 1.2); either way far below "poor".
            EXPECT_LT(d.callMos, 2.0);
        } else {
            EXPECT_EQ(d.duePackets, 0);
            EXPECT_LT(d.callLossPercent, 0) << "nothing was due: no figure";
            EXPECT_LT(d.callMos, 0);
        }
    }
}

TEST(Call, WithoutInBandFecEveryLostPacketIsConcealed) {
    qixcall::CallSettings s = ShortCall(10);
    s.sendPayloadType = 0;  // G.711 mu-law: nothing to rebuild from
    qixcall::CallResult r;
    ASSERT_TRUE(qixcall::RunCall(s, r)) << r.error;
    ASSERT_GT(r.aToB.network.lost, 0u);
    EXPECT_GT(r.aToB.concealedPackets, 0);
    EXPECT_GT(r.aToB.concealedMs, 0);
    EXPECT_EQ(r.aToB.concealedPackets, r.aToB.lostPackets) << "G.711 has no in-band FEC";
    EXPECT_GT(r.aToB.residualLossPercent, 0.0);
    // The watchdog sums whole seconds only: the last partial second is missing.
    EXPECT_LE(r.aToB.residualLossPercent, 100.0 * r.aToB.network.lost / r.aToB.network.sent + 1e-9);
}

// Each codec of --codec carries A's signal to B.
TEST(Call, EachSendCodecCarriesACall) {
    struct Case {
        int payloadType;
        const char* name;
    };
    for (const Case c : {Case{101, "opus"}, Case{0, "pcmu"}, Case{8, "pcma"}, Case{9, "g722"}}) {
        qixcall::CallSettings s = ShortCall(0);
        s.seconds = 2.0;
        s.micA = qixcall::MakeTestSignal("voice", 48000, s.seconds);
        s.sendPayloadType = c.payloadType;
        qixcall::CallResult r;
        ASSERT_TRUE(qixcall::RunCall(s, r)) << c.name << ": " << r.error;
        EXPECT_GT(r.aToB.network.sent, 80u) << c.name;  // 20 ms packets
        EXPECT_GT(r.aToB.correlation, 0.85) << c.name;
        EXPECT_GT(r.aToB.mouthToEarMs, 40.0) << c.name;
    }
}

}  // namespace

namespace {


// Without a neural codec in the codec library a call on 105 or 106 stops
// before any engine starts, saying "no codec" and naming the codec.
TEST(Call, NeuralCodecWithoutACodecSaysNoCodec) {
    QixAERegisterNeuralCodec(nullptr, nullptr);
    ASSERT_TRUE(QixAERegisterNeuralCodecApi(nullptr));  // as in a build without the speech codec
    struct Reregister {
        ~Reregister() { codec_register_with_codec_library(); }
    } reregister;
    for (int pt : {105, 106}) {
        qixcall::CallSettings s = ShortCall(0);
        s.seconds = 0.5;
        s.sendPayloadType = pt;
        std::string why;
        EXPECT_FALSE(qixcall::SendCodecAvailable(pt, why)) << pt;
        qixcall::CallResult r;
        EXPECT_FALSE(qixcall::RunCall(s, r)) << pt;
        EXPECT_NE(r.error.find("no codec"), std::string::npos) << r.error;
        EXPECT_NE(r.error.find(pt == 105 ? "QIXAE_ORBIAN_HP" : "QIXAE_ORBIAN_ULP"), std::string::npos) << r.error;
        EXPECT_EQ(r.aToB.network.sent, 0u);
    }
    std::string why;
    EXPECT_TRUE(qixcall::SendCodecAvailable(101, why)) << why;
    EXPECT_FALSE(qixcall::SendCodecAvailable(96, why));
}

}  // namespace

namespace {


// Correlation of the 20 ms RMS envelopes of `sent` and `received` (from 1 s
// on), at the best lag of up to 0.5 s.
double EnvelopeCorrelation(const std::vector<float>& sent, const std::vector<float>& received, uint32_t rate) {
    auto envelope = [rate](const std::vector<float>& x) {
        const size_t w = rate / 50;
        std::vector<double> e;
        for (size_t i = 0; i + w <= x.size(); i += w) {
            double sum = 0;
            for (size_t j = i; j < i + w; ++j) sum += static_cast<double>(x[j]) * x[j];
            e.push_back(std::sqrt(sum / static_cast<double>(w)));
        }
        return e;
    };
    const std::vector<double> a = envelope(sent), b = envelope(received);
    double best = -1;
    for (size_t lag = 0; lag <= 25; ++lag) {
        double ab = 0, aa = 0, bb = 0, ma = 0, mb = 0;
        size_t n = 0;
        for (size_t i = 50; i + lag < b.size() && i < a.size(); ++i, ++n) {
            ma += a[i];
            mb += b[i + lag];
        }
        if (n < 20) continue;
        ma /= static_cast<double>(n);
        mb /= static_cast<double>(n);
        for (size_t i = 50; i + lag < b.size() && i < a.size(); ++i) {
            ab += (a[i] - ma) * (b[i + lag] - mb);
            aa += (a[i] - ma) * (a[i] - ma);
            bb += (b[i + lag] - mb) * (b[i + lag] - mb);
        }
        if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
}

// Both neural payload types run a whole call through the engines on a
// scripted neural codec (a sine at each frame's peak): the road of the tool's
// --codec orbian-hp and orbian-ulp, from the send codec to B's speaker. B's
// speaker follows the envelope of A's voice; the call's model folder, or the
// build's default model, reaches the codecs.
TEST(Call, NeuralPayloadTypesCarryTheEnvelopeThroughTheEngines) {
    recvtest::ScriptedNeuralStream scripted;
    for (int pt : {105, 106}) {
        qixcall::CallSettings s = ShortCall(5);
        s.seconds = 3.0;
        s.micA = qixcall::MakeTestSignal("voice", 48000, s.seconds);
        s.sendPayloadType = pt;
        if (pt == 105) s.modelFolder = "/nonexistent/qixcall-models";  // 106: the build's default model
        qixcall::CallResult r;
        ASSERT_TRUE(qixcall::RunCall(s, r)) << pt << ": " << r.error;
        EXPECT_EQ(recvtest::ScriptedNeuralCodec::ModelFolder(),
                  pt == 105 ? s.modelFolder : std::string(qixcall::DefaultModelFolder()));
        EXPECT_GT(r.aToB.network.sent, 120u) << pt;
        EXPECT_GT(r.aToB.network.lost, 0u) << pt;
        EXPECT_GT(EnvelopeCorrelation(s.micA, r.speakerB, 48000), 0.8) << pt;
    }
}

}  // namespace

namespace {


// A short call on 105 with the real neural codec and the build's default
// model (a 200 Hz tone that follows the input's envelope): packets flow both
// ways, B plays the model's tone, and its level follows A's voice.
TEST(Call, NeuralCodecCallOnTheEnvelopeModelPlaysItsTone) {
    QixAERegisterNeuralCodec(nullptr, nullptr);
    ASSERT_TRUE(codec_register_with_codec_library());
    codec_weights_reset_for_test();  // the process's loaded model is this test's
    qixcall::CallSettings s = ShortCall(5);
    s.seconds = 3.0;
    s.micA = qixcall::MakeTestSignal("voice", 48000, s.seconds);
    s.sendPayloadType = 105;
    s.modelFolder = QIX_CODEC_ENVELOPE_MODEL_DIR;
    qixcall::CallResult r;
    ASSERT_TRUE(qixcall::RunCall(s, r)) << r.error;
    EXPECT_GT(r.aToB.network.sent, 120u);
    EXPECT_GT(r.bToA.network.sent, 120u);
    EXPECT_GT(EnvelopeCorrelation(s.micA, r.speakerB, 48000), 0.7);
    // B's louder 10 ms windows (above half the loudest's level) are the
    // model's 200 Hz tone.
    std::vector<std::pair<double, size_t>> windows;
    for (size_t i = 48000; i + 480 <= r.speakerB.size(); i += 480) {
        double e = 0;
        for (size_t j = i; j < i + 480; ++j) e += static_cast<double>(r.speakerB[j]) * r.speakerB[j];
        windows.emplace_back(e, i);
    }
    ASSERT_FALSE(windows.empty());
    const double loudest = std::max_element(windows.begin(), windows.end())->first;
    ASSERT_GT(loudest, 0.0);
    int loud = 0, tonal = 0;
    for (const auto& w : windows) {
        if (w.first < 0.25 * loudest) continue;
        ++loud;
        const double snr = qix_test::SineSnrDb(r.speakerB, w.second, w.second + 480, 200.0, 48000);
        if (snr > 10.0) ++tonal;
    }
    EXPECT_GE(tonal, loud * 3 / 4) << tonal << " of " << loud;
    codec_weights_reset_for_test();
}

#ifdef QIX_CODEC_SPEECH_MODEL_DIR
// The calls' default model carries the waveform: at 10 % loss on 105 (copies
// fill isolated losses) B's speaker follows A's voice sample by sample.
TEST(Call, NeuralCodecCallOnTheDefaultModelCarriesTheVoice) {
    QixAERegisterNeuralCodec(nullptr, nullptr);
    ASSERT_TRUE(codec_register_with_codec_library());
    codec_weights_reset_for_test();
    EXPECT_STREQ(qixcall::DefaultModelFolder(), QIX_CODEC_SPEECH_MODEL_DIR);
    qixcall::CallSettings s = ShortCall(10);
    s.sendPayloadType = 105;
    qixcall::CallResult r;
    ASSERT_TRUE(qixcall::RunCall(s, r)) << r.error;
    EXPECT_GT(r.aToB.network.lost, 0u);
    const qixcall::Alignment al = qixcall::Align(s.micA, r.speakerB, 48000 / 2, 48000);
    EXPECT_GT(al.lag, 40 * 48);
    EXPECT_LT(al.lag, 400 * 48);
    EXPECT_GT(al.correlation, kSpeechModelCallFloor) << "lag " << al.lag;
    codec_weights_reset_for_test();
}
#endif

}  // namespace
