/*
 * Decides for each 480-sample frame whether the recent signal is steadily voiced, using two tests
 * in turn. Samples are picked into a 16 kHz and a 4 kHz history; autocorrelation on the first
 * gives a pitch per frame, and the last six pitches must agree before a spectrum of the second is
 * searched for peaks spaced by that pitch. Create and Init come first, then one process call per
 * frame, after which the result is read from the record.
 */
#include "dsp/echo/inhouse/HarmonicDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "dsp/fft/ae_fft.h"

namespace EchoCancellerOpt {

namespace {
constexpr int kH16 = 640, kH4 = 240, kFft = 256, kBinsH = 128;
constexpr float kBinHz = 15.625f;
// The added 1 pairs with the 1 subtracted where fp is formed, so BinOf(fp) gives back kp. Change
// both or neither.
inline int BinOf(float f) { return static_cast<int>(std::lround(f / kBinHz)) + 1; }
}  // namespace

HarmonicDetectorStruct* HarmonicDetectorCreate(int sampleRate) {
    if (sampleRate != 48000) return nullptr;
    HarmonicDetectorStruct* h = new (std::nothrow) HarmonicDetectorStruct();
    if (h != nullptr) h->sampleRate = sampleRate;
    return h;
}

int HarmonicDetectorInit(HarmonicDetectorStruct* h) {
    if (h == nullptr) return -1;
    HarmonicDetectorFree(h);
    h->hist16 = new (std::nothrow) float[kH16];
    h->hist4 = new (std::nothrow) float[kH4];
    h->ip = new (std::nothrow) int[kFft];
    h->w = new (std::nothrow) float[kFft];
    h->window = new (std::nothrow) float[kH4];
    if (!h->hist16 || !h->hist4 || !h->ip || !h->w || !h->window) {
        HarmonicDetectorFree(h);
        return -1;
    }
    for (int i = 0; i < kH4; ++i)
        h->window[i] = 0.5f - 0.5f * std::cos(2.0f * 3.14159265358979f * (static_cast<float>(i) + 0.5f) / 240.0f);
    return HarmonicDetectorReset(h);
}

int HarmonicDetectorReset(HarmonicDetectorStruct* h) {
    if (h == nullptr || h->hist16 == nullptr) return 0;
    h->frameCounter = 0;
    h->harmonic = 0;
    h->pitch = 0.0f;
    std::fill_n(h->hist16, kH16, 0.0f);
    std::fill_n(h->hist4, kH4, 0.0f);
    std::fill_n(h->pitchRing, 6, 0.0f);
    std::fill_n(h->energyRing, 6, 0.0f);
    h->ringIndex = 0;
    std::fill_n(h->ip, kFft, 0);  // ip[0] = 0: the transform builds its tables
    std::fill_n(h->w, kFft, 0.0f);
    return 0;
}

int HarmonicDetectorFree(HarmonicDetectorStruct* h) {
    if (h == nullptr) return 0;
    delete[] h->hist16;
    delete[] h->hist4;
    delete[] h->ip;
    delete[] h->w;
    delete[] h->window;
    h->hist16 = h->hist4 = h->w = h->window = nullptr;
    h->ip = nullptr;
    return 0;
}

void HarmonicDetectorDestroy(HarmonicDetectorStruct* h) {
    HarmonicDetectorFree(h);
    delete h;
}

int CheckSpecPeak(const float* P, int n, int k, int width) {
    if (P == nullptr || n < 1 || k < 0 || k >= n) return 0;
    if (width == 2) {
        if (k < 2 || k + 2 >= n) return 0;
        return (P[k] > P[k - 1] && P[k - 1] > P[k - 2] && P[k] > P[k + 1] && P[k + 1] > P[k + 2]) ? 1 : 0;
    }
    if (width == 3) {
        if (k < 3 || k + 3 >= n) return 0;
        // The two outer bins on each side are compared with the inner neighbour, not with each
        // other.
        return (P[k] > P[k - 1] && P[k - 1] > P[k - 2] && P[k - 1] > P[k - 3] && P[k] > P[k + 1] &&
                P[k + 1] > P[k + 2] && P[k + 1] > P[k + 3])
                   ? 1
                   : 0;
    }
    return 0;
}

int CheckHarmonicPeak(const float* P, int n, int k, int width, float threshold) {
    if (P == nullptr || k < 1 || k + 1 >= n) return 0;
    // A multiple of the pitch can round to a bin beside the real peak, so both neighbours are
    // tried too.
    for (int c : {k, k - 1, k + 1})
        if (CheckSpecPeak(P, n, c, width) && P[c] > threshold) return 1;
    return 0;
}

void HarmonicDetectProcess(HarmonicDetectorStruct* h, const float* x, int n) {
    if (h == nullptr || h->hist16 == nullptr || x == nullptr || n != 480) return;
    std::memmove(h->hist16, h->hist16 + 160, sizeof(float) * (kH16 - 160));
    // Plain picking without a low-pass, so the input must already be band-limited; the 4 kHz picks
    // below need content under 2 kHz.
    for (int i = 0; i < 160; ++i) h->hist16[kH16 - 160 + i] = x[3 * i];
    std::memmove(h->hist4, h->hist4 + 40, sizeof(float) * (kH4 - 40));
    for (int i = 0; i < 40; ++i) h->hist4[kH4 - 40 + i] = x[12 * i];
    h->frameCounter += 1;

    float pitch = 0.0f, e = 0.0f;
    if (h->frameCounter >= 5) {
        // The newest 25 ms. The longest lag reaches back exactly to hist16[0], since 240 + 400 =
        // 640, and lags 64 to 240 cover 250 Hz down to about 67 Hz.
        const float* cur = h->hist16 + (kH16 - 400);
        float s = 0.0f;
        for (int i = 0; i < 400; ++i) s += cur[i] * cur[i];
        e = std::max(1e-10f, s / 400.0f);
        if (e > 1e-4f) {
            float best = 0.0f;
            int bestLag = 0;
            for (int lag = 64; lag <= 240; ++lag) {
                const float* old = cur - lag;
                float e0 = 0.0f, c = 0.0f;
                for (int i = 0; i < 400; ++i) {
                    e0 += old[i] * old[i];
                    c += cur[i] * old[i];
                }
                e0 /= 400.0f;
                if (e0 > 1e-4f) {
                    const float r = (c / 400.0f) / std::sqrt(e0);
                    if (r > best) {
                        best = r;
                        bestLag = lag;
                    }
                }
            }
            if (bestLag > 0) {
                // Dividing by both RMS values makes the 0.7 limit independent of level. A lag of
                // 100 gives 160 Hz.
                const float r = best / std::sqrt(e);
                pitch = r > 0.7f ? 16000.0f / static_cast<float>(bestLag) : 0.0f;
            }
        }
    }
    h->pitch = pitch;
    h->pitchRing[h->ringIndex] = pitch;
    h->energyRing[h->ringIndex] = e;
    h->ringIndex = (h->ringIndex + 1) % 6;
    h->harmonic = 0;
    if (h->frameCounter < 6) return;
    int zeros = 0;
    float se = 0.0f, spe = 0.0f, pmin = 1e30f, pmax = 0.0f;
    for (int i = 0; i < 6; ++i) {
        const float p = h->pitchRing[i];
        if (p <= 0.0f) {
            ++zeros;
            continue;
        }
        spe += p * h->energyRing[i];
        se += h->energyRing[i];
        pmin = std::min(pmin, p);
        pmax = std::max(pmax, p);
    }
    // Up to two unvoiced frames of the six are tolerated; they are left out of the mean and the
    // extremes.
    if (zeros > 2) return;
    const float m = spe / (se + 1e-8f);
    // Both extremes must lie within a third of the energy-weighted mean: m = 150 Hz accepts 100 to
    // 200 Hz.
    if (!(m >= 3.0f * (pmax - m) && m >= 3.0f * (m - pmin))) return;

    float a[kFft];
    for (int i = 0; i < kH4; ++i) a[i] = h->hist4[i] * h->window[i];
    for (int i = kH4; i < kFft; ++i) a[i] = 0.0f;
    ae_rdft_f(kFft, 1, a, h->ip, h->w);
    float P[kBinsH];
    int kp = 0;
    for (int k = 0; k < kBinsH; ++k) {
        P[k] = a[2 * k] * a[2 * k] + a[2 * k + 1] * a[2 * k + 1];
        if (P[k] > P[kp]) kp = k;
    }
    const float Pmax = P[kp];
    if (kp < 1 || kp > 126) return;
    const float fk = kBinHz * static_cast<float>(kp);
    if (fk < 70.0f || fk > 1600.0f) return;
    // Above 125 Hz harmonics are more than 8 bins apart, which leaves room for the wider peak
    // test.
    const int width = m > 125.0f ? 3 : 2;
    if (!CheckSpecPeak(P, kBinsH, kp, width)) return;
    // Parabola through the peak and its neighbours. The peak test just passed makes the divisor
    // positive.
    const float delta = 0.5f * (P[kp + 1] - P[kp - 1]) / (2.0f * P[kp] - P[kp + 1] - P[kp - 1]);
    if (!(std::fabs(delta) <= 0.5f)) return;
    const float fp = (static_cast<float>(kp) + delta - 1.0f) * kBinHz;
    const float t = Pmax * 1e-5f;
    const long hn = std::lround(fp / m);
    int first;
    float second;
    // With m = 150 Hz, a strongest peak at 300 Hz needs partners at 150 and 450 Hz; one at 150 Hz
    // needs 300 and 450 Hz.
    if (hn >= 2 && fp - m > 120.0f) {
        if (m + fp > 1800.0f) return;
        first = CheckHarmonicPeak(P, kBinsH, BinOf(fp - m), width, t);
        second = m + fp;
    } else {
        if (2.0f * m + fp > 1800.0f) return;
        first = CheckHarmonicPeak(P, kBinsH, BinOf(m + fp), width, t);
        second = 2.0f * m + fp;
    }
    h->harmonic = (first && CheckHarmonicPeak(P, kBinsH, BinOf(second), width, t)) ? 1 : 0;
}

}  // namespace EchoCancellerOpt
