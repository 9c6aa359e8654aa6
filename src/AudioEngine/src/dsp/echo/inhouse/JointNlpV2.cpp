#include "dsp/echo/inhouse/JointNlpV2.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "dsp/echo/inhouse/ExactPowerSum.h"
#include "dsp/echo/inhouse/HarmonicDetector.h"
#include "dsp/echo/inhouse/JointNlp.h"
#include "dsp/echo/inhouse/NoiseTrack.h"
#include "speechsdk/runtime/VoiceDetectorsTable.h"

namespace EchoCancellerOpt {

namespace {
constexpr int B = kNlpV2Bins;
constexpr float kA = 0.95f, kB1 = 0.0500000119f;

void Assign(JointNlpV2Struct* v, float* base, int* total) {
    struct L {
        float** p;
        int n;
    };
    const L layout[] = {{&v->Smm, B}, {&v->Sff, B}, {&v->See, B}, {&v->Syy, B}, {&v->Smf, 2 * B},
                        {&v->Sme, 2 * B}, {&v->Smy, 2 * B}, {&v->TA, 3 * 512}, {&v->TB, 3 * 512},
                        {&v->slope1, B}, {&v->slope2, B}, {&v->Pm, B}, {&v->Pf, B}, {&v->Pe, B},
                        {&v->Py, B}, {&v->N, B}, {&v->cMF, B}, {&v->cME, B}, {&v->mn, B}, {&v->W, B},
                        {&v->Gs, B}, {&v->Gsm, B}, {&v->h, 512}};
    int off = 0;
    for (const L& l : layout) {
        if (base != nullptr) *l.p = base + off;
        off += l.n;
    }
    *total = off;
}
}  // namespace

JointNlpV2Struct* jointNlpV2InstCreate(int sampleRate, bool avx) {
    if (sampleRate != 48000) return nullptr;
    JointNlpV2Struct* v = new (std::nothrow) JointNlpV2Struct();
    if (v == nullptr) return nullptr;
    v->dtd = qix_sdk::VoiceDetectors().dtdInitialize(sampleRate, 0x800 | (avx ? 0 : 0x8000));
    v->harmonic = HarmonicDetectorCreate(48000);
    v->noise = noiseTrackV2InstCreate(0);
    if (v->harmonic == nullptr || v->noise == nullptr) {
        jointNlpV2InstDestroy(v);
        return nullptr;
    }
    return v;
}

int jointNlpV2InstInit(JointNlpV2Struct* v) {
    if (v == nullptr) return 0;
    int rc = HarmonicDetectorInit(v->harmonic);
    rc |= noiseTrackV2Init(v->noise);
    if (v->mem == nullptr) {
        int total = 0;
        Assign(v, nullptr, &total);
        v->mem = new (std::nothrow) float[static_cast<size_t>(total)];
        if (v->mem == nullptr) return -1;
        Assign(v, v->mem, &total);
    }
    if (rc != 0) return -1;
    return jointNlpV2InstReset(v);
}

int jointNlpV2InstReset(JointNlpV2Struct* v) {
    if (v == nullptr || v->mem == nullptr) return 0;
    HarmonicDetectorReset(v->harmonic);
    noiseTrackV2Reset(v->noise);
    int total = 0;
    Assign(v, nullptr, &total);
    std::fill_n(v->mem, total, 0.0f);
    v->frameCounter = 0;
    v->pd = 0.0f;
    v->dtFlag = 0;
    v->nearA = v->nearB = v->nearState = 0;
    v->saturated = v->satRelease = 0;
    v->harmonicHold = 0;
    v->prevDelay = 0;
    v->delayCountdown = 70;
    std::fill_n(v->ringPm, 20, 0.0f);
    std::fill_n(v->ringPe, 20, 0.0f);
    std::fill_n(v->ringN, 20, 0.0f);
    v->sumPm = v->sumPe = v->sumN = 0;
    v->ringIndex = v->fill = 0;
    v->E2 = 0.0f;
    FillJointNlpTransitions(v->TA, v->TB, 512);
    for (int k = 0; k < B; ++k) {
        v->slope1[k] = 1.0f - 0.00117647054f * static_cast<float>(k);
        v->slope2[k] = 1.0f - 0.00470588263f * static_cast<float>(k);
    }
    return 0;
}

int jointNlpV2InstFree(JointNlpV2Struct* v) {
    if (v == nullptr) return 0;
    HarmonicDetectorDestroy(v->harmonic);
    v->harmonic = nullptr;
    noiseTrackV2Destroy(v->noise);
    v->noise = nullptr;
    qix_sdk::VoiceDetectors().dtdTerminate(v->dtd);
    v->dtd = nullptr;
    delete[] v->mem;
    v->mem = nullptr;
    return 0;
}

void jointNlpV2InstDestroy(JointNlpV2Struct* v) {
    jointNlpV2InstFree(v);
    delete v;
}

void harmonicDetectProcess(JointNlpV2Struct* v, const float* x) {
    if (v != nullptr) HarmonicDetectProcess(v->harmonic, x, 480);
}

void setMicSaturationState(JointNlpV2Struct* v, const float* capture) {
    if (v == nullptr || capture == nullptr) return;
    UpdateMicSaturation(capture, v->saturated, v->satRelease);
}

void setDtdState(JointNlpV2Struct* v, const float* linearOut, const float* echo, const float* capture) {
    if (v == nullptr || v->dtd == nullptr || !linearOut || !echo || !capture) return;
    float out[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    qix_sdk::VoiceDetectors().dtdProcess(v->dtd, linearOut, echo, capture, out);
    v->p = (out[0] + out[1] + out[2] + out[3] + out[4]) / 5.0f;
}

int jointNlpV2ProcessFrame(JointNlpV2Struct* v, const float* M, const std::vector<const float*>& F, const float* Y,
                           float* E, int renderActive, int delayIndex, int confidence, int renderChannels) {
    if (v == nullptr || v->mem == nullptr || M == nullptr || Y == nullptr || E == nullptr || F.empty() ||
        F[0] == nullptr)
        return -1;
    const bool two = renderChannels == 2 && F.size() >= 2 && F[1] != nullptr;
    // 1. Frame counter and delay-change countdown.
    v->frameCounter += 1;
    if (delayIndex == v->prevDelay) {
        v->delayCountdown = std::max(0, v->delayCountdown - 1);
    } else {
        v->delayCountdown = 70;
        v->prevDelay = delayIndex;
    }
    // 2.-4. Powers, noise, smoothed spectra and coherences over bins 0..170.
    float sPe = 0, sN = 0, sPm = 0;
    for (int k = 0; k < B; ++k) {
        float fr = F[0][2 * k], fi = F[0][2 * k + 1];
        v->Pf[k] = fr * fr + fi * fi;
        if (two) {
            const float gr = F[1][2 * k], gi = F[1][2 * k + 1];
            v->Pf[k] += gr * gr + gi * gi;
            fr += gr;
            fi += gi;
        }
        v->Pm[k] = M[2 * k] * M[2 * k] + M[2 * k + 1] * M[2 * k + 1];
        v->Pe[k] = E[2 * k] * E[2 * k] + E[2 * k + 1] * E[2 * k + 1];
        v->Py[k] = Y[2 * k] * Y[2 * k] + Y[2 * k + 1] * Y[2 * k + 1];
        const float mr = M[2 * k], mi = M[2 * k + 1];
        auto cross = [&](float* S, float zr, float zi) {
            S[2 * k] = kA * S[2 * k] + kB1 * (mr * zr + mi * zi);
            S[2 * k + 1] = kA * S[2 * k + 1] + kB1 * (mr * zi - mi * zr);
        };
        cross(v->Smf, fr, fi);
        cross(v->Sme, E[2 * k], E[2 * k + 1]);
        cross(v->Smy, Y[2 * k], Y[2 * k + 1]);
    }
    if (renderActive == 0 && v->p < 0.05f && v->frameCounter >= 121) noiseTrackV2ProcessFrame(v->noise, v->Pe);
    const float* mean = noiseTrackV2Mean(v->noise);
    float sME = 0, sMF = 0, sMN = 0;
    for (int k = 0; k < B; ++k) {
        v->N[k] = mean != nullptr ? mean[k] : 0.0f;
        sPe += v->Pe[k];
        sN += v->N[k];
        sPm += v->Pm[k];
        v->Smm[k] = kA * v->Smm[k] + kB1 * v->Pm[k];
        v->Sff[k] = kA * v->Sff[k] + kB1 * v->Pf[k];
        v->See[k] = kA * v->See[k] + kB1 * v->Pe[k];
        v->Syy[k] = kA * v->Syy[k] + kB1 * v->Py[k];
        auto mag2 = [k](const float* S) { return S[2 * k] * S[2 * k] + S[2 * k + 1] * S[2 * k + 1]; };
        float cMF = std::min(1.0f, mag2(v->Smf) / (v->Smm[k] * v->Sff[k] + 1e-18f));
        float cME = std::min(1.0f, mag2(v->Sme) / (v->Smm[k] * v->See[k] + 1e-18f));
        if (v->Sff[k] < 1e-4f || v->Smm[k] < 1e-4f) cMF = 0.0f;
        if (v->Smm[k] < 1e-4f || v->See[k] < 1e-4f) cME = 0.0f;
        v->cMF[k] = cMF;
        v->cME[k] = cME;
        v->mn[k] = std::min(1.0f - cMF, cME);
        if (k >= 1 && k <= 84) {
            sME += cME;
            sMF += cMF;
            sMN += v->mn[k];
        }
    }
    const float mME = sME / 84.0f, mMF = sMF / 84.0f, mMN = sMN / 84.0f;
    // 5. Processed double-talk probability.
    const int harmonicFrame = v->harmonic != nullptr ? v->harmonic->harmonic : 0;
    const float pitch = v->harmonic != nullptr ? v->harmonic->pitch : 0.0f;
    bool done = false;
    if (harmonicFrame) {
        v->harmonicHold = 20;
        if (v->frameCounter >= 20) {
            v->pd = v->p;
            done = true;
        }
    } else if (v->harmonicHold > 0) {
        v->harmonicHold -= 1;
        if (v->harmonicHold != 0 && v->frameCounter >= 20) {
            v->pd = v->p;
            done = true;
        }
    }
    if (!done) v->pd = (v->p > 0.9f && pitch > 0.0f) ? v->p : v->p * v->p;
    const float pd = v->pd;
    v->dtFlag = (pd > 0.5f && v->delayCountdown == 0) ? 1 : 0;
    // 6. Near-end-only state.
    if (mME > 0.97f && mMF < 0.1f && renderActive != 0 && pd >= 0.9f) {
        v->nearA += 1;
        v->nearB = 0;
        if (v->nearA >= 11) v->nearState = 1;
    } else if (mMF > 0.15f && pd < 0.8f) {
        v->nearB += 1;
        v->nearA = 0;
        if (v->nearB >= 5) v->nearState = 0;
    }
    // 7. ERLE ring with exact sums.
    if (renderActive != 0 && confidence > 0 && pd < 0.1f) {
        const int i = v->ringIndex;
        v->sumPm -= ExactPowerCount(v->ringPm[i]);
        v->sumPe -= ExactPowerCount(v->ringPe[i]);
        v->sumN -= ExactPowerCount(v->ringN[i]);
        v->ringPm[i] = sPm;
        v->ringPe[i] = sPe;
        v->ringN[i] = sN;
        v->sumPm += ExactPowerCount(sPm);
        v->sumPe += ExactPowerCount(sPe);
        v->sumN += ExactPowerCount(sN);
        v->ringIndex = (i + 1) % 20;
        v->fill = std::min(v->fill + 1, 40);
    }
    // 8. ERLE in dB.
    {
        const float a = static_cast<float>(static_cast<double>(v->sumPm) / 1e9);
        const float b = static_cast<float>(static_cast<double>(v->sumPe) / 1e9);
        const float c = static_cast<float>(static_cast<double>(v->sumN) / 1e9);
        const float den = (b - c < 0.0f) ? 1e-18f : b - c + 1e-18f;
        const float er = 10.0f * std::log10(std::max(0.0f, a - c) / den + 1e-18f);
        if (renderActive != 0 && pd < 0.1f && v->fill == 40) {
            const float pe = std::max(0.0f, er);
            v->E2 = 0.95f * v->E2 + (pe > 30.0f ? 1.50000036f : kB1 * pe);
        }
    }
    // 9.-12. Weight, table, raw and smoothed gain.
    float q = std::max(0.0f, 15.0f - v->E2);
    const float* table = v->dtFlag ? v->TA : v->TB;
    for (int k = 0; k < B; ++k) {
        v->W[k] = v->dtFlag ? v->cME[k] * v->slope1[k] : v->mn[k] * v->slope2[k];
        const float t0 = table[3 * k], t1 = table[3 * k + 1], t2 = table[3 * k + 2];
        const float X = v->Py[k] / (v->E2 + 1e-18f);
        const float Xc = std::min(v->Pe[k], X);
        const float a = Xc / (v->Pe[k] + 1e-18f);
        float g = 1.0f;
        if (a > t0) {
            const float bb = Xc / (v->N[k] + 1e-18f);
            if (bb > t2) {
                const float c = std::min(t1 - 0.001f, a);
                g = std::min(1.0f, std::max(0.0f, std::min(t2 / (bb + 1e-18f), (t1 - c) / (t1 - t0 + 1e-18f))));
            }
        }
        v->Gs[k] = g;
    }
    for (int k = 0; k < B; ++k) {
        float s = 0.0f;
        const float* K = JointNlpSmoothingKernel();
        for (int j = std::max(0, k - 6); j <= std::min(B - 1, k + 6); ++j) s += K[j - k + 6] * v->Gs[j];
        v->Gsm[k] = std::min(1.0f, s);
    }
    // 13. Far-silence weight.
    float S = 0.0f;
    for (int k = 5; k <= 196; ++k) {
        S += F[0][2 * k] * F[0][2 * k] + F[0][2 * k + 1] * F[0][2 * k + 1];
        if (two) S += F[1][2 * k] * F[1][2 * k] + F[1][2 * k + 1] * F[1][2 * k + 1];
    }
    const float z = 0.2f * S / static_cast<float>(two ? 2 : 1);
    const float w = z < 1.0f ? 1.0f - z : 0.0f;
    const float R = sPe / (sPm + 1e-18f);
    const float Rw = R * w;
    // 14. Exponent and cap.
    float e0;
    if (v->dtFlag) {
        e0 = pd;
    } else if (renderActive != 0) {
        e0 = mMN * R * pd;
    } else {
        e0 = 1.0f;
        q = 0.0f;
    }
    e0 = std::min(e0, 1.0f);
    float cap, expo;
    if (v->saturated) {
        cap = R * e0;
        expo = R * std::min(q, 1.0f) + 10.0f * (1.0f - R);
    } else {
        cap = (1.0f - Rw) * e0 + Rw;
        expo = (1.0f - Rw) * q;
    }
    if (v->nearState == 1) {
        cap = 1.0f;
        expo = 0.0f;
    }
    // 15. Per-bin gain.
    if (confidence == 0 && R > 0.985f) {
        std::fill_n(v->h, 512, R);
    } else if (Rw > 0.985f) {
        std::fill_n(v->h, 512, Rw);
    } else {
        float hHi = 0.0f;
        for (int k = 0; k < B; ++k) {
            v->h[k] = std::sqrt(std::pow(v->W[k], expo)) * std::sqrt(v->Gsm[k]);
            if (k >= 127) hHi += v->h[k];
        }
        hHi *= 0.0227272734f;
        const float hi = v->dtFlag ? 0.5f * hHi : 0.1f * mMN * hHi;
        std::fill(v->h + B, v->h + 512, hi);
    }
    // 16. Apply while the far end is active.
    if (renderActive != 0) {
        for (int k = 0; k < 512; ++k) {
            const float g = std::min(cap, v->h[k]);
            E[2 * k] *= g;
            E[2 * k + 1] *= g;
        }
    }
    return 0;
}

}  // namespace EchoCancellerOpt
