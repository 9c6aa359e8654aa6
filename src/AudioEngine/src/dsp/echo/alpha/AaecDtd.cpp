/*
 * Decides for each frame from the spectra D, Y and F, and from E = D - Y, whether echo and
 * near-end speech are present. AAEC_dtd_calcgain measures first (AAEC_measureXcorr2,
 * AAEC_HeadsetXcorr), then lets AAEC_dtd_fsm turn the smoothed measurements into decisions for two
 * state machines, so that order has to stay. The results live in the AAEC_DTD fields and are read
 * through the getters. The headset state is advanced separately by AAEC_dtd_setHeadsetState, from
 * what AAEC_HeadsetXcorr last stored.
 */
#include "dsp/echo/alpha/AaecDtd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__) || defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define QIX_DTD_SSE 1
#endif

namespace {

// Equals the largest hsCount set here (270 in laecex mode). HeadsetBins writes one entry per bin,
// so a wider headset band needs larger arrays too.
constexpr int kScratch = 270;

// Each call moves 30% of the way to v: from 0 with a constant input of 1 it gives 0.3, 0.51,
// 0.657.
inline float Smooth(float old, float v) { return 0.7f * old + 0.3f * v; }

void ZeroCounters(int* c) { c[0] = c[1] = c[2] = c[3] = 0; }

}  // namespace

AAEC_DTD* AAEC_dtd_create(int fs) {
    AAEC_DTD* d = new (std::nothrow) AAEC_DTD();
    if (!d) return nullptr;
    // A rate other than 48000 gets the 16 kHz band layout.
    d->fs = fs == 48000 ? 48000 : 16000;
    const bool r48 = d->fs == 48000;
    d->hsCount = d->anCount = r48 ? 192 : 72;
    d->hsFirst = d->anFirst = r48 ? 5 : 8;
    d->hiFirst = r48 ? 197 : 80;
    // hiEnd is inclusive. At 48 kHz the high band is bins 197 to 399; at 16 kHz the end lies below
    // the start, so the band is empty and hiFar stays 0.
    d->hiEnd = r48 ? 399 : 79;
    d->specBins = r48 ? 512 : 192;
    float** arrays[] = {&d->dPow, &d->ePow, &d->deRe, &d->deIm, &d->coh};
    for (float** a : arrays) {
        *a = new (std::nothrow) float[kScratch];
        // Destroying a half-built detector works because the arrays not yet reached are still
        // null, and delete[] ignores null.
        if (!*a) {
            AAEC_dtd_destroy(d);
            return nullptr;
        }
        std::memset(*a, 0, sizeof(float) * kScratch);
    }
    return d;
}

// The band ends are cut to this value, which makes it the bound on reads from D, Y and F: it must
// not exceed the complex bins they hold.
void AAEC_dtd_setSpectrumBins(AAEC_DTD* d, int bins) {
    if (d) d->specBins = bins;
}

// Clears the measurements and the headset decision. Settings such as specBins, enabled and
// winPwrRatio stay, as do the echo and near states, their counters and the score history.
void AAEC_dtd_reset(AAEC_DTD* d) {
    if (!d) return;
    d->headsetState = d->hsA = d->hsB = d->hsC = 0;
    for (float* a : {d->dPow, d->ePow, d->deRe, d->deIm, d->coh}) std::memset(a, 0, sizeof(float) * kScratch);
    d->pwrSin = d->pwrSout = d->pwrEcho = 0;
    d->wbMic = d->wbOut = d->wbFar = 0;
    d->hiFar = d->hiEchoRatio = d->hiPathGain = 0;
    d->corrOutMic = d->corrOutEcho = d->corrMicEcho = 0;
    d->headsetSim = d->micFarCoh = 0;
    d->micEchoSim = d->outEchoCoh = 0;
    d->outMicRatio = 0;
}

void AAEC_dtd_destroy(AAEC_DTD* d) {
    if (!d) return;
    delete[] d->dPow;
    delete[] d->ePow;
    delete[] d->deRe;
    delete[] d->deIm;
    delete[] d->coh;
    delete d;
}

#ifdef QIX_DTD_SSE
namespace {

// Four bins of interleaved complex values split into real and imaginary
// parts.
struct Parts4 {
    __m128 re, im;
};
inline Parts4 Split4(const float* c) {
    const __m128 a = _mm_loadu_ps(c), b = _mm_loadu_ps(c + 4);
    // With a = r0 i0 r1 i1 and b = r2 i2 r3 i3, the even picks give r0 r1 r2 r3 and the odd picks
    // i0 i1 i2 i3.
    return {_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))};
}

// Two double sums in the lanes of one register, each adding the four float
// terms of its vector in bin order: acc += (a[j], b[j]) for j = 0..3.
inline __m128d AddPairs4(__m128d acc, __m128 a, __m128 b) {
    // Interleaving gives a0 b0 a1 b1, so each widened half is one (a, b) pair. Adding the pairs
    // one by one, not folding the vector first, keeps the rounding of the scalar loop.
    const __m128 lo = _mm_unpacklo_ps(a, b), hi = _mm_unpackhi_ps(a, b);
    acc = _mm_add_pd(acc, _mm_cvtps_pd(lo));
    acc = _mm_add_pd(acc, _mm_cvtps_pd(_mm_movehl_ps(lo, lo)));
    acc = _mm_add_pd(acc, _mm_cvtps_pd(hi));
    return _mm_add_pd(acc, _mm_cvtps_pd(_mm_movehl_ps(hi, hi)));
}

inline double Lo(__m128d v) { return _mm_cvtsd_f64(v); }
inline double Hi(__m128d v) { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }

}  // namespace
#endif

// Makes three passes: wide-band powers, the analysis band behind the echo and near decisions, and
// the high band. Pointers are not checked here; AAEC_dtd_calcgain does that before calling.
void AAEC_measureXcorr2(AAEC_DTD* d, int, const float* D, const float* Y, const float* F, int farActive) {
    const int top = d->specBins;
    const int wbEnd = std::min(d->fs == 48000 ? 511 : 191, top);
    // Every sum adds its float terms in bin order. The SSE form forms four
    // bins' terms at once, each as the scalar expression does, and carries
    // two sums in the lanes of one register (their adds overlap); the
    // scalar loops finish the bins past the last whole four.
    double sD = 0, sE = 0, sF = 0;
    int k = 0;
#ifdef QIX_DTD_SSE
    {
        __m128d de = _mm_setzero_pd(), f0 = _mm_setzero_pd();
        const __m128 zero = _mm_setzero_ps();
        // k carries on into the scalar loop: with wbEnd = 511 the vectors cover bins 0 to 507 and
        // the scalar loop the last three.
        for (; k + 4 <= wbEnd; k += 4) {
            const Parts4 dd = Split4(D + 2 * k), y = Split4(Y + 2 * k), f = Split4(F + 2 * k);
            const __m128 er = _mm_sub_ps(dd.re, y.re), ei = _mm_sub_ps(dd.im, y.im);
            const __m128 tD = _mm_add_ps(_mm_mul_ps(dd.re, dd.re), _mm_mul_ps(dd.im, dd.im));
            const __m128 tE = _mm_add_ps(_mm_mul_ps(er, er), _mm_mul_ps(ei, ei));
            const __m128 tF = _mm_add_ps(_mm_mul_ps(f.re, f.re), _mm_mul_ps(f.im, f.im));
            de = AddPairs4(de, tD, tE);
            // The third sum has no partner, so its second lane just adds zeros.
            f0 = AddPairs4(f0, tF, zero);
        }
        sD = Lo(de);
        sE = Hi(de);
        sF = Lo(f0);
    }
#endif
    for (; k < wbEnd; ++k) {
        const float dr = D[2 * k], di = D[2 * k + 1], er = dr - Y[2 * k], ei = di - Y[2 * k + 1];
        sD += dr * dr + di * di;
        sE += er * er + ei * ei;
        sF += F[2 * k] * F[2 * k] + F[2 * k + 1] * F[2 * k + 1];
    }
    // Only these wide-band powers carry winPwrRatio. The band sums below stay unscaled, and the
    // thresholds in AAEC_dtd_fsm apply to those raw values.
    const float wb = (1.0f / 1024) / 511 * d->winPwrRatio;
    d->wbMic = static_cast<float>(sD) * wb;
    d->wbOut = static_cast<float>(sE) * wb;
    d->wbFar = static_cast<float>(sF) * wb;

    double aD = 0, aY = 0, aE = 0, cDYr = 0, cDYi = 0, cED = 0, cEYr = 0, cEYi = 0;
    // An exclusive end: 5 + 192 = 197 at 48 kHz and 8 + 72 = 80 at 16 kHz, which is where the high
    // band starts.
    const int aEnd = std::min(d->anFirst + d->anCount, top);
    k = d->anFirst;
#ifdef QIX_DTD_SSE
    {
        // The lanes hold s0 = (aD, aY), s1 = (aE, cDYr), s2 = (cDYi, cED), s3 = (cEYr, cEYi). The
        // unpacking after the loop relies on this pairing.
        __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
        for (; k + 4 <= aEnd; k += 4) {
            const Parts4 dd = Split4(D + 2 * k), y = Split4(Y + 2 * k);
            const __m128 dr = dd.re, di = dd.im, yr = y.re, yi = y.im;
            const __m128 er = _mm_sub_ps(dr, yr), ei = _mm_sub_ps(di, yi);
            s0 = AddPairs4(s0, _mm_add_ps(_mm_mul_ps(dr, dr), _mm_mul_ps(di, di)),
                           _mm_add_ps(_mm_mul_ps(yr, yr), _mm_mul_ps(yi, yi)));
            s1 = AddPairs4(s1, _mm_add_ps(_mm_mul_ps(er, er), _mm_mul_ps(ei, ei)),
                           _mm_add_ps(_mm_mul_ps(dr, yr), _mm_mul_ps(di, yi)));
            s2 = AddPairs4(s2, _mm_sub_ps(_mm_mul_ps(di, yr), _mm_mul_ps(dr, yi)),
                           _mm_add_ps(_mm_mul_ps(er, dr), _mm_mul_ps(ei, di)));
            s3 = AddPairs4(s3, _mm_add_ps(_mm_mul_ps(er, yr), _mm_mul_ps(ei, yi)),
                           _mm_sub_ps(_mm_mul_ps(ei, yr), _mm_mul_ps(er, yi)));
        }
        aD = Lo(s0);
        aY = Hi(s0);
        aE = Lo(s1);
        cDYr = Hi(s1);
        cDYi = Lo(s2);
        cED = Hi(s2);
        cEYr = Lo(s3);
        cEYi = Hi(s3);
    }
#endif
    for (; k < aEnd; ++k) {
        const float dr = D[2 * k], di = D[2 * k + 1], yr = Y[2 * k], yi = Y[2 * k + 1];
        const float er = dr - yr, ei = di - yi;
        aD += dr * dr + di * di;
        aY += yr * yr + yi * yi;
        aE += er * er + ei * ei;
        cDYr += dr * yr + di * yi;
        cDYi += di * yr - dr * yi;
        cED += er * dr + ei * di;
        cEYr += er * yr + ei * yi;
        cEYi += ei * yr - er * yi;
    }
    double hF = 0, hD = 0, cFD = 0;
    const int hEnd = std::min(d->hiEnd + 1, top);
    k = d->hiFirst;
#ifdef QIX_DTD_SSE
    {
        __m128d fd = _mm_setzero_pd(), c0 = _mm_setzero_pd();
        const __m128 zero = _mm_setzero_ps();
        for (; k + 4 <= hEnd; k += 4) {
            const Parts4 f = Split4(F + 2 * k), dd = Split4(D + 2 * k);
            fd = AddPairs4(fd, _mm_add_ps(_mm_mul_ps(f.re, f.re), _mm_mul_ps(f.im, f.im)),
                           _mm_add_ps(_mm_mul_ps(dd.re, dd.re), _mm_mul_ps(dd.im, dd.im)));
            c0 = AddPairs4(c0, _mm_add_ps(_mm_mul_ps(f.re, dd.re), _mm_mul_ps(f.im, dd.im)), zero);
        }
        hF = Lo(fd);
        hD = Hi(fd);
        cFD = Lo(c0);
    }
#endif
    for (; k < hEnd; ++k) {
        const float fr = F[2 * k], fi = F[2 * k + 1], dr = D[2 * k], di = D[2 * k + 1];
        hF += fr * fr + fi * fi;
        hD += dr * dr + di * di;
        cFD += fr * dr + fi * di;
    }
    // Only the real part of the cross sum is kept, so its sign is dropped here, and content 90
    // degrees apart counts as unrelated.
    const double C = std::fabs(cFD);
    d->hiFar = static_cast<float>(hF);
    d->hiEchoRatio = hD > 0.0001 ? static_cast<float>(C / hD) : 0.f;
    d->hiPathGain = hF > 0.0001 ? static_cast<float>(C / hF) : 0.f;

    // Below its floor an energy gets an inverse of 0, so ratios built on it become 0 instead of
    // blowing up in near silence.
    const double iD = aD > 0.01 ? 1.0 / aD : 0.0;
    const double iY = aY > 0.0001 ? 1.0 / aY : 0.0;
    const double iE = aE > 0.0025 ? 1.0 / aE : 0.0;
    d->pwrSin = Smooth(d->pwrSin, static_cast<float>(aD));
    d->pwrSout = Smooth(d->pwrSout, static_cast<float>(aE));
    // An inactive far end feeds in 0, so the echo power decays by a factor of 0.7 per frame rather
    // than holding its last value.
    d->pwrEcho = Smooth(d->pwrEcho, farActive ? static_cast<float>(aY) : 0.f);
    d->corrOutMic = Smooth(d->corrOutMic, static_cast<float>(cED * std::sqrt(iE) * std::sqrt(iD)));
    d->corrOutEcho = Smooth(d->corrOutEcho, static_cast<float>(cEYr * std::sqrt(iE) * std::sqrt(iY)));
    d->corrMicEcho = Smooth(d->corrMicEcho, static_cast<float>(cDYr * std::sqrt(iD) * std::sqrt(iY)));
    // Divides by the energy of D twice, so level counts as well as shape: Y = 0.5 * D gives 0.25,
    // not 1. outEchoCoh below uses both energies and ignores level.
    d->micEchoSim = Smooth(d->micEchoSim, static_cast<float>((cDYr * cDYr + cDYi * cDYi) * iD * iD));
    d->outEchoCoh = Smooth(d->outEchoCoh, static_cast<float>((cEYr * cEYr + cEYi * cEYi) * iE * iY));
    // Follows the newest frame faster than Smooth does, with a weight of 0.8 instead of 0.3.
    d->outMicRatio = 0.2f * d->outMicRatio + 0.8f * static_cast<float>(aE * iD);
}

namespace {

// The headset band's per-bin values (element-wise, so the loop runs several
// bins at a time): |D|^2, |E|^2, D conj(E) and the coherence.
void HeadsetBins(const float* __restrict D, const float* __restrict Y, int count, float* __restrict dPow,
                 float* __restrict ePow, float* __restrict deRe, float* __restrict deIm, float* __restrict coh) {
    for (int j = 0; j < count; ++j) {
        const float dr = D[2 * j], di = D[2 * j + 1], er = dr - Y[2 * j], ei = di - Y[2 * j + 1];
        const float p = dr * dr + di * di, q = er * er + ei * ei, re = dr * er + di * ei, im = di * er - dr * ei;
        dPow[j] = p;
        ePow[j] = q;
        deRe[j] = re;
        deIm[j] = im;
        // The small constant makes an all-zero bin give 0 instead of 0 / 0.
        coh[j] = (re * re + im * im) / (p * q + 1e-10f);
    }
}

}  // namespace

void AAEC_HeadsetXcorr(AAEC_DTD* d, const float* D, const float* Y, const float* F) {
    // The wider band is written into the detector, so it outlasts a later clearing of laecex.
    if (d->laecex) {
        d->hsCount = 270;
        d->hsFirst = 5;
    }
    // Cuts the band to the stored bins: 270 wanted from bin 5 with specBins = 192 leaves 187. The
    // max keeps the count from going negative when specBins is below hsFirst.
    const int count = std::min(d->hsCount, std::max(0, d->specBins - d->hsFirst));
    const int k0 = d->hsFirst;
    HeadsetBins(D + 2 * k0, Y + 2 * k0, count, d->dPow, d->ePow, d->deRe, d->deIm, d->coh);
    // The sums in bin order (two to a register in the SSE form, as in
    // AAEC_measureXcorr2).
    double sr = 0, si = 0, fr = 0, fi = 0, sD = 0, sF = 0;
    int j = 0;
#ifdef QIX_DTD_SSE
    {
        __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0;
        for (; j + 4 <= count; j += 4) {
            const Parts4 dd = Split4(D + 2 * (k0 + j)), x = Split4(F + 2 * (k0 + j));
            // Reuses the per-bin products HeadsetBins has just stored, so that call must come
            // first.
            s0 = AddPairs4(s0, _mm_loadu_ps(d->deRe + j), _mm_loadu_ps(d->deIm + j));
            s1 = AddPairs4(s1, _mm_add_ps(_mm_mul_ps(dd.re, x.re), _mm_mul_ps(dd.im, x.im)),
                           _mm_sub_ps(_mm_mul_ps(dd.im, x.re), _mm_mul_ps(dd.re, x.im)));
            s2 = AddPairs4(s2, _mm_loadu_ps(d->dPow + j), _mm_add_ps(_mm_mul_ps(x.re, x.re), _mm_mul_ps(x.im, x.im)));
        }
        sr = Lo(s0);
        si = Hi(s0);
        fr = Lo(s1);
        fi = Hi(s1);
        sD = Lo(s2);
        sF = Hi(s2);
    }
#endif
    for (; j < count; ++j) {
        const int k = k0 + j;
        const float dr = D[2 * k], di = D[2 * k + 1], xr = F[2 * k], xi = F[2 * k + 1];
        sr += d->deRe[j];
        si += d->deIm[j];
        fr += dr * xr + di * xi;
        fi += di * xr - dr * xi;
        sD += d->dPow[j];
        sF += xr * xr + xi * xi;
    }
    const double qDE = sr * sr + si * si, qDF = fr * fr + fi * fi;
    const double iD = sD > 0.01 ? 1.0 / sD : 0.0;
    const double iF = sF > 0.0001 ? 1.0 / sF : 0.0;
    // Approaches 1 only when subtracting Y leaves D nearly unchanged: E = D gives 1, E = 0.5 * D
    // gives 0.25. micFarCoh is normalised by both energies and so does not depend on level.
    d->headsetSim = Smooth(d->headsetSim, static_cast<float>(qDE * iD * iD));
    d->micFarCoh = Smooth(d->micFarCoh, static_cast<float>(qDF * iF * iD));
}

// Echo is entered on a single decision of 1 but left slowly: three net zeros lead from state 2 to
// 1, and three more from 1 to 0. Inputs other than 0 and 1 change nothing.
void AAEC_dtd_echo_fsm(AAEC_DTD* d, int in) {
    if (in != 0 && in != 1) return;
    int* c = d->echoCnt;  // a, b, c, d
    const int before = d->echoState;
    switch (d->echoState) {
        case 0:
            if (in == 1) {
                d->echoState = 2;
            } else if (c[1] > 0) {
                --c[1];
            }
            break;
        case 2:
            if (in == 1) {
                if (c[0] > 0) --c[0];
            } else {
                // An echo frame takes one count back, so the inputs 0, 0, 1, 0, 0 count 1, 2, 1,
                // 2, 3 and leave on the fifth.
                if (c[0] <= 2) ++c[0];
                if (c[0] >= 3) d->echoState = 1;
            }
            break;
        default:
            if (in == 1) {
                if (c[2] <= 0) ++c[2];
                if (c[3] > 0) --c[3];
                d->echoState = 2;
            } else {
                if (c[3] <= 2) ++c[3];
                if (c[2] > 0) --c[2];
                if (c[3] >= 3) d->echoState = 0;
            }
            break;
    }
    // Each state starts counting from zero, so counts gathered in one state cannot shorten the
    // next.
    if (d->echoState != before) ZeroCounters(c);
}

void AAEC_dtd_near_fsm(AAEC_DTD* d, int in) {
    // -1 means no verdict: state and counters are both frozen.
    if (in == -1) return;
    int* c = d->nearCnt;  // e, f, g, h
    const int before = d->nearState;
    switch (d->nearState) {
        case 0:
            if (in == 2 || in == 1) {
                // Even a voiced decision only reaches onset here, so states 2 and 3 take at least
                // two speech frames.
                d->nearState = 1;
            } else if (in == 0 && c[1] > 0) {
                --c[1];
            }
            break;
        case 1:
            if (in == 2) {
                d->nearState = 3;
            } else if (in == 1) {
                d->nearState = 2;
            } else if (in == 0) {
                if (c[3] <= 2) ++c[3];
                if (c[2] > 0) --c[2];
                if (c[3] >= 3) d->nearState = 0;
            }
            break;
        default:
            if (in == 2 || in == 1) {
                d->nearState = in == 2 ? 3 : 2;
                // Only a repeat of the same state pays back a count; a switch between 2 and 3
                // clears the counters below.
                if (d->nearState == before && c[0] > 0) --c[0];
            } else if (in == 0) {
                if (c[0] <= 2) ++c[0];
                if (c[0] >= 3) d->nearState = 1;
            }
            break;
    }
    if (d->nearState != before) ZeroCounters(c);
}

void AAEC_dtd_fsm(AAEC_DTD* d, const float* lags, int delayValid, int farActive) {
    const float Pm = d->pwrSin, Po = d->pwrSout, Pe = d->pwrEcho;
    int de;
    if (delayValid && farActive) {
        if (d->corrMicEcho > 0.7f && Pe > 0.0025f && Pm > 0.04f) {
            de = 1;
        } else if (Pm >= 0.01f) {
            // Very low echo power means no echo; enough echo power with over a quarter of the
            // microphone power removed means echo; anything between repeats the last decision.
            // With Pm = 0.1 and Pe above 0.0025, Po = 0.07 gives 1 and Po = 0.08 holds.
            de = Pe < 0.0001f ? 0 : (Pe > 0.0025f && Pm - Po > 0.25f * Pm) ? 1 : d->echoDecision;
        } else {
            de = 0;
        }
    } else {
        de = 0;
    }
    int dn;
    // lags may be null. This test comes first, so a lag inside the range wins over the power check
    // below.
    if (lags && lags[0] > 4 && lags[0] < 25) {
        dn = 2;
    } else if (Po > 1.2f * Pm) {
        // The output is clearly louder than the microphone, so the near state is held for this
        // frame.
        dn = -1;
    } else {
        dn = 0;
        const float c = std::fabs(d->corrOutMic);
        // Correlation from 0.35 to 0.5 is a hysteresis zone that repeats the previous decision,
        // which may also be 2 or -1. Above it, speech requires at least half of the microphone
        // power to survive the subtraction.
        if (Pm > 0.04f && c >= 0.35f) dn = c <= 0.5f ? d->nearDecision : (d->outMicRatio >= 0.5f ? 1 : 0);
    }
    d->echoDecision = de;
    d->nearDecision = dn;
    AAEC_dtd_echo_fsm(d, de);
    AAEC_dtd_near_fsm(d, dn);
}

// The return value is 0 on every path; callers read the outcome through the getters. A disabled
// detector or a null spectrum leaves all states as they were.
float AAEC_dtd_calcgain(AAEC_DTD* d, bool, const float* D, const float* Y, const float* F, const float* lags,
                        int delayValid, int farActive) {
    if (!d || !d->enabled || !D || !Y || !F) return 0.f;
    AAEC_measureXcorr2(d, 0, D, Y, F, farActive);
    AAEC_HeadsetXcorr(d, D, Y, F);
    AAEC_dtd_fsm(d, lags, delayValid, farActive);
    const float x = d->hiFar, r = d->hiEchoRatio, q = d->hiPathGain;
    const bool both = r > 0.005f && q > 0.005f;
    float v = 0.f;
    // Stays -1 when the far end has almost no high-band power; the score history then decides.
    int provisional = -1;
    if (x > 0.01f) {
        v = both ? 0.95238096f : 0.47619048f;
        provisional = both ? 1 : 0;
    } else if (x > 0.001f) {
        v = both ? 0.47619048f : 0.0952381f;
        provisional = 0;
    } else if (x > 0.0001f) {
        v = both ? 0.0952381f : 0.f;
        provisional = 0;
    }
    // Newer scores weigh more: hist[19], the latest, counts 19/210 and hist[1] counts 1/210. A
    // constant tier value settles at 10.5 times itself, so 0.95238096 tends to 10, 0.47619048 to 5
    // and 0.0952381 to 1, against the threshold of 3 below.
    for (int i = 1; i <= 19; ++i) v += static_cast<float>(i) * d->hist[i] / 210.f;
    for (int i = 0; i < 19; ++i) d->hist[i] = d->hist[i + 1];
    d->hist[19] = v;
    // Echo state 2 overrides the high-band evidence, which is why AAEC_dtd_fsm has to run earlier
    // in the frame.
    if (d->echoState == 2) {
        d->echoStateHigh = 1;
    } else if (provisional >= 0) {
        d->echoStateHigh = provisional;
    } else {
        d->echoStateHigh = v > 3.0f ? 1 : 0;
    }
    return 0.f;
}

// Needs 14 calls of matching evidence to report a headset but only 3 with far-end coherence to
// withdraw it. Each kind of evidence clears the other's count.
void AAEC_dtd_setHeadsetState(AAEC_DTD* d) {
    if (!d) return;
    const double s = d->headsetSim, q = d->micFarCoh;
    if (s > 0.98 && q < 0.1) {
        d->hsA = std::min(d->hsA + 1, 14);
        d->hsB = d->hsC = 0;
        if (d->hsA >= 14) d->headsetState = 1;
    } else if (q > 0.1) {
        d->hsB = std::min(d->hsB + 1, 3);
        d->hsA = d->hsC = 0;
        if (d->hsB >= 3) d->headsetState = 0;
    } else {
        // Unclear calls only pause the two counts; after 3000 of them without clear evidence the
        // partial counts are dropped, while headsetState itself stays.
        d->hsC = std::min(d->hsC + 1, 3000);
        if (d->hsC >= 3000) d->hsA = d->hsB = 0;
    }
}

int AAEC_dtd_getHeadsetState(const AAEC_DTD* d) { return d ? d->headsetState : -1; }
int AAEC_dtd_getNearState(const AAEC_DTD* d) { return d ? d->nearState : 0; }
int AAEC_dtd_getEchoState(const AAEC_DTD* d) { return d ? d->echoState : 0; }
int AAEC_dtd_getEchoStateHighBand(const AAEC_DTD* d) { return d ? d->echoStateHigh : 0; }
float AAEC_dtd_getPwrSin(const AAEC_DTD* d) { return d ? d->pwrSin : 0.f; }
float AAEC_dtd_getPwrSout(const AAEC_DTD* d) { return d ? d->pwrSout : 0.f; }
float AAEC_dtd_getPwrEcho(const AAEC_DTD* d) { return d ? d->pwrEcho : 0.f; }
void AAEC_dtd_setDtd(AAEC_DTD* d, int v) {
    if (d) d->enabled = static_cast<unsigned char>(v);
}
void AAEC_dtd_setWinPwrRatio(AAEC_DTD* d, float r) {
    if (d) d->winPwrRatio = r;
}
void AAEC_dtd_setDebug(AAEC_DTD* d, int v) {
    if (d) d->debug = v;
}
