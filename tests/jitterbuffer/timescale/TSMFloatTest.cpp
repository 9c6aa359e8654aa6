/*
 * Exercises the float time-scale engine on tones, noise and silence, checking lengths, lags and
 * the smoothness of its splices. Shrinking goes through audio_link_with_loss, which joins pending
 * audio at a matching point and reports how much it removed. Growing takes two calls in order:
 * PLC_TSM_init searches backward for a lag of zero or less, and PLC_TSM then writes the stretch
 * using that lag. The engine object carries state between calls, which is why a test that reuses
 * it for unrelated signals resets it.
 */
#include "jitterbuffer/timescale/TSMFloat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "support/TestSignals.h"

namespace {

// A tone with an inharmonic partial (2.7 x hz at 0.3 of its level), so
// correlation peaks are not all alike.
std::vector<float> FloatTone(int n, double hz, int rate, double amp) {
    std::vector<float> v = qix_test::Tone<float>(static_cast<size_t>(n), hz, rate, amp);
    const std::vector<float> partial = qix_test::Tone<float>(static_cast<size_t>(n), 2.7 * hz, rate, 0.3 * amp);
    for (size_t i = 0; i < v.size(); ++i) v[i] += partial[i];
    return v;
}

// At 48 kHz the 10 ms window is 480 samples, the 5 ms overlap 240 and the link 144, or 3 ms. Both
// ramps reach the full weight of 4096 at their last index.
TEST(TSMFloat, SizesAndRamps) {
    CTSMFloat t(10.0f, 5.0f, 48000);
    EXPECT_EQ(480, t.GetWindow());
    EXPECT_EQ(240, t.GetOverlap());
    EXPECT_EQ(144, t.GetLinkLength());
    EXPECT_FLOAT_EQ(4096.0f, t.GetOverlapRamp()[239]);
    EXPECT_NEAR(4096.0f, t.GetLinkRamp()[143], 1e-3f);
    EXPECT_EQ(144, t.ResetTSM());
}

TEST(TSMFloat, LinkWithLossOnSilenceRemovesOverlap) {
    CTSMFloat t(10.0f, 5.0f, 48000);
    std::vector<float> in(240 + 960, 0.0f), out(240 + 480, 1.0f);
    int inEnd = 0, outEnd = 0;
    // Silence offers no better match at any lag, so the smallest cut is taken: 720 samples
    // consumed, 480 produced, 240 removed, which is one overlap.
    EXPECT_EQ(240, t.audio_link_with_loss(in.data(), out.data(), 240, &inEnd, &outEnd));
    EXPECT_EQ(480, outEnd);
    EXPECT_EQ(720, inEnd);
}

TEST(TSMFloat, LinkWithLossRemovesBetweenOverlapAndWindow) {
    CTSMFloat t(10.0f, 5.0f, 48000);
    for (double hz : {90.0, 150.0, 233.0, 400.0, 1000.0}) {
        std::vector<float> in = FloatTone(240 + 960, hz, 48000, 0.5), out(240 + 480, 0.0f);
        int inEnd = 0, outEnd = 0;
        const int removed = t.audio_link_with_loss(in.data(), out.data(), 240, &inEnd, &outEnd);
        EXPECT_GE(removed, 240) << hz;
        // The upper limit is overlap + window - 2, here 240 + 480 - 2. The cut is the overlap plus
        // a lag from 0 to 478.
        EXPECT_LE(removed, 718) << hz;
        EXPECT_EQ(480, outEnd);
        EXPECT_EQ(removed, inEnd - outEnd);
        // The splice is continuous: no jump larger than the tone's own steepest step x 2.
        float maxStep = 0, toneStep = 0;
        for (int i = 1; i < 480; ++i) maxStep = std::max(maxStep, std::fabs(out[i] - out[i - 1]));
        for (int i = 1; i < 1200; ++i) toneStep = std::max(toneStep, std::fabs(in[i] - in[i - 1]));
        EXPECT_LE(maxStep, 2.0f * toneStep + 1e-3f) << hz;
    }
    int a, b;
    EXPECT_EQ(0, t.audio_link_with_loss(nullptr, nullptr, 240, &a, &b));
}

TEST(TSMFloat, ScaleDoesNotChangeLags) {
    CTSMFloat t(10.0f, 5.0f, 48000);
    for (double hz : {110.0, 180.0, 260.0}) {
        std::vector<float> unit = FloatTone(240 + 960, hz, 48000, 0.7);
        std::vector<float> big(unit.size());
        // The same signal at 16-bit scale. The lag choice must depend on the shape of the signal
        // alone, so both the shrink and the grow search have to agree with the unit-scale run.
        for (size_t i = 0; i < unit.size(); ++i) big[i] = unit[i] * 32768.0f;
        std::vector<float> o1(720), o2(720);
        int i1, e1, i2, e2;
        const int r1 = t.audio_link_with_loss(unit.data(), o1.data(), 240, &i1, &e1);
        const int r2 = t.audio_link_with_loss(big.data(), o2.data(), 240, &i2, &e2);
        EXPECT_EQ(r1, r2) << hz;
        const int L = t.GetLinkLength(), ov = t.GetOverlap();
        const int k1 = t.PLC_TSM_init(unit.data() + 1200 - (ov + L), unit.data() + 1200, 2000, 4000);
        const int k2 = t.PLC_TSM_init(big.data() + 1200 - (ov + L), big.data() + 1200, 2000, 4000);
        EXPECT_EQ(k1, k2) << hz;
    }
}

TEST(TSMFloat, GrowByConcealmentStretch) {
    const int rate = 48000;
    CTSMFloat t(10.0f, 5.0f, rate);
    std::vector<float> buf(6000, 0.0f);
    std::vector<float> tone = FloatTone(3000, 200, rate, 0.5);
    std::copy(tone.begin(), tone.end(), buf.begin());
    const int L = t.GetLinkLength(), ov = t.GetOverlap();
    int write = 3000;
    const int k = t.PLC_TSM_init(buf.data() + write - (ov + L), buf.data() + write, 2000, 4000);
    EXPECT_LE(k, 0);
    // Holds the last ov + L - k samples, enough to reach back by the lag. With k = -100 that is
    // 240 + 144 + 100 = 484 samples; the pointer passed to PLC_TSM then starts 100 in, and 144 +
    // 100 = 244 new samples are written.
    std::vector<float> store(buf.begin() + write - (ov + L - k), buf.begin() + write);
    EXPECT_EQ(1, t.PLC_TSM(store.data() - k, buf.data() + write, L - k));
    write += L - k;
    float maxStep = 0;
    // Starts 100 samples before the old end at 3000, so the join itself is covered along with the
    // whole stretch.
    for (int i = 2900; i < write; ++i) maxStep = std::max(maxStep, std::fabs(buf[i] - buf[i - 1]));
    float toneStep = 0;
    for (int i = 1; i < 3000; ++i) toneStep = std::max(toneStep, std::fabs(tone[i] - tone[i - 1]));
    EXPECT_LE(maxStep, 1.5f * toneStep);
    EXPECT_EQ(0, t.PLC_TSM(nullptr, buf.data(), 10));
}

TEST(TSMFloat, SpeedChangeAndLinkModes) {
    CTSMFloat t(10.0f, 5.0f, 16000);
    std::vector<float> in = FloatTone(1920, 300, 16000, 0.5), out(4000, 0.0f);
    ASSERT_EQ(1, t.TSMinit(in.data(), out.data(), 1920, 3840, 1.25f));
    int consumed = 0;
    // At 16 kHz the window is 160 samples, so 479 is one short of three windows and is refused
    // with -1; the full 1920 samples are accepted.
    EXPECT_EQ(-1, t.SpeedModify(in.data(), 479, out.data(), 80, 1.25f, &consumed));
    EXPECT_GT(t.SpeedModify(in.data(), 1920, out.data(), 80, 1.25f, &consumed), 0);
    EXPECT_GT(consumed, 0);
    std::vector<float> plc(800);
    // The return values tell the cases apart: -2 for mode 3, -1 for 200 samples in mode 0, and in
    // mode 1 a short input of 100 gives back its own length.
    EXPECT_EQ(-2, t.PLC_Link(in.data(), 400, out.data() + 2000, plc.data(), 3));
    EXPECT_EQ(-1, t.PLC_Link(in.data(), 200, out.data() + 2000, plc.data(), 0));
    EXPECT_EQ(100, t.PLC_Link(in.data(), 100, out.data() + 2000, plc.data(), 1));
}

}  // namespace

namespace {

// The variable delay's grow and shrink steps on arrays of exactly the sizes
// they need (history of overlap + 5 ms + window, pending of 5 ms + two
// windows, line room of 5 ms + window - overlap): nothing is read or written
// outside them, whatever the signal.
TEST(TSMFloat, DelayLineStepsStayInsideExactArrays) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int rate : {8000, 16000, 44100, 48000}) {
        CTSMFloat t(10.0f, 5.0f, rate);
        // At 48 kHz this gives 240, 480 and 240, so the history is 960 samples, the pending audio
        // 1200 and the spliced output 480.
        const int ov = t.GetOverlap(), win = t.GetWindow(), s = rate / 200;
        for (int kind = 0; kind < 3; ++kind) {
            auto fill = [&](std::vector<float>& v) {
                std::vector<float> tone = FloatTone(static_cast<int>(v.size()), 170, rate, 0.4);
                // Kind 0 is the tone, 1 is noise with no real period, and 2 is silence, where no
                // lag stands out.
                for (size_t i = 0; i < v.size(); ++i) v[i] = kind == 0 ? tone[i] : kind == 1 ? noise(rng) : 0.0f;
            };
            // Grow: the stretch goes behind the history.
            const int H = ov + s + win;
            std::vector<float> line(H + s + win);
            fill(line);
            // One engine serves the three signals, so state from the one before is cleared first.
            t.ResetTSM();
            const int k = t.PLC_TSM_init(line.data() + H - (ov + s), line.data() + H, H, s + win);
            ASSERT_LE(k, 0);
            // The lag bound is what makes the array fit: with k at least -479 at 48 kHz, the
            // stretch writes at most 240 + 479 = 719 samples into room for 720.
            ASSERT_GT(k, -win);
            ASSERT_EQ(1, t.PLC_TSM(line.data() + H - (ov + s), line.data() + H, s - k));
            // Shrink: splice 5 ms of pending audio onto the line.
            std::vector<float> pending(s + 2 * win), out(s + win - ov);
            fill(pending);
            int consumed = 0, produced = 0;
            const int removed = t.audio_link_with_loss(pending.data(), out.data(), s, &consumed, &produced);
            EXPECT_EQ(consumed - produced, removed);
            EXPECT_GE(removed, ov) << rate << "/" << kind;
            EXPECT_LE(removed, ov + win - 2) << rate << "/" << kind;
            EXPECT_EQ(s + win - ov, produced);
            if (kind == 2) {
                EXPECT_EQ(ov, removed);
            }
        }
    }
}

}  // namespace
