/*
 * Drives the harmonic detector with synthetic 48 kHz tones in 480-sample frames and checks the
 * flag and pitch it leaves in its struct. Harmonics builds the signal, Feed passes it on frame by
 * frame, and a Detector object owns the handle, so a fresh one starts without history from an
 * earlier signal. The last test calls the two peak predicates directly on a nine-bin spectrum.
 */
#include "dsp/echo/inhouse/HarmonicDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/AudioThreadHarness.h"

namespace EchoCancellerOpt {
namespace {

// Harmonics of f0 up to 1.6 kHz with amplitudes 0.1/h (no energy above the
// 2 kHz the detector's 4 kHz picks can hold).
std::vector<float> Harmonics(float f0, int frames, int maxHarmonic = 8) {
    std::vector<float> x(static_cast<size_t>(frames) * 480);
    for (size_t i = 0; i < x.size(); ++i) {
        double v = 0;
        // The limit is inclusive: at f0 = 200 the eighth harmonic is exactly 1600 Hz and still
        // counts.
        for (int h = 1; h <= maxHarmonic && h * f0 <= 1600.0f; ++h)
            v += 0.1 / h * std::sin(2 * 3.14159265358979 * h * f0 * double(i) / 48000.0);
        x[i] = float(v);
    }
    return x;
}

int Feed(HarmonicDetectorStruct* h, const std::vector<float>& x) {
    int last = 0;
    // A tail shorter than 480 samples is dropped; with no whole frame the result is 0.
    for (size_t t = 0; t + 480 <= x.size(); t += 480) {
        HarmonicDetectProcess(h, &x[t], 480);
        last = h->harmonic;
    }
    return last;
}

struct Detector {
    HarmonicDetectorStruct* h = HarmonicDetectorCreate(48000);
    Detector() { EXPECT_EQ(0, HarmonicDetectorInit(h)); }
    ~Detector() { HarmonicDetectorDestroy(h); }
};

TEST(HarmonicDetector, VoicedSeriesIsHarmonicWithItsPitch) {
    for (float f0 : {200.0f, 160.0f, 100.0f}) {
        Detector d;
        const std::vector<float> x = Harmonics(f0, 12);
        for (int t = 0; t < 5; ++t) {
            HarmonicDetectProcess(d.h, &x[size_t(t) * 480], 480);
            EXPECT_EQ(0, d.h->harmonic) << "the flag needs six frames";
        }
        // Copied before the audio-thread scope opens, so the scope covers only the detector calls.
        // Seven of the twelve frames remain.
        const std::vector<float> rest(x.begin() + 5 * 480, x.end());
        int flag = 0;
        {
            qix_test::AudioThreadScope rt("harmonic detector");
            flag = Feed(d.h, rest);
        }
        EXPECT_EQ(1, flag) << f0;
        EXPECT_NEAR(f0, d.h->pitch, f0 * 0.02f) << f0;
    }
}

TEST(HarmonicDetector, SilenceAndAPureToneAreNotHarmonic) {
    Detector d;
    EXPECT_EQ(0, Feed(d.h, std::vector<float>(12 * 480, 0.0f)));
    EXPECT_EQ(0.0f, d.h->pitch);
    Detector t;
    // 500 Hz alone: the pitch search (66.7..250 Hz) finds 250 Hz, and no peak
    // sits at 250 Hz in the spectrum.
    EXPECT_EQ(0, Feed(t.h, Harmonics(500.0f, 12, 1)));
}

TEST(HarmonicDetector, ArgumentsAndRates) {
    EXPECT_EQ(nullptr, HarmonicDetectorCreate(16000));
    Detector d;
    std::vector<float> x(480, 0.5f);
    // One sample short, then a null input, then a null handle: none may advance frameCounter.
    HarmonicDetectProcess(d.h, x.data(), 479);
    HarmonicDetectProcess(d.h, nullptr, 480);
    HarmonicDetectProcess(nullptr, x.data(), 480);
    EXPECT_EQ(0u, d.h->frameCounter);
    EXPECT_EQ(-1, HarmonicDetectorInit(nullptr));
}

TEST(HarmonicDetector, PeakChecks) {
    const float P[9] = {1, 2, 3, 5, 9, 5, 3, 2, 1};
    struct Case {
        int k, width, want;
    };
    // The peak is bin 4. Bin 3 lies on a slope, and the windows of bins 1 and 8 leave the array.
    // Width 4 at bin 4 spans exactly bins 0 to 8 and still has to give 0.
    for (const Case c : {Case{4, 2, 1}, Case{4, 3, 1}, Case{3, 2, 0}, Case{1, 2, 0}, Case{4, 4, 0}, Case{8, 2, 0}})
        EXPECT_EQ(c.want, CheckSpecPeak(P, 9, c.k, c.width)) << c.k << " " << c.width;
    EXPECT_EQ(0, CheckSpecPeak(nullptr, 9, 4, 2));
    // The neighbours of k count too; the threshold applies to the bin that passes.
    EXPECT_EQ(1, CheckHarmonicPeak(P, 9, 5, 2, 8.0f));
    // Bin 5 passes through its neighbour 4, whose power is 9: above 8, but not above 9, so
    // equality fails.
    EXPECT_EQ(0, CheckHarmonicPeak(P, 9, 5, 2, 9.0f));
    EXPECT_EQ(0, CheckHarmonicPeak(P, 9, 0, 2, 0.0f));
}

}  // namespace
}  // namespace EchoCancellerOpt
