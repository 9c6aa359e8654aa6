// The evaluation's measures on signals whose answer is known: the clean
// output scores 1 (and SNRs follow from the noise added), the intelligibility
// score falls with the SNR of added white noise and is low at -10 dB, as its
// authors report; both lag searches find a known delay, and on codec2 the
// envelope's lag is the one the intelligibility score prefers where the
// waveform's is not.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "codec_eval_metrics.h"
#include "codec_eval_runs.h"
#include "speechcodec/speechmodel/SpeechLike.h"

namespace {

using namespace codeceval;

std::vector<float> WithNoise(const std::vector<float>& x, double snr_db, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<double> n(x.size());
    double ex = 0, en = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        n[i] = g(rng);
        ex += double(x[i]) * x[i];
        en += n[i] * n[i];
    }
    const double k = std::sqrt(ex / en / std::pow(10.0, snr_db / 10.0));
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) y[i] = float(x[i] + k * n[i]);
    return y;
}

TEST(CodecEvalMetrics, CleanOutputScoresOne) {
    const std::vector<float> x = speechlike::Clip(2.0);
    EXPECT_NEAR(Stoi(x, x, 16000), 1.0, 1e-9);
    EXPECT_NEAR(BandEnvelopeCorrelation(x, x, 16000), 1.0, 1e-9);
    EXPECT_GT(Snr(x, x), 150.0);
    EXPECT_DOUBLE_EQ(SegmentalSnr(x, x, 16000), 35.0);  // the frame limit
}

TEST(CodecEvalMetrics, SnrOfAKnownError) {
    const std::vector<float> x = speechlike::Clip(1.0);
    std::vector<float> half(x);
    for (float& v : half) v *= 0.5f;  // error = x / 2: 20 log10(2)
    EXPECT_NEAR(Snr(x, half), 6.0206, 1e-3);
    EXPECT_NEAR(SegmentalSnr(x, half, 16000), 6.0206, 1e-3);
    EXPECT_NEAR(Snr(x, WithNoise(x, 12.0, 5)), 12.0, 1e-3);
}

TEST(CodecEvalMetrics, IntelligibilityFallsWithWhiteNoise) {
    const std::vector<float> x = speechlike::Clip(3.0);
    double previous = 1.0;
    for (double snr : {20.0, 10.0, 5.0, 0.0, -5.0, -10.0}) {
        const double d = Stoi(x, WithNoise(x, snr, 9), 16000);
        SCOPED_TRACE(snr);
        EXPECT_LT(d, previous);
        previous = d;
    }
    EXPECT_LT(previous, 0.6) << "white noise at -10 dB";
    EXPECT_GT(Stoi(x, WithNoise(x, 20.0, 9), 16000), 0.95);
}

TEST(CodecEvalMetrics, IntelligibilityNeedsOneSegment) {
    const std::vector<float> x = speechlike::Clip(0.2);  // under 384 ms
    EXPECT_TRUE(std::isnan(Stoi(x, x, 16000)));
}

TEST(CodecEvalMetrics, LagSearchFindsAKnownDelay) {
    const std::vector<float> x = speechlike::Clip(1.0);
    std::vector<float> y(123, 0.0f);
    y.insert(y.end(), x.begin(), x.end());
    EXPECT_EQ(BestLag(x, y, 400), 123);
    EXPECT_EQ(EnvelopeLag(x, y, 400, 16000), 123);
    std::vector<float> a = x;
    Align(a, y, 123);
    EXPECT_EQ(a, y);
}

// codec2 keeps no waveform phase: on this recorded prompt (a speaker no
// tool trains on) the waveform correlation peaks about 180 samples early.
// The reference is independent of both searches: the lag at which the
// intelligibility score itself is highest (a scan of 0..800 samples in steps
// of 16, refined in steps of 2). The envelope's lag must score within 0.01
// of it; the waveform's scores well below, so the clip shows the fault.
TEST(CodecEvalMetrics, Codec2IsAlignedByItsEnvelope) {
    if (!HaveCodec2()) GTEST_SKIP() << "built without libcodec2";
    const std::string path = "/usr/share/asterisk/sounds/es_MX_f_Allison/agent-newlocation.g722";
    std::vector<float> x;
    std::string why;
    if (!ReadClip(path, &x, &why)) GTEST_SKIP() << why;
    const std::vector<float> y = RunCodec2(x);
    ASSERT_EQ(y.size(), x.size());
    auto score = [&](int32_t lag) {
        std::vector<float> a = x, b = y;
        Align(a, b, lag);
        return Stoi(a, b, 16000);
    };
    int32_t best = 0;
    double top = -1.0;
    for (int32_t lag = 0; lag <= 800; lag += 16) {
        const double s = score(lag);
        if (s > top) top = s, best = lag;
    }
    for (int32_t lag = std::max(0, best - 14); lag <= best + 14; lag += 2) {
        const double s = score(lag);
        if (s > top) top = s, best = lag;
    }
    const int32_t envelope = EnvelopeLag(x, y, 1600, 16000), waveform = BestLag(x, y, 1600);
    SCOPED_TRACE(testing::Message() << "best " << best << " (" << top << "), envelope " << envelope << ", waveform "
                                    << waveform);
    EXPECT_GE(score(envelope), top - 0.01);
    EXPECT_LE(std::abs(envelope - best), 32);
    EXPECT_GE(std::abs(waveform - best), 48);
    EXPECT_LT(score(waveform), top - 0.05);
}

}  // namespace
