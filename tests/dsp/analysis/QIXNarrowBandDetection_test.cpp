/*
 * Checks a detector that splits the energy of 10 ms frames into a part below and a part above 4
 * kHz. Tests feed tones frame by frame, through the INarrowBandDetection instance or directly
 * through the state record functions. New figures appear after every second frame, so a test needs
 * at least two frames before it can expect energy. The last test runs the frames inside an
 * AudioThreadScope.
 */
#include "dsp/analysis/QIXNarrowBandDetection.h"
#include "support/AudioThreadHarness.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using Det = std::unique_ptr<INarrowBandDetection, void (*)(INarrowBandDetection*)>;

Det Make(int rate) { return Det(CreateINarrowBandDetectionInst(rate), DeleteINarrowBandDetection); }

// n samples of a tone of peak 10000 from sample `start` of the stream on.
std::vector<short> Tone(double f, int rate, int n, int start) {
    // The starting phase continues the tone from the previous frame. A jump at the frame border
    // would spread energy into the other band.
    const double phase = 2.0 * qix_test::ToneGenerator::kPi * f * start / rate;
    return qix_test::Tone<short>(static_cast<size_t>(n), f, rate, 10000.0, phase);
}

TEST(NarrowBand, SixteenKhzUpdatesEverySecondFrame) {
    auto d = Make(16000);
    // The start value of -1 shows that the first call writes its outputs, although it has only
    // zeros to give.
    float lo = -1, hi = -1;
    auto f0 = Tone(1000, 16000, 160, 0);
    ASSERT_EQ(d->NarrowBandEnergyAnalysis(f0.data(), 160, 16000, &lo, &hi), 0);
    EXPECT_EQ(lo, 0.f);  // nothing reported after 10 ms
    auto f1 = Tone(1000, 16000, 160, 160);
    ASSERT_EQ(d->NarrowBandEnergyAnalysis(f1.data(), 160, 16000, &lo, &hi), 0);
    EXPECT_GT(lo, 0.f);
    const float first = lo;
    auto f2 = Tone(1000, 16000, 160, 320);
    ASSERT_EQ(d->NarrowBandEnergyAnalysis(f2.data(), 160, 16000, &lo, &hi), 0);
    EXPECT_EQ(lo, first);  // unchanged until the next 20 ms
}

TEST(NarrowBand, BandsSeparateAtFourKhz) {
    for (int rate : {16000, 48000}) {
        for (double f : {1000.0, 6000.0}) {
            auto d = Make(rate);
            float lo = 0, hi = 0;
            const int n = rate / 100;
            // Twenty frames make 200 ms, or ten updates, so the figures have settled. The expected
            // total is 0.5 x 0.305 x 0.305, about 0.047.
            for (int k = 0; k < 20; ++k) {
                auto x = Tone(f, rate, n, k * n);
                ASSERT_EQ(d->NarrowBandEnergyAnalysis(x.data(), n, rate, &lo, &hi), 0);
            }
            if (f < 4000) EXPECT_GT(lo, 100 * hi) << rate << " " << f;
            else EXPECT_GT(hi, 100 * lo) << rate << " " << f;
            // A tone of amplitude 10000/32768 carries about half its square.
            const float total = lo + hi;
            EXPECT_NEAR(total, 0.5 * (10000.0 / 32768) * (10000.0 / 32768), 0.02) << rate << " " << f;
        }
    }
}

TEST(NarrowBand, WrongLengthZeroesAndBadArgumentsFail) {
    auto d = Make(48000);
    float lo = 0, hi = 0;
    for (int k = 0; k < 4; ++k) {
        auto x = Tone(1000, 48000, 480, k * 480);
        d->NarrowBandEnergyAnalysis(x.data(), 480, 48000, &lo, &hi);
    }
    ASSERT_GT(lo, 0.f);
    auto x = Tone(1000, 48000, 479, 0);
    // A frame of the wrong length but at most 480 samples is accepted with 0 and clears both
    // figures. A null pointer or 481 samples returns -1.
    EXPECT_EQ(d->NarrowBandEnergyAnalysis(x.data(), 479, 48000, &lo, &hi), 0);
    EXPECT_EQ(lo, 0.f);
    EXPECT_EQ(hi, 0.f);
    lo = hi = 5.f;
    EXPECT_EQ(d->NarrowBandEnergyAnalysis(nullptr, 480, 48000, &lo, &hi), -1);
    EXPECT_EQ(lo, 0.f);
    std::vector<short> big(481);
    EXPECT_EQ(d->NarrowBandEnergyAnalysis(big.data(), 481, 48000, &lo, &hi), -1);
    // An instance can be created for 44100 Hz, yet its frames fail. The outputs are preset to 5 to
    // show that a failing call clears them as well.
    auto other = Make(44100);
    ASSERT_NE(other, nullptr);
    lo = hi = 5.f;
    auto y = Tone(1000, 44100, 441, 0);
    EXPECT_EQ(other->NarrowBandEnergyAnalysis(y.data(), 441, 44100, &lo, &hi), -1);
    EXPECT_EQ(lo, 0.f);
    EXPECT_EQ(hi, 0.f);
}

TEST(NarrowBand, StateRecordFunctions) {
    EXPECT_EQ(NbDetInitialize(8000), nullptr);
    _nb_detect_data_t* st = NbDetInitialize(16000);
    ASSERT_NE(st, nullptr);
    // A frame at the other supported rate re-fits the converter.
    auto x = Tone(1000, 48000, 480, 0);
    // Two frames are needed, since one 10 ms frame produces no figure.
    NbDetProcess(st, x.data(), 480, 48000);
    NbDetProcess(st, x.data(), 480, 48000);
    EXPECT_EQ(st->sampleRate, 48000);
    EXPECT_GT(st->lowMean, 0.f);
    NbDetReset(st);
    EXPECT_EQ(st->lowMean, 0.f);
    // A reset record re-fits itself at the next frame.
    for (int k = 0; k < 2; ++k) NbDetProcess(st, x.data(), 480, 48000);
    EXPECT_GT(st->lowMean, 0.f);
    // A null record must be ignored without a crash.
    NbDetProcess(nullptr, x.data(), 480, 48000);
    NbDetTerminate(st);
}

TEST(NarrowBandRealTime, FramesStayOffTheHeapAndLocks) {
    auto d16 = Make(16000);
    auto d48 = Make(48000);
    qix_test::ToneGenerator g16(1000.0, 16000.0, 10000.0), g48(6000.0, 48000.0, 10000.0);
    std::vector<short> x16(160), x48(480);
    float lo = 0, hi = 0;
    // Buffers and detectors are built before the scope opens. Being declared last, the scope also
    // closes before they are freed.
    qix_test::AudioThreadScope rt("narrow-band frames");
    // The third call hands the 16 kHz detector 480 samples. Stated as 16 kHz that is a wrong
    // length and still returns 0; in round 25 it is a proper 48 kHz frame.
    for (int k = 0; k < 50; ++k) {
        g16.Fill(x16.data(), x16.size());
        g48.Fill(x48.data(), x48.size());
        EXPECT_EQ(d16->NarrowBandEnergyAnalysis(x16.data(), 160, 16000, &lo, &hi), 0);
        EXPECT_EQ(d48->NarrowBandEnergyAnalysis(x48.data(), 480, 48000, &lo, &hi), 0);
        // A rate change re-fits the converter in the record.
        EXPECT_EQ(d16->NarrowBandEnergyAnalysis(x48.data(), 480, k == 25 ? 48000 : 16000, &lo, &hi), 0);
    }
}

}  // namespace
