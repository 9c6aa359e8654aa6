// 44.1 kHz stages: the two phase tables against their given rows, sums,
// mirror symmetry, row positions and responses; the converters against the
// closed-form window starts; the chain around the 48 kHz kernels; the twins
// on copies of one state; 10 ms against 20 ms streams; the audio-thread rules.
#include "dsp/modelrate/se_rs_44k.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "dsp/modelrate/ModelRateHighCheck.h"
#include "dsp/modelrate/se_rs_44k_tables.h"
#include "dsp/modelrate/se_rs_48k.h"
#include "foundation/CpuFeatures.h"
#include "support/AudioThreadHarness.h"

namespace {

using namespace modelrate_high;

const float (*const T)[33] = se_rs_poly_44k_48k;
const float (*const U)[33] = se_rs_poly_48k_44k;

double RowSum(const float* row) {
    double s = 0;
    for (int k = 0; k < 33; ++k) s += row[k];
    return s;
}

// The offset of output r of a period in units of 1 / rows: 160 f_r or 147 f_r.
int Offset(int r, int step, int rows) { return ((r * step + rows / 2) % rows) - rows / 2; }

// Start of output m's window (a closed form; the kernels use an integer
// accumulator instead).
long Start44(long m) { return 147 * (m / 160) + (147 * (m % 160) + 80) / 160; }
long Start48(long m) { return 160 * (m / 147) + (320 * (m % 147) + 147) / 294; }

TEST(SeRsPoly44k, GivenRowsSumsAndMirror) {
    EXPECT_NEAR(T[0][16], 0.999985218, 1e-9);
    for (int k = 0; k < 33; ++k) {
        if (k != 16) {
            EXPECT_LT(std::fabs(T[0][k]), 2e-16) << k;
        }
    }
    const double row1[33] = {-2.1593607e-05, 6.175214e-05,   -0.00014284052, 0.00029015346, -0.0005379091,
                             0.00093054754,  -0.0015243187,  0.0023899733,   -0.0036183195, 0.0053324336,
                             -0.007715206,   0.011074537,    -0.016013222,   0.02395313,    -0.03930224,
                             0.08576483,     0.9891951,      -0.07258415,    0.03588814,    -0.022354081,
                             0.015066579,    -0.010446514,   0.007274611,    -0.005016166,  0.003390811,
                             -0.002228303,   0.0014120789,   -0.000855153,   0.00048938696, -0.00026057643,
                             0.0001260256,   -5.304402e-05,  1.7655742e-05};
    for (int k = 0; k < 33; ++k) EXPECT_NEAR(T[1][k], row1[k], 1.2e-7 * std::fabs(row1[k])) << k;
    EXPECT_NEAR(T[80][15], 0.63017017, 6e-8);
    EXPECT_NEAR(T[80][16], 0.63810885, 6e-8);
    EXPECT_NEAR(T[80][32], 0.0021438012, 3e-10);
    EXPECT_NEAR(RowSum(T[80]), 1.00206, 5e-6);
    for (int r = 0; r < 160; ++r) {
        if (r == 80) continue;
        const double s = RowSum(T[r]);
        EXPECT_GE(s, 0.999955) << r;
        EXPECT_LE(s, 0.999990) << r;
        if (r > 0 && r < 80) {
            for (int k = 0; k < 33; ++k) ASSERT_EQ(T[160 - r][k], T[r][32 - k]) << r << " " << k;
        }
    }
}

// The window over the sinc: 0.77 at 4 samples, 0.34 at 8, 0.0035 at 16 (row 1
// of 44.1 -> 48 kHz, taps 4.08, 8.08 and 16.08 samples from its position);
// 0.78, 0.35 and 0.004 for 48 -> 44.1 kHz (row 0, whose taps sit on whole
// samples).
TEST(SeRsPolyTables, WindowsOverTheSinc) {
    auto sinc = [](double x) { return std::sin(M_PI * x) / (M_PI * x); };
    const double x1 = 16 - 0.08125;  // row 1 interpolates at 16 + f_1
    const double up[3][2] = {{20, 0.77}, {24, 0.34}, {32, 0.0035}};
    for (const auto& u : up) EXPECT_NEAR(T[1][int(u[0])] / sinc(u[0] - x1), u[1], u[1] * 0.02) << u[0];
    const double a = 441.0 / 480.0;
    const double down[3][2] = {{4, 0.78}, {8, 0.35}, {16, 0.004}};
    for (const auto& d : down) EXPECT_NEAR(U[0][16 + int(d[0])] / (a * sinc(a * d[0])), d[1], d[1] * 0.03) << d[0];
}

TEST(SeRsPoly48k, GivenRowSumsAndMirror) {
    const double row0[17] = {6.301655e-05,  -0.0001447444, 0.00022388579, -0.00019264763, -0.00016042696, 0.001164709,
                             -0.0032481882, 0.006874301,   -0.012436809,  0.0201305,      -0.029829673,   0.04101294,
                             -0.052767716,  0.06389027,    -0.073071316,  0.07913104,     0.9187376};
    for (int k = 0; k < 17; ++k) {
        EXPECT_NEAR(U[0][k], row0[k], 1.2e-7 * std::fabs(row0[k])) << k;
        EXPECT_EQ(U[0][32 - k], U[0][k]) << k;
    }
    EXPECT_NEAR(U[0][16], 0.918738, 5e-7);
    for (int r = 0; r < 147; ++r) {
        const double s = RowSum(U[r]);
        EXPECT_GE(s, 0.999095) << r;
        EXPECT_LE(s, 1.0000165) << r;
        if (r > 0) {
            for (int k = 0; k < 33; ++k) ASSERT_EQ(U[147 - r][k], U[r][32 - k]) << r << " " << k;
        }
    }
}

// Each row is centred on its exact position 16 + f_r (the centroid of an
// interpolating kernel, off by the truncation of its tails near |f| = 1/2),
// which pins the rows' order. Row 80 of 44.1 -> 48 kHz ends on the window's
// end point and has no symmetric shape to measure.
TEST(SeRsPolyTables, RowsSitAtTheirOffsets) {
    struct Case {
        const float (*t)[33];
        int rows, step;
    };
    for (const Case& c : {Case{T, 160, 147}, Case{U, 147, 160}}) {
        for (int r = 0; r < c.rows; ++r) {
            if (c.rows == 160 && r == 80) continue;
            double s = 0, sk = 0;
            for (int k = 0; k < 33; ++k) {
                s += c.t[r][k];
                sk += k * double(c.t[r][k]);
            }
            const double f = Offset(r, c.step, c.rows) / double(c.rows);
            EXPECT_NEAR(sk / s, 16 + f, 0.02) << c.rows << " " << r;
        }
    }
}

// The rows read back as one long low-pass (row r's tap k at position
// k - 16 - f_r on a grid of 1 / rows input samples), at the rate rows x fs.
struct LongFilter {
    std::vector<double> h;
    double rate;
    int rows;
};

LongFilter Interleave(const float (*t)[33], int rows, int step, double fs) {
    LongFilter f{std::vector<double>(static_cast<size_t>(33 * rows + 1), 0.0), rows * fs, rows};
    const int centre = 16 * rows + rows / 2;
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < 33; ++k) f.h[static_cast<size_t>(rows * (k - 16) - Offset(r, step, rows) + centre)] = t[r][k];
    return f;
}

// |H(f)| / rows in dB, the phasor advanced by rotation.
double Db(const LongFilter& f, double hz) {
    const double w = 2 * M_PI * hz / f.rate;
    const double cr = std::cos(w), ci = -std::sin(w);
    double pr = 1, pi = 0, re = 0, im = 0;
    for (double v : f.h) {
        re += v * pr;
        im += v * pi;
        const double t = pr * cr - pi * ci;
        pi = pr * ci + pi * cr;
        pr = t;
    }
    return 10 * std::log10((re * re + im * im) / (double(f.rows) * f.rows));
}

TEST(SeRsPolyTables, ResponsesMeetTheirFigures) {
    struct Point {
        double hz, db, tol;
    };
    struct Case {
        const char* name;
        LongFilter f;
        std::vector<Point> points;
        double stopFrom, stopDb, stop2From, stop2Db;
    };
    const Case cases[] = {
        {"44.1 to 48", Interleave(T, 160, 147, 44100), {{20000, -0.44, 0.01}, {21000, -2.0, 0.05}, {22050, -6.0, 0.05}, {24000, -24, 0.5}},
         26000, -51.0, 26000, -51.0},
        {"48 to 44.1", Interleave(U, 147, 160, 48000), {{20000, -0.59, 0.01}, {21000, -2.2, 0.05}, {22050, -6.0, 0.05}, {24000, -22, 0.5}},
         26000, -66.0, 30000, -92.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (double hz = 0; hz <= 18000; hz += 250) EXPECT_NEAR(Db(c.f, hz), 0.0, 0.01) << hz;
        for (const Point& p : c.points) EXPECT_NEAR(Db(c.f, p.hz), p.db, p.tol) << p.hz;
        for (double hz = c.stopFrom; hz < c.f.rate / 2; hz += hz < 200000 ? 100 : 700) {
            const double db = Db(c.f, hz);
            ASSERT_LE(db, hz >= c.stop2From ? c.stop2Db : c.stopDb) << hz;
        }
    }
}

struct Form {
    const char* name;
    void (*to48)(se_pipeline*, float*, int32_t);
    DownFn in, inSplit;
    UpFn out, out48;
};
const Form kForms[] = {
    {"portable", se_rs_44k_to_48k, se_rs_in_44k, se_rs_in_44k_split, se_rs_out_44k, se_rs_out_48k},
    {"avx2", se_rs_44k_to_48k_avx2, se_rs_in_44k_avx2, se_rs_in_44k_split_avx2, se_rs_out_44k_avx2, se_rs_out_48k_avx2}};

bool Available(const Form& f) { return f.to48 == se_rs_44k_to_48k || QixAeCpuHasAvx2Fma(); }

int32_t Count44(int32_t n) { return n * 441 / 160; }

TEST(SeRs44k, WindowStartsOfTheClosedFormAreTheAccumulatorsLists) {
    const long up[10] = {0, 1, 2, 3, 4, 5, 6, 6, 7, 8}, down[9] = {0, 1, 2, 3, 4, 5, 7, 8, 9};
    for (long m = 0; m < 10; ++m) EXPECT_EQ(Start44(m), up[m]) << m;
    for (long m = 0; m < 9; ++m) EXPECT_EQ(Start48(m), down[m]) << m;
    EXPECT_EQ(Start44(160), 147);
    EXPECT_EQ(Start48(147), 160);
}

// 44.1 -> 48 kHz: output m = sum over k of T[m mod 160][k] W[s_m + k], W the
// input behind 32 samples of silence; each call consumes exactly m device
// samples and writes exactly 3n.
TEST(SeRs44k, UpConverterMatchesTheClosedForm) {
    for (const Form& f : kForms) {
        if (!Available(f)) continue;
        for (int32_t n : {160, 320}) {
            SCOPED_TRACE(std::string(f.name) + " n=" + std::to_string(n));
            const int32_t m = Count44(n), blocks = 4;
            EXPECT_EQ(m, n == 160 ? 441 : 882);
            const auto x = Noise(static_cast<size_t>(m * blocks), 3);
            Rec3 r(0, 0, 0, 3 * n);
            std::vector<float> y(static_cast<size_t>(3 * n * blocks + 1), 7.0f);
            for (int32_t b = 0; b < blocks; ++b) {
                r->io = const_cast<float*>(x.data()) + m * b;
                f.to48(r.get(), y.data() + 3 * n * b, n);
                for (int i = 0; i < 32; ++i) ASSERT_EQ(r->hist48_in[m + i], x[m * b + m - 32 + i]) << i;
            }
            EXPECT_EQ(y.back(), 7.0f);
            for (long M = 0; M < 3 * n * blocks; ++M) {
                double want = 0, mag = 0;
                for (int k = 0; k < 33; ++k) {
                    const long i = Start44(M) + k - 32;
                    if (i < 0) continue;
                    want += double(T[M % 160][k]) * x[static_cast<size_t>(i)];
                    mag += std::fabs(double(T[M % 160][k]) * x[static_cast<size_t>(i)]);
                }
                ASSERT_TRUE(Near(y[static_cast<size_t>(M)], want, mag)) << M;
            }
        }
    }
}

// 48 -> 44.1 kHz behind the 48 kHz output kernel: the same samples as that
// kernel on a copy of the record, converted by the closed form.
TEST(SeRs44k, DownConverterMatchesTheClosedForm) {
    for (const Form& f : kForms) {
        if (!Available(f)) continue;
        for (int32_t n : {160, 320}) {
            SCOPED_TRACE(std::string(f.name) + " n=" + std::to_string(n));
            const int32_t m = Count44(n), blocks = 4;
            Rec3 r(n + 12, n + 12, 0, 3 * n);
            r->out_gain = 0.7f;
            Rec3 q(r);
            const auto model = Noise(static_cast<size_t>(n * blocks), 5);
            std::vector<float> y(static_cast<size_t>(m * blocks + 1), 7.0f), v(static_cast<size_t>(3 * n * blocks));
            for (int32_t b = 0; b < blocks; ++b) {
                const auto up = Noise(static_cast<size_t>(n), 50 + b);
                for (Rec3* s : {&r, &q}) std::copy(up.begin(), up.end(), s->Band1() + s->p.band1_len - n);
                r->io = y.data() + m * b;
                f.out(r.get(), model.data() + n * b, n);
                EXPECT_EQ(r->io, y.data() + m * b);
                q->io = v.data() + 3 * n * b;
                f.out48(q.get(), model.data() + n * b, n);
            }
            EXPECT_EQ(y.back(), 7.0f);
            for (long M = 0; M < m * blocks; ++M) {
                double want = 0, mag = 0;
                for (int k = 0; k < 33; ++k) {
                    const long i = Start48(M) + k - 32;
                    if (i < 0) continue;
                    want += double(U[M % 147][k]) * v[static_cast<size_t>(i)];
                    mag += std::fabs(double(U[M % 147][k]) * v[static_cast<size_t>(i)]);
                }
                ASSERT_TRUE(Near(y[static_cast<size_t>(M)], want, mag)) << M;
            }
        }
    }
}

TEST(SeRs44k, ConstantInputThroughTheUpConverter) {
    Rec3 r(0, 0, 0, 480);
    const std::vector<float> one(441, 1.0f);
    std::vector<float> y(480);
    for (int b = 0; b < 2; ++b) {
        r->io = const_cast<float*>(one.data());
        se_rs_44k_to_48k(r.get(), y.data(), 160);
    }
    for (int j = 0; j < 480; ++j) {
        EXPECT_GE(y[j], 0.999955f) << j;
        EXPECT_LE(y[j], 1.0021f) << j;
        if (j % 160 == 0) {
            EXPECT_NEAR(y[j], 0.999985, 1e-6) << j;
        }
    }
}

// Chain with the model as a wire in the same call.
std::vector<float> Chain(const Form& f, const std::vector<float>& x, bool split, int32_t n = 160) {
    Rec3 r(split ? n + 12 : 0, split ? n + 12 : 0, 0, 3 * n);
    const int32_t m = Count44(n);
    std::vector<float> y(x.size()), model(static_cast<size_t>(n));
    for (size_t b = 0; b + m <= x.size(); b += m) {
        r->io = const_cast<float*>(x.data()) + b;
        (split ? f.inSplit : f.in)(r.get(), model.data(), n);
        r->io = y.data() + b;
        f.out(r.get(), model.data(), n);
    }
    return y;
}

// The split chain returns the whole band about 63.8 samples late with the
// bank's ripple (about 1 %); the plain chain (no FIFOs: the upper bands are
// silence) keeps the low band's gain, +0.1 dB at 1 kHz. Errors against a
// unit sine at the design's delay.
TEST(SeRs44k, ChainDelayGainAndError) {
    struct Case {
        bool split;
        double hz, amp, ampTol, delay, err;
    };
    // The design's delay: 16 input samples in each converter and 36 at 48 kHz,
    // 16 + (36 + 16) x 147 / 160 = 63.775 device samples.
    const double d = 63.775;
    const Case cases[] = {{true, 1000, 1.0, 0.012, d, 0.012},    {true, 3000, 1.0, 0.014, d, 0.014},
                          {true, 7000, 1.0, 0.014, d, 0.014},    {false, 4000, 0.9995, 6e-4, d, 2.1e-3},
                          {false, 1000, 1.0107, 3e-4, d, 0.012}};
    for (const Form& f : kForms) {
        if (!Available(f)) continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(f.name) + (c.split ? " split " : " plain ") + std::to_string(c.hz));
            const size_t len = 441 * 40, from = 441 * 4;
            const auto x = Sine(len, c.hz, 44100, 1.0, 0.3);
            const auto y = Chain(f, x, c.split);
            const SineFit fit = FitSine(y, from, len, c.hz, 44100);
            const double amp = fit.Amplitude(), delay = SineDelay(fit, 0.3, c.hz, 44100, c.delay);
            EXPECT_NEAR(amp, c.amp, c.ampTol);
            EXPECT_NEAR(delay, c.delay, 0.02);
            double worst = 0;
            for (size_t t = from; t < len; ++t)
                worst = std::max(worst, std::fabs(y[t] - std::sin(2 * M_PI * c.hz * (t - c.delay) / 44100 + 0.3)));
            EXPECT_LT(worst, c.err * 1.1);
        }
    }
}

TEST(SeRs44k, TwinsAgreeWithThePortableFormsOnCopiesOfOneState) {
    if (!QixAeCpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2+FMA";
    const int32_t n = 320, m = Count44(n);
    for (bool split : {true, false}) {
        SCOPED_TRACE(split ? "split" : "plain");
        Rec3 p(n + 12 + 5, n + 12, 3 * (n + 5) + 36, 3 * n);
        p->band_weight = 0.3f;
        Rec3 q(p);
        for (int blk = 0; blk < 5; ++blk) {
            const auto dev = Noise(static_cast<size_t>(m), 30 + blk);
            std::vector<float> mp(n), mq(n), op(m), oq(m);
            p->io = q->io = const_cast<float*>(dev.data());
            (split ? kForms[0].inSplit : kForms[0].in)(p.get(), mp.data(), n);
            (split ? kForms[1].inSplit : kForms[1].in)(q.get(), mq.data(), n);
            for (int j = 0; j < n; ++j) ASSERT_TRUE(TwinNear(mp[j], mq[j], 2.0)) << j;
            for (int j = 0; j < 3 * n; ++j) ASSERT_TRUE(TwinNear(p->work48[j], q->work48[j], 2.0)) << j;
            p->bypass = q->bypass = blk == 2 ? 1 : 0;
            p->io = op.data();
            q->io = oq.data();
            kForms[0].out(p.get(), mp.data(), n);
            kForms[1].out(q.get(), mp.data(), n);
            for (int j = 0; j < m; ++j) ASSERT_TRUE(TwinNear(op[j], oq[j], 16.0)) << blk << " " << j;
        }
    }
}

TEST(SeRs44k, TenAndTwentyMillisecondBlocksGiveOneStream) {
    for (const Form& f : kForms) {
        if (!Available(f)) continue;
        SCOPED_TRACE(f.name);
        const auto x = Noise(882 * 8, 6);
        EXPECT_EQ(Chain(f, x, true, 160), Chain(f, x, true, 320));
    }
}

// A block that is not a multiple of 160 breaks the contract; the stages
// still write nothing past 3n (or m) samples.
TEST(SeRs44k, BlocksOffThePeriodWriteNothingPastTheirCounts) {
    for (const Form& f : kForms) {
        if (!Available(f)) continue;
        SCOPED_TRACE(f.name);
        const int32_t n = 100, m = Count44(n);
        Rec3 r(n + 12, n + 12, 0, 480);
        const auto x = Noise(static_cast<size_t>(m), 8);
        std::vector<float> y(3 * n + 8, 9.0f), out(static_cast<size_t>(m) + 8, 9.0f), model(n);
        r->io = const_cast<float*>(x.data());
        f.to48(r.get(), y.data(), n);
        for (int i = 3 * n; i < 3 * n + 8; ++i) EXPECT_EQ(y[static_cast<size_t>(i)], 9.0f);
        r->io = out.data();
        f.out(r.get(), model.data(), n);
        for (int i = m; i < m + 8; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], 9.0f);
    }
}

TEST(SeRs44k, PerFrameCallsAreRealTimeSafe) {
    Rec3 r(400, 400, 1200, 960);
    const auto dev = Noise(882, 5);
    std::vector<float> model(320), out(882);
    qix_test::AudioThreadScope rt("44.1 kHz stages");
    for (const Form& f : kForms) {
        if (!Available(f)) continue;
        for (int i = 0; i < 2; ++i) {
            r->io = const_cast<float*>(dev.data());
            f.inSplit(r.get(), model.data(), 320);
            r->io = const_cast<float*>(dev.data());
            f.in(r.get(), model.data(), 320);
            r->bypass = i;
            r->io = out.data();
            f.out(r.get(), model.data(), 320);
        }
    }
}

}  // namespace
