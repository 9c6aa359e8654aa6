/*
 * Checks the stored head responses, the QixHrtf renderer that applies a left and a right one to a
 * mono signal, and the two-output FIR convolver from fir.h. The renderer must be initialised, then
 * enabled, then given an angle; frames pass through unchanged while it is disabled. After the
 * first frame, a change of angle is blended over one frame from the old pair of responses to the
 * new. Impulses and separately run renderers at one angle serve as references.
 */
#include "dsp/common/QixHrtf.h"
#include "dsp/common/fir.h"
#include "foundation/TavErrorCodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace ulmarin;

const int kInvalid = static_cast<int>(TAV_E_INVALIDARG);

// Returns the first of several equal peaks, because the comparison is strict. n must be at least
// 1.
int PeakTap(const float* h, int n) {
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (std::fabs(h[i]) > std::fabs(h[best])) best = i;
    return best;
}

double Energy(const float* h, int n) {
    double e = 0;
    for (int i = 0; i < n; ++i) e += static_cast<double>(h[i]) * h[i];
    return e;
}

// Responses are stored in pairs, one pair per 10 degrees: the even index is the far ear, the odd
// index the near ear. At 40 degrees and 48 kHz the peaks lie at 51 and 28, so the far ear hears
// the sound 23 samples, about 0.48 ms, later. The energies show the same order, with the far ear
// weaker.
TEST(HrirTables, PeakEnergyPairingAndShadowPattern) {
    const struct {
        int rate, taps;
        int peak[10];
        double energy[10];
    } sets[] = {
        {48000, 512, {39, 39, 42, 35, 47, 33, 49, 29, 51, 28},
         {1.15, 1.15, 1.06, 1.25, 0.76, 1.63, 0.56, 2.06, 0.51, 2.55}},
        {16000, 256, {13, 13, 14, 12, 16, 11, 17, 10, 20, 11},
         {1.16, 1.16, 1.15, 1.36, 0.92, 2.36, 0.68, 3.25, 0.69, 3.79}},
    };
    for (const auto& s : sets) {
        for (int r = 0; r < 10; ++r) {
            const float* h = hrtf_response(s.rate, r);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(PeakTap(h, s.taps), s.peak[r]) << s.rate << " response " << r;
            EXPECT_NEAR(Energy(h, s.taps), s.energy[r], 1e-4) << s.rate << " response " << r;
            for (int i = 0; i < s.peak[r]; ++i) ASSERT_EQ(h[i], 0.f);  // pure delay first
        }
        const float* a = hrtf_response(s.rate, 0);
        const float* b = hrtf_response(s.rate, 1);
        // At 0 degrees both ears must have identical responses.
        for (int i = 0; i < s.taps; ++i) ASSERT_EQ(a[i], b[i]);
        // The near ear gets more of the highs than the far ear, more so with
        // azimuth: compare the energy of first differences relative to the total.
        double prevRatio = 1.0;
        for (int i = 1; i < 5; ++i) {
            const float* far = hrtf_response(s.rate, 2 * i);
            const float* nearEar = hrtf_response(s.rate, 2 * i + 1);
            // First differences act as a simple high-pass. Dividing by the total energy removes
            // the plain loudness difference between the ears, so only the shape of the spectrum is
            // compared.
            auto hf = [&](const float* h) {
                double d = 0;
                for (int k = 1; k < s.taps; ++k) d += (h[k] - h[k - 1]) * (h[k] - h[k - 1]);
                return d / Energy(h, s.taps);
            };
            // The ratio starts from 1, equal ears, and must fall with each step of 10 degrees.
            const double ratio = hf(far) / hf(nearEar);
            EXPECT_LT(ratio, prevRatio) << s.rate << " azimuth " << 10 * i;
            prevRatio = ratio;
        }
    }
    EXPECT_EQ(hrtf_response(44100, 0), nullptr);
    // Valid response numbers are 0 to 9.
    EXPECT_EQ(hrtf_response(48000, 10), nullptr);
}

struct Renderer : ::testing::Test {
    QixHrtf h;
    static constexpr int kN = 480;
    void SetUp() override { ASSERT_EQ(h.init(48000), 0); }
    // Runs frames through an enabled renderer and returns both outputs.
    void Run(const std::vector<float>& in, std::vector<float>& l, std::vector<float>& r) {
        l.assign(in.size(), 0.f);
        r.assign(in.size(), 0.f);
        for (size_t p = 0; p < in.size(); p += kN) {
            std::vector<float> frame(in.begin() + p, in.begin() + p + kN), right(kN);
            ASSERT_EQ(h.frame_process(frame.data(), frame.data(), right.data(), kN), 0);
            std::copy(frame.begin(), frame.end(), l.begin() + p);
            std::copy(right.begin(), right.end(), r.begin() + p);
        }
    }
};

TEST(QixHrtfLife, InitRatesAndCalls) {
    QixHrtf h;
    float buf[16] = {0}, r[16];
    EXPECT_FALSE(h.get_enabled());
    // Before init a frame must fail rather than use unprepared filters.
    EXPECT_NE(h.frame_process(buf, buf, r, 16), 0);
    EXPECT_EQ(h.init(44100), kInvalid);
    h.set_enabled(true);
    h.uninit();
    EXPECT_EQ(h.init(16000), 0);
    // The renderer was switched on before uninit, yet after the new init it must be off and at
    // angle 0, so a caller has to enable it again.
    EXPECT_FALSE(h.get_enabled());
    EXPECT_EQ(h.get_angle(), 0);
    h.set_enabled(true);
    EXPECT_TRUE(h.get_enabled());
    EXPECT_EQ(h.frame_process(buf, buf, r, 0), 0);
    EXPECT_EQ(h.frame_process(buf, buf, r, -1), kInvalid);
    std::vector<float> big(513), bigR(513);
    // 512 samples is the longest frame accepted.
    EXPECT_EQ(h.frame_process(big.data(), big.data(), bigR.data(), 512), 0);
    EXPECT_EQ(h.frame_process(big.data(), big.data(), bigR.data(), 513), kInvalid);
    // A second uninit in a row must do no harm.
    h.uninit();
    h.uninit();
}

TEST_F(Renderer, DisabledPassesThrough) {
    std::vector<float> in(kN), l(kN), r(kN);
    for (int i = 0; i < kN; ++i) in[i] = static_cast<float>(i) * 0.001f - 0.2f;
    ASSERT_EQ(h.frame_process(in.data(), l.data(), r.data(), kN), 0);
    EXPECT_EQ(l, in);
    EXPECT_EQ(r, in);
}

TEST_F(Renderer, AngleRulesAndRejection) {
    // The angle is rounded to the nearest ten by size, halves upwards, and the sign chooses the
    // sides. For 14, (14 + 5) / 10 = 1 gives pair 2 and 3, for 15 it gives 4 and 5. Positive
    // angles put the near-ear response on the right, negative ones swap the two.
    const struct { int angle, left, right; } cases[] = {
        {4, 0, 1}, {-4, 1, 0}, {5, 2, 3}, {-5, 3, 2}, {14, 2, 3}, {15, 4, 5},
        {35, 8, 9}, {40, 8, 9}, {-40, 9, 8},
    };
    h.set_enabled(true);
    for (const auto& c : cases) {
        ASSERT_EQ(h.set_angle(c.angle), 0);
        EXPECT_EQ(h.get_angle(), c.angle);
        // Through a reset (both convolvers reloaded, no crossfade mix) an
        // impulse shows the chosen responses.
        ASSERT_EQ(h.reset(), 0);
        // The angle is set again so that the result doesn't depend on what the reset does to it.
        ASSERT_EQ(h.set_angle(c.angle), 0);
        // Two frames of 480 are needed to hold all 512 taps; the samples after them must be zero.
        std::vector<float> imp(kN * 2, 0.f), l, r;
        imp[0] = 1.f;
        Run(imp, l, r);
        const float* hl = hrtf_response(48000, c.left);
        const float* hr = hrtf_response(48000, c.right);
        for (int i = 0; i < 512; ++i) {
            ASSERT_NEAR(l[i], hl[i], 1e-5f) << "angle " << c.angle << " tap " << i;
            ASSERT_NEAR(r[i], hr[i], 1e-5f) << "angle " << c.angle << " tap " << i;
        }
        for (size_t i = 512; i < l.size(); ++i) ASSERT_NEAR(l[i], 0.f, 1e-5f);
        if (c.angle > 4) {
            EXPECT_LT(PeakTap(r.data(), 512), PeakTap(l.data(), 512));  // near ear right
        }
    }
    EXPECT_EQ(h.set_angle(41), kInvalid);
    EXPECT_EQ(h.set_angle(-41), kInvalid);
    // A refused angle leaves the last accepted one in force.
    EXPECT_EQ(h.get_angle(), -40);
}

TEST_F(Renderer, CrossfadeFromOldToNewPair) {
    std::mt19937 g(3);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> sig(kN * 3);
    for (auto& v : sig) v = d(g);
    // References: the same stream through fixed 0-degree and 30-degree renderers.
    auto fixed = [&](int angle, std::vector<float>& l, std::vector<float>& r) {
        QixHrtf ref;
        ASSERT_EQ(ref.init(48000), 0);
        ref.set_enabled(true);
        ASSERT_EQ(ref.set_angle(angle), 0);
        ref.reset();
        ASSERT_EQ(ref.set_angle(angle), 0);
        l.assign(sig.size(), 0.f);
        r.assign(sig.size(), 0.f);
        for (size_t p = 0; p < sig.size(); p += kN)
            ASSERT_EQ(ref.frame_process(sig.data() + p, l.data() + p, r.data() + p, kN), 0);
    };
    std::vector<float> l0, r0, l30, r30;
    fixed(0, l0, r0);
    fixed(30, l30, r30);
    h.set_enabled(true);
    std::vector<float> l(kN), r(kN);
    ASSERT_EQ(h.frame_process(sig.data(), l.data(), r.data(), kN), 0);  // consumes the init flag
    // The change must come after a processed frame; one made before the first frame takes effect
    // without a blend.
    ASSERT_EQ(h.set_angle(30), 0);
    ASSERT_EQ(h.frame_process(sig.data() + kN, l.data(), r.data(), kN), 0);
    for (int i = 0; i < kN; ++i) {
        const float ph = static_cast<float>(i) * 1.5707964f / kN;
        // The weights sin² and cos² add up to 1. At sample 0 the old pair is heard alone, at
        // sample 240 both count one half, and by sample 479 the new pair has almost taken over.
        const float s2 = std::sin(ph) * std::sin(ph), c2 = std::cos(ph) * std::cos(ph);
        ASSERT_NEAR(l[i], l30[kN + i] * s2 + l0[kN + i] * c2, 1e-5f) << i;
        ASSERT_NEAR(r[i], r30[kN + i] * s2 + r0[kN + i] * c2, 1e-5f) << i;
    }
    EXPECT_NEAR(l[0], l0[kN], 1e-6f);
    // The next frame is the new pair alone.
    ASSERT_EQ(h.frame_process(sig.data() + 2 * kN, l.data(), r.data(), kN), 0);
    for (int i = 0; i < kN; ++i) ASSERT_NEAR(l[i], l30[2 * kN + i], 1e-5f);
}

TEST(FirConvolver, SplitBlocksEqualOneLongConvolution) {
    // With N = 64 and L = 24, one inner pass takes at most 64 - 24 = 40 samples, so a block of 64
    // is handled as 40 and 24. The results must not show where the input was cut.
    const int N = 64, L = 24;
    Fir_t fir;
    ASSERT_EQ(fir_init(&fir, N, L), 0);
    std::vector<float> h1(L), h2(L);
    for (int i = 0; i < L; ++i) {
        h1[i] = std::cos(0.3f * i) / (1 + i);
        h2[i] = (i % 3 == 0) ? 0.5f : -0.1f;
    }
    ASSERT_EQ(fir_set_coeff(&fir, h1.data(), L, h2.data(), L), 0);
    std::mt19937 g(1);
    std::uniform_real_distribution<float> d(-1.f, 1.f);
    std::vector<float> x(N * 3);
    for (auto& v : x) v = d(g);
    std::vector<float> y1(x.size()), y2(x.size());
    // Blocks of N (split inside into N - L pieces) and of odd sizes.
    size_t p = 0;
    for (int blk : {N, 7, N - L, 1, N, 20}) {
        if (p + blk > x.size()) break;
        ASSERT_EQ(fir_process(&fir, x.data() + p, y1.data() + p, y2.data() + p, blk), 0);
        p += blk;
    }
    for (size_t n = 0; n < p; ++n) {
        double a = 0, b = 0;
        // Direct convolution is the reference. The limit k <= n treats the input before the first
        // sample as zero, as in a newly initialised filter.
        for (int k = 0; k < L && k <= static_cast<int>(n); ++k) {
            a += h1[k] * x[n - k];
            b += h2[k] * x[n - k];
        }
        ASSERT_NEAR(y1[n], a, 1e-5) << n;
        ASSERT_NEAR(y2[n], b, 1e-5) << n;
    }
    // fir_process splits blocks up to N itself, so only N + 1 fails. conv_process does a single
    // pass and already refuses 41 samples.
    EXPECT_EQ(fir_process(&fir, x.data(), y1.data(), y2.data(), N + 1), kInvalid);
    EXPECT_EQ(conv_process(&fir, x.data(), y1.data(), y2.data(), N - L + 1),
              static_cast<int>(TAV_E_BUFFER_TOO_SMALL));
    // Both coefficient sets must have the same length.
    EXPECT_EQ(fir_set_coeff(&fir, h1.data(), L, h2.data(), L - 1), kInvalid);
    EXPECT_EQ(fir_set_coeff(&fir, nullptr, L, h2.data(), L), static_cast<int>(TAV_E_POINTER));
    Fir_t other;
    ASSERT_EQ(fir_init(&other, 2 * N, L), 0);
    // Filters can be copied only between convolvers of equal size.
    EXPECT_EQ(hrtf_copy_filter(&other, &fir), kInvalid);
    fir_finalize(&other);
    fir_finalize(&fir);
    // After finalize the buffers are gone, and reset must report this instead of touching them.
    EXPECT_EQ(fir_reset(&fir), static_cast<int>(TAV_E_POINTER));
    EXPECT_EQ(roundup_power_of_2(0), 0u);
    EXPECT_EQ(roundup_power_of_2(256), 256u);
    EXPECT_EQ(roundup_power_of_2(257), 512u);
    EXPECT_EQ(roundup_power_of_2(1), 1u);
}

}  // namespace

namespace {

// When the angle changes twice between two frames, the blend starts from the pair set by the first
// change, not from the one last heard. Here it runs from 10 to 30 degrees, although the previous
// frame was rendered at 0.
TEST(QixHrtf16k, TwoChangesBeforeAFrameCrossfadeFromTheIntermediatePair) {
    const int n = 160;
    std::vector<float> imp(n * 3, 0.f);
    imp[0] = 1.f;
    // Reference: 10 and 30 degrees alone.
    auto fixed = [&](int angle, std::vector<float>& l, std::vector<float>& r) {
        QixHrtf ref;
        ASSERT_EQ(ref.init(16000), 0);
        ref.set_enabled(true);
        ref.reset();
        ASSERT_EQ(ref.set_angle(angle), 0);
        l.assign(imp.size(), 0.f);
        r.assign(imp.size(), 0.f);
        for (size_t p = 0; p < imp.size(); p += n)
            ASSERT_EQ(ref.frame_process(imp.data() + p, l.data() + p, r.data() + p, n), 0);
    };
    std::vector<float> l10, r10, l30, r30;
    fixed(10, l10, r10);
    fixed(30, l30, r30);
    // The 16 kHz responses come out tap for tap.
    const float* h30 = hrtf_response(16000, 7);
    for (int i = 0; i < 256; ++i) ASSERT_NEAR(r30[i], h30[i], 1e-5f) << i;
    QixHrtf h;
    ASSERT_EQ(h.init(16000), 0);
    h.set_enabled(true);
    std::vector<float> l(n), r(n), silence(n, 0.f);
    // The silent frame gets the first-frame case out of the way and leaves only zeros in the
    // filter history, so the impulse in the next frame can be compared with references that start
    // from nothing.
    ASSERT_EQ(h.frame_process(silence.data(), l.data(), r.data(), n), 0);
    ASSERT_EQ(h.set_angle(10), 0);
    ASSERT_EQ(h.set_angle(30), 0);
    ASSERT_EQ(h.frame_process(imp.data(), l.data(), r.data(), n), 0);
    for (int i = 0; i < n; ++i) {
        const float ph = static_cast<float>(i) * 1.5707964f / n;
        const float s2 = std::sin(ph) * std::sin(ph), c2 = std::cos(ph) * std::cos(ph);
        ASSERT_NEAR(l[i], l30[i] * s2 + l10[i] * c2, 1e-5f) << i;
    }
}

}  // namespace
