// 160-tap filter synthesis: the filter design against the inverse DFT of the
// gain spectrum (rotated onto tap 79, sine-windowed), the cross-faded outputs
// against their direct sums in double, the four-step and long forms, the
// latency, the twins and the audio-thread harness.
#include "dsp/stft/se_stft_filter_160.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/stft/se_stft_tables.h"
#include "FilterReference.h"
#include "support/AudioThreadHarness.h"
#include "support/TwinCheck.h"

namespace {

// Checks the portable and AVX2 forms of a 160-tap filter design and cross-fade. A gain frame is
// turned into windowed taps, the taps go into one half of a 320-float pair, and the output fades
// from the other half to them. The offset names the half holding the old filter, and each call
// returns the offset to pass to the next, so the pair and offset must travel together. Most tests
// loop over a table of function pointers and compare with double-precision direct sums; others
// compare chained calls, the two forms, or stored hashes.
double Wfull(int m) { return m < 80 ? se_sine_window_160[m] : se_sine_window_160[159 - m]; }

// One row per implementation, so a test body runs unchanged on each. The single steps take mutable
// gains because the design overwrites them; x4 and lng take const gains and an extra 162-float
// work buffer.
struct Forms {
    const char* name;
    int32_t (*step)(float*, const float*, float*, float*, int32_t);
    int32_t (*x4)(const float*, const float*, float*, float*, int32_t, float*);
    int32_t (*step_long)(float*, const float*, float*, float*, int32_t);
    int32_t (*lng)(const float*, const float*, float*, float*, int32_t, float*);
};
const Forms kPortable = {"portable", se_stft_filter_step_160, se_stft_filter_160_x4, se_stft_filter_step_160_long,
                         se_stft_filter_160_long};
const Forms kTwin = {"avx2", se_stft_filter_step_160_avx2, se_stft_filter_160_x4_avx2,
                     se_stft_filter_step_160_long_avx2, se_stft_filter_160_long_avx2};

// The portable form is in the list on every machine; the twin joins only where its instructions
// can run, so looping tests still check something without it.
std::vector<Forms> RunnableForms() {
    std::vector<Forms> f{kPortable};
    if (qix_test::TwinsRunnable()) f.push_back(kTwin);
    return f;
}

// 81 bins are the non-redundant half of a 160-point real transform (160 / 2 + 1), stored as 162
// floats of real and imaginary parts.
std::vector<float> FlatGains(float v) { return stft_test::FlatGains(81, v); }
std::vector<double> ImpulseResponse(const std::vector<float>& g) { return stft_test::ImpulseResponse(g, 160); }
void DirectFade(const float* hn, const float* ho, const float* input, int n, double step, std::vector<double>* want,
                std::vector<double>* sums) {
    // hn is the filter being faded in and ho the one being faded out; swapping them reverses the
    // fade.
    stft_test::DirectFade(hn, ho, 160, input, n, step, want, sums);
}

// Runs the design step alone, without any filtering, so a failure here points at the taps and not
// at the cross-fade.
TEST(SeStftFilter160, DesignIsTheRotatedWindowedImpulseResponse) {
    struct Case {
        const char* name;
        std::vector<float> gains;
    };
    auto random = qix_test::SeededSignal(162, 41);  // imaginary parts of bins 0 and 80 ignored
    const Case cases[] = {{"ones", FlatGains(1.0f)}, {"zeros", FlatGains(0.0f)}, {"random", random}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference is taken from the untouched case gains, since the design call below
        // overwrites its own copy.
        const auto t = ImpulseResponse(c.gains);
        std::vector<float> gains(c.gains), taps(160);
        se_stft_detail::design_filter_160(gains.data(), taps.data());
        // Tap m holds lag (m + 81) mod 160: tap 79 gets lag 0, tap 80 lag 1, tap 0 lag 81 and tap
        // 159 lag 80.
        for (int m = 0; m < 160; ++m) ASSERT_NEAR(taps[m], t[(m + 81) % 160] * Wfull(m), 2e-7) << m;
        // The gains buffer: the unrotated response, the doubled Nyquist gain, 0.
        for (int n = 0; n < 160; ++n) ASSERT_NEAR(gains[n], t[n], 2e-7) << n;
        // These two floats are compared exactly: index 160 is the real part of bin 80, and index
        // 161 its imaginary part, which ends as zero whatever came in.
        EXPECT_EQ(gains[160], 2.0f * c.gains[160]);
        EXPECT_EQ(gains[161], 0.0f);
    }
    // All ones: t[0] = 1 + 2/160, t[even] = 2/160, t[odd] = 0; tap 79 = 1.0125 w[79].
    std::vector<float> ones = FlatGains(1.0f), taps(160);
    // The expected 1.0125 is 162/160, as if all 81 unit bins counted twice, the two end bins
    // included. The extra 1/160 of bin 0 and of bin 80 add up at even lags (0.0125) and cancel at
    // odd ones.
    se_stft_detail::design_filter_160(ones.data(), taps.data());
    EXPECT_NEAR(taps[79], 1.0125 * se_sine_window_160[79], 1e-7);
    EXPECT_NEAR(ones[0], 1.0125, 1e-7);
    EXPECT_NEAR(ones[2], 0.0125, 1e-7);
    EXPECT_NEAR(ones[1], 0.0, 1e-7);
    for (int m = 0; m < 160; m += 2) EXPECT_NEAR(taps[m], 0.0, 1e-7) << m;  // odd lags land on even taps
}

// Runs with the old filter in either half, because the new one must land in the opposite half:
// offset 0 writes at 160 and returns 160, offset 160 writes at 0 and returns 0.
TEST(SeStftFilter160, StepCrossFadesTheDirectSums) {
    for (const auto& form : RunnableForms()) {
        for (int32_t offset : {0, 160}) {
            SCOPED_TRACE(std::string(form.name) + " offset " + std::to_string(offset));
            auto gains = qix_test::SeededSignal(162, 5);
            // 240 samples are 160 of history plus 80 new. Output n sums input[n + 1] to input[n +
            // 160], so output 0 starts at index 1 and output 79 ends at 239.
            auto input = qix_test::SeededSignal(240, 6);
            auto filters = qix_test::SeededSignal(320, 7, 0.1f);
            const std::vector<float> before(filters);
            input[0] = std::numeric_limits<float>::quiet_NaN();  // never read
            std::vector<float> out(80);
            const int32_t next = form.step(gains.data(), input.data(), out.data(), filters.data(), offset);
            EXPECT_EQ(next, 160 - offset);
            // The old half is left as it was.
            EXPECT_TRUE(qix_test::BitIdentical(filters.data() + offset, before.data() + offset, 160));
            std::vector<double> want, sums;
            // The reference uses the taps the call has just written, so this checks the fade and
            // the sums and leaves the design to the test above. The step 0.0125 is 1/80, one full
            // fade over 80 outputs.
            DirectFade(filters.data() + next, filters.data() + offset, input.data(), 80, 0.0125, &want, &sums);
            EXPECT_TRUE(qix_test::NearReference(out.data(), want.data(), sums.data(), 80, 4.0));
            // The last output takes the new filter alone.
            std::vector<float> g2 = qix_test::SeededSignal(162, 5), f2(before), out2(80);
            // Only the old half is changed; the new half is written by the call anyway. Any
            // difference between the two runs therefore comes from the old filter.
            for (int m = 0; m < 160; ++m) f2[offset + m] = 0.5f;
            form.step(g2.data(), input.data(), out2.data(), f2.data(), offset);
            EXPECT_EQ(out2[79], out[79]);
            // At output 78 the old filter still weighs about 1/80, so replacing it must show; at
            // output 79 its weight is gone.
            EXPECT_NE(out2[78], out[78]);
        }
    }
}

// With zero gains the new taps are all zero, which leaves the old filter's sum times its falling
// weight and makes the weight itself measurable.
TEST(SeStftFilter160, ZeroGainsFadeTheOldFilterOut) {
    for (const auto& form : RunnableForms()) {
        SCOPED_TRACE(form.name);
        auto gains = FlatGains(0.0f);
        const auto input = qix_test::SeededSignal(480, 8);
        auto filters = qix_test::SeededSignal(320, 9, 0.1f);
        std::vector<float> out(80);
        form.step(gains.data(), input.data(), out.data(), filters.data(), 0);
        for (int m = 160; m < 320; ++m) ASSERT_EQ(filters[m], 0.0f);
        std::vector<double> want, sums;
        DirectFade(filters.data() + 160, filters.data(), input.data(), 80, 0.0125, &want, &sums);
        // Exact zero, not merely small: the last output must not carry a rounding remainder of the
        // old filter's weight.
        EXPECT_EQ(out[79], 0.0f);
        EXPECT_TRUE(qix_test::NearReference(out.data(), want.data(), sums.data(), 80, 4.0));

        // Long step: the weight falls by 0.003125 per output, in single
        // precision, so it ends at 0.0031223 rather than 1/320.
        auto filters_l = qix_test::SeededSignal(320, 9, 0.1f);
        // Fresh gains are needed because the short step above has overwritten its buffer.
        auto gains_l = FlatGains(0.0f);
        std::vector<float> out_l(320);
        EXPECT_EQ(form.step_long(gains_l.data(), input.data(), out_l.data(), filters_l.data(), 0), 160);
        DirectFade(filters_l.data() + 160, filters_l.data(), input.data(), 320, 0.003125, &want, &sums);
        EXPECT_TRUE(qix_test::NearReference(out_l.data(), want.data(), sums.data(), 320, 4.0));
        double y_old = 0;
        // The unfaded old-filter sum for output 318, over input samples 319 to 478. Dividing the
        // output by it gives the weight, nominally 1 - 319/320 = 0.003125.
        for (int m = 0; m < 160; ++m) y_old += double(filters_l[m]) * input[318 + 1 + m];
        EXPECT_NEAR(out_l[318] / y_old, 0.0031223, 1e-7);
        EXPECT_EQ(out_l[319], 0.0f);
    }
}

// Starts with the old filter in the upper half, the opposite of the long step in the zero-gain
// test, so the new taps land at 0 and 0 is returned.
TEST(SeStftFilter160, LongStepCrossFadesTheDirectSums) {
    for (const auto& form : RunnableForms()) {
        SCOPED_TRACE(form.name);
        const auto gains = qix_test::SeededSignal(162, 15);
        const auto input = qix_test::SeededSignal(480, 16);
        auto filters = qix_test::SeededSignal(320, 17, 0.1f);
        std::vector<float> out(320), work(162);
        EXPECT_EQ(form.lng(gains.data(), input.data(), out.data(), filters.data(), 160, work.data()), 0);
        EXPECT_TRUE(qix_test::BitIdentical(gains.data(), qix_test::SeededSignal(162, 15).data(), 162));  // kept
        std::vector<double> want, sums;
        // One filter is faded in over all 320 outputs, hence the step of 1/320 where the short
        // form uses 1/80.
        DirectFade(filters.data(), filters.data() + 160, input.data(), 320, 0.003125, &want, &sums);
        EXPECT_TRUE(qix_test::NearReference(out.data(), want.data(), sums.data(), 320, 4.0));
    }
}

// Model frames of a long signal through the four-step form (480-sample
// windows: 160 kept + 320 new) equal single steps run on the whole signal.
TEST(SeStftFilter160, FourStepsStreamLikeSingleSteps) {
    for (const auto& form : RunnableForms()) {
        SCOPED_TRACE(form.name);
        const int frames = 5, total = 320 * frames;
        std::vector<float> signal(160, 0.0f);
        const auto fresh = qix_test::SeededSignal(total, 18);
        signal.insert(signal.end(), fresh.begin(), fresh.end());
        // 648 floats are four gain frames of 162, one for each 80-sample step of a 320-sample
        // model frame.
        const auto gains = qix_test::SeededSignal(648 * frames, 19);

        std::vector<float> filters(320, 0.0f), work(162), out4(total), window(480);
        int32_t offset = 0;
        for (int b = 0; b < frames; ++b) {
            // Window b starts at 320 * b, so its first 160 samples repeat the last 160 of the
            // window before. The last one ends at 1280 + 480 = 1760, the length of the signal.
            std::copy(signal.begin() + 320 * b, signal.begin() + 320 * b + 480, window.begin());
            const int32_t back = form.x4(gains.data() + 648 * b, window.data(), out4.data() + 320 * b,
                                         filters.data(), offset, work.data());
            // Each of the four steps swaps the halves, so an even number of swaps brings the
            // offset back to where it was.
            EXPECT_EQ(back, offset);
        }
        std::vector<float> filters1(320, 0.0f), out1(total);
        int32_t off1 = 0;
        for (int h = 0; h < 4 * frames; ++h) {
            // The single step overwrites its gains, so it gets a copy; the shared vector must stay
            // intact for the comparison at the end.
            std::vector<float> copy(gains.begin() + 162 * h, gains.begin() + 162 * (h + 1));
            const int32_t next = form.step(copy.data(), signal.data() + 80 * h, out1.data() + 80 * h,
                                           filters1.data(), off1);
            EXPECT_EQ(next, 160 - off1);
            off1 = next;
        }
        // Bit equality is possible because both paths belong to the same form; comparisons between
        // forms use a bound for the outputs instead.
        EXPECT_TRUE(qix_test::BitIdentical(out4.data(), out1.data(), total));
        EXPECT_TRUE(qix_test::BitIdentical(filters.data(), filters1.data(), 320));
        EXPECT_TRUE(qix_test::BitIdentical(gains.data(), qix_test::SeededSignal(648 * frames, 19).data(),
                                           648 * frames));
    }
}

TEST(SeStftFilter160, FlatGainsPassTheInput80SamplesLate) {
    // Each window holds 160 older samples before the 320 new ones; output n
    // of the stream is window sample n + 80 (zero lag on tap 79): new sample n - 80.
    for (const auto& form : RunnableForms()) {
        SCOPED_TRACE(form.name);
        std::vector<float> signal(160 + 640, 0.0f);
        // The impulse sits at signal index 460. Output 380 puts tap 79 on index 380 + 80 = 460,
        // which gives the peak checked below.
        signal[160 + 300] = 1.0f;  // sample 300 of the new audio
        const auto gains = FlatGains(1.0f);
        std::vector<float> gains4;
        for (int f = 0; f < 4; ++f) gains4.insert(gains4.end(), gains.begin(), gains.end());
        std::vector<float> filters(320, 0.0f), work(162), out(640);
        int32_t offset = 0;
        // The filters and offset carry over between the calls. By the second call, where the peak
        // falls, the old and new filters are both the flat one, so the fade no longer alters the
        // output.
        for (int b = 0; b < 2; ++b)
            offset = form.x4(gains4.data(), signal.data() + 320 * b, out.data() + 320 * b, filters.data(), offset,
                             work.data());
        int peak = 0;
        for (int n = 0; n < 640; ++n)
            if (std::fabs(out[n]) > std::fabs(out[peak])) peak = n;
        EXPECT_EQ(peak, 300 + 80);
        EXPECT_NEAR(out[peak], 1.0125 * se_sine_window_160[79], 1e-6);
    }
}

TEST(SeStftFilter160, TwinsMatchThePortableForms) {
    if (!qix_test::TwinsRunnable()) GTEST_SKIP() << "no AVX2+FMA";
    for (uint32_t seed : {1u, 2u}) {
        // The second seed runs at 32768 times the amplitude, so the output comparison covers large
        // samples as well as unit-range ones.
        const float amp = seed == 2 ? 32768.0f : 1.0f;
        const auto gains = qix_test::SeededSignal(648, seed);
        const auto input = qix_test::SeededSignal(480, seed + 5, amp);
        // Both forms start from equal pairs but own separate copies, since each call writes new
        // taps into its pair.
        auto fp = qix_test::SeededSignal(320, seed + 9, 0.1f), fa = fp;
        std::vector<float> op(320), oa(320), wp(162), wa(162);
        EXPECT_EQ(se_stft_filter_160_x4(gains.data(), input.data(), op.data(), fp.data(), 160, wp.data()),
                  se_stft_filter_160_x4_avx2(gains.data(), input.data(), oa.data(), fa.data(), 160, wa.data()));
        // Filters and work buffers must agree bit for bit, while the outputs may differ within a
        // bound, as sums added in another order round differently.
        EXPECT_TRUE(qix_test::BitIdentical(fp.data(), fa.data(), 320));
        EXPECT_TRUE(qix_test::BitIdentical(wp.data(), wa.data(), 162));
        // The starting filters are generated again from their seed because fp has already been
        // overwritten by the call above.
        const auto sums = stft_test::StepSums(se_stft_filter_step_160, gains, 162, input.data(),
                                              qix_test::SeededSignal(320, seed + 9, 0.1f), 160, 4, 160, 80, 80, 0.0125);
        EXPECT_TRUE(qix_test::WithinProductBound(op.data(), oa.data(), sums.data(), 320, 4.0));

        std::vector<float> lp(320), la(320);
        auto fl = qix_test::SeededSignal(320, seed + 11, 0.1f), fla = fl;
        // Must come before the two long calls: it needs the starting contents of fl, and the first
        // of them writes into that pair.
        const auto lsums = stft_test::StepSums(se_stft_filter_step_160_long, gains, 162, input.data(), fl, 0, 1, 160,
                                               320, 0, 0.003125);
        se_stft_filter_160_long(gains.data(), input.data(), lp.data(), fl.data(), 0, wp.data());
        se_stft_filter_160_long_avx2(gains.data(), input.data(), la.data(), fla.data(), 0, wa.data());
        EXPECT_TRUE(qix_test::BitIdentical(fl.data(), fla.data(), 320));
        EXPECT_TRUE(qix_test::WithinProductBound(lp.data(), la.data(), lsums.data(), 320, 4.0));
    }
}

// Change detector, not a reference: the twins' outputs and filter pairs over
// four chained calls, hashed. The hashes were taken from the four-output form
// of the cross-faded sums; any change to a sum's lane order moves them, which
// the product bounds above would let through.
namespace order {
// Uniform floats in [-amp, amp] from a 32-bit LCG.
std::vector<float> Lcg(size_t n, uint32_t seed, float amp) {
    std::vector<float> v(n);
    for (auto& x : v) {
        seed = seed * 1664525u + 1013904223u;
        // seed >> 8 leaves 24 bits, which a float holds exactly, so the values are the same on
        // each run: 0 maps to -amp and 8388608 to 0.
        x = amp * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return v;
}
uint64_t Fnv(uint64_t h, const std::vector<float>& v) {
    const auto* c = reinterpret_cast<const unsigned char*>(v.data());
    // Hashes the raw bytes, so a change in the last bit of one float, or in the sign of a zero,
    // changes the result. Unsigned overflow wraps by definition.
    for (size_t i = 0; i < v.size() * sizeof(float); ++i) h = (h ^ c[i]) * 1099511628211ull;
    return h;
}
// Four x4 calls and four long calls chained through their filter pairs.
uint64_t TwinHash(uint32_t seed, float amp) {
    uint64_t h = 1469598103934665603ull;
    auto filters = Lcg(320, seed + 1, 0.1f), lfilters = filters;
    std::vector<float> out(320), work(162);
    // The two chains cover both halves: x4 returns its offset unchanged and stays at 160, while
    // the long form alternates 0, 160, 0, 160.
    int32_t offset = 160, loffset = 0;
    for (int call = 0; call < 4; ++call) {
        const auto gains = Lcg(648, seed + 10 * call + 2, 1.0f);
        const auto input = Lcg(480, seed + 10 * call + 3, amp);
        offset = se_stft_filter_160_x4_avx2(gains.data(), input.data(), out.data(), filters.data(), offset, work.data());
        // The order of folding, outputs first and then filters, is part of the stored hashes;
        // reordering it would change them with no change in the filter code.
        h = Fnv(Fnv(h, out), filters);
        loffset = se_stft_filter_160_long_avx2(gains.data(), input.data(), out.data(), lfilters.data(), loffset,
                                               work.data());
        h = Fnv(Fnv(h, out), lfilters);
    }
    return h;
}
}  // namespace order

TEST(SeStftFilter160, TwinsKeepTheirSumOrder) {
    // The skip has to come first, because TwinHash calls the AVX2 functions directly and not
    // through RunnableForms.
    if (!qix_test::TwinsRunnable()) GTEST_SKIP() << "no AVX2+FMA";
    EXPECT_EQ(order::TwinHash(1, 1.0f), 0xbc77690922074662ull);
    EXPECT_EQ(order::TwinHash(2, 32768.0f), 0x3c8647c32e6902e4ull);
}

TEST(SeStftFilter160, AnOffsetOutsideThePairIsTakenAsZero) {
    for (const auto& form : RunnableForms()) {
        // One value past the pair, one before it, and one inside it that is not the start of a
        // half.
        for (int32_t bad : {320, -160, 7}) {
            SCOPED_TRACE(std::string(form.name) + " offset " + std::to_string(bad));
            std::vector<float> gains = qix_test::SeededSignal(162, 3), g0(gains);
            const auto input = qix_test::SeededSignal(240, 4);
            // The guard half is filled like the pair, so a write past index 319 shows up as a
            // value other than 5.
            std::vector<float> filters(320 + 320, 5.0f), f0(filters);  // the pair, then guard floats
            std::vector<float> out(80), out0(80);
            EXPECT_EQ(form.step(gains.data(), input.data(), out.data(), filters.data(), bad), 160);
            form.step(g0.data(), input.data(), out0.data(), f0.data(), 0);
            EXPECT_TRUE(qix_test::BitIdentical(out.data(), out0.data(), 80));
            EXPECT_TRUE(qix_test::BitIdentical(filters.data(), f0.data(), 640));
            for (int i = 320; i < 640; ++i) ASSERT_EQ(filters[i], 5.0f);
        }
    }
}

TEST(SeStftFilter160, PerFrameCallsOnTheAudioThread) {
    const auto gains = qix_test::SeededSignal(648, 1);
    const auto input = qix_test::SeededSignal(480, 2);
    std::vector<float> filters(320, 0.0f), out(320), work(162);
    // The list and the buffers allocate, so they are built before the audio-thread scope opens;
    // only the filter calls run inside it.
    const auto forms = RunnableForms();
    qix_test::AudioThreadScope rt("160-tap filter synthesis");
    int32_t offset = 0;
    for (const auto& form : forms) {
        // The forms share one pair: x4 leaves the offset alone and the long form flips it, so a
        // second form starts from the other half.
        offset = form.x4(gains.data(), input.data(), out.data(), filters.data(), offset, work.data());
        offset = form.lng(gains.data(), input.data(), out.data(), filters.data(), offset, work.data());
    }
}

}  // namespace
