/*
 * Derives one broadband gain per frame from coherence values, output level and the double-talk
 * state. fullbandGainPatchProcessFrame tracks how far cX drops below its recent average, switches
 * between a cancelling and a suppressing curve on that drop, then smooths the chosen target. Its
 * counters persist between frames in the record at nlp->fbPatch, which needs a successful Init;
 * otherwise the frame function returns -1. The alpha and beta helpers compute level- and
 * spectrum-dependent factors, beta keeping its own history in the NLP record.
 */
#include "dsp/echo/inhouse/FbGainPatch.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "dsp/echo/inhouse/JointNlp.h"

namespace EchoCancellerOpt {

namespace {
constexpr int kRing = 50;
}

FbGainPatchInst* fbGainPatchInstCreate() { return new (std::nothrow) FbGainPatchInst(); }

int fbGainPatchInit(FbGainPatchInst* fb) {
    if (fb == nullptr) return 0;
    if (fb->ring == nullptr) fb->ring = new (std::nothrow) float[kRing];
    if (fb->ring == nullptr) return -1;
    return fbGainPatchReset(fb);
}

int fbGainPatchReset(FbGainPatchInst* fb) {
    if (fb == nullptr || fb->ring == nullptr) return 0;
    // The assignment below returns every counter and limit to its default and would lose the ring
    // pointer too, so it is saved here and put back.
    float* ring = fb->ring;
    *fb = FbGainPatchInst();
    fb->ring = ring;
    std::fill_n(ring, kRing, 0.0f);
    return 0;
}

int fbGainPatchFree(FbGainPatchInst* fb) {
    if (fb == nullptr) return 0;
    delete[] fb->ring;
    fb->ring = nullptr;
    return 0;
}

void fbGainPatchDestroy(FbGainPatchInst* fb) {
    fbGainPatchFree(fb);
    delete fb;
}

// Two lines that meet near 0.4 at L1 = T + 6. With T = 24, L1 of 18 or less gives about 0.2, 30
// gives 0.4, and 35 or more gives 1.0.
float alphaGainCalculation(const JointNlpStruct* nlp, float L1) {
    const float T = nlp != nullptr ? nlp->T : 24.0f;
    const float d = L1 - T;
    if (L1 >= T + 6.0f) return std::min(11.0f, d) * 0.12f - 0.32f;
    return std::max(-6.0f, d) * 0.0167f + 0.3f;
}

float betaGainCalculation(JointNlpStruct* nlp, const float* micPower, const float* errPower, float cohME,
                          int renderActive) {
    if (nlp == nullptr || micPower == nullptr || errPower == nullptr) return 1.0f;
    float pk = 0.0f;
    for (int k = 11; k <= 44; ++k) pk = std::max(pk, errPower[k]);
    float m = 0.0f, mm = 0.0f;
    for (int k = 1; k <= 10; ++k) {
        m += errPower[k];
        mm += micPower[k];
    }
    m /= 10.0f;
    // The history learns only from far-end frames without double talk, so near speech does not
    // raise the reference level.
    if (renderActive == 1 && nlp->dtState == 0) {
        nlp->betaSum -= nlp->betaRing[nlp->betaIndex];
        nlp->betaRing[nlp->betaIndex] = m;
        nlp->betaSum += m;
        nlp->betaIndex = (nlp->betaIndex + 1) % kRing;
    }
    const float r = 10.0f * std::log10(pk / (m + 1e-18f) + 1e-18f);
    // 0.02 is 1/50, so the low-band error must lie below twice its 50-frame mean, and the
    // microphone must exceed it more than fourfold. The result then falls from 0.8 at r = 10 dB to
    // 0.05 at 30 dB; 20 dB gives 0.425.
    if (cohME < 0.8f && r >= 10.0f && 2.0f * 0.02f * nlp->betaSum > m && (mm / 10.0f) / (m + 1e-18f) > 4.0f &&
        nlp->dtState == 0) {
        const float x = r > 30.0f ? 1.0f : (r - 10.0f) / 20.0f;
        return 0.05f * x + 0.8f * (1.0f - x);
    }
    return 1.0f;
}

namespace {
// Rises with linear amplitude from 0 at -60 dB to about 0.98 at -50 dB, the span in which the
// curves use it.
float LevelRamp(float outLevel) { return (std::pow(10.0f, outLevel / 20.0f) - 0.001f) / 0.0022f; }
}  // namespace

// For levels up to -60 dB, f = 0.75 and a = 0.4 give 0.575. From -50 dB up the same input gives
// 0.45, or 0.3 when saturated, because the upper end is capped at 0.5 or 0.2.
float cancellation_curve(float f, float Lo, int sat, float a) {
    const float hi = std::max(a, f), lo = std::min(a, f), s = 2.0f * f - 1.0f;
    if (Lo <= -60.0f) return f < 0.5f ? a : hi * s + lo * (1.0f - s);
    if (Lo < -50.0f) {
        if (f > 0.9f) {
            const float r = LevelRamp(Lo);
            return r * lo + (1.0f - r) * hi;
        }
        const float u = (0.9f - f) / 0.9f;
        return u * a + (1.0f - u) * std::max(sat == 1 ? 0.3f : 0.5f, f);
    }
    return f < 0.5f ? a : s * std::min(sat == 1 ? 0.2f : 0.5f, f) + (1.0f - s) * a;
}

float supress_curve(FbGainPatchInst* fb, float f, float Lo, int sat, float a) {
    if (fb == nullptr) return -1.0f;
    if (Lo <= -60.0f) {
        fb->loudRun = 0;
        fb->quietRun = std::min(fb->quietRun + 1, fb->quietLimit);
        // Decays per quiet frame, ten in a row giving about 0.66, until quietLimit stops the fall.
        return std::pow(0.96f, static_cast<float>(fb->quietRun));
    }
    fb->quietRun = 0;
    if (Lo < -50.0f) {
        const float r = LevelRamp(Lo);
        if (f > 0.9f && sat == 0) return 0.92f * r + 0.95f * (1.0f - r);
        if (sat == 0) return 0.7f * (0.9f - f) + 0.9f * (1.0f - (0.9f - f));
        if (f > 0.9f) return 0.4f * r + 0.5f * (1.0f - r);
        return 0.5f * (0.9f - f) + 0.6f * (1.0f - (0.9f - f));
    }
    fb->loudRun = std::min(fb->loudRun + 1, fb->loudLimit);
    return f < 0.7f ? std::min(0.7f, a) : std::pow(0.97f, static_cast<float>(fb->loudRun));
}

float fullbandGainPatchProcessFrame(JointNlpStruct* nlp, int renderActive, float cX, float cF, float Lo,
                                    float cME, float alpha, float beta) {
    if (nlp == nullptr || nlp->fbPatch == nullptr || nlp->fbPatch->ring == nullptr) return -1.0f;
    FbGainPatchInst* fb = nlp->fbPatch;
    const float f = nlp->gainFloor;
    const int DT = nlp->dtState;
    const float v = nlp->voiceProbability;
    const int sat = nlp->saturated;
    const bool strongNear = cME >= 0.9f && v >= 0.9f;
    // Excludes strongNear, as one needs cME below 0.8 and the other at least 0.9.
    const bool active = cME < 0.8f && renderActive == 1 && DT == 0;

    // Hysteresis: stable changes only when a counter reaches its limit, and one frame with cX
    // below 0.9 undoes five good ones.
    if (active) {
        if (cX >= 0.9f) {
            fb->upA += 1;
            fb->downB = std::max(0, fb->downB - 1);
            if (fb->upA >= fb->limitA) {
                fb->upA = fb->limitA;
                fb->stable = 1;
            }
        } else {
            fb->upA = std::max(0, fb->upA - 5);
            fb->downB += 1;
            if (fb->downB >= fb->limitB) {
                fb->downB = fb->limitB;
                fb->stable = 0;
            }
        }
    }

    float mean50 = 0.0f;
    for (int i = 0; i < kRing; ++i) mean50 += fb->ring[i];
    mean50 /= static_cast<float>(kRing);
    const bool satCond = cME < 0.8f && sat == 1 && DT == 0;
    float avg;
    if (satCond && fb->countdown == 0) {
        float s = 0.0f;
        for (int j = 0; j < 5; ++j) s += fb->ring[((fb->ringIndex - j) % kRing + kRing) % kRing];
        avg = s / 5.0f;
    } else if ((satCond || DT != 1) && !strongNear) {
        avg = mean50;
    } else {
        // Places the reference at least 0.051 above cX, so near speech counts as a drop of 0.05 or
        // more unless the cap at 1.0 intervenes.
        avg = std::max(std::min(cX + 0.051f, 1.0f), mean50);
    }

    // For 100 frames after near speech the ring learns with weight 0.05 instead of 0.95 or 0.99,
    // so the average barely moves.
    if (DT != 1 && !strongNear) fb->countdown = std::max(0, fb->countdown - 1);
    else fb->countdown = 100;

    if (active) {
        const float w = fb->countdown != 0 ? 0.05f : (sat == 1 ? 0.99f : 0.95f);
        fb->ring[fb->ringIndex] = (1.0f - w) * avg + w * cX;
        fb->ringIndex = (fb->ringIndex + 1) % kRing;
    }

    // Larger drops arm suppress after midLimit or highLimit frames. Small ones release it only
    // once modeCountdown has run down, which prevents rapid toggling.
    const float diff = avg - cX;
    if (diff < 0.05f) {
        if (fb->modeCountdown <= 1) fb->suppress = 0;
        fb->modeCountdown = std::max(0, fb->modeCountdown - 1);
        fb->midCounter = 0;
        fb->highCounter = 0;
    } else if (diff < 0.1f) {
        fb->midCounter += 1;
        if (fb->midCounter >= fb->midLimit) {
            fb->midCounter = fb->midLimit;
            fb->modeCountdown = fb->modeReload;
            fb->suppress = 1;
        }
        fb->highCounter = 0;
    } else {
        fb->highCounter = std::min(fb->highCounter + 1, fb->highLimit);
        fb->midCounter = 0;
        fb->modeCountdown = fb->modeReload;
        if (fb->highCounter >= fb->highLimit) fb->suppress = 1;
    }

    bool force1 = Lo < -50.0f && cX < 0.85f && sat == 0 && fb->stable == 1;
    float target;
    bool nearFrame;
    if (active) {
        float g;
        if (fb->suppress) {
            g = supress_curve(fb, f, Lo, sat, alpha);
            if (fb->midCounter > 0) {
                const float r = (diff - 0.03f) / 0.02f;
                g = r * g + (1.0f - r) * 0.95f * g;
            }
        } else {
            fb->quietRun = 0;
            fb->loudRun = 0;
            g = cancellation_curve(f, Lo, sat, alpha);
        }
        float g2;
        // Scales g by 0.9 up to cF = 0.1, rising linearly to 1.0 at 0.35; 0.225 gives 0.95.
        if (cF < 0.1f) g2 = 0.9f * g;
        else if (cF < 0.35f) g2 = (1.0f - 4.0f * (cF - 0.1f)) * 0.9f * g + 4.0f * (cF - 0.1f) * g;
        else g2 = g;
        target = fb->suppress ? std::max(0.4f, beta) * g2 : g2 * beta;
        nearFrame = strongNear;
    } else {
        target = 1.0f;
        // Leaves the smoothed gain and run counters untouched, though the detectors above have
        // already advanced.
        if (renderActive != 1) return 1.0f;
        nearFrame = !(DT != 1 && !strongNear);
    }
    if (nearFrame) {
        fb->quietRun = 0;
        fb->loudRun = 0;
        if (fb->suppress) {
            fb->cancelRun = 0;
            if (Lo < -50.0f) force1 = true;
        } else {
            fb->cancelRun += 1;
            // With cX = 0.5 the target is 0.94 on the first such frame and about 0.929 from the
            // thirtieth on.
            target = f > 0.1f ? (0.96f * (1.0f - cX) + 0.92f * cX) *
                                    (1.0004f - 0.0004f * static_cast<float>(std::min(fb->cancelRun, 30)))
                              : 1.0f;
        }
    }

    // Alpha is the share of a rising target, beta the share of the old gain when falling; beta 1
    // holds the old gain.
    if (target > fb->smoothedGain) fb->smoothedGain = alpha * target + (1.0f - alpha) * fb->smoothedGain;
    else fb->smoothedGain = (1.0f - beta) * target + beta * fb->smoothedGain;

    float result;
    // The quiet-run target already decays step by step, so it bypasses smoothing.
    if (DT == 0) result = fb->quietRun != 0 ? target : fb->smoothedGain;
    else result = target;
    if (force1) result = 1.0f;
    return result;
}

}  // namespace EchoCancellerOpt
