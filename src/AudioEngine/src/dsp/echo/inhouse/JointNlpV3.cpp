/*
 * Turns a double-talk probability and a neural mask into gains that suppress residual echo in the
 * error spectrum. setDtdState stores the probability in the record, and jointNlpV3ProcessFrame
 * uses it both as network input and as a direct gain factor, so the detector call belongs before
 * the frame call. With probability 0 and the render side active, all 512 bins are multiplied by 0.
 */
#include "dsp/echo/inhouse/JointNlpV3.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>

#include "speechsdk/runtime/VoiceDetectorsTable.h"

namespace EchoCancellerOpt {

JointNlpV3Inst* jointNlpV3InstCreate(int sampleRate, bool avx) {
    const qix_sdk::VoiceDetectorApi& api = qix_sdk::VoiceDetectors();
    const int flags = 0x800 | (avx ? 0 : 0x8000);
    JointNlpV3Inst* v = new (std::nothrow) JointNlpV3Inst();
    if (v == nullptr) return nullptr;
    v->sampleRate = sampleRate;
    v->dtd = api.dtdInitialize(sampleRate, flags);
    v->nlp = api.nlpInitialize(flags);
    // The frame needs both handles, so a half-finished set-up is undone and reported as null.
    if (v->dtd == nullptr || v->nlp == nullptr) {
        jointNlpV3InstDestroy(v);
        return nullptr;
    }
    return v;
}

// Touches only the record's own state; the two SDK handles are kept and not reset.
void jointNlpV3InstReset(JointNlpV3Inst* v) {
    if (v == nullptr) return;
    v->p = 0.0f;
    std::fill(std::begin(v->errIn), std::end(v->errIn), 0.0f);
    std::fill(std::begin(v->echoIn), std::end(v->echoIn), 0.0f);
    std::fill(std::begin(v->micIn), std::end(v->micIn), 0.0f);
    std::fill(std::begin(v->probIn), std::end(v->probIn), 0.0f);
    std::fill(std::begin(v->mask), std::end(v->mask), 0.0f);
    std::fill(std::begin(v->magnitude), std::end(v->magnitude), 0.0f);
    std::fill(std::begin(v->phase), std::end(v->phase), 0.0f);
    v->hold = 0;
    v->warmup = 0;
}

void jointNlpV3InstInit(JointNlpV3Inst* v) { jointNlpV3InstReset(v); }

void jointNlpV3InstFree(JointNlpV3Inst* v) {
    if (v == nullptr) return;
    const qix_sdk::VoiceDetectorApi& api = qix_sdk::VoiceDetectors();
    api.dtdTerminate(v->dtd);
    api.nlpDestroy(v->nlp);
    // Null handles turn later setDtdState and frame calls into no-ops; Init does not create them
    // again.
    v->dtd = nullptr;
    v->nlp = nullptr;
}

void jointNlpV3InstDestroy(JointNlpV3Inst* v) {
    jointNlpV3InstFree(v);
    delete v;
}

void setDtdState(JointNlpV3Inst* v, const float* linearOut, const float* echo, const float* capture) {
    if (v == nullptr || v->dtd == nullptr || !linearOut || !echo || !capture) return;
    float out[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    qix_sdk::VoiceDetectors().dtdProcess(v->dtd, linearOut, echo, capture, out);
    // Plain mean of the five outputs: 1, 1, 0.5, 0, 0 gives 0.5.
    v->p = (out[0] + out[1] + out[2] + out[3] + out[4]) / 5.0f;
}

void jointNlpV3ProcessFrame(JointNlpV3Inst* v, const float* M, float* E, const float* Y, int renderActive,
                            int confidence) {
    if (v == nullptr || v->nlp == nullptr || M == nullptr || E == nullptr || Y == nullptr) return;
    // The first 33 frames after a reset run whatever the confidence; after that, confidence 0
    // leaves E and hold unchanged.
    if (v->warmup < 33) ++v->warmup;
    else if (confidence == 0) return;
    for (int i = 0; i < 2 * kNlpV3Bins; ++i) {
        v->errIn[i] = E[i];
        v->echoIn[i] = Y[i];
        v->micIn[i] = M[i];
    }
    std::fill(std::begin(v->probIn), std::end(v->probIn), v->p);
    qix_sdk::VoiceDetectors().nlpProcess(v->nlp, v->errIn, v->echoIn, v->micIn, v->probIn, v->mask);
    for (int k = 0; k < kNlpV3Bins; ++k) {
        const float re = v->mask[2 * k], im = v->mask[2 * k + 1];
        v->magnitude[k] = std::min(3.0f, std::sqrt(re * re + im * im));
        v->phase[k] = std::atan2(im, re + 1e-8f);
    }
    float m = 0.0f;
    for (int k = 100; k < 120; ++k) m += v->magnitude[k];
    m = std::min(1.0f, std::max(0.0f, m / 20.0f));
    const float pc = std::min(1.0f, std::max(0.0f, v->p));
    // Floor for the upper bins: a mean magnitude of 0.8 at probability 0.5 gives 0.8 * 0.25 = 0.2.
    const float fl = m * pc * pc;
    float s;
    if (renderActive != 0) {
        v->hold = 20;
        s = 1.0f;
    } else {
        const int before = v->hold;
        v->hold = std::max(0, v->hold - 1);
        // After the last active frame hold is 20, so 19 inactive frames still get s = 1 and the
        // 20th gets 0.
        s = before >= 2 ? 1.0f : 0.0f;
    }
    for (int k = 0; k < 160; ++k) {
        const float gm = k >= 130 ? std::max(fl, v->magnitude[k]) : v->magnitude[k];
        // With s = 1 this is gm * pc; with s = 0 it is 1 and only the phase rotation remains.
        const float gain = (gm * pc - 1.0f) * s + 1.0f;
        const float c = gain * std::cos(v->phase[k]), d = gain * std::sin(v->phase[k]);
        const float er = E[2 * k], ei = E[2 * k + 1];
        E[2 * k] = c * er - d * ei;
        E[2 * k + 1] = c * ei + d * er;
    }
    const float flat = (fl - 1.0f) * s + 1.0f;
    for (int k = 160; k < 512; ++k) {
        E[2 * k] *= flat;
        E[2 * k + 1] *= flat;
    }
}

}  // namespace EchoCancellerOpt
