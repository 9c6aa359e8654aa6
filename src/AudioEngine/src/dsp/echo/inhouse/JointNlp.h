#pragma once
// Joint NLP version 1 of the generation-2 in-house echo canceller: the
// residual-echo suppressor. Per 10 ms frame and microphone channel it
// measures the coherence of the microphone with the render reference, the
// linear echo estimate and the filter's error, estimates the residual echo
// per bin, derives a spectral gain, shapes it with an exponent and a floor
// chosen from near-end, double-talk, saturation and far-silence decisions,
// and scales the error spectrum in place. With two render channels the
// full-band gain patch (FbGainPatch.h) adds one gain for the whole spectrum.
// One routine serves every copy: generation 1 (planar blocks, below) and the
// alpha canceller (alpha/AaecJointNlp.h) adapt their layouts to it, and the
// record carries the constants that differ (bin limit, far-active exponent).
//
// Threads:
//   1. Create/Init/Free run where the owning canceller is set up and freed.
//   2. setMicSaturationState, setLinearOutVadState and jointNlpProcessFrame
//      run on the canceller's processing thread, in that order per frame;
//      they allocate nothing. Every operation tolerates a null record.
//   3. The voice-activity detector comes from the speech SDK through
//      speechsdk/runtime/VoiceDetectorsTable.h; a null handle gives voice
//      probability 0.
//
// Ownership: the caller owns the record (jointNlpInstDestroy after Free).
//
//   JointNlpStruct* nlp = jointNlpInstCreate(48000, 1024);  jointNlpInstInit(nlp);
//   setMicSaturationState(nlp, mic480);  setLinearOutVadState(nlp, linear480);
//   jointNlpProcessFrame(nlp, M, {F0}, Y, E, renderActive, confidence, 1);
#include <cstdint>
#include <vector>

namespace EchoCancellerOpt {

struct ErlEstimator;
struct NoiseTrackInst;
struct FbGainPatchInst;

// Fields read by the full-band gain patch and the frame driver; the rest is
// the suppressor's own state (see JointNlp.cpp).
struct JointNlpStruct {
    int sampleRate = 48000;
    int binLimit = 270;
    // Exponent of the far-active fallback of the exponent choice:
    // base - 4 * v * mMN. 5 in the in-house copies, 7 in the alpha copy.
    float activeExponentBase = 5.0f;
    NoiseTrackInst* noiseA = nullptr;
    NoiseTrackInst* noiseB = nullptr;
    ErlEstimator* erl = nullptr;
    FbGainPatchInst* fbPatch = nullptr;
    void* vad = nullptr;

    int renderChannels = 1, prevRenderChannels = 1;
    int longHold = 0, shortHold = 0, farActive60 = 0, farActive20 = 0;
    float voiceProbability = 0.0f;
    int satRelease = 0, saturated = 0;
    int nearCountA = 0, nearCountB = 0, nearEndState = 0;
    int echoCtlCounter = 0, echoCtlHold = 0;
    float outLevelSum = -1900.0f;
    int outLevelIndex = 0;
    float hiSum = 0.0f;
    int hiIndex = 0;
    float O15 = 0, REF = 0, Lo9 = 0, Lo10 = 0, NN15 = 0;
    int frameCounter = 0, farFrameCounter = 0, riseCounter = 0, fallScore = 0;
    float T = 24.0f, P = 0.0f;
    int dtState = 0, prevDtState = 0, changeCounter = 0, aboveCounter = 0, belowCounter = 0;
    int ringIndex = 0, soIndex = 0;
    float chainErle = 0, A = 0, NL = 0, D = 0, Dpk = 0;
    float gainExp = 0.0f, gainFloor = 1.0f;
    // Low-band error-power ring of betaGainCalculation.
    float betaRing[50] = {};
    float betaSum = 0.0f;
    int betaIndex = 0;

    // Generation-1 entry: interleaved copies of its planar spectra; the
    // one-entry render list serves the generation-1 and alpha entries.
    std::vector<const float*> gen1Render;
    float* mem = nullptr;  // every array below lives in this one block
    float *Smm, *Sff0, *Sff1, *Sfs, *Syy, *See, *Snn, *Snn2, *Sout;
    float *Smf0, *Smf1, *Sme, *Smy, *Smfs, *Sf01;  // 1024 (re, im)
    float *ringMM, *ringEE, *ringNN, *RMM, *REE, *RNN;
    float *ERLE, *TA, *TB, *Gsm, *outLevelRing, *hiRing, *ringSO, *RSO, *H;
    float *Pm, *Pf0, *Pf1, *Py, *Pe, *Pfs, *N, *N2, *cMF, *cMY, *cME, *mn, *Gs, *X, *W, *Pout;
    float *g1M, *g1F, *g1Y, *g1E;  // 1024 (re, im) each
    // Alpha entry: the suppressed copy of the error spectrum, 1024 (re, im).
    float* outSpec = nullptr;
};

// The 13-tap symmetric kernel that smooths the raw gain across frequency
// (versions 1 and 2); it sums to 1.
const float* JointNlpSmoothingKernel();
// The per-bin transition weights of versions 1 and 2 (three per bin, ramping
// over bins 1..21) for `bins` bins; TA and TB hold 3 x bins floats each.
void FillJointNlpTransitions(float* TA, float* TB, int bins);
// The microphone saturation state of versions 1 and 2: more than 2 % of the
// 480 samples above 0.8 saturates; 21 frames without release it.
void UpdateMicSaturation(const float* capture, int& saturated, int& release);

JointNlpStruct* jointNlpInstCreate(int sampleRate, int unused);
int jointNlpInstInit(JointNlpStruct* nlp);
int jointNlpInstReset(JointNlpStruct* nlp);
int jointNlpInstFree(JointNlpStruct* nlp);
void jointNlpInstDestroy(JointNlpStruct* nlp);
// capture: the 480 microphone samples (full scale +-1).
void setMicSaturationState(JointNlpStruct* nlp, const float* capture);
// linearOut: the 480 samples of the linear filter's output.
void setLinearOutVadState(JointNlpStruct* nlp, const float* linearOut);
// M, Y: 512 interleaved bins (the block's complex part); F: one such pointer
// per render channel; E: the error spectrum, scaled in place. renderActive
// 0/1; confidence: delay confidence 0..5; renderChannels 1 or 2.
// 0, or -1 for a null record or argument.
int jointNlpProcessFrame(JointNlpStruct* nlp, const float* M, const std::vector<const float*>& F,
                         const float* Y, float* E, int renderActive, int confidence, int renderChannels);

}  // namespace EchoCancellerOpt

namespace EchoCanceller {
struct SubbandData;
using EchoCancellerOpt::JointNlpStruct;
// Generation 1: the same suppressor for one render channel on SubbandData
// blocks (E's real and imaginary parts are scaled in place). 0, or -1.
int jointNlpProcessFrame(JointNlpStruct* nlp, const SubbandData& M, const SubbandData& F, const SubbandData& Y,
                         SubbandData& E, int renderActive, int confidence);
}  // namespace EchoCanceller
