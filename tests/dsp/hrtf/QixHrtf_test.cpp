/*
 * Checks QixHrtf, which turns a mono stream into a left and a right signal by convolving it with a
 * pair of responses chosen by angle. Impulses reveal which responses are loaded, and noise run
 * through fixed-angle renderers gives the references for crossfades. The order of calls matters:
 * init must succeed first, it leaves the renderer disabled, and the first frame after init or
 * reset plays the current pair without a fade. The last test repeats the per-frame calls inside an
 * audio thread scope.
 */
#include "dsp/hrtf/QixHrtf.h"
#include "foundation/TavErrorCodes.h"
#include "support/AudioThreadHarness.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace ulmarin;

const int kInvalid = static_cast<int>(TAV_E_INVALIDARG);

int PeakTap(const float* h, int n) {
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (std::fabs(h[i]) > std::fabs(h[best])) best = i;
    return best;
}

struct Renderer : ::testing::Test {
    QixHrtf h;
    static constexpr int kN = 480;
    void SetUp() override { ASSERT_EQ(h.init(48000), 0); }
    // Runs frames through an enabled renderer and returns both outputs.
    void Run(const std::vector<float>& in, std::vector<float>& l, std::vector<float>& r) {
        // The length of in must be a multiple of kN, as each pass copies a whole frame. The left
        // output is written over the input, so in-place rendering is exercised too.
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
    EXPECT_NE(h.frame_process(buf, buf, r, 16), 0);
    EXPECT_EQ(h.init(44100), kInvalid);
    h.set_enabled(true);
    h.uninit();
    EXPECT_EQ(h.init(16000), 0);
    // Enabling the renderer before a successful init has no lasting effect: init leaves it off.
    EXPECT_FALSE(h.get_enabled());
    EXPECT_EQ(h.get_angle(), 0);
    h.set_enabled(true);
    EXPECT_TRUE(h.get_enabled());
    EXPECT_EQ(h.frame_process(buf, buf, r, 0), 0);
    EXPECT_EQ(h.frame_process(buf, buf, r, -1), kInvalid);
    std::vector<float> big(513), bigR(513);
    // 512 samples is the longest frame accepted; an empty frame succeeds and a negative length is
    // an error.
    EXPECT_EQ(h.frame_process(big.data(), big.data(), bigR.data(), 512), 0);
    EXPECT_EQ(h.frame_process(big.data(), big.data(), bigR.data(), 513), kInvalid);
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
    // The pair follows from step = (|angle| + 5) / 10 in whole numbers: 14 gives 1 and responses 2
    // and 3, 15 gives 2 and responses 4 and 5. A negative angle swaps the ears, so -5 gives 3 and
    // 2.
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
        ASSERT_EQ(h.set_angle(c.angle), 0);
        // Two frames are needed because the 512-tap response outlasts a frame of 480; its last 32
        // taps must be carried into the second one.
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
    // A rejected angle leaves the previous one in force, here the -40 of the last case.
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
        // The references hear the stream from its first sample. A response of up to 512 taps
        // reaches back into the previous frame, so after the change the new pair must be applied
        // to earlier input as well.
        for (size_t p = 0; p < sig.size(); p += kN)
            ASSERT_EQ(ref.frame_process(sig.data() + p, l.data() + p, r.data() + p, kN), 0);
    };
    std::vector<float> l0, r0, l30, r30;
    fixed(0, l0, r0);
    fixed(30, l30, r30);
    h.set_enabled(true);
    std::vector<float> l(kN), r(kN);
    ASSERT_EQ(h.frame_process(sig.data(), l.data(), r.data(), kN), 0);  // consumes the init flag
    ASSERT_EQ(h.set_angle(30), 0);
    ASSERT_EQ(h.frame_process(sig.data() + kN, l.data(), r.data(), kN), 0);
    for (int i = 0; i < kN; ++i) {
        // The weights sin² and cos² add up to 1. Sample 0 is purely the old pair, sample 240 is
        // half of each, and the new pair takes over by the end of the frame, whatever its length.
        const float ph = static_cast<float>(i) * 1.5707964f / kN;
        const float s2 = std::sin(ph) * std::sin(ph), c2 = std::cos(ph) * std::cos(ph);
        ASSERT_NEAR(l[i], l30[kN + i] * s2 + l0[kN + i] * c2, 1e-5f) << i;
        ASSERT_NEAR(r[i], r30[kN + i] * s2 + r0[kN + i] * c2, 1e-5f) << i;
    }
    EXPECT_NEAR(l[0], l0[kN], 1e-6f);
    // The next frame is the new pair alone.
    ASSERT_EQ(h.frame_process(sig.data() + 2 * kN, l.data(), r.data(), kN), 0);
    for (int i = 0; i < kN; ++i) ASSERT_NEAR(l[i], l30[2 * kN + i], 1e-5f);
}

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
    // The silent frame uses up the fade-free first frame and leaves no tail behind, so the impulse
    // that follows lines up with the references.
    ASSERT_EQ(h.frame_process(silence.data(), l.data(), r.data(), n), 0);
    ASSERT_EQ(h.set_angle(10), 0);
    // The second change replaces the target and makes 10 degrees the starting point; the initial
    // 0-degree pair is not heard in the fade.
    ASSERT_EQ(h.set_angle(30), 0);
    ASSERT_EQ(h.frame_process(imp.data(), l.data(), r.data(), n), 0);
    for (int i = 0; i < n; ++i) {
        const float ph = static_cast<float>(i) * 1.5707964f / n;
        const float s2 = std::sin(ph) * std::sin(ph), c2 = std::cos(ph) * std::cos(ph);
        ASSERT_NEAR(l[i], l30[i] * s2 + l10[i] * c2, 1e-5f) << i;
    }
}

// What the playback channel does per frame: angle changes (a filter load and
// a crossfade), rendering in place, switching off and on, reset.
TEST(QixHrtfRealTime, PerFrameCallsStayOffTheHeapAndLocks) {
    for (int rate : {48000, 16000}) {
        const int n = rate / 100;
        QixHrtf h;
        ASSERT_EQ(h.init(rate), 0);
        ASSERT_EQ(h.set_angle(0), 0);
        h.set_enabled(false);
        qix_test::ToneGenerator tone(440.0, rate, 0.3);
        std::vector<float> mono(static_cast<size_t>(n)), right(static_cast<size_t>(n));
        auto frame = [&](int f) {
            tone.Fill(mono.data(), mono.size());
            // Fires at f = 3, 10, 17 and so on up to 59. These nine frames visit each angle from
            // -40 to 40 in steps of 10 exactly once.
            if (f % 7 == 3) h.set_angle((f % 9) * 10 - 40);
            if (f == 20) h.set_enabled(false);
            if (f == 22) h.set_enabled(true);
            if (f == 30) h.reset();
            EXPECT_EQ(h.frame_process(mono.data(), mono.data(), right.data(), n), 0);
            EXPECT_GE(h.get_angle(), -40);
            // Only frames 20 and 21 run disabled, so the reset at frame 30 must keep the renderer
            // enabled.
            EXPECT_TRUE(h.get_enabled() || f == 20 || f == 21);
        };
        h.set_enabled(true);
        frame(0);
        // Buffers are allocated and frame 0 has run before the scope opens. As the last object
        // declared it is destroyed first, so the vectors are freed outside it.
        qix_test::AudioThreadScope rt("hrtf frames");
        for (int f = 1; f < 60; ++f) frame(f);
    }
}

}  // namespace
