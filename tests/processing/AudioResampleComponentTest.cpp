/*
 * Feeds blocks through AudioResampleComponent by way of the resample_property record of an
 * AudioDataShare and checks what comes back in it. The caller sets rates, pointers and the input
 * count; Process writes the output count and turns input_samples into the number of samples it did
 * not use. Init has to come before Process, and a block at new rates costs a filter redesign. The
 * tests cover the refusal before Init, the equal-rate copy, the redesign count, a zero rate,
 * streaming with left-over input, the floating-point mode and real-time use.
 */
#include "processing/AudioResampleComponent.h"

#include <gtest/gtest.h>

#include <vector>

#include "channel/AudioDataShare.h"
#include "moru/MrTrace.h"
#include "support/AudioThreadHarness.h"
#include "support/SignalMetrics.h"
#include "support/TestSignals.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

using ulmarin::AudioDataShare;
using ulmarin::AudioResampleComponent;

namespace {

// Owns the share and the output array for one test, so state left in the share by one Run, such as
// a reset request or the unused input count, is still there for the next.
struct ResampleFixture {
    ResampleFixture() { ulmarin::ZeroShare(share); }
    // One block through the component; returns the samples produced.
    uint32_t Run(AudioResampleComponent& rs, uint32_t inRate, uint32_t outRate, float* in, uint32_t n) {
        auto& rp = share.resample_property;
        rp.input_rate = inRate;
        rp.output_rate = outRate;
        rp.input_data = in;
        rp.input_samples = n;
        rp.output_data = out.data();
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(rs.Process(share), 0u);
        return rp.output_samples;
    }
    AudioDataShare share;
    // Run passes no capacity with the pointer, so this array has to be larger than the output of a
    // block. The tests' blocks are 10 ms, at most 480 samples at 48 kHz plus what kept input adds.
    std::vector<float> out = std::vector<float>(8192, 0.0f);
};

}  // namespace

TEST(AudioResampleComponent, RefusesBeforeInitAndTracesLifeCycle) {
    // Declared outside the inner scope so that it still captures when the component is destroyed;
    // the destructor's line is checked afterwards.
    CMrScopedTraceCapture cap(4);
    {
        AudioResampleComponent rs(48000);
        EXPECT_EQ(rs.GetState(), 1u);
        ResampleFixture f;
        EXPECT_EQ(rs.Process(f.share), 0xFFFFFFFFu);
        EXPECT_EQ(rs.Reset(), 0u);
        EXPECT_EQ(rs.Init(), 0u);
        EXPECT_EQ(rs.GetState(), 2u);
        EXPECT_EQ(rs.Init(), 0u) << "Init from any state";
    }
    EXPECT_TRUE(cap.Sink().Contains("AudioResampleComponent::AudioResampleComponent(), success., this="));
    EXPECT_TRUE(cap.Sink().Contains("AudioResampleComponent::~AudioResampleComponent(), success., this="));
}

TEST(AudioResampleComponent, EqualRatesCopyAndConsumeTheBlock) {
    AudioResampleComponent rs(48000);
    rs.Init();
    ResampleFixture f;
    std::vector<float> in = qix_test::Tone<float>(480, 1000.0, 48000.0, 0.5);
    EXPECT_EQ(f.Run(rs, 48000, 48000, in.data(), 480), 480u);
    // On return the field holds the input left unused, so 0 means the whole block was taken.
    EXPECT_EQ(f.share.resample_property.input_samples, 0u);
    for (int i = 0; i < 480; ++i) ASSERT_EQ(f.out[i], in[i]) << i;
    EXPECT_EQ(rs.GetRedesignCount(), 0u) << "a copy needs no filter";
}

TEST(AudioResampleComponent, RedesignsOnlyOnRateChangeOrResetRequest) {
    AudioResampleComponent rs(48000);
    rs.Init();
    ResampleFixture f;
    std::vector<float> in(480, 0.1f);
    f.Run(rs, 48000, 16000, in.data(), 480);
    f.Run(rs, 48000, 16000, in.data(), 480);
    EXPECT_EQ(rs.GetRedesignCount(), 1u);
    EXPECT_EQ(rs.GetCurrentInputRate(), 48000u);
    EXPECT_EQ(rs.GetCurrentOutputRate(), 16000u);
    // 441 samples are 10 ms at 44.1 kHz. Both rates differ from the pair before, and the count
    // still rises by one, not two.
    f.Run(rs, 44100, 48000, in.data(), 441);
    EXPECT_EQ(rs.GetRedesignCount(), 2u);
    f.share.resample_property.reset_request = 1;
    f.Run(rs, 44100, 48000, in.data(), 441);
    EXPECT_EQ(rs.GetRedesignCount(), 3u) << "reset request with unchanged rates";
    EXPECT_EQ(f.share.resample_property.reset_request, 0) << "request taken";
    f.Run(rs, 44100, 48000, in.data(), 441);
    EXPECT_EQ(rs.GetRedesignCount(), 3u);
}

TEST(AudioResampleComponent, ZeroInputRateProducesNothing) {
    AudioResampleComponent rs(48000);
    rs.Init();
    ResampleFixture f;
    std::vector<float> in(480, 0.1f);
    f.share.resample_property.output_samples = 77;
    f.share.resample_property.input_rate = 0;
    f.share.resample_property.output_rate = 48000;
    f.share.resample_property.input_data = in.data();
    f.share.resample_property.input_samples = 480;
    f.share.resample_property.output_data = f.out.data();
    // A zero rate is not reported as an error. The caller gets 0 back and an output_samples field
    // that still holds its old value, here the 77 set above.
    EXPECT_EQ(rs.Process(f.share), 0u);
    EXPECT_EQ(f.share.resample_property.output_samples, 77u) << "left as it was";
}

TEST(AudioResampleComponent, BlocksKeepTheRateRatioAndTheTone) {
    // 10 ms blocks with the left-over input kept in front, as the adapter does;
    // the output count follows the rate ratio and a tone stays clean against
    // the best-fitting sine (an independent reference).
    struct Case {
        uint32_t in, out;
    };
    // The pairs cover whole-number ratios down (3 to 1) and up (1 to 3) and the fractional pair
    // 147 to 160 in both directions.
    for (const Case c : {Case{48000, 16000}, Case{44100, 48000}, Case{16000, 48000}, Case{48000, 44100}}) {
        SCOPED_TRACE(testing::Message() << c.in << "->" << c.out);
        AudioResampleComponent rs(c.out);
        rs.Init();
        ResampleFixture f;
        qix_test::ToneGenerator g(997.0, c.in, 0.5);
        std::vector<float> in(4800);
        std::vector<float> got;
        uint32_t kept = 0;
        uint64_t offered = 0;
        // After the first block (which carries the filter's start-up delay).
        double base_out = 0, base_in = 0;
        const uint32_t block = c.in / 100;
        for (int b = 0; b < 200; ++b) {
            g.Fill(in.data() + kept, block);
            offered += block;
            const uint32_t n = f.Run(rs, c.in, c.out, in.data(), kept + block);
            const uint32_t left = f.share.resample_property.input_samples;
            ASSERT_LE(left, kept + block);
            // The unused samples are the last ones of the block, and they must precede the next
            // input. With 500 offered and 20 left, samples 480 to 499 move to 0 to 19. A forward
            // copy is fine for overlapping ranges when the target lies before the source.
            std::copy(in.begin() + (kept + block - left), in.begin() + (kept + block), in.begin());
            kept = left;
            got.insert(got.end(), f.out.begin(), f.out.begin() + n);
            if (b == 0) {
                base_out = static_cast<double>(got.size());
                base_in = static_cast<double>(offered - kept);
            }
        }
        // For 48000 to 16000 with an unchanged remainder, the 199 blocks after the first bring
        // 95520 samples in, so 31840 are expected out.
        const double expected = (static_cast<double>(offered - kept) - base_in) * c.out / c.in;
        EXPECT_NEAR(static_cast<double>(got.size()) - base_out, expected, 2.0);
        EXPECT_GT(qix_test::SineSnrDb(got, got.size() / 4, got.size(), 997.0, c.out), 60.0);
    }
}

TEST(AudioResampleComponent, RestoresTheCallersFloatingPointMode) {
#if defined(__x86_64__) || defined(__i386__)
    AudioResampleComponent rs(48000);
    rs.Init();
    ResampleFixture f;
    std::vector<float> in(480, 1e-39f);  // denormal input
    const unsigned int before = _mm_getcsr();
    // Clears flush-to-zero (0x8000) and denormals-are-zero (0x0040), so a component that turns
    // them on and leaves them on changes the register. The mode is read back and compared as a
    // whole, status flags included.
    _mm_setcsr(before & ~0x8040u);
    const unsigned int mode = _mm_getcsr();
    f.Run(rs, 48000, 16000, in.data(), 480);
    EXPECT_EQ(_mm_getcsr(), mode);
    _mm_setcsr(before);
#else
    GTEST_SKIP() << "x86 only";
#endif
}

TEST(AudioResampleComponent, SteadyStateIsRealTimeSafe) {
    AudioResampleComponent rs(48000);
    rs.Init();
    ResampleFixture f;
    std::vector<float> in = qix_test::Tone<float>(960, 440.0, 44100.0, 0.3);
    f.Run(rs, 44100, 48000, in.data(), 441);  // design (allocates)
    qix_test::AudioThreadScope scope("resample component");
    // Resampled and copied blocks take turns, so the scope also covers the change from one path to
    // the other and back.
    for (int i = 0; i < 50; ++i) {
        f.Run(rs, 44100, 48000, in.data(), 441);
        f.Run(rs, 48000, 48000, in.data(), 480);
    }
}
