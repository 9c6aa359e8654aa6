// 48 kHz kernels and the three-band banks: the tables against their given
// values, symmetries and responses, the kernels against direct filter-bank
// sums, the band weight, bypass and band gains, the round trip, the twins on
// copies of one state, 10 ms against 20 ms streams, the audio-thread rules.
#include "dsp/modelrate/se_rs_48k.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "dsp/modelrate/ModelRateHighCheck.h"
#include "dsp/modelrate/se_rs_48k_tables.h"
#include "foundation/CpuFeatures.h"
#include "support/AudioThreadHarness.h"

namespace {

using namespace modelrate_high;

struct BankCase {
    const char* name;
    const float* proto;
    const float* bank;
    int N;
};
const BankCase kBanks[] = {{"39 taps", se_rs_proto39, se_rs_bank39, 39}, {"159 taps", se_rs_proto159, se_rs_bank159, 159}};

const float* Table(const BankCase& b, int t) { return se_rs_bank_table(b.bank, b.N, t); }

double Power(const float* h, int n, double f) { return std::pow(10.0, ResponseDb(h, n, f, 48000) / 10); }

// The three low-band filters as another system's tables give them (taps in
// the opposite order: H_b[k] = h_b[38 - k]).
TEST(SeRsBank39, MatchesTheGivenFilters) {
    const float h0[39] = {0.0019858005f, 0.002172266f,   0.00067544804f, 0.00010750576f, 0.0042907684f,
                          0.012295425f,  0.016536526f,   0.010818618f,   0.0011628587f,  0.0038533788f,
                          0.02683213f,   0.053678937f,   0.054696288f,   0.022327814f,   -0.006096284f,
                          0.027038107f,  0.14024498f,    0.2767193f,     0.33742583f,    0.26312014f,
                          0.090412974f,  -0.07414672f,   -0.14024498f,   -0.10090759f,   -0.02275164f,
                          0.022327814f,  0.014655827f,   -0.014383228f,  -0.02683213f,   -0.014381005f,
                          0.0043398472f, 0.010818618f,   0.004430949f,   -0.0032945492f, -0.0042907684f,
                          -0.00040121697f, 0.0025208064f, 0.002172266f,  0.00053209363f};
    const float h1[39] = {-0.0014537069f, 0.002172266f,  0.0018453584f, 0.0002937112f,  0.0042907684f,
                          -0.009000876f,  -0.012105578f, 0.010818618f,  0.0031769888f,  0.010527627f,
                          0.02683213f,    -0.03929571f,  -0.040040463f, 0.022327814f,   -0.016655358f,
                          0.07386948f,    0.14024498f,   -0.2025726f,   -0.24701284f,   0.26312014f,
                          0.24701284f,    -0.2025726f,   -0.14024498f,  0.07386948f,    0.016655358f,
                          0.022327814f,   0.040040463f,  -0.03929571f,  -0.02683213f,   0.010527627f,
                          -0.0031769888f, 0.010818618f,  0.012105578f,  -0.009000876f,  -0.0042907684f,
                          0.0002937112f,  -0.0018453584f, 0.002172266f, 0.0014537069f};
    const float h2[39] = {-0.00053209363f, 0.002172266f,  -0.0025208064f, -0.00040121697f, 0.0042907684f,
                          -0.0032945492f,  -0.004430949f, 0.010818618f,   -0.0043398472f,  -0.014381005f,
                          0.02683213f,     -0.014383228f, -0.014655827f,  0.022327814f,    0.02275164f,
                          -0.10090759f,    0.14024498f,   -0.07414672f,   -0.090412974f,   0.26312014f,
                          -0.33742583f,    0.2767193f,    -0.14024498f,   0.027038107f,    0.006096284f,
                          0.022327814f,    -0.054696288f, 0.053678937f,   -0.02683213f,    0.0038533788f,
                          -0.0011628587f,  0.010818618f,  -0.016536526f,  0.012295425f,    -0.0042907684f,
                          0.00010750576f,  -0.00067544804f, 0.002172266f, -0.0019858005f};
    const float* given[3] = {h0, h1, h2};
    const float* H[3] = {Table(kBanks[0], 0), Table(kBanks[0], 2), Table(kBanks[0], 4)};
    for (int b = 0; b < 3; ++b)
        for (int k = 0; k < 39; ++k)
            EXPECT_NEAR(H[b][k], given[b][38 - k], 1.2e-7 * std::fabs(given[b][38 - k]) + 1e-12) << b << " " << k;
    EXPECT_NEAR(H[0][0], 0.000532093633, 1e-12);
    EXPECT_NEAR(H[0][19], 0.263120145, 1e-8);
    EXPECT_NEAR(H[0][20], 0.337425828, 3e-8);
    EXPECT_NEAR(H[1][0], 0.00145370688, 1e-11);
    EXPECT_NEAR(H[2][0], -0.00198580045, 1e-11);
    // Sum of squares of each table, the low band's DC gain.
    double sq[3] = {0, 0, 0}, dc = 0;
    for (int k = 0; k < 39; ++k) {
        for (int b = 0; b < 3; ++b) sq[b] += double(H[b][k]) * H[b][k];
        dc += H[0][k];
    }
    for (double s : sq) EXPECT_NEAR(s, 0.3339, 5e-5);
    EXPECT_NEAR(dc, 1.000463, 1e-6);
}

TEST(SeRsBanks, PrototypesAreSymmetricWithUnitDcGain) {
    const double p159[7] = {-1.61549e-05, -2.46181e-05, -2.62995e-05, -1.59497e-05, 8.24065e-06, 0.16423897, 0.172673489};
    const int at[7] = {0, 1, 2, 3, 4, 78, 79};
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(se_rs_proto159[at[i]], p159[i], 5e-6 * std::fabs(p159[i])) << at[i];
    EXPECT_EQ(se_rs_proto39[0], -0.00102792597f);
    EXPECT_EQ(se_rs_proto39[19], 0.186054039f);
    for (const BankCase& b : kBanks) {
        SCOPED_TRACE(b.name);
        double sum = 0;
        for (int k = 0; k < b.N; ++k) {
            EXPECT_EQ(b.proto[k], b.proto[b.N - 1 - k]) << k;
            sum += b.proto[k];
        }
        EXPECT_NEAR(sum, 1.0, 1e-7);
    }
}

// What holds exactly for the stored values of both banks: the mirror rules,
// the shared taps, the synthesis tables as the time-reversed analysis filters
// in polyphase order, the zero pads; and the filters against the formula.
TEST(SeRsBanks, SymmetriesPolyphaseOrderAndFormula) {
    for (const BankCase& b : kBanks) {
        SCOPED_TRACE(b.name);
        const int N = b.N, P = N / 3;
        const float* H[3] = {Table(b, 0), Table(b, 2), Table(b, 4)};
        for (int k = 0; k < N; ++k) {
            const float s = (k + 1) % 2 == 0 ? 1.0f : -1.0f;
            EXPECT_EQ(H[2][k], s * H[0][N - 1 - k]) << k;
            EXPECT_EQ(H[1][k], s * H[1][N - 1 - k]) << k;
            if (k % 3 == 1) {
                EXPECT_EQ(H[0][k], H[1][k]) << k;
                EXPECT_EQ(H[0][k], H[2][k]) << k;
            }
        }
        for (int band = 0; band < 3; ++band) {
            const auto ref = BandFilter(b.proto, N, band);
            for (int k = 0; k < N; ++k) EXPECT_NEAR(H[band][k], ref[k], 1.2e-7 * std::fabs(ref[k]) + 1e-15) << k;
            const float* S = Table(b, 2 * band + 1);
            for (int q = 0; q < 3; ++q)
                for (int j = 0; j < P; ++j) EXPECT_EQ(S[P * q + j], H[band][N - 1 - q - 3 * j]) << q << " " << j;
            EXPECT_EQ(H[band][N], 0.0f);
            EXPECT_EQ(S[N], 0.0f);
        }
    }
}

// Prototype responses at 48 kHz (band edge 4 kHz) and the low-band filter's.
TEST(SeRsBanks, ResponsesMeetTheirFigures) {
    struct Figures {
        double flatLo, flatHi, from5k, from6k, from7k, from8k, complement;
    };
    const Figures fig[2] = {{-0.28, 0.02, 0.0, -32.8, -54.8, -56.6, 0.013}, {-0.001, 0.001, -76.7, -85.9, 0.0, -91.4, 0.0031}};
    for (int i = 0; i < 2; ++i) {
        const BankCase& b = kBanks[i];
        const Figures& g = fig[i];
        SCOPED_TRACE(b.name);
        for (double f = 0; f <= 3000; f += 25) {
            const double db = ResponseDb(b.proto, b.N, f, 48000);
            EXPECT_GE(db, g.flatLo - 0.005) << f;
            EXPECT_LE(db, g.flatHi + 0.0005) << f;
        }
        EXPECT_NEAR(ResponseDb(b.proto, b.N, 4000, 48000), -3.01, 0.01);
        for (double f = 5000; f <= 24000; f += 10) {
            const double db = ResponseDb(b.proto, b.N, f, 48000);
            const double bound = f >= 8000 ? g.from8k : f >= 7000 && g.from7k < 0 ? g.from7k : f >= 6000 ? g.from6k
                                                                                                           : g.from5k;
            if (bound < 0) {
                EXPECT_LE(db, bound + 0.05) << f;
            }
        }
        for (double f = 0; f <= 8000; f += 20)
            EXPECT_NEAR(Power(b.proto, b.N, f) + Power(b.proto, b.N, 8000 - f), 1.0, g.complement) << f;
        // The three bands are power complementary over the whole band.
        for (double f = 0; f <= 24000; f += 50) {
            double s = 0;
            for (int band = 0; band < 3; ++band) s += Power(Table(b, 2 * band), b.N, f);
            EXPECT_NEAR(s, 1.0, g.complement) << f;
        }
    }
    // The low band alone: the short bank's -20 dB point at 9.54 kHz and at
    // least 51 dB from 10.5 kHz; the long bank's at 8.48 kHz and at least
    // 76.7 dB above 9 kHz, flat within +0.013/-0.018 dB up to 7.5 kHz.
    const float* h0s = Table(kBanks[0], 0);
    const float* h0l = Table(kBanks[1], 0);
    EXPECT_GT(ResponseDb(h0s, 39, 9530, 48000), -20.0);
    EXPECT_LT(ResponseDb(h0s, 39, 9550, 48000), -20.0);
    EXPECT_GT(ResponseDb(h0l, 159, 8470, 48000), -20.0);
    EXPECT_LT(ResponseDb(h0l, 159, 8490, 48000), -20.0);
    EXPECT_NEAR(ResponseDb(h0s, 39, 12000, 48000), -71.8, 0.05);
    for (double f = 10500; f <= 24000; f += 10) EXPECT_LE(ResponseDb(h0s, 39, f, 48000), -51.0) << f;
    for (double f = 9000; f <= 24000; f += 10) EXPECT_LE(ResponseDb(h0l, 159, f, 48000), -76.6) << f;
    for (double f = 0; f <= 7500; f += 25) {
        EXPECT_LE(ResponseDb(h0l, 159, f, 48000), 0.0135) << f;
        EXPECT_GE(ResponseDb(h0l, 159, f, 48000), -0.0185) << f;
    }
}

struct Form {
    const char* name;
    DownFn in, inSplit, inLong, inLongSplit;
    UpFn out, outLong, outLongSplit;
    void (*gains)(se_pipeline*, const float*, int32_t, int32_t);
};
const Form kForms[] = {{"portable", se_rs_in_48k, se_rs_in_48k_split, se_rs_in_48k_long, se_rs_in_48k_long_split,
                        se_rs_out_48k, se_rs_out_48k_long, se_rs_out_48k_long_split, se_rs_scale_history_48k},
                       {"avx2", se_rs_in_48k_avx2, se_rs_in_48k_split_avx2, se_rs_in_48k_long_avx2,
                        se_rs_in_48k_long_split_avx2, se_rs_out_48k_avx2, se_rs_out_48k_long_avx2,
                        se_rs_out_48k_long_split_avx2, se_rs_scale_history_48k_avx2}};

bool Available(const Form& f) { return f.in == se_rs_in_48k || QixAeCpuHasAvx2Fma(); }

// One kernel set of one bank: which bank, and the split/plain kernels.
struct Kernels {
    const BankCase* bank;
    DownFn in, inSplit;
    UpFn out, outSplit;
};
Kernels Short(const Form& f) { return {&kBanks[0], f.in, f.inSplit, f.out, f.out}; }
Kernels Long(const Form& f) { return {&kBanks[1], f.inLong, f.inLongSplit, f.outLong, f.outLongSplit}; }

// Input kernels: out = band 0, band1's newest n = band 2, band2's = band 1,
// each in_gain x the analysis sum; the split kernels copy the device input to
// the end of the delay line, the plain ones touch no FIFO or delay line.
TEST(SeRs48k, InputKernelsMatchTheAnalysisSums) {
    for (const Form& f : kForms) {
        if (!Available(f)) continue;
        for (const Kernels& k : {Short(f), Long(f)}) {
            const int N = k.bank->N, P = N / 3;
            for (bool split : {true, false}) {
                const int32_t n = 160, blocks = 6;
                SCOPED_TRACE(std::string(f.name) + " " + k.bank->name + (split ? " split" : " plain"));
                const auto dev = Noise(static_cast<size_t>(3 * n * blocks), 7);
                Ref want[3];
                for (int b = 0; b < 3; ++b)
                    want[b] = Analyse(dev, BandFilter(k.bank->proto, N, b), static_cast<size_t>(n * blocks), 0.6);
                Rec3 r(n + P - 1 + 3, n + P - 1, 3 * n + 10);
                r->in_gain = 0.6f;
                std::vector<float> out(static_cast<size_t>(n * blocks)), high(out.size()), mid(out.size());
                for (int32_t blk = 0; blk < blocks; ++blk) {
                    r->io = const_cast<float*>(dev.data()) + 3 * n * blk;
                    (split ? k.inSplit : k.in)(r.get(), out.data() + n * blk, n);
                    std::copy(r.Band1() + r->band1_len - n, r.Band1() + r->band1_len, high.begin() + n * blk);
                    std::copy(r.Band2() + r->band2_len - n, r.Band2() + r->band2_len, mid.begin() + n * blk);
                    for (int32_t i = 0; i < 3 * n; ++i)
                        ASSERT_EQ(r.delay[10 + i], split ? dev[3 * n * blk + i] : 0.0f) << i;
                }
                for (size_t t = 0; t < out.size(); ++t) {
                    ASSERT_TRUE(Near(out[t], want[0].y[t], want[0].mag[t])) << t;
                    ASSERT_TRUE(split ? Near(high[t], want[2].y[t], want[2].mag[t]) : high[t] == 0.0f) << t;
                    ASSERT_TRUE(split ? Near(mid[t], want[1].y[t], want[1].mag[t]) : mid[t] == 0.0f) << t;
                }
            }
        }
    }
}

// Output kernels at weight 1: 3 out_gain x the synthesis sums of the model's
// line and of the two FIFOs, each FIFO delaying its band by its length beyond
// n + P - 1; the plain long kernel is the low band alone, whatever the FIFOs
// hold.
TEST(SeRs48k, OutputKernelsMatchTheSynthesisSums) {
    for (const Form& f : kForms) {
        if (!Available(f)) continue;
        for (const Kernels& k : {Short(f), Long(f)}) {
            const int N = k.bank->N, P = N / 3;
            for (bool split : {true, false}) {
                for (int32_t extra : {0, 5}) {
                    const int32_t n = 160, blocks = 5;
                    SCOPED_TRACE(std::string(f.name) + " " + k.bank->name + (split ? " split" : " plain") +
                                 " extra=" + std::to_string(extra));
                    const auto low = Noise(static_cast<size_t>(n * blocks), 11);
                    const auto mid = Noise(low.size(), 12), high = Noise(low.size(), 13);
                    Ref want;
                    SynthesiseInto(ToDouble(low), BandFilter(k.bank->proto, N, 0), 3 * 0.9, want);
                    // Kernels without the split form still read the FIFOs at
                    // the short bank (se_rs_out_48k is its only output kernel).
                    if (split || k.bank->N == 39) {
                        SynthesiseInto(Delayed(ToDouble(mid), extra), BandFilter(k.bank->proto, N, 1), 3 * 0.9, want);
                        SynthesiseInto(Delayed(ToDouble(high), extra), BandFilter(k.bank->proto, N, 2), 3 * 0.9, want);
                    }
                    Rec3 r(n + P - 1 + extra, n + P - 1 + extra);
                    r->out_gain = 0.9f;
                    const auto y = RunUp(r, split ? k.outSplit : k.out, low, n, 3 * n, [&](size_t blk) {
                        std::copy(high.begin() + n * blk, high.begin() + n * (blk + 1), r.Band1() + r->band1_len - n);
                        std::copy(mid.begin() + n * blk, mid.begin() + n * (blk + 1), r.Band2() + r->band2_len - n);
                    });
                    for (size_t t = 0; t < y.size(); ++t) ASSERT_TRUE(Near(y[t], want.y[t], want.mag[t])) << t;
                }
            }
        }
    }
}

// With a FIFO held at 1 and the other bands silent, device sample 3m + r is
// 3 w c_r (c_r the sum of the band's synthesis phase): the weight moves a
// fifth of the way per model sample, in three equal steps. weighted_band 1
// weighs band1 (16-24 kHz) alone, 2 both upper bands.
TEST(SeRs48k, BandWeightRampAndWeightedBands) {
    struct Case {
        int32_t weighted;
        bool ones1;   // the FIFO held at 1: band1, else band2
        bool scaled;  // the weight applies to it
        float target;
    };
    const Case cases[] = {{1, true, true, 0.0f}, {1, false, false, 0.0f}, {2, true, true, 0.0f}, {2, false, true, 0.0f},
                          {2, true, true, 0.25f}};
    for (const Form& f : kForms) {
        if (!Available(f)) continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(f.name) + " weighted=" + std::to_string(c.weighted) + (c.ones1 ? " band1" : " band2") +
                         " target=" + std::to_string(c.target));
            const int32_t n = 160;
            Rec3 r(n + 12, n + 12);
            r->weighted_band = c.weighted;
            std::fill(r.Band1(), r.Band1() + r->band1_len, c.ones1 ? 1.0f : 0.0f);
            std::fill(r.Band2(), r.Band2() + r->band2_len, c.ones1 ? 0.0f : 1.0f);
            r->band_weight = c.target;
            std::vector<float> model(n, 0.0f), out(3 * n);
            r->io = out.data();
            f.out(r.get(), model.data(), n);
            const float* S = Table(kBanks[0], c.ones1 ? 5 : 3);
            double wm = 1.0;  // the weight after the previous model sample
            std::vector<double> w(3 * n);
            for (int32_t k = 0; k < 3 * n; ++k) {
                double cr = 0;
                for (int j = 0; j < 13; ++j) cr += S[13 * (2 - k % 3) + j];
                w[k] = out[k] / (3 * cr);
                const double want = c.scaled ? c.target + (wm - c.target) * (1 - (k % 3 + 1) / 15.0) : 1.0;
                ASSERT_NEAR(w[k], want, 2e-6) << k;
                if (k % 3 == 2) wm = c.target + (wm - c.target) * 0.8;
            }
            if (c.scaled && c.target == 0.0f) {
                EXPECT_NEAR(w[2], 0.8, 1e-6);  // one model sample
                EXPECT_NEAR(w[5], 0.64, 1e-6);
            }
            if (c.target == 0.25f) {
                const double first[6] = {0.95, 0.90, 0.85, 0.81, 0.77, 0.73};
                for (int k = 0; k < 6; ++k) EXPECT_NEAR(w[k], first[k], 0.005) << k;
            }
            EXPECT_NEAR(r->band_weight_smoothed, c.target, 2e-7);  // after 480 device samples
        }
    }
}

// The bypass word read on/off: switching on fades from the processed output
// to the delay line's oldest samples over 48 device samples (sample 0 still
// processed), a change between two nonzero words does nothing, switching off
// fades back (sample 0 the delayed input). The delay line then moves by 3n.
TEST(SeRs48k, BypassCrossFadesOnTheOnOffRule) {
    for (const Form& f : kForms) {
        if (!Available(f)) continue;
        for (const Kernels& k : {Short(f), Long(f)}) {
            SCOPED_TRACE(std::string(f.name) + " " + k.bank->name);
            const int32_t n = 20, m = 3 * n, P = k.bank->N / 3;
            Rec3 with(n + P - 1, n + P - 1, m + 40);
            with->band_weight = 0.5f;
            Rec3 without(with);
            without->delay_len = 0;
            without.delay.clear();
            without.Repoint();
            struct Step {
                int32_t word;
                enum { kProcessed, kFadeOn, kDelayed, kFadeOff } want;
                int32_t seen;
            };
            const Step steps[] = {{0, Step::kProcessed, 0}, {1, Step::kFadeOn, 1}, {2, Step::kDelayed, 1},
                                  {3, Step::kDelayed, 1},   {0, Step::kFadeOff, 0}, {0, Step::kProcessed, 0}};
            uint32_t seed = 100;
            for (const Step& st : steps) {
                const auto model = Noise(n, seed++), e = Noise(with.delay.size(), seed++);
                const auto up1 = Noise(n, seed++), up2 = Noise(n, seed++);
                for (Rec3* r : {&with, &without}) {
                    std::copy(up1.begin(), up1.end(), r->Band1() + r->p.band1_len - n);
                    std::copy(up2.begin(), up2.end(), r->Band2() + r->p.band2_len - n);
                }
                std::copy(e.begin(), e.end(), with.delay.begin());
                with->bypass = st.word;
                std::vector<float> got(m), proc(m);
                with->io = got.data();
                without->io = proc.data();
                k.outSplit(with.get(), model.data(), n);
                k.outSplit(without.get(), model.data(), n);
                EXPECT_EQ(with->bypass_seen, st.seen);
                for (int32_t i = 0; i < m; ++i) {
                    // clang-format off
                    const double w = st.want == Step::kFadeOn ? (i < 48 ? i / 48.0 : 1.0)
                                     : st.want == Step::kFadeOff ? (i < 48 ? 1.0 - i / 48.0 : 0.0)
                                     : st.want == Step::kDelayed ? 1.0 : 0.0;
                    // clang-format on
                    const double want = double(proc[i]) + (double(e[i]) - proc[i]) * w;
                    if (w == 0.0 || w == 1.0 || i == 0) {
                        ASSERT_EQ(got[i], static_cast<float>(want)) << i << " word " << st.word;
                    } else {
                        ASSERT_NEAR(got[i], want, 1e-6) << i;
                    }
                }
                for (size_t i = 0; i + m < with.delay.size(); ++i) ASSERT_EQ(with.delay[i], e[i + m]) << i;
            }
        }
    }
}

// A pipeline built without the split flag has no FIFOs: the short bank's
// only output kernel reads them as silence (they were read through null).
TEST(SeRs48k, OutputWithoutFifosTreatsTheUpperBandsAsSilence) {
    for (const Form& f : kForms) {
        if (!Available(f)) continue;
        SCOPED_TRACE(f.name);
        Rec3 none(0, 0, 300), silent(172, 172, 300);
        ASSERT_EQ(none->band1, nullptr);
        ASSERT_EQ(none->band2, nullptr);
        for (Rec3* r : {&none, &silent}) r->p.band_weight = 0.3f;
        const auto x = Noise(160 * 4, 51);
        const auto a = RunUp(none, f.out, x, 160, 480, [](size_t) {});
        const auto b = RunUp(silent, f.out, x, 160, 480, [](size_t) {});
        EXPECT_EQ(a, b);
    }
}

TEST(SeRs48k, BandGainsScaleTheNewestEntriesOfBothFifos) {
    for (const Form& f : kForms) {
        if (!Available(f)) continue;
        SCOPED_TRACE(f.name);
        const int32_t n = 160;
        Rec3 r(n + 12 + 9, n + 12 + 4);
        const auto v1 = Noise(r.band.size(), 3), v2 = Noise(r.band2v.size(), 4);
        r.band = v1;
        r.band2v = v2;
        const std::vector<float> half(n, 0.5f);
        f.gains(r.get(), half.data(), 77, n);
        for (int32_t i = 0; i < r->band1_len; ++i) ASSERT_EQ(r.band[i], i >= r->band1_len - n ? 0.5f * v1[i] : v1[i]) << i;
        for (int32_t i = 0; i < r->band2_len; ++i)
            ASSERT_EQ(r.band2v[i], i >= r->band2_len - n ? 0.5f * v2[i] : v2[i]) << i;
        Rec3 same(r);
        f.gains(r.get(), half.data(), 0, 0);
        EXPECT_EQ(r.band, same.band);
        EXPECT_EQ(r.band2v, same.band2v);
    }
}

// Input, the model as a wire in the same call, output: the kernels alone.
std::vector<float> RoundTrip(const Kernels& k, const std::vector<float>& x, bool split, int32_t n = 160,
                             int32_t weighted = 2, float weight = 1.0f) {
    const int32_t P = k.bank->N / 3;
    Rec3 r(n + P - 1, n + P - 1);
    r->weighted_band = weighted;
    r->band_weight = r->band_weight_smoothed = weight;
    std::vector<float> y(x.size()), model(static_cast<size_t>(n));
    for (size_t b = 0; b + 3 * n <= x.size(); b += 3 * n) {
        r->io = const_cast<float*>(x.data()) + b;
        (split ? k.inSplit : k.in)(r.get(), model.data(), n);
        r->io = y.data() + b;
        (split ? k.outSplit : k.out)(r.get(), model.data(), n);
    }
    return y;
}

// The whole band comes back N - 3 samples late: an impulse as 1.0016 (short)
// or 1.0002 (long) with every other sample small, white noise within about
// 0.012 (short) or 0.002 (long).
TEST(SeRs48k, SplitRoundTripRebuildsTheWholeBand) {
    struct Case {
        int bank;
        double peak, rest, noise;
    };
    const Case cases[] = {{0, 1.0016, 0.004, 0.016}, {1, 1.0002, 0.0002, 0.0025}};
    for (const Form& f : kForms) {
        if (!Available(f)) continue;
        for (const Case& c : cases) {
            const Kernels k = c.bank == 0 ? Short(f) : Long(f);
            const int D = k.bank->N - 3;
            SCOPED_TRACE(std::string(f.name) + " " + k.bank->name);
            for (int t0 : {960, 961, 962}) {
                std::vector<float> x(480 * 6, 0.0f);
                x[static_cast<size_t>(t0)] = 1.0f;
                const auto y = RoundTrip(k, x, true);
                EXPECT_NEAR(y[static_cast<size_t>(t0 + D)], c.peak, 5e-5);
                for (size_t t = 0; t < y.size(); ++t) {
                    if (static_cast<int>(t) != t0 + D) {
                        ASSERT_LT(std::fabs(y[t]), c.rest) << t;
                    }
                }
            }
            const auto x = Noise(480 * 20, 9, 1.0f);
            const auto y = RoundTrip(k, x, true);
            double worst = 0;
            for (size_t t = 480; t < y.size(); ++t) worst = std::max(worst, std::fabs(double(y[t]) - x[t - D]));
            EXPECT_LT(worst, c.noise);
            EXPECT_GT(worst, c.noise / 4);  // the bank is not an identity
        }
    }
}

// The long plain pair: a 1 kHz tone passes with gain 1.0002, 156 samples late;
// 12 and 20 kHz stay below 1e-4. Weight 0 on the upper bands: weighted_band 1
// keeps 0-16 kHz, 2 keeps 0-8 kHz only.
TEST(SeRs48k, TonesThroughThePlainAndWeightedChains) {
    for (const Form& f : kForms) {
        if (!Available(f)) continue;
        SCOPED_TRACE(f.name);
        const size_t len = 480 * 12, from = 480 * 2;
        const auto x1k = Sine(len, 1000, 48000, 1.0);
        const auto y1k = RoundTrip(Long(f), x1k, false);
        const double gain = SineAmplitude(y1k, from, len, 1000, 48000);
        EXPECT_NEAR(gain, 1.0002, 5e-5);
        for (size_t t = from; t < len; ++t) ASSERT_NEAR(y1k[t], gain * x1k[t - 156], 1e-4) << t;
        // Against the unit sine 156 samples late: 300 Hz within 1.5e-3, 1 kHz
        // within 2.5e-4, 4 kHz within 2.4e-5.
        for (const auto& c : {std::pair<double, double>{300, 1.5e-3}, {1000, 2.5e-4}, {4000, 2.4e-5}}) {
            const auto x = Sine(len, c.first, 48000, 1.0, 0.0);
            const auto y = RoundTrip(Long(f), x, false);
            double worst = 0;
            for (size_t t = from; t < len; ++t) worst = std::max(worst, std::fabs(double(y[t]) - x[t - 156]));
            EXPECT_LT(worst, c.second) << c.first;
        }
        for (double hz : {12000.0, 20000.0}) {
            const auto y = RoundTrip(Long(f), Sine(len, hz, 48000, 1.0), false);
            for (size_t t = from; t < len; ++t) ASSERT_LT(std::fabs(y[t]), 1e-4) << hz << " " << t;
        }
        struct Case {
            int32_t weighted;
            double hz, want;
        };
        const Case cases[] = {{1, 4000, 1}, {1, 12000, 1}, {1, 20000, 0}, {2, 4000, 1}, {2, 12000, 0}, {2, 20000, 0}};
        for (const Case& c : cases) {
            const auto y = RoundTrip(Short(f), Sine(len, c.hz, 48000, 1.0), true, 160, c.weighted, 0.0f);
            EXPECT_NEAR(SineAmplitude(y, from, len, c.hz, 48000), c.want, 0.02) << c.weighted << " " << c.hz;
        }
    }
}

// Every kernel of the twin set against the portable one on copies of one
// state: weights moving, bypass switching, gains away from 1.
TEST(SeRs48k, TwinsAgreeWithThePortableFormsOnCopiesOfOneState) {
    if (!QixAeCpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2+FMA";
    const Form& a = kForms[0];
    const Form& b = kForms[1];
    for (int bank = 0; bank < 2; ++bank) {
        const Kernels ka = bank == 0 ? Short(a) : Long(a), kb = bank == 0 ? Short(b) : Long(b);
        for (bool split : {true, false}) {
            SCOPED_TRACE(std::string(ka.bank->name) + (split ? " split" : " plain"));
            const int32_t n = 160, P = ka.bank->N / 3;
            Rec3 p(n + P - 1 + 6, n + P - 1, 3 * (n + 6) + ka.bank->N - 3);
            p->in_gain = 0.8f;
            p->out_gain = 1.2f;
            p->weighted_band = 1;
            Rec3 q(p);
            const std::vector<float> gains = Noise(n, 77, 1.0f);
            for (int blk = 0; blk < 6; ++blk) {
                const auto dev = Noise(3 * n, 20 + blk);
                std::vector<float> mp(n), mq(n), op(3 * n), oq(3 * n);
                p->io = q->io = const_cast<float*>(dev.data());
                (split ? ka.inSplit : ka.in)(p.get(), mp.data(), n);
                (split ? kb.inSplit : kb.in)(q.get(), mq.data(), n);
                for (int j = 0; j < n; ++j) ASSERT_TRUE(TwinNear(mp[j], mq[j], 1.0)) << j;
                for (size_t j = 0; j < p.band.size(); ++j) ASSERT_TRUE(TwinNear(p.band[j], q.band[j], 1.0)) << j;
                for (size_t j = 0; j < p.band2v.size(); ++j) ASSERT_TRUE(TwinNear(p.band2v[j], q.band2v[j], 1.0)) << j;
                a.gains(p.get(), gains.data(), 0, n);
                b.gains(q.get(), gains.data(), 0, n);
                p->band_weight = q->band_weight = blk % 2 == 0 ? 0.25f : 0.9f;
                p->bypass = q->bypass = blk == 3 ? 1 : 0;
                p->io = op.data();
                q->io = oq.data();
                (split ? ka.outSplit : ka.out)(p.get(), mp.data(), n);
                (split ? kb.outSplit : kb.out)(q.get(), mp.data(), n);
                for (int j = 0; j < 3 * n; ++j) ASSERT_TRUE(TwinNear(op[j], oq[j], 8.0)) << blk << " " << j;
                EXPECT_NEAR(p->band_weight_smoothed, q->band_weight_smoothed, 1e-6);
                EXPECT_EQ(p->bypass_seen, q->bypass_seen);
                ASSERT_EQ(p.delay, q.delay);
            }
        }
    }
}

// Change detector, not a reference: the AVX2 output kernel over blocks whose
// band weight holds long enough to settle (on the target or a rounding short
// of it), then moves, for both weightings and an odd block length, hashed
// with the smoothed weight. The hashes were taken from the pair rule run
// through every model sample; repeating a settled pair's weights must not
// move a bit, which the twins' bounds would let through.
uint64_t SettlingHash(int32_t weighted, int32_t n) {
    Rec3 r(n + 12, n + 12);
    r->weighted_band = weighted;
    r->out_gain = 1.1f;
    uint64_t h = 1469598103934665603ull;
    auto fnv = [&h](const void* v, size_t bytes) {
        const auto* c = static_cast<const unsigned char*>(v);
        for (size_t i = 0; i < bytes; ++i) h = (h ^ c[i]) * 1099511628211ull;
    };
    const float targets[] = {0.25f, 0.25f, 0.25f, 0.25f, 0.9f, 0.9f, 0.9f, 0.0f, 0.0f, 0.0f, -0.0f, 1.0f, 1.0f, 0.6f};
    std::vector<float> out(3 * static_cast<size_t>(n));
    for (size_t blk = 0; blk < sizeof(targets) / sizeof(targets[0]); ++blk) {
        const auto b1 = Noise(static_cast<size_t>(r->band1_len), 40 + static_cast<uint32_t>(blk));
        const auto b2 = Noise(static_cast<size_t>(r->band2_len), 60 + static_cast<uint32_t>(blk));
        std::copy(b1.begin(), b1.end(), r.Band1());
        std::copy(b2.begin(), b2.end(), r.Band2());
        const auto model = Noise(static_cast<size_t>(n), 80 + static_cast<uint32_t>(blk));
        r->band_weight = targets[blk];
        r->io = out.data();
        se_rs_out_48k_avx2(r.get(), model.data(), n);
        fnv(out.data(), out.size() * sizeof(float));
        fnv(&r->band_weight_smoothed, sizeof(float));
    }
    return h;
}

TEST(SeRs48k, SettledBandWeightsKeepTheirBits) {
    if (!QixAeCpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2+FMA";
    EXPECT_EQ(SettlingHash(1, 160), 0x7428f9d8ce9c68b5ull);
    EXPECT_EQ(SettlingHash(1, 161), 0x6ebfe4106838fc63ull);
    EXPECT_EQ(SettlingHash(2, 160), 0xb18ed664f99ca31full);
    EXPECT_EQ(SettlingHash(2, 161), 0xff9c30cee38c1e84ull);
}

// 10 ms and 20 ms blocks of one long stream, each pipeline with its own n:
// the same samples, bit for bit (histories, FIFOs with an extra delay, the
// delay line and the weight all carry over).
TEST(SeRs48k, TenAndTwentyMillisecondBlocksGiveOneStream) {
    for (const Form& f : kForms) {
        if (!Available(f)) continue;
        for (const Kernels& k : {Short(f), Long(f)}) {
            SCOPED_TRACE(std::string(f.name) + " " + k.bank->name);
            const int P = k.bank->N / 3, extra = 7;
            const auto x = Noise(960 * 8, 4);
            std::vector<float> y[2], low[2];
            int idx = 0;
            for (int32_t n : {160, 320}) {
                Rec3 r(n + P - 1 + extra, n + P - 1 + extra, 3 * (n + extra) + k.bank->N - 3);
                r->band_weight = 0.4f;
                y[idx].resize(x.size());
                low[idx].resize(x.size() / 3);
                for (size_t b = 0; b + 3 * n <= x.size(); b += 3 * n) {
                    r->io = const_cast<float*>(x.data()) + b;
                    k.inSplit(r.get(), low[idx].data() + b / 3, n);
                    r->io = y[idx].data() + b;
                    k.outSplit(r.get(), low[idx].data() + b / 3, n);
                }
                ++idx;
            }
            EXPECT_EQ(low[0], low[1]);
            EXPECT_EQ(y[0], y[1]);
        }
    }
}

TEST(SeRs48k, PerFrameCallsAreRealTimeSafe) {
    Rec3 r(400, 400, 1200);
    const auto dev = Noise(960, 5);
    std::vector<float> model(320), out(960), gains(320, 0.9f);
    qix_test::AudioThreadScope rt("48 kHz kernels");
    for (const Form& f : kForms) {
        if (!Available(f)) continue;
        for (const Kernels& k : {Short(f), Long(f)}) {
            for (int i = 0; i < 2; ++i) {
                r->io = const_cast<float*>(dev.data());
                k.inSplit(r.get(), model.data(), 320);
                r->io = const_cast<float*>(dev.data());
                k.in(r.get(), model.data(), 320);
                f.gains(r.get(), gains.data(), 0, 320);
                r->bypass = i;
                r->io = out.data();
                k.outSplit(r.get(), model.data(), 320);
                r->io = out.data();
                k.out(r.get(), model.data(), 320);
            }
        }
    }
}

}  // namespace
