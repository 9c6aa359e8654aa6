// Bad device samples in a whole call: one NaN, one +infinity and one 1e20
// in A's microphone must cost B no more than a moment of audio. Before the
// capture engine's sample boundary, the NaN stayed in the send chain's
// filter states and silenced B for the rest of the call, and 1e20 left B far
// too loud.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "CallInput.h"
#include "CallRunner.h"

namespace {

constexpr uint32_t kRate = 48000;

// Level of x over [from, from + n) in dB of full scale (-200 for silence).
double LevelDb(const std::vector<float>& x, size_t from, size_t n) {
    double e = 0;
    size_t k = 0;
    for (size_t i = from; i < from + n && i < x.size(); ++i, ++k) e += static_cast<double>(x[i]) * x[i];
    return k == 0 || e <= 0 ? -200.0 : 10.0 * std::log10(e / static_cast<double>(k));
}

qixcall::CallSettings Call() {
    qixcall::CallSettings s;
    s.seconds = 3.0;
    s.rateHz = kRate;
    s.micA = qixcall::MakeTestSignal("voice", kRate, s.seconds);
    s.aToB.delayMs = s.bToA.delayMs = 20;
    return s;
}

TEST(SampleBoundary, NanInfinityAndHugeSampleCostBOnlyAMoment) {
    // The first call of a process differs from the later ones (state the
    // engines share in the process settles during it), so the reference is a
    // second clean call.
    qixcall::CallSettings clean = Call();
    qixcall::CallResult ref;
    ASSERT_TRUE(qixcall::RunCall(clean, ref)) << ref.error;
    ASSERT_TRUE(qixcall::RunCall(clean, ref)) << ref.error;
    const qixcall::Alignment al = qixcall::Align(clean.micA, ref.speakerB, kRate / 2, kRate);
    ASSERT_GT(al.correlation, 0.8) << "the clean call does not carry A's voice";

    qixcall::CallSettings bad = Call();
    const size_t at = kRate * 3 / 2;  // 1.5 s into the call
    bad.micA[at] = std::numeric_limits<float>::quiet_NaN();
    bad.micA[at + 1] = std::numeric_limits<float>::infinity();
    bad.micA[at + 2] = 1e20f;
    qixcall::CallResult r;
    ASSERT_TRUE(qixcall::RunCall(bad, r)) << r.error;
    ASSERT_EQ(r.speakerB.size(), ref.speakerB.size());
    for (size_t i = 0; i < r.speakerB.size(); ++i) ASSERT_TRUE(std::isfinite(r.speakerB[i])) << i;

    // From 50 ms after the bad samples reach B's speaker to the end of the
    // call, B hears what it hears in the clean call, window by window.
    const size_t win = kRate / 20;  // 50 ms
    const size_t from = at + static_cast<size_t>(al.lag) + win;
    ASSERT_LT(from + 10 * win, r.speakerB.size());
    for (size_t w = from; w + win <= r.speakerB.size(); w += win) {
        const double want = LevelDb(ref.speakerB, w, win);
        if (want < -60.0) continue;  // pauses of the test voice
        EXPECT_NEAR(LevelDb(r.speakerB, w, win), want, 3.0)
            << "window at " << static_cast<double>(w - at - static_cast<size_t>(al.lag)) * 1000.0 / kRate
            << " ms after the bad samples reached B";
    }
    const size_t rest = r.speakerB.size() - from;
    EXPECT_NEAR(LevelDb(r.speakerB, from, rest), LevelDb(ref.speakerB, from, rest), 1.0);
}

}  // namespace
