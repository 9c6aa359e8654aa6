#include "processing/AudioVariableDelayCtr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "channel/AudioDataShare.h"
#include "support/AudioThreadHarness.h"
#include "support/SignalMetrics.h"
#include "support/TestSignals.h"

using ulmarin::AudioVariableDelayCtr;

namespace {

struct DelayFixture {
    explicit DelayFixture(int rate, double hz = 480.0) : d(rate), tone(hz, rate, 0.5), frame(static_cast<size_t>(rate / 100)) {
        ulmarin::ZeroShare(share);
        share.time_domain.record_data = frame.data();
        share.time_domain.record_samples = static_cast<uint32_t>(frame.size());
    }
    // One frame of the tone; counts what the component stored.
    int Step() {
        tone.Fill(frame.data(), frame.size());
        const int r = static_cast<int>(d.Process(share));
        if (r != 1 && r != 2) fed += static_cast<int>(frame.size());
        return r;
    }
    AudioVariableDelayCtr d;
    qix_test::ToneGenerator tone;
    std::vector<float> frame;
    ulmarin::AudioDataShare share;
    int fed = 0;
};

// Largest step between neighbouring samples: a splice without cross-fade
// shows as a jump far above the tone's own largest step.
float MaxJump(const float* x, int n) {
    float m = 0.0f;
    for (int i = 1; i < n; ++i) m = std::max(m, std::fabs(x[i] - x[i - 1]));
    return m;
}

// The tone's own largest step: 2 A sin(pi f / fs).
float ToneStep(double hz, double rate, double amplitude) {
    return static_cast<float>(2.0 * amplitude * std::sin(3.14159265358979323846 * hz / rate));
}

}  // namespace

TEST(AudioVariableDelayCtr, SizesAtFortyEightKilohertz) {
    AudioVariableDelayCtr d(48000);
    EXPECT_EQ(d.GetLineLength(), 4800);
    EXPECT_EQ(d.GetThreshold(), 1440);
    EXPECT_EQ(d.GetState(), 1u);
    EXPECT_EQ(d.Init(), 2u);
    EXPECT_EQ(d.GetMode(), AudioVariableDelayCtr::kModePassThrough);
}

TEST(AudioVariableDelayCtr, PassThroughStoresNothingFromEmpty) {
    DelayFixture f(48000);
    EXPECT_EQ(f.Step(), -1) << "not Inited";
    EXPECT_EQ(f.d.Reset(), 0u) << "0 in any state";
    f.d.Init();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(f.Step(), -1);
    EXPECT_EQ(f.d.GetLineCount(), 0);
    EXPECT_EQ(f.d.GetPendingCount(), 0);
    EXPECT_EQ(f.d.GetHistoryCount(), 0);
}

// Grow mode stretches the line by steps of 5 ms or more: the line holds
// every stored input sample plus what the steps added. With a tone of a
// whole-sample period (480 Hz at 48 kHz: 100 samples) the lag search lands on
// whole periods, so the stretched line is still one clean sine; no step
// leaves a click.
TEST(AudioVariableDelayCtr, GrowModeStretchesTheLine) {
    DelayFixture f(48000);
    f.d.Init();
    f.d.SetMode(AudioVariableDelayCtr::kModeGrow);
    std::vector<int> results;
    int grown = 0;
    int cleanUpTo = 0;  // line length up to which every step was whole periods
    bool whole = true;
    for (int i = 0; i < 20; ++i) {
        const int before = f.d.GetChangeSum();
        const int r = f.Step();
        results.push_back(r);
        if (i == 0) {
            EXPECT_EQ(f.d.GetLatency(), 144u) << "restart: 3 ms search range";
        }
        if (r == 1) break;
        const int step = f.d.GetChangeSum() - before;
        if (step != 0) {
            EXPECT_GE(step, 240) << "at least 5 ms";
            EXPECT_LE(step, 240 + 480) << "at most 5 ms and a window";
            grown += step;
            whole = whole && step % 100 == 0;
        }
        if (whole) cleanUpTo = f.d.GetLineCount();
    }
    ASSERT_GE(results.size(), 4u);
    EXPECT_EQ(results[0], -2) << "history below 30 ms";
    EXPECT_EQ(results[1], -2);
    EXPECT_EQ(results[2], 0) << "1440 samples: first step";
    EXPECT_EQ(results.back(), 1) << "the line fills up";
    EXPECT_GT(grown, 0);
    EXPECT_EQ(f.d.GetLineCount(), f.fed + grown);
    std::vector<float> line(f.d.GetLine(), f.d.GetLine() + f.d.GetLineCount());
    ASSERT_GT(cleanUpTo, 1440);
    EXPECT_GT(qix_test::SineSnrDb(line, 0, static_cast<size_t>(cleanUpTo), 480.0, 48000.0), 50.0);
    EXPECT_LT(MaxJump(line.data(), f.d.GetLineCount()), 1.5f * ToneStep(480.0, 48000.0, 0.5));
    // The history mirrors the line's tail.
    const int h = f.d.GetHistoryCount();
    for (int i = 1; i <= 200; ++i) {
        ASSERT_EQ(f.d.GetHistory()[h - i], f.d.GetLine()[f.d.GetLineCount() - i]) << i;
    }
}

TEST(AudioVariableDelayCtr, GrowModeReportsAFullLine) {
    DelayFixture f(16000);
    f.d.Init();
    f.d.SetMode(AudioVariableDelayCtr::kModeGrow);
    int r = 0;
    for (int i = 0; i < 40 && r != 1; ++i) r = f.Step();
    EXPECT_EQ(r, 1);
    const int kept = f.d.GetLineCount();
    EXPECT_LE(kept, f.d.GetLineLength());
    EXPECT_EQ(f.Step(), 1) << "still full";
    EXPECT_EQ(f.d.GetLineCount(), kept) << "input of a full call not stored";
}

// Shrink mode splices samples out: the line and the pending input hold
// every stored sample less what the splices removed; on the whole-period
// tone each splice removes whole periods and the line stays one clean sine.
TEST(AudioVariableDelayCtr, ShrinkModeSplicesSamplesOut) {
    DelayFixture f(48000);
    f.d.Init();
    f.d.SetMode(AudioVariableDelayCtr::kModeShrink);
    EXPECT_EQ(f.Step(), -2);
    EXPECT_EQ(f.Step(), -2);
    EXPECT_EQ(f.d.GetPendingCount(), 960);
    EXPECT_EQ(f.d.GetLineCount(), 0);
    int splices = 0;
    int r = 0;
    for (int i = 0; i < 40 && r != 2; ++i) {
        const int before = f.d.GetChangeSum();
        r = f.Step();
        ASSERT_TRUE(r == 0 || r == -2 || r == 2) << r;
        const int step = before - f.d.GetChangeSum();
        if (step != 0) {
            ++splices;
            EXPECT_GE(step, 240) << "at least an overlap";
            EXPECT_LE(step, 240 + 480);
            EXPECT_EQ(step % 100, 0) << "whole periods of the tone";
        }
        ASSERT_EQ(f.d.GetLineCount() + f.d.GetPendingCount(), f.fed + f.d.GetChangeSum())
            << "no sample lost besides the splices, frame " << i;
    }
    EXPECT_EQ(r, 2) << "the line fills up";
    EXPECT_GE(splices, 3);
    std::vector<float> line(f.d.GetLine(), f.d.GetLine() + f.d.GetLineCount());
    EXPECT_GT(qix_test::SineSnrDb(line, 0, line.size(), 480.0, 48000.0), 50.0);
    EXPECT_LT(MaxJump(line.data(), f.d.GetLineCount()), 1.5f * ToneStep(480.0, 48000.0, 0.5));
}

TEST(AudioVariableDelayCtr, ResetEmptiesEverythingAndReturnsToPassThrough) {
    DelayFixture f(48000);
    f.d.Init();
    f.d.SetMode(AudioVariableDelayCtr::kModeGrow);
    for (int i = 0; i < 4; ++i) f.Step();
    ASSERT_GT(f.d.GetLineCount(), 0);
    // Pass-through keeps filling a line that holds samples.
    f.d.SetMode(AudioVariableDelayCtr::kModePassThrough);
    const int before = f.d.GetLineCount();
    EXPECT_EQ(f.Step(), 0);
    EXPECT_EQ(f.d.GetLineCount(), before + 480);

    EXPECT_EQ(f.d.Reset(), 0u);
    EXPECT_EQ(f.d.GetMode(), AudioVariableDelayCtr::kModePassThrough);
    EXPECT_EQ(f.d.GetLineCount(), 0);
    EXPECT_EQ(f.d.GetPendingCount(), 0);
    EXPECT_EQ(f.d.GetHistoryCount(), 0);
    EXPECT_EQ(f.d.GetChangeSum(), 0);
    for (int i = 0; i < 3 * 4800; ++i) ASSERT_EQ(f.d.GetPending()[i], 0.0f) << i;  // the one block of three buffers
    EXPECT_EQ(f.Step(), -1);
}

TEST(AudioVariableDelayCtr, OversizedOrMissingInputIsNotStored) {
    DelayFixture f(8000);
    f.d.Init();
    f.d.SetMode(AudioVariableDelayCtr::kModeGrow);
    std::vector<float> big(2000, 0.1f);
    f.share.time_domain.record_data = big.data();
    f.share.time_domain.record_samples = 2000;  // longer than the 800-sample line
    EXPECT_EQ(f.d.Process(f.share), 1u);
    EXPECT_EQ(f.d.GetLineCount(), 0);
    f.share.time_domain.record_data = nullptr;
    f.share.time_domain.record_samples = 80;
    EXPECT_EQ(static_cast<int>(f.d.Process(f.share)), -2);
    EXPECT_EQ(f.d.GetLineCount(), 0) << "a null block counts as empty";
}

TEST(AudioVariableDelayCtr, StepsAreRealTimeSafe) {
    for (int mode : {AudioVariableDelayCtr::kModeGrow, AudioVariableDelayCtr::kModeShrink}) {
        DelayFixture f(48000);
        f.d.Init();
        f.d.SetMode(mode);
        qix_test::AudioThreadScope scope("variable delay");
        for (int i = 0; i < 30; ++i) f.Step();
        f.d.Reset();
    }
}
