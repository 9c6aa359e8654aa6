/*
 * Turns one frame's coherence curve into a delay and a confidence. The peak sets the repeat count,
 * the count gates the histogram feed, and the decayed histogram drives the switch. State carries
 * over through hist and the references in s, so the order of frames matters.
 */
#include "dsp/echo/inhouse/DelayDecision.h"

#include <algorithm>

namespace EchoCancellerOpt {

bool DecideDelay(const DelayEstConfig& cfg, const float* C, int lags, float invLags, bool active, float* hist,
                 int decayCells, const DelayDecisionState& s) {
    float P = 0.0f, cmin = 1.0f, sum = 0.0f;
    int p = 0;
    for (int L = 0; L < lags; ++L) {
        if (C[L] > P) {
            P = C[L];
            p = L + 1;
        }
        if (C[L] < cmin) cmin = C[L];
        sum += C[L];
    }
    const float mean = sum * invLags;
    const bool qualifies =
        (P - cmin > cmin * cfg.peakToMinRatio) && (P > cfg.minPeakCoherence) && (P > mean * cfg.peakToMeanRatio);
    if (qualifies) {
        if (p == s.lastPeak) {
            ++s.repeat;
        } else {
            s.lastPeak = p;
            s.repeat = 0;
        }
    } else {
        // lastPeak stays, so after a miss the same peak resumes at repeat 1, while a new peak
        // starts at 0.
        s.repeat = 0;
    }

    bool fed = false;
    if (active && s.repeat >= cfg.peakRepeatThreshold) {
        const float beta = s.first ? cfg.firstHistSmoothing : cfg.histSmoothing;
        hist[p] = beta * hist[p] + (1.0f - beta) * P;
        fed = true;
    }
    int amax = 0;
    float hmax = 0.0f;
    for (int j = 0; j < decayCells; ++j) {
        hist[j] *= cfg.histDecay;
        if (hist[j] > hmax) {
            hmax = hist[j];
            amax = j;
        }
    }
    s.runMax = std::max(s.runMax, hmax);

    if (hmax >= cfg.confidenceLevel[0]) {
        if (amax == s.delay) {
            s.switchCount = 0;
        } else {
            // Counts frames off the current delay even if amax wanders between other cells
            // meanwhile.
            ++s.switchCount;
            if (s.first || s.switchCount >= cfg.switchThreshold) {
                if (!s.first) hist[s.delay] = 0.0f;
                s.delay = amax;
                s.runMax = hmax;
                s.first = 0;
                s.switchCount = 0;
            }
        }
    } else {
        s.switchCount = 0;
    }

    int level = 0;
    for (int i = 4; i >= 0; --i) {
        // runMax does not decay, so confidence falls only when a switch resets it to hmax. A
        // runMax between confidenceLevel[2] and [3] gives level 3.
        if (s.runMax >= cfg.confidenceLevel[i]) {
            level = i + 1;
            break;
        }
    }
    s.confidence = level;
    return fed;
}

}  // namespace EchoCancellerOpt
