// The intelligibility score on cases whose answer follows from its
// definition, not from this implementation: an output equal to its
// reference correlates perfectly in every band and segment (1, whatever its
// gain, since each segment is normalised), an output independent of the
// reference correlates by chance only (near 0; against speech the clip
// raises that floor), and adding more noise lowers the score.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/resample/qixResampleWhole.h"
#include "speech_measures.h"
#include "speechcodec/speechmodel/SpeechLike.h"

namespace {

using toolmeasures::BandEnvelopeCorrelation;
using toolmeasures::Stoi;

std::vector<float> Gaussian(size_t n, double rms, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, rms);
    std::vector<float> v(n);
    for (float& s : v) s = float(g(rng));
    return v;
}

double Rms(const std::vector<float>& x) {
    double e = 0;
    for (float v : x) e += double(v) * v;
    return std::sqrt(e / double(x.size()));
}

// x plus `noise` scaled to the given SNR over the whole clip.
std::vector<float> Mix(const std::vector<float>& x, const std::vector<float>& noise, double snr_db) {
    const double k = Rms(x) / Rms(noise) * std::pow(10.0, -snr_db / 20.0);
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) y[i] = float(x[i] + k * noise[i % noise.size()]);
    return y;
}

TEST(SpeechMeasures, AnOutputEqualToItsReferenceScoresOne) {
    const std::vector<float> x16 = speechlike::Clip(1.2);
    const std::vector<float> x48 = qix::ResampleWhole(x16, 16000, 48000);
    struct Case {
        const std::vector<float>* x;
        uint32_t rate;
        float gain;
    } cases[] = {{&x16, 16000, 1.0f}, {&x16, 16000, 0.01f}, {&x48, 48000, 3.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, gain " << c.gain);
        std::vector<float> y(*c.x);
        for (float& v : y) v *= c.gain;
        EXPECT_NEAR(Stoi(*c.x, y, c.rate), 1.0, 1e-9);
        EXPECT_NEAR(BandEnvelopeCorrelation(*c.x, y, c.rate), 1.0, 1e-9);
    }
}

TEST(SpeechMeasures, AnOutputIndependentOfItsReferenceScoresNearZero) {
    // Two independent noises: every segment's correlation is chance, the
    // mean over bands and segments near 0.
    for (uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        const std::vector<float> x = Gaussian(24000, 0.1, seed), y = Gaussian(24000, 0.1, seed + 100);
        EXPECT_LT(std::fabs(Stoi(x, y, 16000)), 0.05);
        EXPECT_LT(std::fabs(BandEnvelopeCorrelation(x, y, 16000)), 0.05);
    }
    // Noise alone against speech: the clip (the output's envelope at most
    // 6.6 times the reference's) makes the output follow the speech's dips,
    // so the score sits above 0, but far below speech under noise at -10 dB.
    const std::vector<float> x = speechlike::Clip(1.5);
    const std::vector<float> noise = Gaussian(x.size(), Rms(x), 7);
    const double alone = Stoi(x, noise, 16000);
    EXPECT_GT(alone, 0.0);
    EXPECT_LT(alone, 0.4);
    EXPECT_LT(alone + 0.1, Stoi(x, Mix(x, noise, -10.0), 16000));
}

TEST(SpeechMeasures, MoreNoiseLowersTheScore) {
    const std::vector<float> x = speechlike::Clip(1.2);
    // Noise weighted to the low bands: white through a leaky integrator.
    std::vector<float> low = Gaussian(x.size(), 1.0, 5);
    for (size_t i = 1; i < low.size(); ++i) low[i] = 0.98f * low[i - 1] + low[i];
    struct Case {
        std::vector<float> noise;
        const char* name;
    } cases[] = {{Gaussian(x.size(), 1.0, 3), "white"}, {low, "low-band"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double previous = 1.0;
        for (double snr : {20.0, 10.0, 0.0, -10.0}) {
            SCOPED_TRACE(snr);
            const double d = Stoi(x, Mix(x, c.noise, snr), 16000);
            EXPECT_LT(d, previous);
            previous = d;
        }
    }
}

TEST(SpeechMeasures, AClipShorterThanOneSegmentHasNoScore) {
    const std::vector<float> x = speechlike::Clip(0.3);  // under 384 ms once the edges are framed
    EXPECT_TRUE(std::isnan(Stoi(x, x, 16000)));
    EXPECT_TRUE(std::isnan(Stoi({}, {}, 16000)));
}

}  // namespace
