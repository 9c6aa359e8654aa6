/*
 * Runs a 16-bit time-scale engine, and its float twin, on synthetic tones and checks sizes,
 * refusals, lags and output samples. An engine is built from window ms, overlap ms and sample
 * rate. For a speed change, TSMinit takes the buffers, their lengths and the speed, then
 * SpeedModify does the work and GetOutputPosition tells how much was written. For concealment,
 * PLC_TSM_init searches the played samples for a lag, and PLC_TSM then appends segments whose
 * length the test derives from that lag. The twin tests feed both engines the same samples and
 * compare the results.
 */
#include "jitterbuffer/timescale/TSM.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "jitterbuffer/timescale/TSMFloat.h"
#include "TsmMeasures.h"
#include "support/TestSignals.h"

namespace {

TEST(TSM, SizesPerRate) {
    struct Row {
        int rate, window, overlap, hop, shift, link;
    };
    // Sizes scale with the rate: at 16000 Hz, 10 ms is 160 samples, 5 ms is 80 and the 3 ms link
    // is 48.
    for (const Row r : {Row{8000, 80, 40, 40, 5, 24}, Row{16000, 160, 80, 80, 6, 48},
                        Row{32000, 320, 160, 160, 7, 96}, Row{48000, 480, 240, 240, 8, 144}}) {
        CTSM t(10.0f, 5.0f, r.rate);
        EXPECT_EQ(r.window, t.GetWindow()) << r.rate;
        EXPECT_EQ(r.overlap, t.GetOverlap()) << r.rate;
        EXPECT_EQ(r.hop, t.GetSynthesisHop()) << r.rate;
        EXPECT_EQ(r.shift, t.GetShift()) << r.rate;
        EXPECT_EQ(r.link, t.GetLinkLength()) << r.rate;
        EXPECT_EQ(r.link, t.ResetTSM());
        // Both ramps must end at exactly 4096, which is 1.0 in Q12, so a cross-fade finishes with
        // the new signal at full weight.
        EXPECT_EQ(4096, t.GetOverlapRamp()[r.overlap - 1]);
        EXPECT_EQ(4096, t.GetLinkRamp()[r.link - 1]);
    }
    CTSM t(10.0f, 5.0f, 16000);
    // The ramp rises in whole steps counted back from 4096: 4096 / 80 truncates to 51, and 4096 -
    // 79 * 51 = 67 at index 0, then 67 + 51 = 118.
    EXPECT_EQ(67, t.GetOverlapRamp()[0]);
    EXPECT_EQ(118, t.GetOverlapRamp()[1]);
}

TEST(TSM, AnalysisHopFollowsSpeed) {
    CTSM t(10.0f, 5.0f, 16000);
    // SetSpeed returns the synthesis hop of 80 times the speed: 80 * 1.5 = 120 and 80 * 0.8 = 64.
    EXPECT_EQ(80, t.SetSpeed(1.0f));
    EXPECT_EQ(120, t.SetSpeed(1.5f));
    EXPECT_EQ(64, t.SetSpeed(0.8f));
}

TEST(TSM, SpeedModifyNeedsWindowPlusRange) {
    CTSM t(10.0f, 5.0f, 16000);
    std::vector<short> in = qix_test::Tone<short>(1000, 300, 16000, 10000.0);
    // The fill value 77 makes a stray write by a refused call visible when the buffer is compared
    // with its copy.
    std::vector<short> out(4000, 77);
    ASSERT_EQ(1, t.TSMinit(in.data(), out.data(), 1000, 4000, 1.2f));
    std::vector<short> before = out;
    // A value no successful call would leave here, so the checks can tell that a refusal did not
    // touch it.
    int consumed = -5;
    // Window 160 + range 320 = 480 samples are needed.
    EXPECT_EQ(-1, t.SpeedModify(in.data(), 479, out.data(), 80, 1.2f, &consumed));
    EXPECT_EQ(before, out);
    EXPECT_EQ(-5, consumed);
    EXPECT_GE(t.SpeedModify(in.data(), 1000, out.data(), 80, 1.2f, &consumed), 0);
    EXPECT_GT(consumed, 0);

    // Speeds that would walk the input backwards are refused; a huge one
    // leaves the input in one step and the closing search reads nothing past
    // it (the input here sits at the start of its own allocation).
    std::vector<short> exact(in.begin(), in.begin() + 600);
    // Zero would never advance through the input and negative speeds would move before its start.
    // A refusal must leave the consumed count alone.
    for (float bad : {0.0f, -1.0f, -1e9f}) {
        consumed = -5;
        EXPECT_EQ(-1, t.SpeedModify(exact.data(), 600, out.data(), 80, bad, &consumed)) << bad;
        EXPECT_EQ(-5, consumed);
    }
    // At speed 20 the analysis hop is 80 * 20 = 1600, far past the 600 samples given. The consumed
    // count may therefore exceed the input length, and a caller cannot use it unchecked as an
    // index.
    EXPECT_GE(t.SpeedModify(exact.data(), 600, out.data(), 80, 20.0f, &consumed), 0);
    EXPECT_GT(consumed, 600);
    CTSMFloat f(10.0f, 5.0f, 16000);
    std::vector<float> fin(600, 0.25f), fout(4000, 0.0f);
    ASSERT_EQ(1, f.TSMinit(fin.data(), fout.data(), 600, 4000, 1.2f));
    EXPECT_EQ(-1, f.SpeedModify(fin.data(), 600, fout.data(), 80, -1.0f, &consumed));
    EXPECT_GE(f.SpeedModify(fin.data(), 600, fout.data(), 80, 20.0f, &consumed), 0);
}

TEST(TSM, SpeedModifyRespectsOutputLimit) {
    std::vector<short> in = qix_test::Tone<short>(1920, 300, 16000, 10000.0);
    int consumed = 0;
    CTSM u(10.0f, 5.0f, 16000);
    std::vector<short> big(4000, 0);
    // The limit under test is the 500 given to TSMinit. The buffer itself holds 4000, so an
    // overrun would land in zeros that the loop below inspects. At 0.8 the input would stretch to
    // about 1920 / 0.8 = 2400 samples.
    u.TSMinit(in.data(), big.data(), 1920, 500, 0.8f);
    u.SpeedModify(in.data(), 1920, big.data(), 80, 0.8f, &consumed);
    EXPECT_LE(u.GetOutputPosition(), 500);
    for (int i = 500; i < 4000; ++i) ASSERT_EQ(0, big[i]) << i;
}

TEST(TSM, TsmInitRefusesWhenOutputTooSmall) {
    CTSM t(10.0f, 5.0f, 16000);
    std::vector<short> in(1920, 0), out(100, 0);
    // At speed 1.0 the output needs about as many samples as the input, so 100 for 1920 is refused
    // with 0. SafeOutLen then still answers for the same input length.
    EXPECT_EQ(0, t.TSMinit(in.data(), out.data(), 1920, 100, 1.0f));
    EXPECT_TRUE(t.SafeOutLen(1920));
    EXPECT_FALSE(t.SafeOutLen(100));
}

TEST(TSM, ConcealmentLagFindsPitchPeriod) {
    const int rate = 16000;
    CTSM t(10.0f, 5.0f, rate);
    // 200 Hz: a period of 80 samples. Candidates are even lags down to -158.
    std::vector<short> played = qix_test::Tone<short>(2000, 200, rate, 10000.0);
    short* end = played.data() + 2000;
    const int L = t.GetLinkLength(), ov = t.GetOverlap();
    // The search starts from the last overlap + link = 80 + 48 = 128 samples before the end, and
    // the lag it returns is zero or negative.
    const int k = t.PLC_TSM_init(end - (ov + L), end, 3840, 3840);
    EXPECT_LE(k, 0);
    // A repeated segment is link - lag samples long and must hold whole periods: lag -32 gives 48
    // + 32 = 80, lag -112 gives 160.
    EXPECT_EQ(0, (L - k) % 80) << "segment " << (L - k);
    // Silence: every score is 0, the first (lag 0) wins.
    std::vector<short> silence(2000, 0);
    EXPECT_EQ(0, t.PLC_TSM_init(silence.data() + 2000 - (ov + L), silence.data() + 2000, 3840, 3840));
}

TEST(TSM, ConcealmentStretchRepeatsPeriodSmoothly) {
    const int rate = 16000;
    CTSM t(10.0f, 5.0f, rate);
    std::vector<short> buf(4000, 0);
    std::vector<short> tone = qix_test::Tone<short>(2000, 200, rate, 10000.0);
    std::copy(tone.begin(), tone.end(), buf.begin());
    int write = 2000;
    const int L = t.GetLinkLength(), ov = t.GetOverlap();
    const int k = t.PLC_TSM_init(buf.data() + write - (ov + L), buf.data() + write, 4000, 4000);
    // This is longer than one pitch period: it covers the segment plus the overlap, for example 80
    // + 48 + 32 = 160 samples for lag -32.
    const int period = ov + L - k;
    // A copy is taken because the loop writes at the end of the played samples while it keeps
    // reading this stretch.
    std::vector<short> store(buf.begin() + write - period, buf.begin() + write);
    const int seg = L - k;
    for (int rep = 0; rep < 10; ++rep) {
        // Skipping -k samples leaves overlap + link samples up to the end of the store, the same
        // stretch the lag search was given. Each call moves the write position by one segment, so
        // the next one joins onto its tail.
        EXPECT_EQ(1, t.PLC_TSM(store.data() - k, buf.data() + write, seg));
        write += seg;
    }
    std::vector<short> out(buf.begin(), buf.begin() + write);
    // A splice out of phase would jump by more than the tone's own steepest step, for which a
    // margin of 200 is allowed.
    EXPECT_LE(tsm_test::MaxStep(out), tsm_test::MaxStep(tone) + 200);
    EXPECT_EQ(0, t.PLC_TSM(nullptr, buf.data(), seg));
}

TEST(TSM, LinkModes) {
    CTSM t(10.0f, 5.0f, 16000);
    std::vector<short> in = qix_test::Tone<short>(400, 250, 16000, 10000.0), out(2000, 0);
    std::vector<short> plc(800, 0);
    // Mode 0 needs 240 input samples here, so 239 is one short and gives -1. The unknown mode 5
    // gives -2 even with enough input.
    EXPECT_EQ(-1, t.PLC_Link(in.data(), 239, out.data() + 1000, plc.data(), 0));
    EXPECT_EQ(-2, t.PLC_Link(in.data(), 400, out.data() + 1000, plc.data(), 5));
    // Mode 1 is a plain copy: 320 samples in, 320 out, and both positions move by the same amount.
    EXPECT_EQ(320, t.PLC_Link(in.data(), 320, out.data() + 1000, plc.data(), 1));
    EXPECT_EQ(320, t.GetInputPosition());
    EXPECT_EQ(320, t.GetOutputPosition());
    EXPECT_TRUE(std::equal(in.begin(), in.begin() + 320, out.begin() + 1000));
    // SOLA-aligned join: uses best lag + window input samples at most.
    const int r = t.PLC_Link(in.data(), 240, out.data() + 1000, plc.data(), 0);
    EXPECT_GT(r, 0);
    EXPECT_LE(r, 240);
    // The new join cross-fades the first 3 ms into what is there.
    std::vector<short> held(400, 1000), fresh(400, -1000);
    EXPECT_EQ(400, t.PLC_Link_New(fresh.data(), 400, held.data(), plc.data(), 1));
    // Going from 1000 towards -1000, a first value above 900 means the new signal starts with a
    // weight below 0.05.
    EXPECT_GT(held[0], 900);
    // 3 ms at 16 kHz is 48 samples, so index 47 is the last of the fade and already carries the
    // new signal alone.
    EXPECT_EQ(-1000, held[47]);
    EXPECT_EQ(-1000, held[399]);
    EXPECT_EQ(0, t.PLC_Link_New(nullptr, 400, held.data(), plc.data(), 1));
}

TEST(TSM, ProcessWholeBufferShortensBySpeed) {
    CTSM t(10.0f, 5.0f, 16000);
    std::vector<short> in = qix_test::Tone<short>(8000, 220, 16000, 10000.0), out(8000, 0);
    // process takes no arguments: it works on the buffers from SetBuffer and the hop from
    // SetSpeed, so both calls come first.
    ASSERT_EQ(1, t.SetBuffer(in.data(), out.data(), 8000));
    t.SetSpeed(1.25f);
    EXPECT_EQ(1, t.process());
    EXPECT_EQ(0, t.SetBuffer(nullptr, out.data(), 10));
}

TEST(TSM, FloatTwinFindsSameLags) {
    const int rate = 16000;
    CTSM t(10.0f, 5.0f, rate);
    CTSMFloat f(10.0f, 5.0f, rate);
    for (double hz : {120.0, 200.0, 310.0, 455.0}) {
        std::vector<short> s = qix_test::Tone<short>(2000, hz, rate, 12000.0, 0.3);
        // A second partial keeps the correlation peaks apart.
        std::vector<short> s2 = qix_test::Tone<short>(2000, hz * 2, rate, 4000.0);
        // The peaks add up to at most 12000 + 4000 = 16000, which fits a short, so the cast cannot
        // wrap.
        for (int i = 0; i < 2000; ++i) s[i] = static_cast<short>(s[i] + s2[i]);
        std::vector<float> fl(s.begin(), s.end());
        const int L = t.GetLinkLength(), ov = t.GetOverlap();
        const int k16 = t.PLC_TSM_init(s.data() + 2000 - (ov + L), s.data() + 2000, 3840, 3840);
        const int kf = f.PLC_TSM_init(fl.data() + 2000 - (ov + L), fl.data() + 2000, 3840, 3840);
        // Candidate lags are even, so a tolerance of 2 lets rounding pick the neighbouring
        // candidate but nothing further away.
        EXPECT_NEAR(k16, kf, 2) << hz;
    }
}

}  // namespace

namespace {

TEST(TSM, FloatTwinSpeedChangeMatches) {
    const int rate = 16000;
    std::vector<short> s = qix_test::Tone<short>(1920, 200, rate, 12000.0, 0.2);
    std::vector<short> s2 = qix_test::Tone<short>(1920, 600, rate, 3000.0);
    for (int i = 0; i < 1920; ++i) s[i] = static_cast<short>(s[i] + s2[i]);
    std::vector<float> fs(s.begin(), s.end());
    for (float speed : {0.8f, 1.2f, 1.5f}) {
        // Both engines are built anew for each speed, so no position or overlap tail carries over
        // from the previous round.
        CTSM t(10.0f, 5.0f, rate);
        CTSMFloat f(10.0f, 5.0f, rate);
        std::vector<short> o16(3840, 0);
        std::vector<float> of(3840, 0.0f);
        ASSERT_EQ(1, t.TSMinit(s.data(), o16.data(), 1920, 3840, speed));
        ASSERT_EQ(1, f.TSMinit(fs.data(), of.data(), 1920, 3840, speed));
        int c16 = 0, cf = 0;
        const int r16 = t.SpeedModify(s.data(), 1920, o16.data(), 80, speed, &c16);
        const int rf = f.SpeedModify(fs.data(), 1920, of.data(), 80, speed, &cf);
        EXPECT_EQ(r16, rf) << speed;
        EXPECT_EQ(c16, cf) << speed;
        // This has to stop the test on a mismatch, because the loop below indexes both outputs
        // with one engine's length.
        ASSERT_EQ(t.GetOutputPosition(), f.GetOutputPosition()) << speed;
        int worst = 0;
        for (int i = 0; i < t.GetOutputPosition(); ++i) {
            worst = std::max(worst, std::abs(o16[i] - static_cast<int>(std::lround(of[i]))));
        }
        EXPECT_LE(worst, 2) << speed;  // Q12 integer weights against float weights
    }
}

}  // namespace

namespace {

// Speeds outside the usable range, NaN among them, at the highest rate (the
// longest hops): the speed change refuses them, SetSpeed clamps them, and
// nothing converts a float to an int out of range (checked under UBSan).
template <class Engine, class T>
void CheckUnusableSpeeds() {
    const int rate = 96000;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The list holds values below the range, above it and not comparable at all. With a hop of 480
    // samples, -4.5e6 * 480 = -2.16e9 lies below the smallest 32-bit int, so a cast before the
    // range check would be undefined.
    const float bad[] = {1e-9f, std::numeric_limits<float>::denorm_min(), 0.0f, -1.0f, -4.5e6f, -inf,
                         65.0f, 1e9f, inf, nan};
    Engine e(10.0f, 5.0f, rate);
    const int hop = e.GetSynthesisHop();
    std::vector<T> in(11520, T(1)), out(23040, T(0));
    for (float speed : bad) {
        EXPECT_EQ(0, e.TSMinit(in.data(), out.data(), 11520, 23040, speed)) << speed;
        int consumed = -5;
        EXPECT_EQ(-1, e.SpeedModify(in.data(), 11520, out.data(), e.GetOverlap(), speed, &consumed)) << speed;
        EXPECT_EQ(-5, consumed);
        const int anaHop = e.SetSpeed(speed);
        // NaN needs its own case: it compares false with the minimum and would otherwise be
        // expected to clamp to the maximum. It falls back to normal speed.
        const float held = std::isnan(speed) ? 1.0f : (speed < Engine::kMinSpeed ? Engine::kMinSpeed : Engine::kMaxSpeed);
        EXPECT_EQ(static_cast<int>(hop * held), anaHop) << speed;
        // The result is ignored; the call is here so that its arithmetic runs with the clamped
        // speed.
        e.SafeOutLen(23040);
    }
    // The ends of the range still work (the output has room for the slowest).
    const int n = 3200;
    // 262144 output samples for 3200 input samples leave room for a stretch of about 81 times.
    std::vector<T> wide(1 << 18, T(0));
    for (float speed : {Engine::kMinSpeed, Engine::kMaxSpeed}) {
        int consumed = 0;
        ASSERT_EQ(1, e.TSMinit(in.data(), wide.data(), n, 1 << 18, speed)) << speed;
        EXPECT_GE(e.SpeedModify(in.data(), n, wide.data(), e.GetOverlap(), speed, &consumed), 0) << speed;
        EXPECT_GT(consumed, 0) << speed;
    }
}

TEST(TSM, UnusableSpeedsAreRefusedByBothEngines) {
    CheckUnusableSpeeds<CTSM, short>();
    CheckUnusableSpeeds<CTSMFloat, float>();
    // The whole-buffer helper never runs with an analysis hop below one sample.
    CTSM t(10.0f, 5.0f, 8000);
    std::vector<short> in(800, 1), out(4000, 0);
    ASSERT_EQ(1, t.SetBuffer(in.data(), out.data(), 800));
    t.SetSpeed(CTSM::kMinSpeed);
    // At 8 kHz the synthesis hop is 40, and 40 times the minimum speed truncates to 0. A loop
    // advancing by that hop would never end, so process must return 0.
    EXPECT_EQ(0, t.GetAnalysisHop());
    EXPECT_EQ(0, t.process());
}

// Window and overlap come from rate x ms: absurd ones give small sane sizes.
TEST(TSM, AbsurdSizesAreBounded) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float ms : {nan, -1.0f, 1e30f}) {
        CTSM t(ms, ms, 16000);
        EXPECT_GE(t.GetOverlap(), 1) << ms;
        // Window and overlap are asked for with the same ms, yet the window has to stay the larger
        // of the two.
        EXPECT_GT(t.GetWindow(), t.GetOverlap()) << ms;
        EXPECT_LE(t.GetWindow(), 16001) << ms;
    }
    CTSMFloat big(10.0f, 5.0f, 2000000000);
    // The limit is 3 ms at 384000 Hz, or 1152 samples. At the requested rate, rate * 3 would be
    // 6e9 and overflow a 32-bit int.
    EXPECT_LE(big.GetLinkLength(), 384000 * 3 / 1000);
    CTSMFloat none(10.0f, 5.0f, -48000);
    // A negative rate still leaves one sample, so the lengths stay usable as divisors and array
    // sizes.
    EXPECT_EQ(1, none.GetOverlap());
    EXPECT_EQ(1, none.GetLinkLength());
}

}  // namespace
