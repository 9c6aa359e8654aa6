// The send noise removal and the receive enhancement on the real denoise
// session (the networks' constructions pass the signal at their delay): the
// send stage's output peaks against its input at the latency the session
// reports, its counters and per-sub-block metrics count the frames it ran;
// the receive stage drives every path into the session and its counters
// follow the network the session reports. Fixed networks (no AVX2: no
// automatic switching), so a loaded machine cannot change what runs, except
// where a test installs the SDK's no-load clock and asks for the automatic
// choice: then recorded speech in noise stays denoised through a 30 s call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "codecchannel/PlaybackUnderrunMonitor.h"
#include "codecchannel/ReceiveSpeechEnhancement.h"
#include "codecchannel/SendNoiseRemoval.h"
#include "codecchannel/sdk/PlainRxSeHost.h"
#include "codecchannel/sdk/RecordedSpeech.h"
#include "dsp/resample/qixResampleWhole.h"
#include "diagnostics/metrics/AudioMetricsQualityRecords.h"
#include "moru/MrTime.h"
#include "speechsdk/runtime/TessarineApi.h"
#include "speechsdk/runtime/se_session.h"
#include "support/RecordingSinks.h"
#include "support/SanitizerBuild.h"
#include "support/SdkAvx2FlagScope.h"
#include "support/SignalMetrics.h"

namespace {

constexpr bool kSanitized = qix_test::kSanitizedBuild;

bool AvxOff() { return false; }
bool AvxOn() { return true; }
uint64_t NoLoad() { return 0; }

// Speech-band tones (100 Hz..6 kHz, random phases), 16-bit.
std::vector<int16_t> Tones(size_t n, int rate) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> f(100.0, 6000.0), ph(0.0, 2.0 * M_PI);
    std::vector<double> x(n, 0.0);
    for (int k = 0; k < 24; ++k) {
        const double w = 2.0 * M_PI * f(gen) / rate, p0 = ph(gen);
        for (size_t i = 0; i < n; ++i) x[i] += 0.02 * std::sin(w * i + p0);
    }
    std::vector<int16_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(std::lrint(x[i] * 32767.0));
    return out;
}

using qix_test::PeakLag;

using Host = csdk_test::PlainRxSeHost;

// A send road's noise removal, its session built and waiting.
void PrimeSend(SendNoiseRemoval& nr, uint32_t rate, SendNoiseRemovalFrame& f, std::vector<int16_t>& prime) {
    nr.SetSampleRate(rate);
    nr.EnableBNR(true);
    prime.assign(rate / 50, 0);
    f.frameMs = 20;
    f.sampleRate = rate;
    f.channels = 1;
    f.payloadType = 101;
    f.samples = rate / 50;
    f.pcm = prime.data();
    f.passStartMs = get_tick_count();
    nr.ProcessFrame(f);
    ASSERT_TRUE(nr.WaitBuiltForTesting());
}

}  // namespace

// The send road asks for automatic switching (AVX2 allowed). On a clock that
// reads no load the SDK's rule would move to the large network after ten
// seconds; that network runs its construction (a delay line), so the rule
// keeps the trained small one and the far end goes on hearing denoised
// speech: recorded speech in pink noise, SI-SDR of the output against the
// clean speech in the first ten seconds and in the twenty after them.
TEST(SendRoadRealSession, AutomaticSwitchingKeepsDenoisingThroughA30SecondCall) {
    ASSERT_EQ(&Tessarine(), &TessarineDefaultApi());
    const double seconds = kSanitized ? 12.0 : 30.0;
    const std::vector<float> speech16k = csdk_test::RecordedSpeech16k(seconds);
    if (speech16k.empty()) GTEST_SKIP() << csdk_test::kPromptDir << " is missing: install asterisk-core-sounds-en-g722";
    const qix_test::SdkAvx2FlagScope keep;
    se_session_set_clock_for_test(&NoLoad);
    for (uint32_t rate : {16000u, 48000u}) {
        if (kSanitized && rate == 48000u) continue;
        const std::string at = std::to_string(rate) + " Hz";
        const std::vector<float> s = qix::ResampleWhole(speech16k, 16000, rate);
        const std::vector<float> noise = csdk_test::PinkNoise(s.size(), 21);
        // Pink noise 5 dB under the speech.
        const double gain = qix_test::Rms(s) * std::pow(10.0, -5.0 / 20.0);
        std::vector<int16_t> x(s.size());
        for (size_t i = 0; i < s.size(); ++i)
            x[i] = static_cast<int16_t>(std::lrint(std::max(-1.0, std::min(1.0, s[i] + gain * noise[i])) * 32767.0));

        SendNoiseRemoval nr;
        nr.SetAvx2ProbeForTesting(&AvxOn);
        SendNoiseRemovalFrame f;
        std::vector<int16_t> prime;
        PrimeSend(nr, rate, f, prime);
        std::vector<int16_t> y = x;
        const size_t frame = rate / 50;
        int moved = -1;
        for (size_t i = 0; i + frame <= y.size(); i += frame) {
            f.pcm = y.data() + i;
            f.passStartMs = get_tick_count();
            ASSERT_TRUE(nr.ProcessFrame(f).ran) << at;
            if (moved < 0 && nr.GetCurrentNetwork() != 1) moved = static_cast<int>(i / frame);
        }
        EXPECT_EQ(moved, -1) << at << ": network " << nr.GetCurrentNetwork() << " from frame " << moved;

        const size_t lat = nr.GetBNRLatency();
        std::vector<float> xf(x.size()), yf(y.size());
        for (size_t i = 0; i < x.size(); ++i) {
            xf[i] = x[i] / 32768.0f;
            yf[i] = y[i] / 32768.0f;
        }
        const size_t t1 = rate, t10 = 10u * rate, end = s.size() - lat;
        const double early = qix_test::SiSdrDb(&yf[t1 + lat], &s[t1], t10 - t1);
        const double late = qix_test::SiSdrDb(&yf[t10 + lat], &s[t10], end - t10);
        const double inEarly = qix_test::SiSdrDb(&xf[t1], &s[t1], t10 - t1);
        const double inLate = qix_test::SiSdrDb(&xf[t10], &s[t10], end - t10);
        std::printf("%s: SI-SDR input %.2f / %.2f dB, output %.2f dB in 1-10 s, %.2f dB after 10 s\n", at.c_str(),
                    inEarly, inLate, early, late);
        EXPECT_GT(early, inEarly + 2.0) << at;
        EXPECT_GT(late, inLate + 2.0) << at << ": the far end hears the noise again";
        EXPECT_GT(late, early - 1.5) << at;
    }
    se_session_set_clock_for_test(nullptr);
}

TEST(SendRoadRealSession, OutputPeaksAtTheReportedLatencyAndFramesAreCounted) {
    ASSERT_EQ(&Tessarine(), &TessarineDefaultApi());
    const int frames = kSanitized ? 15 : 30;
    for (uint32_t rate : {16000u, 48000u}) {
        const std::string at = std::to_string(rate) + " Hz";
        qix_test::RecordingMetricsSink metrics(4 * static_cast<size_t>(frames) + 64);
        SendNoiseRemoval nr;
        nr.SetAvx2ProbeForTesting(&AvxOff);
        nr.SetMetricsSink(&metrics);
        nr.SetSampleRate(rate);
        nr.EnableBNR(true);
        const uint32_t frameSamples = rate / 50;  // 20 ms, two sub-blocks
        std::vector<int16_t> prime(frameSamples, 0);
        SendNoiseRemovalFrame f;
        f.frameMs = 20;
        f.sampleRate = rate;
        f.channels = 1;
        f.payloadType = 101;
        f.samples = frameSamples;
        f.pcm = prime.data();
        f.passStartMs = get_tick_count();
        nr.HoldBuilderForTesting(true);  // the first frame cannot meet a finished build
        EXPECT_FALSE(nr.ProcessFrame(f).ran) << at << ": the session is still being built";
        nr.HoldBuilderForTesting(false);
        ASSERT_TRUE(nr.WaitBuiltForTesting());

        const std::vector<int16_t> x = Tones(static_cast<size_t>(frameSamples) * frames, static_cast<int>(rate));
        std::vector<int16_t> y = x;
        const size_t before = metrics.OfType(kQixAeMetricsBnrPerMinOnline).size();
        for (int i = 0; i < frames; ++i) {
            f.pcm = y.data() + static_cast<size_t>(i) * frameSamples;
            f.passStartMs = get_tick_count();
            SendNoiseRemovalResult r = nr.ProcessFrame(f);
            ASSERT_TRUE(r.ran) << at << " frame " << i;
            EXPECT_EQ(r.subBlocks, 2);
        }
        const int latency = static_cast<int>(nr.GetBNRLatency());
        EXPECT_GT(latency, 0) << at;
        const int lag = PeakLag(x, y, latency - 120, latency + 120);
        EXPECT_EQ(lag, latency) << at;
        EXPECT_EQ(nr.GetCounters().bnrFrames, static_cast<uint64_t>(frames)) << at;
        EXPECT_EQ(metrics.OfType(kQixAeMetricsBnrPerMinOnline).size() - before, 2u * frames) << at;
        EXPECT_EQ(nr.GetCurrentNetwork(), 1) << at << ": the small network, no automatic switching";
        // Under the neural codec noise removal stays off: the frame is left alone.
        std::vector<int16_t> z = x;
        f.pcm = z.data();
        f.payloadType = 105;
        EXPECT_FALSE(nr.ProcessFrame(f).ran) << at;
        EXPECT_TRUE(std::equal(z.begin(), z.begin() + frameSamples, x.begin())) << at;
        EXPECT_EQ(nr.GetCounters().bnrFrames, static_cast<uint64_t>(frames)) << at;
    }
}

TEST(ReceiveRoadRealSession, EveryPathReachesTheSessionAndCountersFollowIt) {
    ASSERT_EQ(&Tessarine(), &TessarineDefaultApi());
    struct Case {
        bool enhancement, bwe;
        int32_t pt;
        uint32_t path;
    } cases[] = {
        {true, false, 101, 1},  // small network
        {true, true, 0, 2},     // large network (G.711)
        {true, true, 101, 4},   // automatic
        {false, false, 101, 8}, // no processing
    };
    const int runs = kSanitized ? 10 : 25;
    for (const Case& c : cases) {
        const std::string at = "path " + std::to_string(c.path);
        Host host;
        host.pt = c.pt;
        CQixAePlaybackUnderrunMonitor underrun;
        ReceiveSpeechEnhancement se(host, underrun);
        se.SetAvx2ProbeForTesting(&AvxOff);
        se.SetRxCapabilityBWE(c.bwe);
        se.SetRxCapabilityBNR(true);
        se.EnableRxSpeechEnhancements(c.enhancement);
        std::vector<int16_t> block(960, 0);
        se.ProcessRxSpeechEnhancements(block.data(), 960);
        ASSERT_TRUE(se.WaitBuiltForTesting()) << at;
        // The priming block may already have met the finished build: count from here.
        const QixAEChannelMetricsInfo m0 = se.RemoteMetrics();
        const std::vector<int16_t> x = Tones(960u * runs, 48000);
        std::vector<int16_t> y = x;
        for (int i = 0; i < runs; ++i) se.ProcessRxSpeechEnhancements(y.data() + 960u * i, 960);
        ASSERT_TRUE(se.HasInstance()) << at;
        EXPECT_EQ(se.CurrentPath(), c.path) << at;
        uint32_t net1 = 0, net2 = 0, music = 0, beep = 0;
        se.GetRxSpeechEnhancementsOneCycleStats(net1, net2, music, beep);
        const QixAEChannelMetricsInfo& m = se.RemoteMetrics();
        if (c.path == 8) {
            EXPECT_EQ(se.BypassState(), 8) << at;
        } else {
            EXPECT_EQ(se.BypassState(), 0) << at;
        }
        if (c.path == 1) {
            EXPECT_EQ(se.CurrentNetwork(), 1) << at;
        }
        // The channel's counters follow what the session reports. The
        // automatic path may switch networks during the run; frames of a
        // cross-fade (network 3) count for neither network.
        if (c.path == 4) {
            const uint64_t both = m.play_counts[0] + m.play_counts[1] - m0.play_counts[0] - m0.play_counts[1];
            EXPECT_GT(both, 0u) << at;
            EXPECT_LE(both, static_cast<uint64_t>(runs)) << at;
        } else {
            const int k = se.CurrentNetwork() == 1 ? 0 : 1;
            const uint64_t counted = m.play_counts[k] - m0.play_counts[k];
            EXPECT_EQ(counted, static_cast<uint64_t>(runs)) << at;
        }
        EXPECT_EQ(m.play_denominator - m0.play_denominator, static_cast<uint64_t>(runs)) << at;
        if (c.path != 8) {
            // Processing ran: the output is the input at the session's delay, not the input.
            EXPECT_NE(y, x) << at;
        }
    }
}

// The receive enhancement's automatic path (BWE capability, a wide-band
// codec) follows the SDK's speaker analysis, which asks for network 2, the
// bandwidth extension, when the speech has no band above 4 kHz; that network
// runs its construction (the delayed input at 0.8, nothing added above the
// band), so the session keeps the trained denoiser. Recorded speech, wide
// and narrow band, clean and in pink noise, through the real session.
TEST(ReceiveRoadRealSession, AutomaticPathNeverRunsAnUntrainedNetwork) {
    ASSERT_EQ(&Tessarine(), &TessarineDefaultApi());
    const double seconds = kSanitized ? 6.0 : 10.0;
    const std::vector<float> speech16k = csdk_test::RecordedSpeech16k(seconds);
    if (speech16k.empty()) GTEST_SKIP() << csdk_test::kPromptDir << " is missing: install asterisk-core-sounds-en-g722";
    const std::vector<float> noise = csdk_test::PinkNoise(speech16k.size(), 23);
    const struct {
        const char* what;
        bool narrow;
        double snrDb;
    } cases[] = {{"wide band", false, 100.0}, {"narrow band", true, 100.0}, {"narrow band in noise", true, 10.0}};
    for (const auto& c : cases) {
        const double gain = qix_test::Rms(speech16k) * std::pow(10.0, -c.snrDb / 20.0);
        std::vector<float> mix(speech16k.size());
        for (size_t i = 0; i < mix.size(); ++i) mix[i] = static_cast<float>(speech16k[i] + gain * noise[i]);
        if (c.narrow) mix = qix::ResampleWhole(qix::ResampleWhole(mix, 16000, 8000), 8000, 16000);
        const std::vector<float> x = qix::ResampleWhole(mix, 16000, 48000);
        std::vector<int16_t> y(x.size());
        for (size_t i = 0; i < x.size(); ++i)
            y[i] = static_cast<int16_t>(std::lrint(std::max(-1.0f, std::min(1.0f, x[i])) * 32767.0f));
        Host host;
        host.pt = 101;
        CQixAePlaybackUnderrunMonitor underrun;
        ReceiveSpeechEnhancement se(host, underrun);
        se.SetAvx2ProbeForTesting(&AvxOff);
        se.SetRxCapabilityBWE(true);
        se.SetRxCapabilityBNR(true);
        se.EnableRxSpeechEnhancements(true);
        std::vector<int16_t> block(480, 0);
        se.ProcessRxSpeechEnhancements(block.data(), 480);
        ASSERT_TRUE(se.WaitBuiltForTesting()) << c.what;
        int net1 = 0, net2 = 0;
        for (size_t i = 0; i + 480 <= y.size(); i += 480) {
            se.ProcessRxSpeechEnhancements(y.data() + i, 480);
            net1 += se.CurrentNetwork() == 1 ? 1 : 0;
            net2 += se.CurrentNetwork() == 2 ? 1 : 0;
        }
        std::printf("%s: blocks on network 1 %d, on network 2 %d\n", c.what, net1, net2);
        EXPECT_EQ(se.CurrentPath(), 4u) << c.what;
        EXPECT_EQ(net2, 0) << c.what;
        EXPECT_GT(net1, 0) << c.what;
    }
}
