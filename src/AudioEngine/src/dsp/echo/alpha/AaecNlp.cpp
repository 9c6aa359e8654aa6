/*
 * Turns the microphone and echo-estimate spectra of a frame into one suppression gain per bin and
 * a full-band gain. Smoothed magnitudes of the microphone, the echo estimate and the residual D -
 * Y live in the AAEC_NLP record between frames, and the gains are built from their ratios to the
 * microphone level. AAEC_nlp_update_level refreshes the microphone tracker and AAEC_nlp_calcgain
 * the other two, so the update has to run first in a frame or the ratios use an old denominator.
 * Level index k holds spectrum bin k - 2, which leaves entries 0 and 1 unused.
 */
#include "dsp/echo/alpha/AaecNlp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr double kEps = 2.220446049250313e-16;

float* Zeros(int n) {
    float* p = new (std::nothrow) float[static_cast<size_t>(n)];
    if (p) std::memset(p, 0, sizeof(float) * static_cast<size_t>(n));
    return p;
}

}  // namespace

// A rate other than 48000 is treated as 16000. The capacity is set before n because it bounds the
// bin count here and in AAEC_nlp_setBins.
AAEC_NLP* AAEC_nlp_create(int fs, int bins) {
    AAEC_NLP* s = new (std::nothrow) AAEC_NLP();
    if (!s) return nullptr;
    s->fs = fs == 48000 ? 48000 : 16000;
    const bool r48 = s->fs == 48000;
    s->capacity = r48 ? 428 : 191;
    s->n = std::max(0, std::min(bins, s->capacity));
    s->levelLimit = r48 ? 156 : 176;
    s->fullEnd = r48 ? 71 : 80;
    s->NlpSubusedEndHi = r48 ? 156 : 176;
    s->micLevel = Zeros(s->capacity);
    s->resLevel = Zeros(s->capacity);
    s->echoLevel = Zeros(s->capacity);
    for (float*& w : s->work) w = Zeros(s->capacity);
    s->spare = Zeros(s->capacity);
    // The array pointers start as null and deleting null does nothing, so destroy can release a
    // record that got only some of its arrays.
    if (!s->micLevel || !s->resLevel || !s->echoLevel || !s->work[0] || !s->work[1] || !s->work[2] || !s->spare) {
        AAEC_nlp_destroy(s);
        return nullptr;
    }
    return s;
}

void AAEC_nlp_destroy(AAEC_NLP* s) {
    if (!s) return;
    delete[] s->micLevel;
    delete[] s->resLevel;
    delete[] s->echoLevel;
    for (float* w : s->work) delete[] w;
    delete[] s->spare;
    delete s;
}

void AAEC_nlp_setBins(AAEC_NLP* s, int bins) {
    // Levels past a reduced n are left as they were, so bins that come back after a later increase
    // resume from old values.
    if (s) s->n = std::max(0, std::min(bins, s->capacity));
}

// Tracks 4/pi times the magnitude of A, or of A - B when B is given, and returns the sum of the
// levels below limit. The spectra must hold n - 2 interleaved bins.
static float MeasureLevel(int n, int limit, float* level, const float* A, const float* B, float alpha) {
    if (n < 3) return 0.f;
    const float c = 4.0f / 3.14159265f;
    for (int k = 2; k < n; ++k) {
        const int b = k - 2;
        float re = A[2 * b], im = A[2 * b + 1];
        if (B) {
            re -= B[2 * b];
            im -= B[2 * b + 1];
        }
        const float v = re * re + im * im;
        // Power at or below kEps only decays the level: with alpha = 0.125, 0.8 falls to 0.7.
        level[k] = static_cast<double>(v) > kEps ? (1 - alpha) * level[k] + alpha * c * std::sqrt(v)
                                                 : (1 - alpha) * level[k];
    }
    float sum = 0.f;
    for (int k = 2; k < std::min(n, limit); ++k) sum += level[k];
    return sum;
}

float AAEC_noisereduction_measureLevel1(int n, int limit, float* level, const float* S, float alpha) {
    return MeasureLevel(n, limit, level, S, nullptr, alpha);
}

float AAEC_noisereduction_measureLevel2(int n, int limit, float* level, const float* A, const float* B, float alpha) {
    return MeasureLevel(n, limit, level, A, B, alpha);
}

// Splits x into p whole steps and j sixteenths, the latter built from repeated square roots. For x
// = 2 / 0.75 = 2.667, p = 2 and j = 10 = 8 + 2, so the result is v^2 * v^(1/2) * v^(1/8) =
// v^2.625. Each input is read before its output is written, so in and out may be the same array.
int fasterpow(const float* in, float* out, int n, float x) {
    const int p = static_cast<int>(x);
    const int j = static_cast<int>(16.0f * (x - static_cast<float>(p)));
    if (j < 0 || j > 15 || p < 0) return -1;
    for (int i = 0; i < n; ++i) {
        const float v = in[i];
        float r = 1.0f;
        if (j != 0) {
            if (v < 1e-35f) {
                r = 0.f;
            } else {
                const float s2 = std::sqrt(v), s4 = std::sqrt(s2), s8 = std::sqrt(s4), s16 = std::sqrt(s8);
                if (j & 8) r *= s2;
                if (j & 4) r *= s4;
                if (j & 2) r *= s8;
                if (j & 1) r *= s16;
            }
        }
        for (int k = 0; k < p; ++k) r *= v;
        out[i] = r;
    }
    return 0;
}

float AAEC_nlp_update_level(AAEC_NLP* s, const float* D, const float*) {
    if (!s || !D) return 0.f;
    AAEC_noisereduction_measureLevel1(s->n, s->levelLimit, s->micLevel, D, s->Speed);
    return 0.f;
}

// The gain array needs at least two entries even for a smaller n, because gain[0] and gain[1] are
// written regardless.
float AAEC_nlp_calcgain(AAEC_NLP* s, const float* D, const float* Y, const float*, float* gain) {
    if (!s || !D || !Y || !gain) return 0.f;
    const int n = s->n;
    const float LY = AAEC_noisereduction_measureLevel1(n, s->levelLimit, s->echoLevel, Y, s->Speed);
    const float LE = AAEC_noisereduction_measureLevel2(n, s->levelLimit, s->resLevel, D, Y, s->Speed);
    float SD = 0, SE = 0, SY = 0;
    for (int k = 4; k < std::min(s->fullEnd, n); ++k) {
        SD += s->micLevel[k];
        SE += s->resLevel[k];
        SY += s->echoLevel[k];
    }
    if (s->NlpAES && s->DynamicAES) {
        const float dL = LE - s->prevResidualSum;
        s->prevResidualSum = LE;
        // One relaxing step is half the size of a plain tightening step and moves the opposite
        // way, within the same limits.
        auto relax = [s] {
            s->BetaAES = std::min(2.f, std::max(1.f, s->BetaAES - 0.05f));
            s->Aesconst = std::max(1.f, std::min(2.f, s->Aesconst + 0.05f));
            s->AlphaAES = std::max(0.75f, std::min(1.f, s->AlphaAES + 0.0125f));
        };
        if (s->aggressive) {
            if (LE < LY) {
                // A falling residual speeds the tightening up and a rising one slows or reverses
                // it: dL = -0.004 gives t = 2.5, so BetaAES grows by 0.25 instead of 0.1.
                const float t = 1 - 375 * dL;
                s->BetaAES = std::max(1.f, std::min(2.f, s->BetaAES + 0.1f * t));
                s->Aesconst = std::min(2.f, std::max(1.f, s->Aesconst - 0.1f * t));
                s->AlphaAES = std::min(1.f, std::max(0.75f, s->AlphaAES - 0.025f * t));
            } else {
                relax();
                s->aggressive = 0;
                s->frameCount = 0;
            }
        } else if (LE >= LY) {
            relax();
            s->frameCount = 0;
        } else if (s->frameCount > 2) {
            s->BetaAES = std::max(1.f, std::min(2.f, s->BetaAES + 0.1f));
            s->Aesconst = std::min(2.f, std::max(1.f, s->Aesconst - 0.1f));
            s->AlphaAES = std::min(1.f, std::max(0.75f, s->AlphaAES - 0.025f));
            s->aggressive = 1;
        } else {
            ++s->frameCount;
        }
    }
    const float inv = static_cast<float>(1.0 / (static_cast<double>(SD) + kEps));
    const float rE = SE * inv, rY = SY * inv;
    // With the default constants, rY = 1 gives (1 - 0.5)^2 = 0.25. The floor at 0 keeps pow from
    // getting a negative base.
    const float c = std::pow(std::max(0.f, 1 - s->BetaFullgCorr * std::pow(rY, s->AlphaFullgCorr)),
                             2 / s->AlphaFullgCorr) *
                    s->FullgCorrConst;
    const float f = s->MildAES ? s->FullgConst * rE : s->FullgConst * std::pow(rE, 2 / s->AlphaFullg);
    float* rhoY = s->work[0];
    float* rhoE = s->work[1];
    float* tmp = s->work[2];
    for (int k = 2; k < n; ++k) {
        const float i = static_cast<float>(1.0 / (static_cast<double>(s->micLevel[k]) + kEps));
        rhoY[k] = s->echoLevel[k] * i;
        rhoE[k] = s->resLevel[k] * i;
    }
    float* nlp = s->spare;
    const int cnt = std::max(0, n - 2);
    fasterpow(rhoE + 2, nlp + 2, cnt, 2 / s->AlphaNLP);
    fasterpow(rhoY + 2, tmp + 2, cnt, s->AlphaAES);
    for (int k = 2; k < n; ++k) tmp[k] = std::max(0.f, 1 - s->BetaAES * tmp[k]);
    fasterpow(tmp + 2, tmp + 2, cnt, 2 / s->AlphaAES);
    s->fullGain = std::min(1.f, c) * std::min(1.f, f);
    // In the mild mode the echo-correlation factor c is left out of the bin gains, though the
    // returned fullGain still contains it.
    const float factor = s->MildAES ? std::min(1.f, f) : s->fullGain;
    gain[0] = gain[1] = 0.f;
    // With the defaults, rhoY = rhoE = 0.5 gives an echo term of (1 - 0.5)^2 = 0.25 and a residual
    // term of 0.5^2.625 = 0.162, multiplied together with the full-band factor.
    for (int k = 2; k < n; ++k) gain[k] = std::min(1.f, s->Aesconst * tmp[k]) * factor * std::min(1.f, s->Nlpconst * nlp[k]);
    // The bypass comes last, so the trackers and adaptive parameters have already advanced for
    // this frame.
    if (!s->Nlp) {
        for (int k = 0; k < n; ++k) gain[k] = 1.0f;
        s->fullGain = 1.0f;
        return 1.0f;
    }
    return s->fullGain;
}

float AAEC_nlp_getExtraGain(const AAEC_NLP* s) { return s ? s->extraGain : 0.f; }
