// 32 kHz kernels and the two-band filter bank: the tables against their
// given values and response, the kernels against direct filter sums, the
// band weight's recurrence, the twins against the portable forms.
#include "dsp/modelrate/se_rs_32k.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "dsp/modelrate/ModelRateCheck.h"
#include "support/AudioThreadHarness.h"
#include "support/TwinCheck.h"

namespace {

using namespace modelrate_check;
// Both tables hold 26 taps. b is a read backwards with alternating signs, b[0] = -a[25] and b[1] =
// a[24], so a change to one table has to be carried into the other.
const float* const a = se_rs_qmf26_low;
const float* const b = se_rs_qmf26_high;

TEST(SeRsQmf26, ValuesMirrorAndSums) {
    const float given[26] = {0.0030676345f, 0.0016263274f, 0.0008777284f, 0.015085482f,   0.023817305f,
                             0.004652262f,  0.011688199f,  0.072103985f,  0.07351986f,    -0.003925359f,
                             0.072995804f,  0.36873183f,   0.4980258f,    0.20628905f,    -0.15273373f,
                             -0.17622747f,  -0.009476654f, 0.030452924f,  -0.029866448f,  -0.02821781f,
                             0.011231555f,  0.009865451f,  -0.006248611f, -0.0021190238f, 0.0039263014f,
                             0.0012706558f};
    double sa = 0, sb = 0;
    for (int k = 0; k < 26; ++k) {
        EXPECT_EQ(a[k], given[k]) << k;
        EXPECT_EQ(b[k], (k % 2 == 0 ? -1.0f : 1.0f) * a[25 - k]) << k;
        sa += a[k];
        sb += b[k];
    }
    // A table's sum is its gain at 0 Hz: 1.0004 passes a constant almost unchanged, 0.0012 holds
    // it about 58 dB down in the upper band. The tolerance is half a unit of the fourth decimal.
    EXPECT_NEAR(sa, 1.0004, 5e-5);
    EXPECT_NEAR(sb, 0.0012, 5e-5);
}

TEST(SeRsQmf26, ResponseAtThirtyTwoKilohertz) {
    for (double f = 0; f <= 6000; f += 50) EXPECT_NEAR(ResponseDb(a, 26, f, 32000), 0.0, 0.06) << f;
    // 8 kHz, a quarter of the sampling rate, is where the bands cross: each carries half the power
    // there, 10 log10(0.5) = -3.01 dB.
    EXPECT_NEAR(ResponseDb(a, 26, 8000, 32000), -3.01, 0.01);
    for (double f = 11000; f <= 16000; f += 50) EXPECT_LE(ResponseDb(a, 26, f, 32000), -54.0) << f;
    // Alternating the signs shifts a response by half the sampling rate, and reversing the taps
    // leaves its magnitude alone, so the level of b at 250 Hz is that of a at 15750 Hz.
    for (double f = 0; f <= 16000; f += 250)
        EXPECT_NEAR(ResponseDb(b, 26, f, 32000), ResponseDb(a, 26, 16000 - f, 32000), 1e-9) << f;
}

// One implementation of the kernels as function pointers, so that a test can run the same checks
// on each row of kForms. in gives the low band alone, inSplit also fills band1.
struct Form {
    const char* name;
    DownFn in, inSplit;
    UpFn out;
};
const Form kForms[] = {{"portable", se_rs_in_32k, se_rs_in_32k_split, se_rs_out_32k},
                       {"avx2", se_rs_in_32k_avx2, se_rs_in_32k_split_avx2, se_rs_out_32k_avx2}};

// The portable row is recognised by its function pointer and needs no check; the other row is
// skipped where the processor cannot execute it.
bool Available(const Form& f) { return f.in == se_rs_in_32k || qix_test::TwinsRunnable(); }

// Both input kernels: out[j] = g sum a[q] s[2 j + 1 - q]; the split one also
// band1's newest n places = g sum b[q] s[2 j + 1 - q].
TEST(SeRs32k, InputKernelsMatchTheDirectFilterSums) {
    for (const Form& f : kForms) {
        if (!Available(f)) continue;
        for (int32_t n : {320, 160}) {
            SCOPED_TRACE(std::string(f.name) + " n=" + std::to_string(n));
            const auto dev = Noise(static_cast<size_t>(20 * n), 31);
            // Ten blocks of 2 n device samples give 10 n outputs. The 2 and 1 keep every second
            // filter sum from index 1 on, so out[0] ends on s[1] and out[1] on s[3].
            const Ref lo = FilterKeep(dev, a, 26, 2, 1, 10 * n, 0.6);
            const Ref hi = FilterKeep(dev, b, 26, 2, 1, 10 * n, 0.6);
            Rec plain, split(n + 12);
            plain->in_gain = split->in_gain = 0.6f;
            const auto y0 = RunDown(plain, f.in, dev, n, 2 * n);
            std::vector<float> y1(y0.size()), h(y0.size());
            for (int32_t blk = 0; blk < 10; ++blk) {
                split->io = const_cast<float*>(dev.data()) + 2 * n * blk;
                f.inSplit(split.get(), y1.data() + n * blk, n);
                // The newest n places sit behind 12 older ones and are taken out after each block,
                // before the next call puts new samples there.
                std::copy(split.band.begin() + 12, split.band.end(), h.begin() + n * blk);
            }
            ASSERT_TRUE(qix_test::NearReference(y0.data(), lo.y.data(), lo.mag.data(), y0.size(), kSumBound));
            // Filling the upper band must not change how the low one is rounded, hence equal bits
            // here and a tolerance against the reference sums.
            ASSERT_TRUE(qix_test::BitIdentical(y1.data(), y0.data(), y0.size()));
            ASSERT_TRUE(qix_test::NearReference(h.data(), hi.y.data(), hi.mag.data(), h.size(), kSumBound));
        }
    }
}

// Synthesis with the weight at 1: both bands zero-stuffed, filtered with the
// tables read backwards (a[25 - q] at lag q), added, times 2 out_gain; the
// upper band comes out of band1 delayed by the places beyond n + 12.
TEST(SeRs32k, OutputKernelMatchesTheDirectSynthesisSum) {
    float ar[26], br[26];
    for (int q = 0; q < 26; ++q) {
        ar[q] = a[25 - q];
        br[q] = b[25 - q];
    }
    for (const Form& f : kForms) {
        if (!Available(f)) continue;
        for (int32_t extra : {0, 7}) {
            const int32_t n = 320;
            SCOPED_TRACE(std::string(f.name) + " extra=" + std::to_string(extra));
            const auto low = Noise(static_cast<size_t>(8 * n), 41), high = Noise(static_cast<size_t>(8 * n), 42);
            std::vector<float> late(high.size(), 0.0f);
            for (size_t t = static_cast<size_t>(extra); t < late.size(); ++t) late[t] = high[t - extra];
            // Zero-stuffing halves the level of a signal, and the factor 2 brings it back before
            // out_gain 0.9 applies.
            const Ref rl = StuffFilter(low, ar, 26, 2 * 0.9), rh = StuffFilter(late, br, 26, 2 * 0.9);
            Rec r(n + 12 + extra);
            r->out_gain = 0.9f;
            // The callback writes this block's upper band into the newest n places; the older ones
            // in front of them supply the filter history and the delay.
            const auto y = RunUp(r, f.out, low, n, 2 * n, [&](size_t blk) {
                std::copy(high.begin() + n * blk, high.begin() + n * (blk + 1), r.band.end() - n);
            });
            std::vector<double> want(y.size()), sums(y.size());
            for (size_t t = 0; t < y.size(); ++t) {
                want[t] = rl.y[t] + rh.y[t];
                sums[t] = rl.mag[t] + rh.mag[t];
            }
            ASSERT_TRUE(qix_test::NearReference(y.data(), want.data(), sums.data(), y.size(), kSumBound));
        }
    }
}

// Per model sample the weight takes two equal steps, one for each device sample, of a tenth of the
// distance at the start of the pair. From 1 towards 0 the first step is -0.1, giving 0.9 and 0.8,
// the next is -0.08, giving 0.72 and 0.64.
TEST(SeRs32k, BandWeightMovesAFifthOfTheWayPerModelSample) {
    for (const Form& f : kForms) {
        if (!Available(f)) continue;
        SCOPED_TRACE(f.name);
        Rec r(332);
        std::fill(r.band.begin(), r.band.end(), 1.0f);  // upper band constant, low band silent
        r->band_weight = 0.0f;
        std::vector<float> model(320, 0.0f), out(640);
        r->io = out.data();
        f.out(r.get(), model.data(), 320);
        double sumOdd = 0, sumEven = 0;  // out[2j] takes b[2i + 1], out[2j + 1] b[2i]
        for (int i = 0; i < 13; ++i) {
            sumOdd += b[2 * i + 1];
            sumEven += b[2 * i];
        }
        const double want[4] = {0.9, 0.8, 0.72, 0.64};
        // With band1 at 1 throughout, an output is 2 x weight x the sum of the taps it meets, so
        // dividing by the other two factors leaves the weight.
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k] / (2 * (k % 2 == 0 ? sumOdd : sumEven)), want[k], 1e-6) << k;
        // 320 model samples at a factor of 0.8 leave about 1e-31 of the initial weight.
        EXPECT_LT(r->band_weight_smoothed, 1e-20f);
        // A new target: every device sample of the next blocks follows the
        // recurrence, in float with the step's product in double, down to
        // where it stands still a few float steps short of the target.
        r->band_weight = 0.3f;
        float w = r->band_weight_smoothed;
        for (int blk = 0; blk < 2; ++blk) {
            r->io = out.data();
            f.out(r.get(), model.data(), 320);
            for (int j = 0; j < 320; ++j) {
                // Subtract in float, multiply in double, round back to float: any other order can
                // round differently and break the exact comparison of the final weight below.
                const float d = static_cast<float>(0.1 * static_cast<double>(0.3f - w));
                const float w1 = w + d, w2 = w1 + d;
                w = w2;
                ASSERT_NEAR(out[2 * j] / (2 * sumOdd), w1, 1e-6) << blk << " " << j;
                ASSERT_NEAR(out[2 * j + 1] / (2 * sumEven), w2, 1e-6) << blk << " " << j;
            }
            EXPECT_EQ(r->band_weight_smoothed, w);
        }
        EXPECT_NEAR(w, 0.3f, 1e-6);
    }
}

TEST(SeRs32k, ConstantInputGivesTheSumsOfBothTables) {
    Rec r(332);
    std::vector<float> one(640, 1.0f), out(320);
    r->io = one.data();
    se_rs_in_32k_split(r.get(), out.data(), 320);
    double sa = 0, sb = 0;
    for (int k = 0; k < 26; ++k) {
        sa += a[k];
        sb += b[k];
    }
    // Output j reaches back to input 2 j + 1 - 25, which is 0 at j = 12; earlier outputs still mix
    // in the silent history.
    for (int j = 12; j < 320; ++j) {
        ASSERT_NEAR(out[j], sa, 1e-6) << j;
        ASSERT_NEAR(r.band[12 + j], sb, 1e-6) << j;
    }
}

TEST(SeRs32k, OutputWithoutBand1TreatsTheUpperBandAsSilence) {
    for (const Form& f : kForms) {
        if (!Available(f)) continue;
        SCOPED_TRACE(f.name);
        Rec none(0), silent(332);
        ASSERT_EQ(none->band1, nullptr);
        const auto x = Noise(320 * 4, 51);
        // The outputs are compared exactly, so the path taken for a null band1 has to round the
        // low band as the full path does.
        EXPECT_EQ(RunUp(none, f.out, x, 320, 640), RunUp(silent, f.out, x, 320, 640));
    }
}

TEST(SeRs32k, TwinsAgreeWithThePortableFormsOnCopiesOfOneState) {
    if (!qix_test::TwinsRunnable()) GTEST_SKIP() << "no AVX2+FMA";
    const int32_t n = 320;
    // Bounds from the largest sum of absolute products: |x| < 0.5 with
    // sum |a| = sum |b| < 2 on the input side; on the output side both bands
    // below 1 in magnitude, 2 out_gain x (sum |a| + sum |b|) < 10.
    const std::vector<double> inSums(2 * n, 1.0), outSums(2 * n, 10.0);
    Rec p(n + 12 + 30, 900);
    p->in_gain = 0.8f;
    p->out_gain = 1.2f;
    // Two blocks each way fill the histories before the copy, and the new target set after them
    // keeps the weight moving while the forms are compared.
    RunDown(p, se_rs_in_32k_split, Noise(4 * n, 1), n, 2 * n);
    RunUp(p, se_rs_out_32k, Noise(2 * n, 2), n, 2 * n);
    p->band_weight = 0.3f;
    Rec q(p);
    for (int blk = 0; blk < 5; ++blk) {
        const auto dev = Noise(2 * n, 10 + blk);
        std::vector<float> mp(n), mq(n), op(2 * n), oq(2 * n);
        p->io = const_cast<float*>(dev.data());
        q->io = const_cast<float*>(dev.data());
        se_rs_in_32k_split(p.get(), mp.data(), n);
        se_rs_in_32k_split_avx2(q.get(), mq.data(), n);
        ASSERT_TRUE(qix_test::WithinProductBound(mp.data(), mq.data(), inSums.data(), n, kSumBound));
        const float* hp = p.band.data() + (p.band.size() - n);
        const float* hq = q.band.data() + (q.band.size() - n);
        ASSERT_TRUE(qix_test::WithinProductBound(hp, hq, inSums.data(), n, kSumBound));
        p->io = op.data();
        q->io = oq.data();
        se_rs_out_32k(p.get(), mp.data(), n);
        se_rs_out_32k_avx2(q.get(), mp.data(), n);
        ASSERT_TRUE(qix_test::WithinProductBound(op.data(), oq.data(), outSums.data(), 2 * n, kSumBound));
        EXPECT_EQ(p->band_weight_smoothed, q->band_weight_smoothed);  // the same float and double roundings
        std::copy(q.band.begin(), q.band.end(), p.band.begin());       // keep both on one state
    }
    std::vector<float> g(n, 0.5f);
    Rec s(p);
    se_rs_band_gains_32k(p.get(), g.data(), 0, n);
    // The third argument differs, 0 against 99, and the scaled bands still have to be equal bit
    // for bit.
    se_rs_band_gains_32k_avx2(s.get(), g.data(), 99, n);
    EXPECT_EQ(p.band, s.band);
}

TEST(SeRs32k, PerFrameCallsAreRealTimeSafe) {
    Rec r(400, 800);
    const auto dev = Noise(640, 5);
    std::vector<float> model(320), out(640), gains(320, 0.9f);
    // The buffers are built before the scope opens, so their allocations do not count against the
    // kernels.
    qix_test::AudioThreadScope rt("32 kHz kernels");
    for (const Form& f : kForms) {
        if (!Available(f)) continue;
        for (int i = 0; i < 3; ++i) {
            r->io = const_cast<float*>(dev.data());
            f.inSplit(r.get(), model.data(), 320);
            se_rs_band_gains_32k(r.get(), gains.data(), 0, 320);
            r->io = out.data();
            f.out(r.get(), model.data(), 320);
        }
    }
}

}  // namespace
