// 160-point STFT: analysis against a direct DFT of the windowed frame,
// analysis then synthesis at the 80-sample lag and the window pair's ripple,
// the four-frame forms against single frames, and the AVX2+FMA twins.
#include "dsp/stft/se_stft_160.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/stft/se_rfft.h"
#include "dsp/stft/se_stft_tables.h"
#include "support/AudioThreadHarness.h"
#include "support/TwinCheck.h"

namespace {

// The table holds only the first 80 weights, so the second half reads it backwards: n = 80 takes
// entry 79 and n = 159 takes entry 0.
double Wfull(int n) { return n < 80 ? se_sine_window_160[n] : se_sine_window_160[159 - n]; }

// The pass-through gain of the window pair at position n of a hop.
double PassGain(int n) {
    const double pi = qix_test::kTwinPi;
    // Each input sample meets the window twice, once in analysis and once in synthesis, hence the
    // squares. The first term is the rising half of the newer frame, the second the falling half
    // of the older one. Mirroring the table puts 79 - n there instead of 80 - n, so the two
    // squares are not an exact sin² + cos² pair and the sum dips slightly below 1.
    return std::pow(std::sin(pi * n / 160), 2) + std::pow(std::sin(pi * (79 - n) / 160), 2);
}

// Lets each test run the same assertions over either set of entry points. Analyses take input,
// spectrum, scratch; syntheses take spectrum, output, overlap, and overwrite both the spectrum and
// the overlap.
struct Forms {
    const char* name;
    void (*analyze)(const float*, float*, float*);
    void (*analyze_x4)(const float*, float*, float*);
    void (*synthesize)(float*, float*, float*);
    void (*synthesize_x4)(float*, float*, float*);
    // Same signature as the other analyses, but the last pointer is the second frame's spectrum,
    // not scratch.
    void (*analyze_x2)(const float*, float*, float*);
    void (*synthesize_x2)(float*, float*, float*, float*);
};
// Initialised by position. Several members share a signature, so swapping two entries would still
// compile and would only show up as failing tests.
const Forms kPortable = {"portable",
                         se_stft_analyze_160,
                         se_stft_analyze_160_x4,
                         se_stft_synthesize_160,
                         se_stft_synthesize_160_x4,
                         se_stft_analyze_160_x2,
                         se_stft_synthesize_160_x2};
const Forms kTwin = {"avx2",
                     se_stft_analyze_160_avx2,
                     se_stft_analyze_160_x4_avx2,
                     se_stft_synthesize_160_avx2,
                     se_stft_synthesize_160_x4_avx2,
                     se_stft_analyze_160_x2_avx2,
                     se_stft_synthesize_160_x2_avx2};

std::vector<Forms> RunnableForms() {
    std::vector<Forms> f{kPortable};
    // Taking the twins' addresses is harmless on any CPU, but calling them is not, so they join
    // the list only when the CPU can run them.
    if (qix_test::TwinsRunnable()) f.push_back(kTwin);
    return f;
}

TEST(SeStft160, AnalysisIsTheDftOfTheWindowedFrame) {
    for (const auto& form : RunnableForms()) {
        SCOPED_TRACE(form.name);
        const auto x = qix_test::SeededSignal(160, 21);
        std::vector<float> windowed(160), bins(162), work(160);
        double abs_sum = 0;
        for (int n = 0; n < 160; ++n) {
            windowed[n] = static_cast<float>(x[n] * Wfull(n));  // one product each, exact in double
            // No bin can exceed the sum of magnitudes, since each DFT factor has magnitude 1. That
            // makes it the natural scale for the rounding tolerance below.
            abs_sum += std::fabs(windowed[n]);
        }
        form.analyze(x.data(), bins.data(), work.data());
        const auto want = qix_test::DirectRealDft(windowed.data(), 160);
        // 81 bins stored as real, imaginary pairs fill the 162 floats; bin 80 sits at indices 160
        // and 161.
        for (int k = 0; k <= 80; ++k) {
            ASSERT_NEAR(bins[2 * k], want[k].real(), 8 * 0x1p-24 * abs_sum) << k;
            ASSERT_NEAR(bins[2 * k + 1], want[k].imag(), 8 * 0x1p-24 * abs_sum) << k;
        }
        // A constant frame: bin 0 is the window's sum, bin 1 its own spectrum.
        const std::vector<float> ones(160, 1.0f);
        form.analyze(ones.data(), bins.data(), work.data());
        // The mirrored window is symmetric about 79.5, not 80, which turns bin 1 by pi/160 away
        // from the negative real axis. Its imaginary part is therefore 34.276 * tan(pi/160) =
        // 0.673 in size rather than zero.
        EXPECT_NEAR(bins[0], 100.856, 1e-3);
        EXPECT_NEAR(bins[2], -34.276, 1e-3);
        EXPECT_NEAR(bins[3], -0.673, 1e-3);
        // Leakage must stay under an envelope falling roughly as 1/k: 34.3 / 1.5 = 22.9 at bin 2,
        // down to about 0.44 at bin 79.
        for (int k = 2; k < 80; ++k) EXPECT_LT(std::hypot(bins[2 * k], bins[2 * k + 1]), 34.3 / (k - 0.5)) << k;
        const std::vector<float> zeros(160, 0.0f);
        // The bins still hold the spectrum of the constant frame, so the zero check also proves
        // that all 162 floats get written.
        form.analyze(zeros.data(), bins.data(), work.data());
        for (float v : bins) ASSERT_EQ(v, 0.0f);
    }
}

TEST(SeStft160, AnalysisBufferSharing) {
    // Work may be the spectrum (162 floats) or the frame itself.
    for (const auto& form : RunnableForms()) {
        SCOPED_TRACE(form.name);
        const auto x = qix_test::SeededSignal(160, 4);
        // The shared buffer needs 162 floats because it must hold the spectrum, though scratch
        // alone needs 160. The frame is copied because the last call hands it over as writable
        // scratch.
        std::vector<float> bins(162), work(160), shared(162), frame_work(x);
        form.analyze(x.data(), bins.data(), work.data());
        form.analyze(x.data(), shared.data(), shared.data());
        EXPECT_TRUE(qix_test::BitIdentical(bins.data(), shared.data(), 162));
        std::vector<float> spec2(162);
        form.analyze(frame_work.data(), spec2.data(), frame_work.data());
        EXPECT_TRUE(qix_test::BitIdentical(bins.data(), spec2.data(), 162));
    }
}

TEST(SeStft160, SynthesisFirstFrameAndZeroSpectrum) {
    for (const auto& form : RunnableForms()) {
        SCOPED_TRACE(form.name);
        // After a reset (zero overlap) the output is t[n] w[n]; the overlap
        // keeps t[80 + n] w[79 - n].
        auto bins = qix_test::SeededSignal(162, 8, 10.0f);
        std::vector<float> t(160), out(80), overlap(80, 0.0f);
        // The reference inverse has to run first: synthesis overwrites the spectrum with its own
        // inverse, after which the bins are gone.
        se_rfft160_inverse(bins.data(), t.data());
        form.synthesize(bins.data(), out.data(), overlap.data());
        EXPECT_TRUE(qix_test::BitIdentical(bins.data(), t.data(), 160));  // spectrum left holding the inverse
        for (int n = 0; n < 80; ++n) {
            // Exact equality holds for the fused form too. With a zero overlap, a fused
            // multiply-add rounds the product once, just as a plain multiply does.
            EXPECT_EQ(out[n], t[n] * se_sine_window_160[n]) << n;
            EXPECT_EQ(overlap[n], t[80 + n] * se_sine_window_160[79 - n]) << n;
        }
        // A zero spectrum returns the overlap and then zeroes it.
        const std::vector<float> before(overlap);
        std::vector<float> zero(162, 0.0f);
        // The inverse of a zero spectrum adds nothing, so the output is the tail stored by the
        // previous call, and the new tail is zero.
        form.synthesize(zero.data(), out.data(), overlap.data());
        EXPECT_TRUE(qix_test::BitIdentical(out.data(), before.data(), 80));
        for (float v : overlap) ASSERT_EQ(v, 0.0f);
    }
}

// A long signal in 20 ms model frames: blocks of 400 (80 kept + 320 new),
// four analyses, four syntheses. Output n is input n - 80 times the pass
// gain of n mod 80.
TEST(SeStft160, AnalysisThenSynthesisLagsBy80WithTheWindowRipple) {
    for (const auto& form : RunnableForms()) {
        SCOPED_TRACE(form.name);
        const int frames = 12, total = 320 * frames;
        const auto x = qix_test::SeededSignal(total, 31);
        std::vector<float> block(400, 0.0f), spectra(648), work(160), overlap(80, 0.0f), out(total);
        for (int b = 0; b < frames; ++b) {
            // The last 80 samples of the previous block become the first 80 of this one, so frame
            // 0 straddles the block boundary. Frames start at 0, 80, 160 and 240, and the last one
            // ends at sample 399.
            std::copy(block.begin() + 320, block.end(), block.begin());
            std::copy(x.begin() + 320 * b, x.begin() + 320 * (b + 1), block.begin() + 80);
            form.analyze_x4(block.data(), spectra.data(), work.data());
            // The overlap carries the tail of the fourth frame into the next block; clearing it
            // here would break the first hop of each block.
            form.synthesize_x4(spectra.data(), out.data() + 320 * b, overlap.data());
        }
        for (int n = 80 + 80; n < total; ++n)
            ASSERT_NEAR(out[n], x[n - 80] * PassGain(n % 80), 2e-6) << n;
        // The gain equals 1 - sin(pi/160) * cos((2n - 79) * pi/160). It is closest to 1 at the
        // ends of a hop and lowest at n = 39 and 40, where it is 1 - 0.01963 * 0.99981 = 0.98037.
        EXPECT_NEAR(PassGain(0), 0.99961, 1e-5);
        EXPECT_NEAR(PassGain(39), 0.98037, 1e-5);
    }
}

TEST(SeStft160, FourFrameFormsAreFourSingleFrames) {
    for (const auto& form : RunnableForms()) {
        SCOPED_TRACE(form.name);
        const auto block = qix_test::SeededSignal(400, 12);
        std::vector<float> spectra(648), single(648), work(160);
        form.analyze_x4(block.data(), spectra.data(), work.data());
        // Frames advance by 80 samples in the input but by 162 floats in the spectra.
        for (int f = 0; f < 4; ++f) form.analyze(block.data() + 80 * f, single.data() + 162 * f, work.data());
        EXPECT_TRUE(qix_test::BitIdentical(spectra.data(), single.data(), 648));

        // A nonzero starting overlap makes the first hop depend on what is carried in; both runs
        // start from equal copies because each updates its own.
        auto ov4 = qix_test::SeededSignal(80, 13), ov1 = ov4;
        std::vector<float> out4(320), out1(320);
        form.synthesize_x4(spectra.data(), out4.data(), ov4.data());
        for (int f = 0; f < 4; ++f) form.synthesize(single.data() + 162 * f, out1.data() + 80 * f, ov1.data());
        EXPECT_TRUE(qix_test::BitIdentical(out4.data(), out1.data(), 320));
        EXPECT_TRUE(qix_test::BitIdentical(ov4.data(), ov1.data(), 80));
        // Both buffers now hold inverses rather than spectra, so this compares what synthesis
        // leaves behind.
        EXPECT_TRUE(qix_test::BitIdentical(spectra.data(), single.data(), 648));
    }
}

// The pair forms are two single frames in turn, bit for bit, at every level
// (the pair transforms run both frames in one vector).
TEST(SeStft160, PairFormsAreTwoSingleFrames) {
    for (const auto& form : RunnableForms()) {
        // The levels cover unit scale, 16-bit full scale, and values so near the smallest normal
        // float (about 1.2e-38) that windowed products can become subnormal.
        for (float amp : {1.0f, 32768.0f, 1e-36f}) {
            SCOPED_TRACE(testing::Message() << form.name << " " << amp);
            const auto frames = qix_test::SeededSignal(240, 21, amp);
            std::vector<float> s0(162), s1(162), single(324), work(160);
            form.analyze_x2(frames.data(), s0.data(), s1.data());
            form.analyze(frames.data(), single.data(), work.data());
            form.analyze(frames.data() + 80, single.data() + 162, work.data());
            EXPECT_TRUE(qix_test::BitIdentical(s0.data(), single.data(), 162));
            EXPECT_TRUE(qix_test::BitIdentical(s1.data(), single.data() + 162, 162));

            auto ov2 = qix_test::SeededSignal(80, 22, amp), ov1 = ov2;
            std::vector<float> out2(160), out1(160);
            form.synthesize_x2(s0.data(), s1.data(), out2.data(), ov2.data());
            form.synthesize(single.data(), out1.data(), ov1.data());
            // Must follow the first frame's call, because it adds the tail that call left in the
            // overlap.
            form.synthesize(single.data() + 162, out1.data() + 80, ov1.data());
            EXPECT_TRUE(qix_test::BitIdentical(out2.data(), out1.data(), 160));
            EXPECT_TRUE(qix_test::BitIdentical(ov2.data(), ov1.data(), 80));
            EXPECT_TRUE(qix_test::BitIdentical(s0.data(), single.data(), 162));
            EXPECT_TRUE(qix_test::BitIdentical(s1.data(), single.data() + 162, 162));
        }
    }
}

TEST(SeStft160, TwinsMatchThePortableForms) {
    if (!qix_test::TwinsRunnable()) GTEST_SKIP() << "no AVX2+FMA";
    for (uint32_t seed : {1u, 2u, 3u}) {
        const float amp = seed == 3 ? 32768.0f : 1.0f;
        const auto block = qix_test::SeededSignal(400, seed, amp);
        std::vector<float> sp(648), sa(648), wp(160), wa(160);
        se_stft_analyze_160_x4(block.data(), sp.data(), wp.data());
        se_stft_analyze_160_x4_avx2(block.data(), sa.data(), wa.data());
        // Stops the test on a mismatch, since the synthesis comparison below is only meaningful
        // when both forms start from the same spectra.
        ASSERT_TRUE(qix_test::BitIdentical(sp.data(), sa.data(), 648));

        // Synthesis: overlaps identical, outputs within the bound of one
        // fused product-and-sum (|t w| + |overlap|).
        auto ovp = qix_test::SeededSignal(80, seed + 10, amp), ova = ovp;
        // A copy, because the inverse runs in place and the original spectra are still needed as
        // synthesis input.
        std::vector<float> t(sp);
        std::vector<double> sums(320);
        for (int f = 0; f < 4; ++f) {
            se_rfft160_inverse(t.data() + 162 * f, t.data() + 162 * f);
        }
        std::vector<float> op(320), oa(320), ovs(ovp);
        for (int f = 0; f < 4; ++f) {
            for (int n = 0; n < 80; ++n) {
                // Reads the previous tail before the next line replaces it, in the same order as
                // overlap-add itself.
                sums[80 * f + n] = std::fabs(t[162 * f + n] * se_sine_window_160[n]) + std::fabs(ovs[n]);
                ovs[n] = t[162 * f + 80 + n] * se_sine_window_160[79 - n];
            }
        }
        se_stft_synthesize_160_x4(sp.data(), op.data(), ovp.data());
        se_stft_synthesize_160_x4_avx2(sa.data(), oa.data(), ova.data());
        EXPECT_TRUE(qix_test::BitIdentical(ovp.data(), ova.data(), 80));
        EXPECT_TRUE(qix_test::BitIdentical(sp.data(), sa.data(), 648));
        // A fused step rounds once where a separate product and sum round twice, so outputs may
        // differ in the last bits. The overlap is a lone product, which is why it can be compared
        // bit for bit.
        EXPECT_TRUE(qix_test::WithinProductBound(op.data(), oa.data(), sums.data(), 320, 3.0));
    }
}

TEST(SeStft160, PerFrameCallsOnTheAudioThread) {
    const auto block = qix_test::SeededSignal(400, 9);
    std::vector<float> spectra(648), work(162), out(320), overlap(80, 0.0f);
    // Built before the scope opens, like the buffers, so that the vector allocations stay outside
    // the audio-thread section.
    const auto forms = RunnableForms();
    qix_test::AudioThreadScope rt("160-point STFT");
    for (const auto& form : forms) {
        form.analyze_x4(block.data(), spectra.data(), work.data());
        form.synthesize_x4(spectra.data(), out.data(), overlap.data());
        // Here the work buffer is also the spectrum, which is why it has 162 floats instead of
        // 160.
        form.analyze(block.data(), work.data(), work.data());
        form.synthesize(work.data(), out.data(), overlap.data());
    }
}

}  // namespace
