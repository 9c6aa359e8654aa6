// Bad device samples in a whole call: one NaN, one +infinity and one 1e20
// in A's microphone must cost B no more than a moment of audio. Before the
// capture engine's sample boundary, the NaN stayed in the send chain's
// filter states and silenced B for the rest of the call, and 1e20 left B far
// too loud.
#include <gtest/gtest.h>

#include <algorithm>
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
    const qixcall::CallSettings clean = Call();
    qixcall::CallResult ref;
    ASSERT_TRUE(qixcall::RunCall(clean, ref)) << ref.error;
    ASSERT_TRUE(qixcall::RunCall(clean, ref)) << ref.error;

    qixcall::CallSettings bad = Call();
    const size_t at = kRate * 3 / 2;  // 1.5 s into the call
    bad.micA[at] = std::numeric_limits<float>::quiet_NaN();
    bad.micA[at + 1] = std::numeric_limits<float>::infinity();
    bad.micA[at + 2] = 1e20f;
    qixcall::CallResult r;
    ASSERT_TRUE(qixcall::RunCall(bad, r)) << r.error;
    for (size_t i = 0; i < r.speakerB.size(); ++i) ASSERT_TRUE(std::isfinite(r.speakerB[i])) << i;

    // Each call's own delay from A's microphone to B's speaker (the encoder
    // thread's timing may shift a call by a frame), measured on the clean
    // signal and the audio before the bad samples.
    const qixcall::Alignment alRef = qixcall::Align(clean.micA, ref.speakerB, kRate / 2, kRate);
    std::vector<float> before(r.speakerB.begin(), r.speakerB.begin() + static_cast<long>(at));
    const qixcall::Alignment alBad = qixcall::Align(clean.micA, before, kRate / 2, kRate / 2);
    ASSERT_GT(alRef.correlation, 0.8) << "the clean call does not carry A's voice";
    ASSERT_GT(alBad.correlation, 0.8);

    // From 50 ms after the bad samples reach B's speaker to the end of the
    // call, B hears what it hears in the clean call, window by window (in
    // the microphone's time).
    const size_t win = kRate / 20;  // 50 ms
    const size_t lagR = static_cast<size_t>(alRef.lag), lagB = static_cast<size_t>(alBad.lag);
    const size_t end = std::min(ref.speakerB.size() - lagR, r.speakerB.size() - lagB);
    const size_t from = at + win;
    ASSERT_LT(from + 10 * win, end);
    for (size_t t = from; t + win <= end; t += win) {
        const double want = LevelDb(ref.speakerB, t + lagR, win);
        if (want < -60.0) continue;  // pauses of the test voice
        EXPECT_NEAR(LevelDb(r.speakerB, t + lagB, win), want, 3.0)
            << "window at " << static_cast<double>(t - at) * 1000.0 / kRate << " ms after the bad samples";
    }
    EXPECT_NEAR(LevelDb(r.speakerB, from + lagB, end - from), LevelDb(ref.speakerB, from + lagR, end - from), 1.0);
}

}  // namespace
