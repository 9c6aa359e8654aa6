// Whole calls with the denoise session in the roads. The networks'
// constructions pass the signal at their delay, so with send noise removal
// on, B hears A's input later by exactly the session's reported latency. The
// session runs at the send channel's working rate, the engine's internal rate
// (48 kHz on a 48 kHz device, else 16 kHz), whatever rate the codec runs at;
// the lag is counted at the device rate. The stepped clock keeps the
// session's load rule from switching networks. Receive enhancement on both
// sides reaches the session on decoded blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "CallInput.h"
#include "CallRunner.h"
#include "foundation/CpuFeatures.h"
#include "speechsdk/runtime/Tessarine.h"

namespace {

// Short tone bursts (4 ms of 1 kHz under a Hann window, -6 dBFS) every
// half second: impulses the codecs carry, with one clear correlation peak.
std::vector<float> Clicks(uint32_t rate, double seconds) {
    std::vector<float> v(static_cast<size_t>(seconds * rate), 0.f);
    const int h = static_cast<int>(rate / 500);
    for (size_t p = rate / 2; p + h < v.size(); p += rate / 2)
        for (int i = -h; i <= h; ++i) {
            const double w = 0.5 + 0.5 * std::cos(M_PI * i / h);
            v[p + i] = static_cast<float>(0.5 * w * std::cos(2 * M_PI * 1000.0 * i / rate));
        }
    return v;
}

qixcall::CallSettings Call(int payloadType, bool sendNr, bool rxSe, uint32_t rate = 48000, bool clicks = false) {
    qixcall::CallSettings s;
    s.seconds = 3.0;
    s.rateHz = rate;
    s.micA = clicks ? Clicks(rate, s.seconds) : qixcall::MakeTestSignal("voice", rate, s.seconds);
    s.aToB.delayMs = s.bToA.delayMs = 40;
    s.aToB.seed = 11;
    s.bToA.seed = 12;
    s.sendPayloadType = payloadType;
    s.sendNoiseRemoval = sendNr;
    s.receiveEnhancement = rxSe;
    return s;
}

// The latency a send session at `rate` reports (the channel's creation flags).
int SendSessionLatency(int rate) {
    const bool avx2 = QixAeIsAvxSupportAllowed() && QixAeCpuHasAvx2Fma();
    se_session* s = Tessarine_Initialize(rate, (avx2 ? 0x834u : 0x8831u) | 0x40u, 0);
    const int latency = Tessarine_Get_Latency(s);
    Tessarine_Destroy(s);
    return latency;
}

}  // namespace

TEST(DenoiseRoad, FarEndHearsTheInputLaterBySendSessionLatency) {
    struct Case {
        int payloadType;
        uint32_t deviceRate;
        uint32_t workingRate;  // the engine's internal rate for that device rate
        const char* name;
    };
    // G.722 runs at 16 kHz inside the codec, but on a 48 kHz device the send
    // session runs at 48 kHz: its latency there (3 x the model delay plus
    // its resampler's 36 samples) is what the far end hears, not 3 x the
    // 16 kHz session's.
    for (const Case c : {Case{101, 48000, 48000, "opus, 48 kHz device"}, Case{9, 48000, 48000, "g722, 48 kHz device"},
                         Case{0, 48000, 48000, "pcmu, 48 kHz device"}, Case{9, 16000, 16000, "g722, 16 kHz device"}}) {
        qixcall::CallResult plain, denoised;
        const qixcall::CallSettings s = Call(c.payloadType, false, false, c.deviceRate, true);
        ASSERT_TRUE(qixcall::RunCall(s, plain)) << c.name << ": " << plain.error;
        ASSERT_TRUE(qixcall::RunCall(Call(c.payloadType, true, false, c.deviceRate, true), denoised))
            << c.name << ": " << denoised.error;
        EXPECT_EQ(denoised.workingRateHzA, c.workingRate) << c.name;
        const long maxLag = static_cast<long>(c.deviceRate / 2);
        const qixcall::Alignment a0 = qixcall::Align(s.micA, plain.speakerB, maxLag, c.deviceRate);
        const qixcall::Alignment a1 = qixcall::Align(s.micA, denoised.speakerB, maxLag, c.deviceRate);
        const int latency = SendSessionLatency(static_cast<int>(c.workingRate));
        ASSERT_GT(latency, 0) << c.name;
        EXPECT_EQ(a1.lag - a0.lag, static_cast<long>(latency) * c.deviceRate / c.workingRate) << c.name;
        // The lag is the check; the floor only says the peak is the clicks'
        // (about 0.99 alone, lower on a loaded machine).
        EXPECT_GT(a0.correlation, 0.8) << c.name;
        EXPECT_GT(a1.correlation, 0.8) << c.name;
        // Both engines' send sessions ran on real frames; no receive enhancement.
        EXPECT_GT(denoised.sendNrUnits, 2u * 250u) << c.name;
        EXPECT_EQ(denoised.rxSeUnits, 0u) << c.name;
        EXPECT_EQ(plain.sendNrUnits, 0u) << c.name;
    }
}

TEST(DenoiseRoad, ReceiveEnhancementRunsOnDecodedBlocks) {
    qixcall::CallResult r;
    ASSERT_TRUE(qixcall::RunCall(Call(101, false, true), r)) << r.error;
    EXPECT_GT(r.rxSeUnits, 2u * 250u);
    EXPECT_EQ(r.sendNrUnits, 0u);
    EXPECT_GT(r.aToB.correlation, 0.5);
}
