// Components of the alpha core: double-talk detector, post-filter stages,
// comfort-noise register, saturation and metrics, band limit.
#include "dsp/echo/alpha/AaecComfortNoise.h"
#include "dsp/echo/alpha/AaecCoreKernels.h"
#include "dsp/echo/alpha/AaecDtd.h"
#include "dsp/echo/alpha/AlphaAec.h"
#include "dsp/echo/alpha/AlphaHeadsetTables.h"
#include "dsp/echo/alpha/PostFilter.h"
#include "dsp/echo/common/EchoFpuGuard.h"
#include "EchoPathFixture.h"
#include "foundation/CpuFeatures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

struct DtdDeleter {
    void operator()(AAEC_DTD* d) const { AAEC_dtd_destroy(d); }
};
using DtdPtr = std::unique_ptr<AAEC_DTD, DtdDeleter>;

TEST(AaecDtd, EchoStateMachineSequence) {
    DtdPtr d(AAEC_dtd_create(48000));
    AAEC_dtd_echo_fsm(d.get(), 1);
    EXPECT_EQ(2, d->echoState);
    for (int i = 0; i < 2; ++i) AAEC_dtd_echo_fsm(d.get(), 0);
    EXPECT_EQ(2, d->echoState);
    AAEC_dtd_echo_fsm(d.get(), 0);
    EXPECT_EQ(1, d->echoState) << "three frames of 0 from state 2";
    AAEC_dtd_echo_fsm(d.get(), 1);
    EXPECT_EQ(2, d->echoState) << "one frame of 1 in state 1";
    for (int i = 0; i < 3; ++i) AAEC_dtd_echo_fsm(d.get(), 0);
    EXPECT_EQ(1, d->echoState);
    AAEC_dtd_echo_fsm(d.get(), 5);  // other inputs change nothing
    AAEC_dtd_echo_fsm(d.get(), -1);
    EXPECT_EQ(1, d->echoState);
    for (int i = 0; i < 3; ++i) AAEC_dtd_echo_fsm(d.get(), 0);
    EXPECT_EQ(0, d->echoState);
}

TEST(AaecDtd, NearStateMachineSequence) {
    DtdPtr d(AAEC_dtd_create(16000));
    AAEC_dtd_near_fsm(d.get(), 1);
    EXPECT_EQ(1, d->nearState);
    AAEC_dtd_near_fsm(d.get(), 1);
    EXPECT_EQ(2, d->nearState);
    AAEC_dtd_near_fsm(d.get(), 2);
    EXPECT_EQ(3, d->nearState);
    AAEC_dtd_near_fsm(d.get(), -1);
    EXPECT_EQ(3, d->nearState);
    for (int i = 0; i < 3; ++i) AAEC_dtd_near_fsm(d.get(), 0);
    EXPECT_EQ(1, d->nearState);
    AAEC_dtd_near_fsm(d.get(), 2);
    EXPECT_EQ(3, d->nearState) << "onset with a voiced decision";
    for (int i = 0; i < 3; ++i) AAEC_dtd_near_fsm(d.get(), 0);
    for (int i = 0; i < 3; ++i) AAEC_dtd_near_fsm(d.get(), 0);
    EXPECT_EQ(0, d->nearState);
}

TEST(AaecDtd, DecisionsFromPitchAndPowers) {
    DtdPtr d(AAEC_dtd_create(48000));
    const float lag[1] = {10.f};
    AAEC_dtd_fsm(d.get(), lag, 0, 0);
    EXPECT_EQ(2, d->nearDecision) << "a qualified pitch lag forces near decision 2";
    const float badLag[1] = {30.f};
    d->pwrSin = 1.f;
    d->pwrSout = 2.f;  // output louder than 1.2 x mic
    const int before = d->nearState;
    AAEC_dtd_fsm(d.get(), badLag, 0, 0);
    EXPECT_EQ(-1, d->nearDecision);
    EXPECT_EQ(before, d->nearState);
    // Echo decision: correlated echo estimate with a valid delay.
    d->pwrSout = 0.1f;
    d->pwrEcho = 0.5f;
    d->corrMicEcho = 0.9f;
    AAEC_dtd_fsm(d.get(), nullptr, 1, 1);
    EXPECT_EQ(1, d->echoDecision);
    AAEC_dtd_fsm(d.get(), nullptr, 0, 1);
    EXPECT_EQ(0, d->echoDecision) << "no valid delay: no echo";
}

// The headset band's per-bin values and its two smoothed measures against
// their definitions (per-bin floats exact, sums in double in bin order), for
// the default band and the LAECex band of 270 bins.
TEST(AaecDtd, HeadsetMeasuresFollowTheirDefinitions) {
    std::mt19937 rng(41);
    std::normal_distribution<float> g(0.f, 0.3f);
    std::vector<float> D(1024), Y(1024), F(1024);
    for (size_t i = 0; i < D.size(); ++i) {
        D[i] = g(rng);
        Y[i] = i % 9 == 0 ? D[i] : 0.5f * D[i] + 0.2f * g(rng);  // some bins with no output
        F[i] = 0.7f * D[i] + g(rng);
    }
    for (const bool laecex : {false, true}) {
        DtdPtr d(AAEC_dtd_create(48000));
        d->laecex = laecex ? 1 : 0;
        d->headsetSim = 0.5f;
        d->micFarCoh = 0.25f;
        AAEC_HeadsetXcorr(d.get(), D.data(), Y.data(), F.data());
        const int first = 5, count = laecex ? 270 : 192;
        double sr = 0, si = 0, fr = 0, fi = 0, sD = 0, sF = 0;
        for (int j = 0; j < count; ++j) {
            const int k = first + j;
            const float dr = D[2 * k], di = D[2 * k + 1], er = dr - Y[2 * k], ei = di - Y[2 * k + 1];
            const float p = dr * dr + di * di, q = er * er + ei * ei, re = dr * er + di * ei, im = di * er - dr * ei;
            ASSERT_EQ(p, d->dPow[j]) << j;
            ASSERT_EQ(q, d->ePow[j]) << j;
            ASSERT_EQ(re, d->deRe[j]) << j;
            ASSERT_EQ(im, d->deIm[j]) << j;
            ASSERT_EQ((re * re + im * im) / (p * q + 1e-10f), d->coh[j]) << j;
            sr += re;
            si += im;
            fr += dr * F[2 * k] + di * F[2 * k + 1];
            fi += di * F[2 * k] - dr * F[2 * k + 1];
            sD += p;
            sF += F[2 * k] * F[2 * k] + F[2 * k + 1] * F[2 * k + 1];
        }
        const double iD = 1.0 / sD, iF = 1.0 / sF;
        EXPECT_EQ(0.7f * 0.5f + 0.3f * static_cast<float>((sr * sr + si * si) * iD * iD), d->headsetSim);
        EXPECT_EQ(0.7f * 0.25f + 0.3f * static_cast<float>((fr * fr + fi * fi) * iF * iD), d->micFarCoh);
    }
}

// The frame measures against their definitions: per-bin terms in float,
// each sum in double in bin order (wide band, analysis band, high band),
// at both rates and with the spectrum cut short of each band's end at
// counts off the four-bin grid.
TEST(AaecDtd, FrameMeasuresFollowTheirDefinitions) {
    // Levels spread over eight decades, so the sums round at most steps and
    // any other order of the adds shows.
    std::mt19937 rng(43);
    std::normal_distribution<float> g(0.f, 0.3f);
    std::uniform_real_distribution<float> decade(-4.f, 4.f);
    std::vector<float> D(1024), Y(1024), F(1024);
    for (size_t i = 0; i < D.size(); ++i) {
        const float s = std::pow(10.f, decade(rng));
        D[i] = s * g(rng);
        Y[i] = i % 7 == 0 ? D[i] : 0.6f * D[i] + 0.2f * s * g(rng);
        F[i] = 0.7f * D[i] + s * g(rng);
    }
    for (const int fs : {48000, 16000}) {
        for (const int bins : {512, 301, 150, 7}) {
            DtdPtr d(AAEC_dtd_create(fs));
            AAEC_dtd_setSpectrumBins(d.get(), bins);
            AAEC_measureXcorr2(d.get(), 0, D.data(), Y.data(), F.data(), 1);
            const int wbEnd = std::min(fs == 48000 ? 511 : 191, bins);
            double sD = 0, sE = 0, sF = 0;
            for (int k = 0; k < wbEnd; ++k) {
                const float dr = D[2 * k], di = D[2 * k + 1], er = dr - Y[2 * k], ei = di - Y[2 * k + 1];
                sD += dr * dr + di * di;
                sE += er * er + ei * ei;
                sF += F[2 * k] * F[2 * k] + F[2 * k + 1] * F[2 * k + 1];
            }
            const float wb = (1.0f / 1024) / 511;
            ASSERT_EQ(static_cast<float>(sD) * wb, d->wbMic) << fs << " " << bins;
            ASSERT_EQ(static_cast<float>(sE) * wb, d->wbOut) << fs << " " << bins;
            ASSERT_EQ(static_cast<float>(sF) * wb, d->wbFar) << fs << " " << bins;
            // Analysis band 5..196 at 48 kHz, 8..79 at 16 kHz.
            double a[8] = {};
            for (int k = fs == 48000 ? 5 : 8; k < std::min(fs == 48000 ? 197 : 80, bins); ++k) {
                const float dr = D[2 * k], di = D[2 * k + 1], yr = Y[2 * k], yi = Y[2 * k + 1];
                const float er = dr - yr, ei = di - yi;
                const float t[8] = {dr * dr + di * di, yr * yr + yi * yi, er * er + ei * ei, dr * yr + di * yi,
                                    di * yr - dr * yi, er * dr + ei * di, er * yr + ei * yi, ei * yr - er * yi};
                for (int i = 0; i < 8; ++i) a[i] += t[i];
            }
            const double iD = a[0] > 0.01 ? 1.0 / a[0] : 0.0, iY = a[1] > 0.0001 ? 1.0 / a[1] : 0.0,
                         iE = a[2] > 0.0025 ? 1.0 / a[2] : 0.0;
            ASSERT_EQ(0.3f * static_cast<float>(a[0]), d->pwrSin) << fs << " " << bins;
            ASSERT_EQ(0.3f * static_cast<float>(a[1]), d->pwrEcho) << fs << " " << bins;
            ASSERT_EQ(0.3f * static_cast<float>(a[2]), d->pwrSout) << fs << " " << bins;
            ASSERT_EQ(0.3f * static_cast<float>(a[5] * std::sqrt(iE) * std::sqrt(iD)), d->corrOutMic);
            ASSERT_EQ(0.3f * static_cast<float>(a[6] * std::sqrt(iE) * std::sqrt(iY)), d->corrOutEcho);
            ASSERT_EQ(0.3f * static_cast<float>(a[3] * std::sqrt(iD) * std::sqrt(iY)), d->corrMicEcho);
            ASSERT_EQ(0.3f * static_cast<float>((a[3] * a[3] + a[4] * a[4]) * iD * iD), d->micEchoSim);
            ASSERT_EQ(0.3f * static_cast<float>((a[6] * a[6] + a[7] * a[7]) * iE * iY), d->outEchoCoh);
            ASSERT_EQ(0.8f * static_cast<float>(a[2] * iD), d->outMicRatio);
            // High band 197..399 at 48 kHz (none at 16 kHz).
            double hF = 0, hD = 0, cFD = 0;
            for (int k = 197; fs == 48000 && k < std::min(400, bins); ++k) {
                const float fr = F[2 * k], fi = F[2 * k + 1], dr = D[2 * k], di = D[2 * k + 1];
                hF += fr * fr + fi * fi;
                hD += dr * dr + di * di;
                cFD += fr * dr + fi * di;
            }
            ASSERT_EQ(static_cast<float>(hF), d->hiFar) << fs << " " << bins;
            ASSERT_EQ(hD > 0.0001 ? static_cast<float>(std::fabs(cFD) / hD) : 0.f, d->hiEchoRatio);
            ASSERT_EQ(hF > 0.0001 ? static_cast<float>(std::fabs(cFD) / hF) : 0.f, d->hiPathGain);
        }
    }
}

TEST(AaecDtd, HeadsetNeeds14FramesAndClearsAfter3) {
    DtdPtr d(AAEC_dtd_create(48000));
    d->headsetSim = 0.99f;
    d->micFarCoh = 0.0f;
    for (int i = 0; i < 13; ++i) AAEC_dtd_setHeadsetState(d.get());
    EXPECT_EQ(0, AAEC_dtd_getHeadsetState(d.get()));
    AAEC_dtd_setHeadsetState(d.get());
    EXPECT_EQ(1, AAEC_dtd_getHeadsetState(d.get()));
    d->micFarCoh = 0.2f;
    for (int i = 0; i < 2; ++i) AAEC_dtd_setHeadsetState(d.get());
    EXPECT_EQ(1, AAEC_dtd_getHeadsetState(d.get()));
    AAEC_dtd_setHeadsetState(d.get());
    EXPECT_EQ(0, AAEC_dtd_getHeadsetState(d.get()));
    EXPECT_EQ(-1, AAEC_dtd_getHeadsetState(nullptr));
}

TEST(AaecDtd, HighBandAt16kFollowsEchoState) {
    DtdPtr d(AAEC_dtd_create(16000));
    AAEC_dtd_setDtd(d.get(), 1);
    std::vector<float> D(384, 0.f), Y(384, 0.f), F(384, 0.f);
    d->echoState = 2;
    AAEC_dtd_calcgain(d.get(), false, D.data(), Y.data(), F.data(), nullptr, 0, 0);
    // The echo machine left state 2 only after three frames of 0.
    EXPECT_EQ(1, AAEC_dtd_getEchoStateHighBand(d.get()));
    for (int i = 0; i < 10; ++i) AAEC_dtd_calcgain(d.get(), false, D.data(), Y.data(), F.data(), nullptr, 0, 0);
    EXPECT_EQ(0, AAEC_dtd_getEchoStateHighBand(d.get()));
    // Disabled: nothing changes.
    AAEC_dtd_setDtd(d.get(), 0);
    d->echoState = 2;
    AAEC_dtd_calcgain(d.get(), false, D.data(), Y.data(), F.data(), nullptr, 0, 0);
    EXPECT_EQ(0, AAEC_dtd_getEchoStateHighBand(d.get()));
}

TEST(AaecPostFilter, ExponentialIntegralAgainstReference) {
    // E1 values from the series/continued fraction in double (Abramowitz &
    // Stegun table 5.1).
    const struct {
        float x;
        double e1;
    } cases[] = {{0.01f, 4.037929576538}, {0.5f, 0.5597735947761608}, {1.0f, 0.21938393439552},
                 {2.0f, 0.04890051070806112}, {5.0f, 0.001148295591275}};
    for (const auto& c : cases) EXPECT_NEAR(c.e1, expint(c.x), 2e-6 * c.e1 + 1e-9) << c.x;
    EXPECT_EQ(0.f, expint(11.f));
    EXPECT_EQ(1e26f, expint(0.f));
    EXPECT_FLOAT_EQ(1.0f, sinc_fun(0.f));
    EXPECT_NEAR(std::sin(2.0) / 2.0, sinc_fun(-2.f), 1e-7);
}

TEST(AaecPostFilter, BandLayoutsAndKernels) {
    CPSDsmooth a(1024, 48000), b(384, 16000);
    EXPECT_EQ(97, a.Bands());
    EXPECT_EQ(21, a.LowBands());
    EXPECT_EQ(60, b.Bands());
    EXPECT_EQ(24, b.LowBands());
    const float k05[] = {0.16564f, 0.16564f, 0.1406f, 0.08282f};
    ASSERT_EQ(4u, a.Kernel(0).size());
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(k05[i], a.Kernel(0)[i], 1e-5) << i;
    const float k025[] = {0.09906f, 0.09906f, 0.09513f, 0.08409f, 0.06795f, 0.04953f, 0.03171f, 0.01682f};
    ASSERT_EQ(8u, a.Kernel(1).size());
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(k025[i], a.Kernel(1)[i], 1e-5) << i;
    ASSERT_EQ(16u, a.Kernel(2).size());
    EXPECT_NEAR(0.05495f, a.Kernel(2)[0], 1e-5);
    EXPECT_NEAR(0.00343f, a.Kernel(2)[15], 1e-5);
    CSpecCtrl c48(1024, 48000, 0.01f, 0), c16(384, 16000, 0.01f, 0);
    EXPECT_EQ(11, c48.BandCount());
    EXPECT_EQ(384, c48.Edge(10));
    EXPECT_EQ(512, c48.Edge(11)) << "last band 18-24 kHz ends at the top bin";
    EXPECT_EQ(6, c16.BandCount());
    EXPECT_EQ(192, c16.Edge(6));
}

TEST(AaecPostFilter, SteadyInputDrivesSmoothingFactorsTowardMaximum) {
    CPSDsmooth s(1024, 48000);
    std::vector<float> P(512, 2.0f);
    for (int i = 0; i < 200; ++i) s.Preprocess(P.data(), 512, s.Smoothed(), s.Bands());
    for (int b = 0; b < s.Bands(); ++b) ASSERT_NEAR(0.96f, s.Alpha()[b], 0.01f) << b;
}

// The in-place seven-tap smoothing written out as stated: for k = B0 ..
// N/2-4 in increasing order, k0 buf[k] + sum_j kj (buf[k-j] + buf[k+j]) with
// the smoothed left neighbours; the input buffer zero past n, mirrored at n.
std::vector<float> SmoothedByDefinition(const CPSDsmooth& s, const std::vector<float>& P, int n) {
    const int half = s.FftLength() / 2, c = std::min(half, n);
    std::vector<float> buf(static_cast<size_t>(half + 16), 0.f);
    for (int k = 0; k < c; ++k) buf[k] = P[k];
    for (int j = 1; j <= 15 && c - j >= 0; ++j) buf[c + j] = buf[c - j];
    const std::vector<float>& K = s.Kernel(0);
    for (int k = s.LowBands(); k <= half - 4; ++k) {
        float v = K[0] * buf[k];
        for (int j = 1; j <= 3; ++j) v += K[j] * (buf[k - j] + buf[k + j]);
        buf[k] = v;
    }
    return buf;
}

TEST(AaecPostFilter, FrequencySmoothingIsTheInPlaceRecursion) {
    std::mt19937 rng(17);
    std::exponential_distribution<float> ex(1.0f);
    for (const auto& cfg : {std::pair<int, int>{1024, 48000}, {384, 48000}, {384, 16000}}) {
        const int half = cfg.first / 2;
        for (int n : {half, half - 37}) {
            SCOPED_TRACE(testing::Message() << cfg.first << "/" << cfg.second << " n=" << n);
            std::vector<float> P(static_cast<size_t>(half)), Q(P.size());
            for (size_t k = 0; k < P.size(); ++k) {
                P[k] = ex(rng);
                Q[k] = 1e-3f * ex(rng);
            }
            CPSDsmooth one(cfg.first, cfg.second), x(cfg.first, cfg.second), y(cfg.first, cfg.second);
            one.Preprocess(P.data(), n, nullptr, 0);
            // The pair form, as the noise reducer runs its two smoothers.
            x.UpdateInBuf(P.data(), n);
            y.UpdateInBuf(Q.data(), half);
            CPSDsmooth::FrequencySmoothPair(x, y);
            const std::vector<float> wantP = SmoothedByDefinition(one, P, n), wantQ = SmoothedByDefinition(y, Q, half);
            for (int k = 0; k < half + 16; ++k) {
                ASSERT_EQ(wantP[k], one.Buffer()[k]) << k;
                ASSERT_EQ(wantP[k], x.Buffer()[k]) << k;
                ASSERT_EQ(wantQ[k], y.Buffer()[k]) << k;
            }
        }
    }
}

// Parts of the smoothing may run ahead from a guessed state; a drop from
// huge to ordinary powers (zeros just below it) keeps such a guess off the
// true values wherever the drop falls, and the result stays the recursion's.
// The pair form likewise, its second buffer zero from the drop on (an echo
// power that ends there: a long decaying tail no guess from zeros meets).
TEST(AaecPostFilter, FrequencySmoothingExactAcrossDrops) {
    std::mt19937 rng(23);
    std::exponential_distribution<float> ex(1.0f);
    for (const auto& cfg : {std::pair<int, int>{1024, 48000}, {384, 48000}, {512, 16000}, {256, 16000}}) {
        const int half = cfg.first / 2;
        CPSDsmooth s(cfg.first, cfg.second), x(cfg.first, cfg.second), y(cfg.first, cfg.second);
        for (int c = s.LowBands() + 3; c < half; ++c) {
            SCOPED_TRACE(testing::Message() << cfg.first << "/" << cfg.second << " drop at " << c);
            std::vector<float> P(static_cast<size_t>(half)), Q(P.size());
            for (int k = 0; k < half; ++k) {
                P[k] = k < c - 3 ? 1e20f * ex(rng) : k < c ? 0.0f : ex(rng);
                Q[k] = k < c ? 1e-3f * ex(rng) : 0.0f;
            }
            s.Preprocess(P.data(), half, nullptr, 0);
            x.UpdateInBuf(P.data(), half);
            y.UpdateInBuf(Q.data(), half);
            CPSDsmooth::FrequencySmoothPair(x, y);
            const std::vector<float> want = SmoothedByDefinition(s, P, half), wantQ = SmoothedByDefinition(y, Q, half);
            for (int k = 0; k < half + 16; ++k) {
                ASSERT_EQ(want[k], s.Buffer()[k]) << k;
                ASSERT_EQ(want[k], x.Buffer()[k]) << k;
                ASSERT_EQ(wantQ[k], y.Buffer()[k]) << k;
            }
        }
    }
}

// Band values back to bins as stated: one bin per band below B0, segments
// ending at 2 B0, 4 B0, 8 B0 with bands of 2, 4, 8 bins (the last one cut at
// the segment's end), 8 bins per band above, band index limited to nv - 1.
TEST(AaecPostFilter, SpreadRepeatsEachBandOverItsWidth) {
    for (const auto& cfg : {std::pair<int, int>{1024, 48000}, {384, 48000}, {384, 16000}}) {
        CPSDsmooth s(cfg.first, cfg.second);
        const int half = cfg.first / 2, B0 = s.LowBands(), S = cfg.second == 8000 ? 2 : 3;
        std::vector<float> v(static_cast<size_t>(s.Bands()));
        for (size_t b = 0; b < v.size(); ++b) v[b] = static_cast<float>(b) + 0.5f;
        // Band of each bin, walked once by hand.
        std::vector<int> band;
        int b = 0;
        for (int k = 0; k < B0; ++k) band.push_back(b++);
        int end = B0;
        for (int seg = 1; seg <= S; ++seg) {
            const int width = 1 << seg;
            end += (width / 2) * B0;
            while (static_cast<int>(band.size()) < std::min(end, half)) {
                for (int r = 0; r < width && static_cast<int>(band.size()) < std::min(end, half); ++r) band.push_back(b);
                ++b;
            }
        }
        while (static_cast<int>(band.size()) < half) {
            for (int r = 0; r < 8 && static_cast<int>(band.size()) < half; ++r) band.push_back(b);
            ++b;
        }
        for (int nv : {s.Bands(), 10}) {
            for (int m : {half, half - 29, 5}) {
                std::vector<float> out(static_cast<size_t>(half), -1.f);
                s.CQSpread(v.data(), nv, out.data(), m);
                for (int k = 0; k < half; ++k) {
                    const float want = k < m ? v[std::min(band[k], nv - 1)] : -1.f;
                    ASSERT_EQ(want, out[k]) << cfg.first << "/" << cfg.second << " nv=" << nv << " m=" << m << " k=" << k;
                }
            }
        }
    }
}

// CSpecCtrl::Process written out band by band as stated (activity, structure,
// limiting, floor above the last band), against the object with the portable
// kernels (bit for bit) and with the chosen ones (the AVX2 twin's sums run in
// another order).
TEST(AaecPostFilter, SpectralControlMatchesBandwiseDefinition) {
    static const float th1[11] = {0.12f, 0.13f, 0.14f, 0.18f, 0.2f, 0.2f, 0.2f, 0.2f, 0.25f, 0.25f, 0.3f};
    static const float th2[11] = {0.4f, 0.4f, 0.3f, 0.4f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.6f};
    struct Case {
        int N, rate, first, n, m;
        float prob;
    };
    const Case cases[] = {{1024, 48000, 0, 512, 512, 0.1f}, {1024, 48000, 0, 512, 512, 0.9f},
                          {1024, 48000, 2, 512, 512, 0.9f}, {1024, 48000, 0, 470, 500, 0.9f},
                          {384, 48000, 0, 192, 192, 0.9f},  {384, 48000, 2, 192, 150, 0.2f},
                          {384, 16000, 0, 192, 192, 0.9f},  {384, 16000, 0, 160, 192, 0.5f}};
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.N << "/" << c.rate << " first=" << c.first << " n=" << c.n
                                        << " m=" << c.m << " p=" << c.prob);
        const int B = c.N / 2;
        CSpecCtrl portable(c.N, c.rate, 0.01f, c.first), chosen(c.N, c.rate, 0.01f, c.first);
        portable.SetKernels(post_filter::kPortable);
        const int nb = portable.BandCount();
        // Bands rotate between open gains (activity 1), gains near 0.65
        // (activity about 0.75 where the thresholds are 0.2 and 0.5) and
        // closed ones; bins within a band spread so that some stand out.
        std::vector<float> P(static_cast<size_t>(B)), G(P.size());
        for (int b = 0; b < nb; ++b) {
            for (int k = portable.Edge(b); k < std::min(portable.Edge(b + 1), B); ++k) {
                P[k] = std::pow(10.0f, -6.0f * u(rng));
                G[k] = b % 3 == 0 ? 0.9f + 0.1f * u(rng) : b % 3 == 1 ? 0.64f + 0.02f * u(rng) : 0.7f * u(rng);
            }
        }
        // The definition.
        std::vector<float> want = G, v(P.size(), 0.f), s(P.size(), 1.0f), act(static_cast<size_t>(nb), 0.f);
        const int top = std::min(std::min(c.n, c.m), B);
        float sum = 0;
        for (int b = c.first; b < nb; ++b) {
            const int lo = portable.Edge(b), hi = std::min(portable.Edge(b + 1), top);
            double E = 0, sp = 0;
            for (int k = lo; k < hi; ++k) {
                v[k] = want[k] * want[k] * P[k];
                E += v[k];
                sp += P[k];
            }
            const float mean = static_cast<float>(E / std::max(1, hi - lo));
            act[b] = std::min(1.0f, std::max(0.0f, (static_cast<float>(E / (sp + 1e-26)) - th1[b]) / (th2[b] - th1[b])));
            sum += act[b];
            for (int k = lo; k < hi; ++k) s[k] = mean < v[k] ? mean / (v[k] + 1e-26f) : 1.0f;
        }
        const float overall = sum / static_cast<float>(nb);
        auto limit = [&](int b) {
            for (int k = portable.Edge(b); k < std::min(portable.Edge(b + 1), top); ++k)
                if (s[k] < 0.6f) want[k] *= s[k];
        };
        if (c.prob < 0.3f || act[0] < 0.7f || overall < 0.25f) {
            for (int b = c.first; b <= nb - 2; ++b)
                if (!(overall >= 0.3f && act[b] >= 0.8f)) limit(b);
        }
        limit(nb - 1);
        for (int k = portable.Edge(nb); k < std::min(B, c.m); ++k) want[k] = 0.01f;

        std::vector<float> gp = G, gc = G;
        portable.Process(P.data(), c.n, gp.data(), c.m, c.prob);
        chosen.Process(P.data(), c.n, gc.data(), c.m, c.prob);
        EXPECT_EQ(overall, portable.Activity());
        EXPECT_FLOAT_EQ(overall, chosen.Activity());
        for (int k = 0; k < B; ++k) {
            ASSERT_EQ(want[k], gp[k]) << k;
            ASSERT_EQ(s[k], portable.Structure()[k]) << k;
            ASSERT_FLOAT_EQ(want[k], gc[k]) << k;
        }
    }
}

// The residual-echo power as stated, from the state before a frame and the
// smoothed powers of that frame: echo leak, its smoothed value, the power.
// The no-near indicator below 0.8 scales bins 0..7; bins whose smoothed echo
// power is at most 0.0001 keep their leak; with a voiced pitch the harmonic
// cursor caps the leak at 0.01 where it advances (walked bin by bin here).
TEST(AaecPostFilter, ResidualEchoFollowsTheLeakRecursion) {
    // The float floor stands for the double comparison with 0.0001.
    EXPECT_GT(static_cast<double>(post_filter::kLeakEchoFloor), 0.0001);
    EXPECT_LE(static_cast<double>(std::nextafter(post_filter::kLeakEchoFloor, 0.f)), 0.0001);
    for (const auto& cfg : {std::pair<int, int>{1024, 48000}, {384, 48000}, {384, 16000}}) {
        for (int voiced = 0; voiced <= 2; ++voiced) {
            const int N = cfg.first, H = N / 2;
            CNoiseRedu nr(cfg.second, N, 480);
            aecdata rec;
            rec.residualEchoWeight = 0.7f;
            // Voiced 2: voiced with the near end likely (low bins unscaled).
            rec.noNear = voiced == 2 ? 0.9f : 0.5f;
            rec.pitchFound = 1;
            rec.voiced = static_cast<uint8_t>(voiced != 0);
            rec.pitchHz = 130.0f;
            rec.binsPerHz = static_cast<float>(N) / static_cast<float>(cfg.second);
            std::mt19937 rng(29 + voiced);
            std::uniform_real_distribution<float> lg(-7.0f, 0.0f);
            std::vector<float> P(static_cast<size_t>(H)), PY(P.size());
            int capped = 0;
            for (int f = 0; f < 8; ++f) {
                for (int k = 0; k < H; ++k) {
                    P[k] = std::pow(10.0f, lg(rng));
                    // Echo well above, around and below the input, some bins
                    // under the 0.0001 threshold.
                    PY[k] = k % 5 == 0 ? 5e-5f : P[k] * std::pow(10.0f, 2.0f * lg(rng) / 7.0f + 1.0f);
                }
                const std::vector<float> leak0(nr.Leak(), nr.Leak() + H);
                const std::vector<float> smooth0(nr.SmoothedLeak(), nr.SmoothedLeak() + H);
                nr.Process(P.data(), H, PY.data(), H, rec);
                const float* S = nr.SmoothedInput();
                const float* Y = nr.EchoSmoother().Buffer();
                std::vector<int> harm;
                for (int i = 0; i < static_cast<int>(4000.f / rec.pitchHz + 0.5f); ++i)
                    harm.push_back(static_cast<int>((i + 1) * rec.pitchHz * rec.binsPerHz + 0.5f));
                size_t cursor = 0;
                for (int k = 0; k < H - 1; ++k) {
                    float l = leak0[k], cap = 0.3f;
                    if (static_cast<double>(Y[k]) > 0.0001) {
                        const float r = S[k] / (Y[k] + 1e-26f);
                        if (r < 0.1f) {
                            l = 0.95f * r + 0.05f * leak0[k];
                        } else {
                            l = 0.05f * r + 0.95f * leak0[k];
                            if (voiced && cursor < harm.size() && k == harm[cursor]) {
                                cap = 0.01f;
                                ++cursor;
                                ++capped;
                            }
                        }
                    }
                    l = std::min(l, cap);
                    const float fed = k < 8 && rec.noNear < 0.8f ? l * (0.125f * static_cast<float>(k) + 0.1f) : l;
                    const float a = l > smooth0[k] ? 0.8f : 0.1f;
                    const float ls = a * smooth0[k] + (1 - a) * fed * rec.residualEchoWeight;
                    ASSERT_EQ(l, nr.Leak()[k]) << N << " voiced " << voiced << " frame " << f << " bin " << k;
                    ASSERT_EQ(ls, nr.SmoothedLeak()[k]) << N << " voiced " << voiced << " frame " << f << " bin " << k;
                    ASSERT_EQ(ls * Y[k], nr.ResidualEcho()[k]) << N << " frame " << f << " bin " << k;
                }
            }
            if (voiced) {
                EXPECT_GT(capped, 0) << N;
            }
        }
    }
}

// The short forms taken on an all-zero echo power (told by the caller) give
// bit for bit what the full stages give on the same zeros: every frame of
// zeros, then echo arriving (its first frames read the state the zeros left),
// then zeros again. Voiced frames and both low-bin scalings are in the zeros;
// the long first run reaches the leak recursion's fixed point (the state
// stops changing), which a change of weight or of the scaled bins leaves.
TEST(AaecPostFilter, ZeroEchoShortFormsMatchTheFullStages) {
    auto same = [](const float* a, const float* b, int n) { return std::memcmp(a, b, sizeof(float) * n) == 0; };
    for (const auto& cfg : {std::pair<int, int>{384, 48000}, {1024, 48000}, {384, 16000}}) {
        const int N = cfg.first, H = N / 2;
        CNoiseRedu told(cfg.second, N, 480), full(cfg.second, N, 480);
        std::mt19937 rng(41);
        std::uniform_real_distribution<float> lg(-7.0f, 0.0f);
        std::vector<float> P(static_cast<size_t>(H)), PY(P.size());
        bool fixedPoint[2] = {false, false};
        for (int f = 0; f < 360; ++f) {
            const bool zero = f < 300 || f >= 340;
            aecdata rec;
            rec.residualEchoWeight = f >= 130 && f < 135 ? 0.3f : 0.7f;
            rec.noNear = f >= 250 && f < 260 ? 0.9f : 0.5f;
            rec.pitchFound = 1;
            rec.voiced = static_cast<uint8_t>(f % 2);
            rec.pitchHz = 130.0f;
            rec.binsPerHz = static_cast<float>(N) / static_cast<float>(cfg.second);
            for (int k = 0; k < H; ++k) {
                P[k] = std::pow(10.0f, lg(rng));
                PY[k] = zero ? 0.f : P[k] * std::pow(10.0f, lg(rng) / 3.5f + 1.0f);
            }
            const std::vector<float> smooth0(told.SmoothedLeak(), told.SmoothedLeak() + H);
            told.Process(P.data(), H, PY.data(), H, rec, zero);
            if (f < 250 && same(smooth0.data(), told.SmoothedLeak(), H)) fixedPoint[f < 130 ? 0 : 1] = true;
            full.Process(P.data(), H, PY.data(), H, rec);
            ASSERT_TRUE(same(told.Gain(), full.Gain(), H)) << N << " frame " << f;
            ASSERT_TRUE(same(told.Leak(), full.Leak(), H)) << N << " frame " << f;
            ASSERT_TRUE(same(told.SmoothedLeak(), full.SmoothedLeak(), H)) << N << " frame " << f;
            ASSERT_TRUE(same(told.ResidualEcho(), full.ResidualEcho(), H)) << N << " frame " << f;
            ASSERT_TRUE(same(told.EchoSmoother().Buffer(), full.EchoSmoother().Buffer(), H + 16)) << N;
            ASSERT_TRUE(same(told.EchoPresence().Gain(), full.EchoPresence().Gain(), H)) << N << " frame " << f;
        }
        EXPECT_TRUE(fixedPoint[0] && fixedPoint[1]) << N;
    }
    // The echo spectral control after echo frames, then on zeros.
    for (const auto& c : {std::pair<int, int>{1024, 48000}, {384, 48000}, {384, 16000}}) {
        for (int first : {0, 2}) {
            const int B = c.first / 2;
            CSpecCtrl zero(c.first, c.second, 0.01f, first), full(c.first, c.second, 0.01f, first);
            std::mt19937 rng(43);
            std::uniform_real_distribution<float> u(0.0f, 1.0f);
            std::vector<float> P(static_cast<size_t>(B)), G(P.size()), Gz(P.size()), Gf(P.size());
            // Runs of zero calls, one broken by a call on echo.
            for (int f = 0; f < 9; ++f) {
                const bool echo = f < 3 || f == 5;
                for (int k = 0; k < B; ++k) {
                    P[k] = echo ? u(rng) : 0.f;
                    G[k] = k % 11 == 0 ? 0.f : u(rng);
                }
                Gz = G;
                Gf = G;
                if (echo) {
                    zero.Process(P.data(), B, Gz.data(), B, 0.5f);
                } else {
                    zero.ProcessZero(Gz.data(), B);
                }
                full.Process(P.data(), B, Gf.data(), B, 0.5f);
                ASSERT_TRUE(same(Gz.data(), Gf.data(), B)) << c.first << " frame " << f;
                ASSERT_TRUE(same(zero.Structure(), full.Structure(), B)) << c.first << " frame " << f;
                ASSERT_EQ(zero.Activity(), full.Activity());
            }
        }
    }
}

// The speech estimator against a zero reference (the render road's residual
// echo) saturates once its presence has decayed to 0 (denormals flushed, as
// the canceller runs): later saturated calls keep the last presence and gain.
// A twin made to run every call in full (SetKernel drops what was kept) must
// agree bit for bit, through a bin that leaves saturation, a reference that
// turns non-zero, a minimum-gain change and both fast forms.
TEST(AaecPostFilter, SaturatedSpeechEstimatorMatchesTheFullCall) {
    qix_echo::ScopedFtzDaz ftz;
    auto same = [](const float* a, const float* b, int n) { return std::memcmp(a, b, sizeof(float) * n) == 0; };
    std::vector<SpeechEstKernel> kernels{SpeechEstKernel::kPortable};
    if (QixAeCpuHasAvx2Fma()) kernels.push_back(SpeechEstKernel::kAvx2);
    struct Layout {
        int N, rate, start, end;
    };
    for (const Layout c : {Layout{384, 48000, 0, 35}, Layout{1024, 48000, 0, 512}, Layout{384, 16000, 2, 192}}) {
        for (SpeechEstKernel kern : kernels) {
            const int n = c.N / 2;
            CSpeechEst kept(c.rate, 0, c.N), full(c.rate, 0, c.N);
            for (CSpeechEst* e : {&kept, &full}) {
                e->SetKernel(kern);
                e->SetAllbandScale(1e-26f);
                e->SetRange(c.start, c.end);
                e->SetMinGain(0.001f);
                e->ResetGain(1.0f);
            }
            std::mt19937 rng(47);
            std::uniform_real_distribution<float> lg(-6.0f, 1.0f);
            std::vector<float> P(n), Nz(n);
            bool reached = false;
            for (int f = 0; f < 600; ++f) {
                const bool echo = f >= 550 && f < 570;
                for (int k = 0; k < n; ++k) {
                    P[k] = std::pow(10.0f, lg(rng));
                    Nz[k] = echo ? P[k] * 0.5f : 0.f;
                }
                if (f >= 470 && f < 475) P[c.start + 3] = 0.f;  // one bin leaves saturation
                if (f == 500) {
                    kept.SetMinGain(0.01f);
                    full.SetMinGain(0.01f);
                }
                full.SetKernel(kern);
                kept.Porcess(P.data(), n, Nz.data(), n);
                full.Porcess(P.data(), n, Nz.data(), n);
                ASSERT_TRUE(same(kept.Gain(), full.Gain(), n)) << c.N << " frame " << f;
                ASSERT_TRUE(same(kept.Presence(), full.Presence(), n)) << c.N << " frame " << f;
                ASSERT_EQ(kept.AllbandRatio(), full.AllbandRatio());
                if (f == 469) {
                    reached = true;
                    for (int k = c.start; k < c.end; ++k) reached = reached && kept.Presence()[k] == 1.0f;
                }
            }
            EXPECT_TRUE(reached) << c.N;
        }
    }
}

TEST(AaecPostFilter, NlpTypeZeroGains) {
    tag_IAECWinMacAECNLPPara rec;
    CNLP n(48000, 1024);
    std::vector<float> A(512, 1.f), D(512, 1.f), Y(512, 0.f);
    n.Process(A.data(), 512, D.data(), 512, Y.data(), 512, rec);
    for (int k = 53; k < 510; ++k) ASSERT_FLOAT_EQ(1.0f, n.Gain()[k]) << k;
    CNLP z(48000, 1024);
    std::vector<float> zero(512, 0.f);
    z.Process(zero.data(), 512, D.data(), 512, Y.data(), 512, rec);
    EXPECT_EQ(0.f, z.Gain()[100]);
    // Low bins raised to the lower limit max(floor, 0.25 x low ratio), the
    // low ratio being 0 with no input.
    for (int k = 0; k <= 52; ++k) ASSERT_FLOAT_EQ(0.03f, z.Gain()[k]) << k;
    EXPECT_EQ(1.0f, z.Process(nullptr, 512, D.data(), 512, Y.data(), 512, rec));
}

// On a zero echo the NLP's zero form gives the full call's factor, ratios
// and gains bit for bit, both gain types, spectra that cover the bands and
// spectra short enough for the band sums to clamp their index.
TEST(AaecPostFilter, NlpZeroEchoFormMatchesTheFullCall) {
    for (int len : {512, 192, 100, 40}) {
        for (int type : {0, 1}) {
            tag_IAECWinMacAECNLPPara rec;
            rec.type = type;
            rec.atanOffset = 0.2f;
            rec.atanScale = 3.0f;
            CNLP zero(48000, 1024), full(48000, 1024);
            std::mt19937 rng(53);
            std::uniform_real_distribution<float> lg(-4.0f, 1.0f);
            std::vector<float> A(len), D(len), Y(len, 0.f);
            for (int f = 0; f < 40; ++f) {
                for (int k = 0; k < len; ++k) {
                    D[k] = std::pow(10.0f, lg(rng)) * (f % 7 == 3 ? 0.01f : 1.0f);
                    A[k] = D[k] * std::pow(10.0f, lg(rng) / 4.0f);
                }
                Y[len / 2] = -0.0f;  // a negative zero is a zero too
                const float fz = zero.Process(A.data(), len, D.data(), len, Y.data(), len, rec, true);
                const float ff = full.Process(A.data(), len, D.data(), len, Y.data(), len, rec);
                ASSERT_EQ(0, std::memcmp(&fz, &ff, sizeof fz)) << len << " frame " << f;
                ASSERT_EQ(0, std::memcmp(zero.Gain(), full.Gain(), sizeof(float) * 512)) << len << " frame " << f;
                ASSERT_EQ(zero.LowRatio(), full.LowRatio());
                ASSERT_EQ(zero.MidRatio(), full.MidRatio());
                if (f == 0) {
                    // The first frame's ratios are the bands' own (nothing to
                    // smooth): 2 r^2 capped at 1, r = sum A / sum D over bins
                    // 5..52 and 53..115 (indices past the spectra read its last bin).
                    auto bandRatio = [&](int lo, int hi) {
                        double sa = 0, sd = 0;
                        for (int k = lo; k <= hi; ++k) {
                            sa += A[std::min(k, len - 1)];
                            sd += D[std::min(k, len - 1)];
                        }
                        const float r = static_cast<float>(sa) / (static_cast<float>(sd) + 1e-26f);
                        return std::min(1.0f, 2 * r * r);
                    };
                    ASSERT_EQ(bandRatio(5, 52), full.LowRatio()) << len;
                    ASSERT_EQ(bandRatio(53, 115), full.MidRatio()) << len;
                }
            }
        }
    }
}

// Stationary noise through the post-filter: the noise estimate becomes valid
// and the gain settles near its floor.
TEST(AaecPostFilter, StationaryNoiseConvergesToFloor) {
    CPostFilter pf(48000, 1024, 480, nullptr);
    std::vector<float> X(1024), Y(1024, 0.f), F(1024, 0.f);
    uint8_t alt = 1;
    aecdata ad;
    ad.micSpec = X.data();
    ad.workSpec = X.data();
    ad.echoSpec = Y.data();
    ad.farSpec = F.data();
    ad.fftLength = 1024;
    ad.halfLength = 512;
    ad.lowBins = 2;
    ad.altNlp = &alt;
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.f, 0.01f);
    for (int f = 0; f < 400; ++f) {
        for (auto& v : X) v = g(rng);
        pf.Process(&ad);
    }
    EXPECT_TRUE(pf.NoiseReducer().NoiseEstimator().Valid());
    double mean = 0;
    for (int k = 2; k < 500; ++k) mean += pf.FinalGain()[k];
    mean /= 498;
    EXPECT_LT(mean, 0.2);
    EXPECT_GT(pf.NoiseFloorEstimate(), 1e-9f);
}

TEST(AaecPostFilter, DigitalSilenceDrivesFloorTowardOne) {
    CPostFilter pf(16000, 384, 160, nullptr);
    for (int i = 0; i < 400; ++i) pf.SetGainMin(0.f);
    EXPECT_NEAR(1.0f, pf.GainFloor(), 1e-3);
}

TEST(AaecCoreParts, ComfortNoiseRegisterFromSeed) {
    AAEC_COMFORTNOISE* c = AAEC_comfortnoise_create(1, 191, 384, 160);
    ASSERT_NE(nullptr, c);
    EXPECT_FLOAT_EQ(1.0f / 262143, c->scale);
    // 0x10001 has bit 0 set: shift and fold in the 18-bit mask.
    EXPECT_EQ(0x28040u, AAEC_comfortnoise_step(c));
    EXPECT_EQ(0x14020u, AAEC_comfortnoise_step(c));
    AAEC_comfortnoise_destroy(c);
    EXPECT_EQ(nullptr, AAEC_comfortnoise_create(0, 191, 384, 160));
    AAEC_COMFORTNOISE* c9 = AAEC_comfortnoise_create(9, 4, 384, 160);  // (9 - 1) mod 8 = 0
    EXPECT_EQ(0x20040u, c9->mask);
    // Disabled: zero magnitude.
    AAEC_comfortnoise_set(c9, 0);
    const float a[4] = {0, 0, 0, 0}, b[4] = {1, 1, 1, 1};
    float out[8];
    AAEC_comfortnoise_generate(c9, a, b, out, 1.0f);
    for (float v : out) EXPECT_EQ(0.f, v);
    AAEC_comfortnoise_destroy(c9);
}

// The nine-step jump the core draws with gives the states of single steps
// 3, 6 and 9, for every register width, along a long run from the seed.
TEST(AaecCoreParts, ComfortNoiseJumpEqualsSingleSteps) {
    for (int order = 1; order <= 8; ++order) {
        AAEC_COMFORTNOISE* a = AAEC_comfortnoise_create(order, 4, 384, 160);
        AAEC_COMFORTNOISE* b = AAEC_comfortnoise_create(order, 4, 384, 160);
        ASSERT_TRUE(a && b);
        for (int i = 0; i < 5000; ++i) {
            uint32_t want[9];
            for (uint32_t& w : want) w = AAEC_comfortnoise_step(a);
            uint32_t s3, s6, s9;
            AAEC_comfortnoise_draw9(b, &s3, &s6, &s9);
            ASSERT_EQ(want[2], s3) << order << " " << i;
            ASSERT_EQ(want[5], s6) << order << " " << i;
            ASSERT_EQ(want[8], s9) << order << " " << i;
            ASSERT_EQ(a->state, b->state);
        }
        AAEC_comfortnoise_destroy(a);
        AAEC_comfortnoise_destroy(b);
    }
}

// The AVX2 comfort-noise mix against the portable one, bit for bit: spectra,
// levels and the register after the run, over bin counts with and without a
// tail past the blocks of eight, with and without the noise reducer, on
// inputs that take every branch (replace, add, scale, keep).
TEST(AaecCoreParts, ComfortNoiseMixAvx2MatchesPortable) {
    if (!QixAeCpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2+FMA";
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    const float gains[4] = {0.001f, 0.01f, 0.2f, 0.5f};
    const float mags[3] = {1e-6f, 1e-2f, 1.f};
    int taken[2][4] = {};
    for (int bins : {2, 3, 8, 9, 10, 17, 180, 191, 270, 513}) {
        for (int nr = 0; nr < 2; ++nr) {
            for (int order = 1; order <= 8; ++order) {
                const int n = bins + 8;
                std::vector<float> level(n), noise(n), p(n), g(n), X(2 * n);
                for (int k = 0; k < n; ++k) {
                    level[k] = 1e-4f * u(rng);
                    noise[k] = 1e-3f * u(rng);
                    p[k] = gains[rng() % 4] * (0.5f + u(rng));
                    g[k] = u(rng);
                    const float m = mags[rng() % 3];
                    X[2 * k] = m * (u(rng) - 0.5f);
                    X[2 * k + 1] = m * (u(rng) - 0.5f);
                }
                AAEC_COMFORTNOISE* ca = AAEC_comfortnoise_create(order, bins, 1024, 480);
                AAEC_COMFORTNOISE* cb = AAEC_comfortnoise_create(order, bins, 1024, 480);
                ASSERT_TRUE(ca && cb);
                for (int i = 0; i < order; ++i) AAEC_comfortnoise_step(ca), AAEC_comfortnoise_step(cb);
                std::vector<float> levelB = level, XB = X;
                const float a = order == 1 ? 1.f : 0.3f;
                for (int k = 1; k < bins; ++k) {
                    // The branch the bin takes, so the inputs are seen to reach each.
                    const float lv = 0.8f * level[k] + 0.1f * a * noise[k];
                    const float P = X[2 * k] * X[2 * k] + X[2 * k + 1] * X[2 * k + 1];
                    const bool add = lv > P && (nr || 0.9f * p[k] > g[k]);
                    const int b = nr && (4.f * k / bins + 1) * 0.003f > p[k] ? 0 : add ? 1 : p[k] < 0.3f ? 2 : 3;
                    ++taken[nr][b];
                }
                AAEC_comfortnoise_mix({ca, level.data(), noise.data(), p.data(), g.data(), X.data(), bins, a, nr != 0});
                AAEC_comfortnoise_mix_avx2(
                    {cb, levelB.data(), noise.data(), p.data(), g.data(), XB.data(), bins, a, nr != 0});
                EXPECT_EQ(ca->state, cb->state) << bins << " " << nr << " " << order;
                EXPECT_EQ(0, std::memcmp(level.data(), levelB.data(), sizeof(float) * n)) << bins << " " << nr;
                EXPECT_EQ(0, std::memcmp(X.data(), XB.data(), sizeof(float) * 2 * n)) << bins << " " << nr;
                AAEC_comfortnoise_destroy(ca);
                AAEC_comfortnoise_destroy(cb);
            }
        }
    }
    for (int b = 0; b < 4; ++b) EXPECT_GT(taken[1][b], 0) << b;
    for (int b = 1; b < 4; ++b) EXPECT_GT(taken[0][b], 0) << b;
}

// The AVX2 error spectrum against the portable one, bit for bit (spectrum,
// powers and both sums), over bin counts around the blocks of eight, with
// the filter's output subtracted and not (s = 0 keeps X - 0 * Y's signed
// zeros), on spectra mixing zeros, signed zeros and wide magnitudes.
TEST(AaecCoreParts, ErrorSpectrumAvx2MatchesPortable) {
    if (!QixAeCpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2+FMA";
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    const float special[4] = {0.f, -0.f, 1e-20f, -3e4f};
    for (int M : {1, 7, 8, 9, 16, 191, 193, 513}) {
        for (float s : {0.f, 1.f}) {
            std::vector<float> X(2 * M), Y(2 * M);
            for (int i = 0; i < 2 * M; ++i) {
                X[i] = rng() % 5 == 0 ? special[rng() % 4] : u(rng) * std::pow(10.f, static_cast<float>(rng() % 7) - 3);
                Y[i] = rng() % 5 == 0 ? special[rng() % 4] : u(rng) * std::pow(10.f, static_cast<float>(rng() % 7) - 3);
            }
            std::vector<float> E1(2 * M), E2(2 * M), e1(M), e2(M), y1(M), y2(M);
            double sx1 = 0, se1 = 0, sx2 = 1, se2 = 1;
            AAEC::ErrorSpectrum(X.data(), Y.data(), s, M, E1.data(), e1.data(), y1.data(), &sx1, &se1);
            AAEC::ErrorSpectrumAvx2(X.data(), Y.data(), s, M, E2.data(), e2.data(), y2.data(), &sx2, &se2);
            EXPECT_EQ(0, std::memcmp(E1.data(), E2.data(), sizeof(float) * 2 * M)) << M << " " << s;
            EXPECT_EQ(0, std::memcmp(e1.data(), e2.data(), sizeof(float) * M)) << M << " " << s;
            EXPECT_EQ(0, std::memcmp(y1.data(), y2.data(), sizeof(float) * M)) << M << " " << s;
            EXPECT_EQ(0, std::memcmp(&sx1, &sx2, sizeof sx1)) << M << " " << s;
            EXPECT_EQ(0, std::memcmp(&se1, &se2, sizeof se1)) << M << " " << s;
        }
    }
}

TEST(AaecCoreParts, HeadsetBlendTablesEndAtPointFour) {
    EXPECT_EQ(0.f, AAEC::kHeadsetBlend192[0]);
    EXPECT_FLOAT_EQ(0.1f, AAEC::kHeadsetBlend192[1]);
    EXPECT_FLOAT_EQ(0.4f, AAEC::kHeadsetBlend192[192]);
    EXPECT_FLOAT_EQ(0.4f, AAEC::kHeadsetBlend270[270]);
}

TEST(AaecCoreParts, SaturationFractionOverTheFftWindow) {
    AAEC::AEC::_tagAaecConfigParam cfg{};
    AAEC::AEC core(&cfg, 48000);
    ASSERT_TRUE(core.Valid());
    std::vector<float> mic(480, 0.f);
    for (int i = 0; i < 5; ++i) mic[100 + i] = (i % 2) ? -1.f : 1.f;
    EXPECT_FLOAT_EQ(5.f / 1024, core.Aec_CheckMicSpkSaturation(mic.data(), nullptr));
    EXPECT_FLOAT_EQ(5.f / 480, core.MicClipRatio());
    std::vector<float> quiet(480, 0.f);
    EXPECT_GT(core.Aec_CheckMicSpkSaturation(quiet.data(), nullptr), 0.f);
    EXPECT_EQ(0.f, core.Aec_CheckMicSpkSaturation(quiet.data(), nullptr)) << "left the 1024-sample window";
}

TEST(AaecCoreParts, SummaryWithoutActivityIsZero) {
    AAEC::AEC::_tagAaecConfigParam cfg{};
    AAEC::AEC core(&cfg, 16000);
    tagQixAlphaAecInfo info;
    core.Get_AEC_Audio_Metric_Summary(&info);
    for (float a : info.activity) EXPECT_EQ(0.f, a);
    EXPECT_EQ(0.f, info.echoOrNearRatio);
    EXPECT_EQ(1, core.Get_AEC_Echo_Delay_Status());
}

TEST(AaecCoreParts, EchoCancellationOffRunsNoiseReducerWithNearState1) {
    AAEC::AEC::_tagAaecConfigParam cfg{};
    AAEC::AEC core(&cfg, 16000);
    core.Set_AEC_EC(false);
    std::vector<float> x(160, 0.1f), out(160);
    core.Aec_ProcessFrame(x.data(), x.data(), out.data(), nullptr, nullptr);
    EXPECT_EQ(1, core.Get_AEC_DTD_Near_State());
}

TEST(AaecCoreParts, BandLimitAt48kZeroesBinsAboveK1) {
    AAEC::AEC::_tagAaecConfigParam cfg{};
    AAEC::AEC core(&cfg, 48000);
    const auto x = echo_test::Noise(480 * 3, 0.1, 8);
    std::vector<float> out(480);
    for (int f = 0; f < 3; ++f) core.Aec_ProcessFrame(&x[f * 480], &x[f * 480], out.data(), nullptr, nullptr);
    const float* X = core.Linear()->D;  // the output spectrum after the frame
    for (int k = 428; k <= 510; ++k) ASSERT_EQ(0.f, X[2 * k]) << k;
    EXPECT_NE(0.f, X[2 * 511]) << "bin 511 passes the microphone spectrum";
}

TEST(AaecCoreParts, NullBuffersLeaveFrameUntouched) {
    AAEC::AEC::_tagAaecConfigParam cfg{};
    AAEC::AEC core(&cfg, 16000);
    std::vector<float> x(160, 0.1f);
    core.Aec_ProcessFrame(nullptr, x.data(), x.data(), nullptr, nullptr);
    core.Aec_ProcessFrame(x.data(), nullptr, x.data(), nullptr, nullptr);
    core.Aec_ProcessFrame(x.data(), x.data(), nullptr, nullptr, nullptr);
    EXPECT_EQ(0, core.Linear()->frameCounter);
    AAEC::AEC unbuilt(nullptr, 16000);
    EXPECT_FALSE(unbuilt.Valid());
}

}  // namespace

#include "dsp/echo/alpha/AaecNlp.h"

namespace {

struct NlpDeleter {
    void operator()(AAEC_NLP* n) const { AAEC_nlp_destroy(n); }
};
using NlpPtr = std::unique_ptr<AAEC_NLP, NlpDeleter>;

TEST(AaecNlp, FasterpowQuantisesToSixteenths) {
    const float in[4] = {0.25f, 2.0f, 9.0f, 1e-36f};
    float out[4];
    ASSERT_EQ(0, fasterpow(in, out, 4, 1.0f));
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(in[i], out[i]);
    ASSERT_EQ(0, fasterpow(in, out, 4, 0.5f));
    EXPECT_FLOAT_EQ(0.5f, out[0]);
    EXPECT_FLOAT_EQ(3.0f, out[2]);
    EXPECT_EQ(0.f, out[3]) << "tiny input with a fractional exponent";
    ASSERT_EQ(0, fasterpow(in, out, 4, 2.0f / 0.75f));  // acts as 2.625
    EXPECT_NEAR(std::pow(2.0, 2.625), out[1], 1e-5);
    float keep[4] = {7, 7, 7, 7};
    EXPECT_EQ(-1, fasterpow(in, keep, 4, -0.5f));
    EXPECT_EQ(7.f, keep[0]);
}

TEST(AaecNlp, GainsBinsAndSwitches) {
    NlpPtr n(AAEC_nlp_create(48000, 180));
    const auto x = echo_test::Noise(1024, 0.3, 4);
    std::vector<float> y(x.begin(), x.end());
    for (auto& v : y) v *= 0.5f;
    std::vector<float> g(180, -1.f);
    for (int i = 0; i < 5; ++i) AAEC_nlp_update_level(n.get(), x.data(), nullptr);
    const float full = AAEC_nlp_calcgain(n.get(), x.data(), y.data(), nullptr, g.data());
    EXPECT_EQ(0.f, g[0]);
    EXPECT_EQ(0.f, g[1]);
    for (int k = 2; k < 180; ++k) {
        ASSERT_GE(g[k], 0.f);
        ASSERT_LE(g[k], 1.f);
    }
    EXPECT_GT(full, 0.f);
    AAEC_nlp_setNlp(n.get(), 0);
    EXPECT_EQ(1.0f, AAEC_nlp_calcgain(n.get(), x.data(), y.data(), nullptr, g.data()));
    for (float v : g) ASSERT_EQ(1.0f, v);
}

TEST(AaecNlp, SilentMicrophoneGivesZeroFullGain) {
    NlpPtr n(AAEC_nlp_create(16000, 180));
    std::vector<float> z(384, 0.f), g(180);
    EXPECT_EQ(0.f, AAEC_nlp_calcgain(n.get(), z.data(), z.data(), nullptr, g.data()));
}

TEST(AaecNlp, DynamicAesEntersAggressiveModeAfterFourFrames) {
    NlpPtr n(AAEC_nlp_create(48000, 180));
    AAEC_nlp_setDynamicAES(n.get(), 1);
    const auto d = echo_test::Noise(1024, 0.3, 6);
    std::vector<float> g(180);
    // Echo estimate equal to the microphone: residual level 0 < echo level.
    for (int i = 0; i < 3; ++i) {
        AAEC_nlp_calcgain(n.get(), d.data(), d.data(), nullptr, g.data());
        EXPECT_EQ(0, n->aggressive) << i;
    }
    AAEC_nlp_calcgain(n.get(), d.data(), d.data(), nullptr, g.data());
    EXPECT_EQ(1, n->aggressive);
    std::vector<float> z(1024, 0.f);
    for (int i = 0; i < 60; ++i) AAEC_nlp_calcgain(n.get(), d.data(), z.data(), nullptr, g.data());
    EXPECT_EQ(0, n->aggressive) << "residual at or above the echo level leaves it";
}

}  // namespace

#include "dsp/echo/alpha/AaecActiveSpeaker.h"

namespace {

struct SpeakerDeleter {
    void operator()(AAEC_ACTIVE_SPEAKER* s) const { AAEC_active_speaker_destroy(s); }
};
using SpeakerPtr = std::unique_ptr<AAEC_ACTIVE_SPEAKER, SpeakerDeleter>;

AAEC_ActiveSpeakerFrame DtFrame(int nearState, int echoState) {
    AAEC_ActiveSpeakerFrame r;
    r.nearState = nearState;
    r.echoState = echoState;
    r.errorPower = 0.001f;
    r.errorPeak = 1.0f;  // error power below 1 % of the peak: a quiet frame
    r.snr = 100.f;
    return r;
}

TEST(AaecActiveSpeaker, DoubleTalkTimelineFromFreshInstance) {
    SpeakerPtr s(AAEC_active_speaker_create());
    Set_active_speaker_is_enable(s.get(), true);
    int fastOn = 0, stateOn = 0;
    for (int f = 1; f <= 40; ++f) {
        AAEC_active_speaker_process(s.get(), DtFrame(2, 0));
        if (f == 17) {
            EXPECT_NEAR(0.5004f, s->likelihood, 1e-4);
        }
        if (f == 16) {
            EXPECT_LT(s->likelihood, 0.5f);
        }
        if (!fastOn && Get_active_speaker_state_fast(s.get())) fastOn = f;
        if (!stateOn && Get_active_speaker_state(s.get())) stateOn = f;
    }
    EXPECT_EQ(18, fastOn);
    EXPECT_EQ(200, s->fastDuration);
    EXPECT_EQ(22, stateOn);
    EXPECT_EQ(700, s->duration);
    EXPECT_EQ(1, Get_active_speaker_state_simple(s.get()));
    // Near state 3 decays like 0; the state drops 200 frames after 700.
    int off = 0, last700 = 0;
    for (int f = 1; f <= 2000 && !off; ++f) {
        AAEC_active_speaker_process(s.get(), DtFrame(3, 0));
        if (s->duration == 700) last700 = f;
        if (!Get_active_speaker_state(s.get())) off = f;
    }
    EXPECT_EQ(0, Get_active_speaker_state_simple(s.get()));
    EXPECT_EQ(200, off - last700);
}

TEST(AaecActiveSpeaker, ParametersClearTheirPartAndDisabledReadsZero) {
    SpeakerPtr s(AAEC_active_speaker_create());
    for (int f = 0; f < 30; ++f) AAEC_active_speaker_process(s.get(), DtFrame(2, 0));
    EXPECT_EQ(0, Get_active_speaker_state(s.get())) << "disabled: getters report 0";
    EXPECT_EQ(1, s->state) << "but the detector keeps updating";
    Set_active_speaker_duration_thrsh(s.get(), 400);
    EXPECT_EQ(0, s->duration);
    EXPECT_EQ(0.f, s->likelihood);
    EXPECT_EQ(200, s->fastDuration) << "the fast part stays";
    EXPECT_EQ(30, s->frames) << "long-term counts stay";
    Set_active_speaker_likelihood_thrsh_fast(s.get(), 0.7f);
    EXPECT_EQ(0, s->fastDuration);
    EXPECT_EQ(9999, Get_active_speaker_duration_gap(nullptr));
    EXPECT_EQ(9999.0f, Get_active_speaker_likelihood(nullptr));
    EXPECT_EQ(-1, AAEC_active_speaker_destroy(nullptr));
}

TEST(AaecActiveSpeaker, EchoDuringDoubleTalkSlowsTheLikelihood) {
    SpeakerPtr a(AAEC_active_speaker_create()), b(AAEC_active_speaker_create());
    AAEC_active_speaker_process(a.get(), DtFrame(2, 0));
    AAEC_active_speaker_process(b.get(), DtFrame(2, 2));
    EXPECT_FLOAT_EQ(0.04f, a->likelihood);
    EXPECT_FLOAT_EQ(0.001f, b->likelihood);
    // Onset with low SNR and high noise lowers the likelihoods by fixed steps.
    AAEC_ActiveSpeakerFrame r = DtFrame(1, 0);
    r.snr = 1.f;
    r.noiseLevel = 2.f;
    AAEC_active_speaker_process(a.get(), r);
    EXPECT_FLOAT_EQ(0.039f, a->likelihood);
    EXPECT_FLOAT_EQ(0.038f, a->fastLikelihood);
}

TEST(AaecActiveSpeaker, StateNeedsQuietFrames) {
    SpeakerPtr s(AAEC_active_speaker_create());
    Set_active_speaker_is_enable(s.get(), true);
    AAEC_ActiveSpeakerFrame r = DtFrame(2, 0);
    r.errorPower = 1.0f;  // never quiet
    for (int f = 0; f < 60; ++f) AAEC_active_speaker_process(s.get(), r);
    EXPECT_GT(s->duration, 500);
    EXPECT_EQ(0, Get_active_speaker_state(s.get()));
}

}  // namespace

#include "dsp/echo/alpha/AaecPitch.h"
#include "dsp/echo/alpha/AlphaPitchTables.h"

namespace {

TEST(AaecPitch, TablesMeetTheirStatedChecks) {
    EXPECT_NEAR(0.12494f, AAEC::lp_h16[32], 7e-5);
    double s16 = 0, s48 = 0;
    for (float v : AAEC::lp_h16) s16 += v;
    for (float v : AAEC::lp_h48) s48 += v;
    EXPECT_NEAR(0.9507, s16, 65 * 7e-5);
    EXPECT_NEAR(0.041635f, AAEC::lp_h48[96], 4e-5);
    EXPECT_NEAR(1.0, s48, 1e-6);
    for (int n = 0; n < 32; ++n) ASSERT_EQ(AAEC::lp_h16[n], AAEC::lp_h16[64 - n]) << n;
    EXPECT_NEAR(std::pow(std::sin(M_PI / 32), 2), AAEC::win128[0], 1e-7);
    EXPECT_EQ(1.0f, AAEC::win128[15]);
    EXPECT_EQ(1.0f, AAEC::win128[96]);
    EXPECT_NEAR(std::pow(std::sin(M_PI / 64), 2), AAEC::win128[127], 1e-7);
}

// A 200 Hz pulse train (lag 10 at 2 kHz) fed as the linear output.
TEST(AaecPitch, DetectorQualifiesVoicedLagAndClearsOnSilence) {
    AAEC_PITCH* p = AAEC_pitch_create(16000);
    ASSERT_NE(nullptr, p);
    std::vector<float> buf(384, 0.f), sig(160 * 40);
    for (size_t i = 0; i < sig.size(); ++i) sig[i] = (i % 80 == 0) ? 0.8f : 0.f;
    for (int f = 0; f < 40; ++f) {
        std::memmove(buf.data(), buf.data() + 160, 224 * sizeof(float));
        std::memcpy(buf.data() + 224, &sig[f * 160], 160 * sizeof(float));
        AAEC_pitch_detection(p, buf.data());
    }
    EXPECT_NEAR(10.f, p->qualified[0], 0.5f);
    for (float q : p->qualified) EXPECT_TRUE(q == 0.f || (q >= 5.f && q <= 30.f)) << q;
    std::vector<float> z(384, 0.f);
    for (int f = 0; f < 8; ++f) AAEC_pitch_detection(p, z.data());  // decimated history runs out
    for (float q : p->qualified) EXPECT_EQ(0.f, q);
    EXPECT_EQ(0, AAEC_pitch_destroy(p));
    EXPECT_EQ(-1, AAEC_pitch_destroy(nullptr));
}

// The detector's sums (decimation filter, the four short autocorrelations,
// the 64-lag autocorrelation of the equalised block) are taken side by side;
// each must still be its plain serial sum, term for term, so the outputs are
// compared bit for bit with the plain definitions, at both rates and over
// enough frames to fill the decimated history.
TEST(AaecPitch, DetectorSumsEqualTheirPlainForms) {
    for (const int fs : {48000, 16000}) {
        AAEC_PITCH* p = AAEC_pitch_create(fs);
        ASSERT_NE(nullptr, p);
        const bool r48 = fs == 48000;
        const int d = r48 ? 24 : 8, taps = r48 ? 193 : 65;
        const float* h = r48 ? AAEC::lp_h48 : AAEC::lp_h16;
        std::mt19937 rng(static_cast<uint32_t>(fs));
        std::normal_distribution<float> g(0.f, 0.3f);
        std::vector<float> x(static_cast<size_t>(AAEC_pitch_input_length(fs)));
        float dec[128] = {};
        for (int frame = 0; frame < 9; ++frame) {
            for (float& v : x) v = g(rng);
            std::memmove(dec + 20, dec, sizeof(float) * 108);
            for (int j = 0; j < 20; ++j) {
                float y = 0.f;
                for (int t = 0; t < taps; ++t) y += h[t] * x[static_cast<size_t>(j * d + t)];
                dec[j] = y;
            }
            AAEC_pitch_detection(p, x.data());
            for (int n = 0; n < 128; ++n) ASSERT_EQ(dec[n], p->dec[n]) << fs << " frame " << frame << " n " << n;
            float z[128];
            for (int n = 0; n < 128; ++n) z[n] = AAEC::win128[n] * dec[n];
            double r[4];
            for (int k = 0; k < 4; ++k) {
                double s = 0;
                for (int j = 0; j <= 124; ++j) s += static_cast<double>(z[j]) * z[j + k];
                r[k] = s;
            }
            r[0] += 2.220446049e-16;
            ASSERT_EQ(compute_no_pitch_score(static_cast<float>(r[0]), static_cast<float>(r[1]),
                                             static_cast<float>(r[2]), static_cast<float>(r[3])),
                      p->score[0][0])
                << fs << " frame " << frame;
        }
        AAEC_pitch_destroy(p);
    }
    // The 64-lag autocorrelation, both forms: every lag bit for bit (with
    // an infinite sample, lags that reach it are +inf, not NaN), and the
    // three best local maxima over lags 1..62 with their parabolic lags and
    // scores, from the plain sums.
    AAEC_PITCH q{};
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.f, 1.f);
    for (int trial = 0; trial < 28; ++trial) {
        q.autocorr = trial % 2 == 1 && QixAeCpuHasAvx2Fma() ? PitchAutocorrAvx2 : PitchAutocorrPortable;
        float e[128];
        for (int i = 0; i < 128; ++i) e[i] = g(rng) + (trial % 4 >= 2 ? std::sin(0.6f * i) : 0.f);
        // Infinity near the end of each group of sixteen lags' terms.
        const int infAt = 126 - 16 * ((trial - 20) / 2);
        if (trial >= 20)
            for (int i = 0; i < 128; ++i) e[i] = i == infAt ? std::numeric_limits<float>::infinity() : 1.0f + 0.01f * i;
        double c[64];
        for (int L = 0; L < 64; ++L) {
            double s = 0;
            for (int i = 0; i + L < 128; ++i) s += static_cast<double>(e[i]) * e[i + L];
            c[L] = s;
        }
        double got[64];
        q.autocorr(e, got);
        for (int L = 0; L < 64; ++L) ASSERT_EQ(0, std::memcmp(&c[L], &got[L], sizeof(double))) << trial << " lag " << L;
        if (trial >= 20) continue;
        c[0] += 2.220446049e-16;
        for (double& v : c) v *= 1e5;
        compute_pitch(&q, e);
        int taken[3] = {-1, -1, -1};
        for (int j = 1; j <= 3; ++j) {
            int best = -1;
            for (int L = 1; L <= 62; ++L) {
                const bool peak = c[L] > c[L - 1] && c[L] > c[L + 1];
                if (peak && L != taken[0] && L != taken[1] && L != taken[2] && c[L] > (best < 0 ? 0 : c[best])) best = L;
            }
            if (best < 0) {
                EXPECT_EQ(-9999.f, q.score[0][j]);
                continue;
            }
            taken[j - 1] = best;
            const double den = c[best] - 0.5 * (c[best - 1] + c[best + 1]);
            ASSERT_EQ(static_cast<float>(best + 0.25 * (c[best + 1] - c[best - 1]) / den), q.lag[0][j]) << trial;
            const double arg = (c[0] - c[best] * c[best] * (1.0 / c[0])) * 1e-5;
            ASSERT_EQ(static_cast<float>(-std::log(std::max(arg, 1e-300))), q.score[0][j]) << trial;
        }
    }
}

// The tracker's harmonic summation against its definition: candidates 100..400
// Hz in 10 Hz steps, harmonics up to 2000 Hz weighted 0.915^(h-1) at bin
// round(h f N / fs) (clamped to the last of the n given), the first best.
TEST(AaecPitch, HarmonicSumMatchesDefinition) {
    struct Case {
        int N, fs, n;
    };
    for (const Case c : {Case{1024, 48000, 513}, Case{384, 48000, 193}, Case{384, 16000, 193}, Case{1024, 48000, 30}}) {
        CPitchTrack t(c.N, c.N / 2 + 1, c.fs);
        ASSERT_TRUE(t.Init());
        uint32_t seed = 12345u + static_cast<uint32_t>(c.n);
        for (int trial = 0; trial < 21; ++trial) {
            // Both summation forms; the last trial is flat, so equal sums
            // tie and the first candidate must win.
            t.SetSummation(trial % 2 == 1 && QixAeCpuHasAvx2Fma() ? PitchBestAvx2 : PitchBestPortable);
            std::vector<float> P(c.n, 0.5f);
            for (float& v : P) {
                if (trial == 20) break;
                seed = seed * 1664525u + 1013904223u;
                v = static_cast<float>(seed >> 8) / 16777216.f;
            }
            const float rho = static_cast<float>(c.N) / static_cast<float>(c.fs);
            float bestScore = -1.f, want = 0.f;
            for (int i = 0; i < 31; ++i) {
                const float f = 100.f + 10.f * i;
                float s = 0.f, w = 1.f;
                for (int h = 1; h <= static_cast<int>(2000.f / f); ++h) {
                    s += w * P[std::min(static_cast<int>(h * f * rho + 0.5f), c.n - 1)];
                    w *= 0.915f;
                }
                if (s > bestScore) {
                    bestScore = s;
                    want = f;
                }
            }
            ASSERT_EQ(want, t.GetPitch(P.data(), c.n)) << c.N << "/" << c.fs << " n " << c.n << " trial " << trial;
        }
    }
}

TEST(AaecPitch, TrackerFindsHarmonicPitchAndDampsJumps) {
    const int N = 1024, fs = 48000, bins = N / 2 + 1;
    CPitchTrack t(N, bins, fs);
    ASSERT_TRUE(t.Init());
    auto harmonics = [&](float f0) {
        std::vector<float> P(bins, 0.f);
        for (int h = 1; h * f0 < 4000; ++h) P[static_cast<int>(h * f0 * N / fs + 0.5f)] = 1.f;
        return P;
    };
    const auto p150 = harmonics(150.f);
    EXPECT_EQ(150.f, t.GetPitch(p150.data(), bins));
    EXPECT_EQ(-1.0f, t.GetPitch(nullptr, bins));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(t.Process(p150.data(), bins, p150.data(), bins, 0.f, 0.9f, true));
    EXPECT_TRUE(t.Voiced());
    const float before = t.TrackedPitch();
    const auto p300 = harmonics(300.f);
    t.Process(p300.data(), bins, p300.data(), bins, 0.f, 0.9f, true);
    EXPECT_TRUE(t.Jump());
    EXPECT_FALSE(t.Voiced());
    EXPECT_NEAR(0.9f * before + 0.1f * 300.f, t.TrackedPitch(), 1.0f);
}

// A call told its spectra are those of the previous call tracks as a full
// search of them would; the claim is ignored after Init or a change of length.
TEST(AaecPitch, TrackerKeepsThePitchesOfUnchangedSpectra) {
    const int N = 1024, fs = 48000, bins = N / 2 + 1;
    CPitchTrack kept(N, bins, fs), full(N, bins, fs);
    ASSERT_TRUE(kept.Init() && full.Init());
    std::vector<float> PY(bins, 0.f), PE(bins, 0.f);
    auto voice = [&](float fy, float fe) {
        std::fill(PY.begin(), PY.end(), 0.f);
        std::fill(PE.begin(), PE.end(), 0.f);
        for (int h = 1; h * fy < 4000; ++h) PY[static_cast<int>(h * fy * N / fs + 0.5f)] = 1.f;
        for (int h = 1; h * fe < 4000; ++h) PE[static_cast<int>(h * fe * N / fs + 0.5f)] = 1.f;
    };
    auto same = [&](int step) {
        ASSERT_EQ(full.EchoPitch(), kept.EchoPitch()) << step;
        ASSERT_EQ(full.OutputPitch(), kept.OutputPitch()) << step;
        ASSERT_EQ(full.TrackedPitch(), kept.TrackedPitch()) << step;
        ASSERT_EQ(full.Voiced(), kept.Voiced()) << step;
        ASSERT_EQ(full.Jump(), kept.Jump()) << step;
        ASSERT_EQ(full.EchoFlag(), kept.EchoFlag()) << step;
    };
    voice(150.f, 220.f);
    for (int step = 0; step < 12; ++step) {
        const float a = step % 3 == 0 ? 0.2f : 0.f, b = step % 4 == 0 ? 0.5f : 0.9f;
        const bool farVad = step % 5 != 0;
        ASSERT_EQ(full.Process(PY.data(), bins, PE.data(), bins, a, b, farVad),
                  kept.Process(PY.data(), bins, PE.data(), bins, a, b, farVad, step > 0));
        same(step);
    }
    // New spectra: after Init, and with a shorter length, a claim of
    // unchanged spectra must not keep the old pitches.
    voice(300.f, 120.f);
    ASSERT_TRUE(kept.Init() && full.Init());
    full.Process(PY.data(), bins, PE.data(), bins, 0.f, 0.9f, true);
    kept.Process(PY.data(), bins, PE.data(), bins, 0.f, 0.9f, true, true);
    same(100);
    voice(180.f, 250.f);
    full.Process(PY.data(), bins - 1, PE.data(), bins - 1, 0.f, 0.9f, true);
    kept.Process(PY.data(), bins - 1, PE.data(), bins - 1, 0.f, 0.9f, true, true);
    same(101);
    EXPECT_EQ(180.f, kept.EchoPitch());
    EXPECT_EQ(250.f, kept.OutputPitch());
}

}  // namespace
