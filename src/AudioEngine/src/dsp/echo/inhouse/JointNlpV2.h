#pragma once
// Joint NLP version 2 of the generation-2 in-house canceller: the structure
// of version 1 (coherences, residual echo from the linear echo estimate,
// table gain, smoothing across frequency, exponent and cap) on the lowest
// 171 bins, with the double-talk decision taken from the speech SDK's neural
// detector (VORN_DTD_*) guarded by the harmonic detector, and the linear
// filter's ERLE measured over 20 frames with exact integer sums. Never
// selected by default; without the SDK its double-talk probability stays 0.
//
// Threads: create/free where the canceller is set up; the setters and the
// frame run on its processing thread without allocating; null records are
// accepted (no effect; the frame returns -1).
// Ownership: the caller owns the record (jointNlpV2InstDestroy after Free).
//
//   JointNlpV2Struct* v2 = jointNlpV2InstCreate(48000, avx);  jointNlpV2InstInit(v2);
//   harmonicDetectProcess(v2, band480);  setMicSaturationState(v2, mic480);
//   setDtdState(v2, linear480, removed480, mic480);
//   jointNlpV2ProcessFrame(v2, M, F, Y, E, renderActive, delayIndex, confidence, 1);
#include <cstdint>
#include <vector>

namespace EchoCancellerOpt {

struct HarmonicDetectorStruct;
struct NoiseTrackV2Inst;

constexpr int kNlpV2Bins = 171;

struct JointNlpV2Struct {
    int sampleRate = 48000;
    int binLimit = 270;
    HarmonicDetectorStruct* harmonic = nullptr;
    NoiseTrackV2Inst* noise = nullptr;
    void* dtd = nullptr;
    uint64_t frameCounter = 0;
    float p = 0.0f;   // neural double-talk probability (kept across resets)
    float pd = 0.0f;  // processed probability
    int dtFlag = 0;
    int nearA = 0, nearB = 0, nearState = 0;
    int saturated = 0, satRelease = 0;
    int harmonicHold = 0;
    int prevDelay = 0, delayCountdown = 70;
    float ringPm[20] = {}, ringPe[20] = {}, ringN[20] = {};
    uint64_t sumPm = 0, sumPe = 0, sumN = 0;
    int ringIndex = 0, fill = 0;
    float E2 = 0.0f;
    float* mem = nullptr;
    float *Smm, *Sff, *See, *Syy, *Smf, *Sme, *Smy;  // cross spectra: 2 x 171
    float *TA, *TB, *slope1, *slope2;
    float *Pm, *Pf, *Pe, *Py, *N, *cMF, *cME, *mn, *W, *Gs, *Gsm, *h;
};

// Only 48000 is accepted; avx: the AVX kernel set is selected (detector flag).
JointNlpV2Struct* jointNlpV2InstCreate(int sampleRate, bool avx);
int jointNlpV2InstInit(JointNlpV2Struct* v);
int jointNlpV2InstReset(JointNlpV2Struct* v);
int jointNlpV2InstFree(JointNlpV2Struct* v);
void jointNlpV2InstDestroy(JointNlpV2Struct* v);
// x: 480 samples (the error band-limited to bins 2..37).
void harmonicDetectProcess(JointNlpV2Struct* v, const float* x);
void setMicSaturationState(JointNlpV2Struct* v, const float* capture);
void setDtdState(JointNlpV2Struct* v, const float* linearOut, const float* echo, const float* capture);
// M, Y, E: 512 interleaved bins (E scaled in place); F: one pointer per
// render channel; delayIndex: the causal delay; confidence 0..5.
int jointNlpV2ProcessFrame(JointNlpV2Struct* v, const float* M, const std::vector<const float*>& F, const float* Y,
                           float* E, int renderActive, int delayIndex, int confidence, int renderChannels);

}  // namespace EchoCancellerOpt
