// 320-point STFT family: the three analyses against direct DFTs of the
// windowed frames, sine-window overlap-add at its 160-sample lag, the 320-tap
// filter synthesis against the impulse response and the direct sums, the
// twins and the audio-thread harness.
#include "dsp/stft/se_stft_320.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "FilterReference.h"
#include "dsp/stft/se_rfft.h"
#include "dsp/stft/se_stft_tables.h"
#include "support/AudioThreadHarness.h"
#include "support/TwinCheck.h"

namespace {

// Only the first 160 weights are stored; n = 160 reads entry 159 and n = 319 reads entry 0. The
// plain function form lets the window be passed to the spectrum check.
double Hann(int n) { return n < 160 ? se_hann_window_320[n] : se_hann_window_320[319 - n]; }
double Sine(int n) { return n < 160 ? se_sine_window_320[n] : se_sine_window_320[319 - n]; }

// One row per implementation, filled by position. The three analyses share a signature, so
// exchanging them would compile unnoticed.
struct Forms {
    const char* name;
    void (*analyze)(const float*, float*, float*);
    void (*analyze_x2)(const float*, float*, float*);
    void (*analyze_x4)(const float*, float*, float*);
    void (*synthesize_x2)(float*, float*, float*);
    // Takes gains, input, output, the pair of 320-tap filters, the offset of the current filter (0
    // or 320) and scratch. The returned offset must be passed to the next call.
    int32_t (*filter_x4)(const float*, const float*, float*, float*, int32_t, float*);
};
const Forms kPortable = {"portable", se_stft_analyze_320, se_stft_analyze_320_x2, se_stft_analyze_320_x4,
                         se_stft_synthesize_320_x2, se_stft_filter_320_x4};
const Forms kTwin = {"avx2", se_stft_analyze_320_avx2, se_stft_analyze_320_x2_avx2, se_stft_analyze_320_x4_avx2,
                     se_stft_synthesize_320_x2_avx2, se_stft_filter_320_x4_avx2};

std::vector<Forms> RunnableForms() {
    std::vector<Forms> f{kPortable};
    if (qix_test::TwinsRunnable()) f.push_back(kTwin);
    return f;
}

// Spectrum k of frames at `hop` against the DFT of the windowed frame.
::testing::AssertionResult SpectraAreWindowedDfts(const float* input, const float* spectra, int frames, int hop,
                                                  double (*window)(int)) {
    for (int f = 0; f < frames; ++f) {
        std::vector<float> w(320);
        double abs_sum = 0;
        for (int n = 0; n < 320; ++n) {
            // The product of two floats is exact in double, so the cast rounds once and gives the
            // same value as a single-precision multiply.
            w[n] = static_cast<float>(input[hop * f + n] * window(n));
            abs_sum += std::fabs(w[n]);
        }
        const auto want = qix_test::DirectRealDft(w.data(), 320);
        // The tolerance follows each frame's own sum of magnitudes, the largest value a bin could
        // reach, so quiet frames are held to a tighter limit than loud ones.
        const double bound = 8 * 0x1p-24 * abs_sum;
        for (int k = 0; k <= 160; ++k) {
            // Each spectrum takes 322 floats, 161 real and imaginary pairs: bin 160 of frame 1
            // starts at 322 + 320 = 642.
            const float* s = spectra + 322 * f + 2 * k;
            if (std::fabs(s[0] - want[k].real()) > bound || std::fabs(s[1] - want[k].imag()) > bound)
                return ::testing::AssertionFailure() << "frame " << f << " bin " << k;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(SeStft320, AnalysesAreDftsOfTheWindowedFrames) {
    for (const auto& form : RunnableForms()) {
        SCOPED_TRACE(form.name);
        // Four frames at a hop of 80 need 3 * 80 + 320 = 560 samples; the pair at a hop of 160
        // uses the first 480.
        const auto x = qix_test::SeededSignal(560, 51);
        std::vector<float> one(322), work(322), two(644), four(1288);
        form.analyze(x.data(), one.data(), work.data());
        EXPECT_TRUE(SpectraAreWindowedDfts(x.data(), one.data(), 1, 0, Hann));
        form.analyze_x2(x.data(), two.data(), work.data());
        // The two-frame form uses the sine window and a hop of 160, unlike the single and
        // four-frame forms, which use the Hann window.
        EXPECT_TRUE(SpectraAreWindowedDfts(x.data(), two.data(), 2, 160, Sine));
        form.analyze_x4(x.data(), four.data(), work.data());
        EXPECT_TRUE(SpectraAreWindowedDfts(x.data(), four.data(), 4, 80, Hann));
        // The four-frame form is four single analyses; work may be the spectrum.
        std::vector<float> single(322);
        for (int f = 0; f < 4; ++f) {
            form.analyze(x.data() + 80 * f, single.data(), single.data());
            EXPECT_TRUE(qix_test::BitIdentical(single.data(), four.data() + 322 * f, 322)) << f;
        }
    }
}

// Blocks of 480 (160 kept + 320 new) through the two-frame analysis and the
// overlap-add: output n is input n - 160 within 0.5 %.
TEST(SeStft320, OverlapAddReturnsTheInput160SamplesLate) {
    for (const auto& form : RunnableForms()) {
        SCOPED_TRACE(form.name);
        const int frames = 8, total = 320 * frames;
        const auto x = qix_test::SeededSignal(total, 52);
        std::vector<float> block(480, 0.0f), spectra(644), work(322), overlap(160, 0.0f), out(total);
        for (int b = 0; b < frames; ++b) {
            // Keeps the newest 160 samples as the start of the next block. Frame 0 then covers
            // block samples 0 to 319 and frame 1 covers 160 to 479.
            std::copy(block.begin() + 320, block.end(), block.begin());
            std::copy(x.begin() + 320 * b, x.begin() + 320 * (b + 1), block.begin() + 160);
            form.analyze_x2(block.data(), spectra.data(), work.data());
            form.synthesize_x2(spectra.data(), out.data() + 320 * b, overlap.data());
        }
        double worst = 0;
        for (int n = 320; n < total; ++n) {
            const int p = n % 160;
            // Position p is weighted by the first half of the newer frame and the second half of
            // the older one, each applied in analysis and again in synthesis. The gain is taken
            // from the table itself, so the check follows the stored window rather than a formula.
            const double gain = Sine(p) * Sine(p) + Sine(p + 160) * Sine(p + 160);
            ASSERT_NEAR(out[n], x[n - 160] * gain, 2e-6) << n;
            worst = std::max(worst, std::fabs(gain - 1.0));
        }
        // The waveform check already allows for the gain, so it alone would accept a window with a
        // large ripple; this limits the ripple itself.
        EXPECT_LT(worst, 0.005);
    }
}

TEST(SeStft320, FilterDesignIsTheRotatedHannWindowedResponse) {
    struct Case {
        const char* name;
        std::vector<float> gains;
    };
    const Case cases[] = {{"ones", stft_test::FlatGains(161, 1.0f)}, {"random", qix_test::SeededSignal(322, 53)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto g = stft_test::ImpulseResponse(c.gains, 320);
        // Working copies, because the design overwrites the gains and the loop still needs the
        // originals for comparison.
        std::vector<float> gains(c.gains), taps(320);
        se_stft_detail::design_filter_320(gains.data(), taps.data());
        // The half-turn rotation moves the response's time zero to the middle of the filter: tap
        // 160 takes g[0], tap 0 takes g[160]. The Hann window then peaks where the response is
        // centred.
        for (int m = 0; m < 320; ++m) ASSERT_NEAR(taps[m], g[(m + 160) % 320] * Hann(m), 2e-7) << m;
        // The gains buffer holds the time-reversed response.
        for (int n = 0; n < 320; ++n) ASSERT_NEAR(gains[n], g[(320 - n) % 320], 2e-7) << n;
        // Index 320 is the real part of the last bin, left doubled by the design, and 321 is its
        // imaginary part, cleared. Callers that need their gains afterwards must pass a copy.
        EXPECT_EQ(gains[320], 2.0f * c.gains[320]);
        EXPECT_EQ(gains[321], 0.0f);
    }
    auto ones = stft_test::FlatGains(161, 1.0f);
    std::vector<float> taps(320);
    se_stft_detail::design_filter_320(ones.data(), taps.data());
    // Flat gains count all 161 bins with weight 2, the two end bins included, giving 322 / 320 = 1
    // + 2/320 at time zero instead of exactly 1.
    EXPECT_NEAR(taps[160], (1.0 + 2.0 / 320) * Hann(160), 1e-7);
    // At odd lags, bins k and 160 - k have opposite cosines and cancel. The extra weight of the
    // end bins leaves 2/320 times the window only at the even taps.
    for (int m = 1; m < 320; m += 2) EXPECT_NEAR(taps[m], 0.0, 1e-7) << m;
}

TEST(SeStft320, FilterStepsCrossFadeTheDirectSums) {
    for (const auto& form : RunnableForms()) {
        SCOPED_TRACE(form.name);
        const auto gains = qix_test::SeededSignal(1288, 54);
        // The last step starts at sample 240 and a step is given 400 samples of input, hence 640.
        const auto input = qix_test::SeededSignal(640, 55);
        auto filters = qix_test::SeededSignal(640, 56, 0.05f);
        std::vector<float> out(320), work(322);
        // Replay each step with the portable single step on copies: same
        // outputs as the direct sums of the filters it left.
        auto f1 = filters;
        // Starting on the second half makes the offsets run 320, 0, 320, 0, 320, so four steps
        // return to where they began.
        int32_t off1 = 320;
        for (int f = 0; f < 4; ++f) {
            // The outgoing filter is saved before the step so that the reference fade does not
            // depend on what the step does to the pair.
            const std::vector<float> old(f1.begin() + off1, f1.begin() + off1 + 320);
            // The single step takes writable gains, so it gets a copy; the four-frame form is
            // checked below to leave its gains as they were.
            std::vector<float> g(gains.begin() + 322 * f, gains.begin() + 322 * (f + 1)), o(80);
            const int32_t next = se_stft_filter_step_320(g.data(), input.data() + 80 * f, o.data(), f1.data(), off1);
            ASSERT_EQ(next, 320 - off1);
            std::vector<double> want, sums;
            // The new filter lies at the returned offset and the saved one is faded out. The fade
            // increment 0.0125 is 1/80, one full fade over the 80 outputs of a step.
            stft_test::DirectFade(f1.data() + next, old.data(), 320, input.data() + 80 * f, 80, 0.0125, &want, &sums);
            EXPECT_TRUE(qix_test::NearReference(o.data(), want.data(), sums.data(), 80, 4.0)) << f;
            std::copy(o.begin(), o.end(), out.begin() + 80 * f);
            off1 = next;
        }
        std::vector<float> out4(320);
        EXPECT_EQ(form.filter_x4(gains.data(), input.data(), out4.data(), filters.data(), 320, work.data()), 320);
        // Compares both halves of the pair, so the outgoing filter must match as well as the
        // current one.
        EXPECT_TRUE(qix_test::BitIdentical(filters.data(), f1.data(), 640));
        EXPECT_TRUE(qix_test::BitIdentical(gains.data(), qix_test::SeededSignal(1288, 54).data(), 1288));  // kept
        if (std::string(form.name) == "portable") {
            EXPECT_TRUE(qix_test::BitIdentical(out4.data(), out.data(), 320));
        } else {
            // The filters are generated again from their seed because the call above has replaced
            // the starting pair.
            const auto sums = stft_test::StepSums(se_stft_filter_step_320, gains, 322, input.data(),
                                                  qix_test::SeededSignal(640, 56, 0.05f), 320, 4, 320, 80, 80, 0.0125);
            EXPECT_TRUE(qix_test::WithinProductBound(out4.data(), out.data(), sums.data(), 320, 4.0));
        }
    }
}

TEST(SeStft320, FlatGainsPassTheInputWithTheStatedLag) {
    // Output n corresponds to input sample n + 161 (zero lag on tap 160).
    for (const auto& form : RunnableForms()) {
        SCOPED_TRACE(form.name);
        std::vector<float> input(640, 0.0f);
        // The impulse comes out in the third step, at output 239. By then both filters of the pair
        // come from the same flat gains, so the fade from the initial zero filter no longer
        // affects the peak.
        input[400] = 1.0f;
        const auto g = stft_test::FlatGains(161, 1.0f);
        std::vector<float> gains;
        for (int f = 0; f < 4; ++f) gains.insert(gains.end(), g.begin(), g.end());
        std::vector<float> filters(640, 0.0f), work(322), out(320);
        form.filter_x4(gains.data(), input.data(), out.data(), filters.data(), 0, work.data());
        int peak = 0;
        // The strict comparison keeps the first of equal peaks. The search ends at 239, and 239 +
        // 161 = 400 is the impulse's position.
        for (int n = 0; n < 320; ++n)
            if (std::fabs(out[n]) > std::fabs(out[peak])) peak = n;
        EXPECT_EQ(peak + 161, 400);
        EXPECT_NEAR(out[peak], (1.0 + 2.0 / 320) * Hann(160), 1e-6);
    }
}

TEST(SeStft320, TwinsMatchThePortableForms) {
    if (!qix_test::TwinsRunnable()) GTEST_SKIP() << "no AVX2+FMA";
    const auto x = qix_test::SeededSignal(560, 61, 32768.0f);
    std::vector<float> sp(1288), sa(1288), w(322);
    se_stft_analyze_320_x4(x.data(), sp.data(), w.data());
    se_stft_analyze_320_x4_avx2(x.data(), sa.data(), w.data());
    EXPECT_TRUE(qix_test::BitIdentical(sp.data(), sa.data(), 1288));
    se_stft_analyze_320(x.data(), sp.data(), w.data());
    se_stft_analyze_320_avx2(x.data(), sa.data(), w.data());
    EXPECT_TRUE(qix_test::BitIdentical(sp.data(), sa.data(), 322));
    // This analysis has to come last: it leaves the two sine-windowed spectra in the first 644
    // floats, which the synthesis part below consumes.
    se_stft_analyze_320_x2(x.data(), sp.data(), w.data());
    se_stft_analyze_320_x2_avx2(x.data(), sa.data(), w.data());
    EXPECT_TRUE(qix_test::BitIdentical(sp.data(), sa.data(), 644));

    // Synthesis: the overlap identical, outputs within one fused rounding.
    auto ovp = qix_test::SeededSignal(160, 62, 32768.0f), ova = ovp;
    std::vector<double> sums(320);
    {
        std::vector<float> t(sp.begin(), sp.begin() + 644), ov(ovp);
        for (int f = 0; f < 2; ++f) {
            // Conjugating the spectrum of a real frame reverses it in time. Without this sign
            // change the inverse would give sample (320 - n) % 320 in place of n, and the sums
            // would bound the wrong products. The 160-point inverse needs no such step.
            for (int k = 0; k <= 160; ++k) t[322 * f + 2 * k + 1] = -t[322 * f + 2 * k + 1];
            se_rfft320_inverse(t.data() + 322 * f, t.data() + 322 * f);
            for (int n = 0; n < 160; ++n) {
                // The old tail must be read here, before the next line stores the new one for the
                // following frame.
                sums[160 * f + n] = std::fabs(t[322 * f + n] * Sine(n)) + std::fabs(ov[n]);
                // The cast keeps the product in single precision, so the replayed tail is rounded
                // as a float product.
                ov[n] = t[322 * f + 160 + n] * static_cast<float>(Sine(160 + n));
            }
        }
    }
    std::vector<float> op(320), oa(320);
    se_stft_synthesize_320_x2(sp.data(), op.data(), ovp.data());
    se_stft_synthesize_320_x2_avx2(sa.data(), oa.data(), ova.data());
    EXPECT_TRUE(qix_test::BitIdentical(ovp.data(), ova.data(), 160));
    EXPECT_TRUE(qix_test::BitIdentical(sp.data(), sa.data(), 644));
    EXPECT_TRUE(qix_test::WithinProductBound(op.data(), oa.data(), sums.data(), 320, 3.0));
}

TEST(SeStft320, AnOffsetOutsideThePairIsTakenAsZero) {
    // One value past the pair, one before it, and one inside it that is the start of neither
    // filter.
    for (int32_t bad : {640, -320, 5}) {
        SCOPED_TRACE(bad);
        auto gains = qix_test::SeededSignal(322, 3), g0 = gains;
        const auto input = qix_test::SeededSignal(400, 4);
        // The pair takes the first 640 floats; the other 640 are a guard area filled with 5 that a
        // step writing at offset 640 would disturb.
        std::vector<float> filters(640 + 640, 5.0f), f0(filters), out(80), out0(80);
        // Treated as offset 0, the step builds its new filter in the other half and so returns
        // 320.
        EXPECT_EQ(se_stft_filter_step_320(gains.data(), input.data(), out.data(), filters.data(), bad), 320);
        se_stft_filter_step_320(g0.data(), input.data(), out0.data(), f0.data(), 0);
        EXPECT_TRUE(qix_test::BitIdentical(out.data(), out0.data(), 80));
        EXPECT_TRUE(qix_test::BitIdentical(filters.data(), f0.data(), 1280));
        for (int i = 640; i < 1280; ++i) ASSERT_EQ(filters[i], 5.0f);
    }
}

TEST(SeStft320, PerFrameCallsOnTheAudioThread) {
    const auto x = qix_test::SeededSignal(640, 7);
    const auto gains = qix_test::SeededSignal(1288, 8);
    std::vector<float> spectra(1288), work(322), out(320), overlap(160, 0.0f), filters(640, 0.0f);
    const auto forms = RunnableForms();
    qix_test::AudioThreadScope rt("320-point STFT");
    // The offset is threaded from one form to the next, as a caller would do between frames; four
    // steps per call bring it back to 0 each time.
    int32_t offset = 0;
    for (const auto& form : forms) {
        form.analyze(x.data(), spectra.data(), spectra.data());
        form.analyze_x4(x.data(), spectra.data(), work.data());
        // Must come after the four-frame analysis, since both write the same buffer and the
        // synthesis below expects the two-frame spectra.
        form.analyze_x2(x.data(), spectra.data(), work.data());
        form.synthesize_x2(spectra.data(), out.data(), overlap.data());
        offset = form.filter_x4(gains.data(), x.data(), out.data(), filters.data(), offset, work.data());
    }
}

}  // namespace
