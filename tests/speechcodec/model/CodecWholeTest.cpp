// The codec whole under the envelope model, through the encoder and decoder
// entry points, at every device rate and in both kernel sets: silence
// decodes to exact silence, a tone burst to a 200 Hz tone whose envelope
// follows the input's at the stated lag (the encoder's and decoder's delays
// at 16 kHz plus the two pipelines'), a louder input to a louder output, and
// the two kernel sets choose the same indices except where a residual lies
// within rounding of a decision boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "EnvelopeRoad.h"
#include "foundation/CpuFeatures.h"
#include "support/SanitizerBuild.h"
#include "support/SignalMetrics.h"
#include "tn_constructions.h"

namespace {

using namespace envelope_test;

constexpr double kPi = 3.14159265358979323846;

// Every device rate; under the sanitizers 16 kHz alone (the resamplers have
// their own tests there).
std::vector<uint32_t> Rates() {
    if (qix_test::kSanitizedBuild) return {16000};
    return {8000, 16000, 32000, 44100, 48000};
}

// Under the sanitizers the burst runs in the portable set alone and without
// the softer repeat; silence runs in both sets.
std::vector<bool> BurstKernelSets() {
    if (qix_test::kSanitizedBuild) return {true};
    return KernelSets();
}

// The clip: silence, a 1 kHz tone under a Hann window of peak `amp`, then
// silence long enough for the output to end and stay silent (whole blocks).
// Under the sanitizers (thirty times slower) a shorter one.
struct Clip {
    double lead_s, burst_s;
    int blocks;
    double silent_tail_s;   // the output's last stretch, silent again
};
constexpr Clip kClip = qix_test::kSanitizedBuild ? Clip{0.01, 0.08, 18, 0.02} : Clip{0.04, 0.2, 35, 0.04};

std::vector<int16_t> Burst(uint32_t rate, double amp) {
    const int32_t n = BlockSamples(rate);
    std::vector<int16_t> x(static_cast<size_t>(kClip.blocks * n), 0);
    const double start = kClip.lead_s * rate, len = kClip.burst_s * rate;
    for (size_t t = 0; t < x.size(); ++t) {
        const double u = (double(t) - start) / len;
        if (u <= 0.0 || u >= 1.0) continue;
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * u);
        x[t] = static_cast<int16_t>(std::lround(32767.0 * amp * w * std::sin(2.0 * kPi * 1000.0 * t / rate)));
    }
    return x;
}

// Centred moving RMS x sqrt 2 over 5 ms (one period of the output's tone,
// five of the input's): the amplitude of a steady tone, without ripple.
std::vector<double> Envelope(const std::vector<double>& x, uint32_t rate) {
    const size_t w = rate / 200;
    std::vector<double> env(x.size(), 0.0), sq(x.size() + 1, 0.0);
    for (size_t t = 0; t < x.size(); ++t) sq[t + 1] = sq[t] + x[t] * x[t];
    for (size_t t = w / 2; t + w - w / 2 <= x.size(); ++t)
        env[t] = std::sqrt(2.0 * std::max(0.0, sq[t + w - w / 2] - sq[t - w / 2]) / double(w));
    return env;
}

// Normalised correlation of env_out, `lag` samples late, with env_in.
double Correlation(const std::vector<double>& in, const std::vector<double>& out, int lag) {
    double c = 0.0, e_in = 0.0, e_out = 0.0;
    for (double v : in) e_in += v * v;
    for (double v : out) e_out += v * v;
    for (size_t t = 0; t + size_t(lag) < out.size(); ++t) c += in[t] * out[t + size_t(lag)];
    return c / (std::sqrt(e_in * e_out) + 1e-300);
}

// Share of the output's energy that is not a 200 Hz tone: I/Q demodulation
// averaged over one period, the tone rebuilt from it, the rest compared.
double NonToneShare(const std::vector<double>& y, uint32_t rate) {
    const double w = 2.0 * kPi * 200.0 / rate;
    const size_t p = rate / 200;
    std::vector<double> i_(y.size()), q_(y.size());
    for (size_t t = 0; t < y.size(); ++t) i_[t] = y[t] * std::cos(w * t), q_[t] = y[t] * std::sin(w * t);
    double rest = 0.0, all = 0.0;
    for (size_t t = p / 2; t + p - p / 2 < y.size(); ++t) {
        double si = 0.0, sq = 0.0;
        for (size_t k = t - p / 2; k < t + p - p / 2; ++k) si += i_[k], sq += q_[k];
        const double tone = 2.0 * (si * std::cos(w * t) + sq * std::sin(w * t)) / double(p);
        rest += (y[t] - tone) * (y[t] - tone);
        all += y[t] * y[t];
    }
    return rest / (all + 1e-300);
}

// Device samples the two pipelines add together at this rate (their stated
// round trip).
double PipelineDelay(uint32_t rate) {
    codec_pipeline* p = codec_pipeline_create(rate, 160, 0, 1, 0x40);
    const double d = p ? p->latency() : -1.0;
    codec_pipeline_destroy(p);
    return d;
}

using EnvelopeCodecWhole = ModelLoaded;

TEST_F(EnvelopeCodecWhole, SilenceDecodesToExactSilence) {
    for (uint32_t rate : Rates())
        for (bool portable : KernelSets()) {
            SCOPED_TRACE(testing::Message() << rate << (portable ? " portable" : " avx2"));
            const RoadOutput r = RunRoad(rate, portable, std::vector<int16_t>(size_t(kClip.blocks / 5 * BlockSamples(rate)), 0));
            ASSERT_FALSE(r.out.empty());
            for (size_t b = 0; b < r.idx.size(); ++b) {
                EXPECT_EQ(r.emb0[b], 0.0f);
                EXPECT_EQ(r.idx[b], (std::vector<int16_t>{0, 512, 512, 512, 512, 512})) << "block " << b;
            }
            for (size_t t = 0; t < r.out.size(); ++t) ASSERT_EQ(r.out[t], 0.0f) << t;
        }
}

// Component 0 of codeword j of stage s as the decompression holds it.
double GridValue(int s, int j) {
    return reinterpret_cast<const float*>(codec_vqd_weights)[static_cast<size_t>(s) * 320 * 1024 + size_t(j)];
}

// Where the two kernel sets' indices differ, the first differing stage's
// choice of the AVX2 set must be within rounding of the nearest codeword for
// the portable set's residual (later stages then code different residuals),
// and both must decode to the same audio within rounding.
void ExpectSameIndicesExceptTies(const RoadOutput& p, const RoadOutput& a) {
    ASSERT_EQ(p.idx.size(), a.idx.size());
    for (size_t b = 0; b < p.idx.size(); ++b) {
        const double tol = std::fabs(double(p.emb0[b]) - a.emb0[b]) + 4.0 * std::ldexp(1.0, -23) * p.emb0[b];
        double residual = p.emb0[b];
        for (int s = 0; s < 6; ++s) {
            if (p.idx[b][s] != a.idx[b][s]) {
                const double step = GridValue(s, 1) - GridValue(s, 0);
                EXPECT_LE(std::fabs(residual - GridValue(s, a.idx[b][s])), step / 2 + tol)
                    << "block " << b << " stage " << s << ": " << p.idx[b][s] << " against " << a.idx[b][s];
                break;
            }
            residual -= GridValue(s, p.idx[b][s]);
        }
    }
    for (size_t t = 0; t < p.out.size(); ++t) ASSERT_NEAR(p.out[t], a.out[t], 1e-5) << t;
}

// One test for the burst checks: each road runs once and serves them all.
TEST_F(EnvelopeCodecWhole, ToneBurstGivesA200HzToneFollowingTheInputAtTheStatedLag) {
    for (uint32_t rate : Rates()) {
        const std::vector<int16_t> loud = Burst(rate, 0.5), soft = Burst(rate, 0.125);
        std::vector<double> x(loud.begin(), loud.end());
        for (double& v : x) v /= 32768.0;
        const std::vector<double> env_in = Envelope(x, rate);
        const double expected = tnmodel::envelope::kLag16k * double(rate) / 16000.0 + PipelineDelay(rate);
        std::vector<RoadOutput> loud_out;
        for (bool portable : BurstKernelSets()) {
            SCOPED_TRACE(testing::Message() << rate << (portable ? " portable" : " avx2"));
            loud_out.push_back(RunRoad(rate, portable, loud));
            const RoadOutput& r = loud_out.back();
            ASSERT_EQ(r.out.size(), loud.size());
            const std::vector<double> y(r.out.begin(), r.out.end());
            const std::vector<double> env_out = Envelope(y, rate);
            const int lag = qix_test::PeakLag(env_in, env_out, 0, int(0.1 * rate));
            EXPECT_NEAR(lag, expected, rate / 1000.0) << "envelope lag, samples";
            EXPECT_GT(Correlation(env_in, env_out, lag), 0.95) << "the output's envelope does not follow the input's";
            EXPECT_LT(NonToneShare(y, rate), 0.05) << "the output is not a 200 Hz tone";
            // The burst is over well before the end: the output is silent again.
            for (size_t t = y.size() - size_t(kClip.silent_tail_s * rate); t < y.size(); ++t) ASSERT_EQ(y[t], 0.0) << t;
            if (qix_test::kSanitizedBuild) continue;
            // A quarter of the amplitude in gives a softer tone out (the
            // envelope grows faster than linearly: more than half as soft).
            const RoadOutput s = RunRoad(rate, portable, soft);
            EXPECT_GT(qix_test::Rms(s.out), 0.0);
            EXPECT_GT(qix_test::Rms(r.out), 2.0 * qix_test::Rms(s.out));
        }
        if (loud_out.size() == 2) {
            SCOPED_TRACE(testing::Message() << rate << " portable against avx2");
            ExpectSameIndicesExceptTies(loud_out[0], loud_out[1]);
        }
    }
}

}  // namespace
