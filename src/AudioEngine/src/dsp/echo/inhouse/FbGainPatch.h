#pragma once
// Full-band gain patch of joint NLP version 1 (two render channels): tracks
// how coherent the microphone is with the echo path over time, switches
// between a suppress and a cancellation mode, maps the output level and the
// NLP's gain floor through two curves to a target gain and smooths it with
// the attack (alpha) and release (beta) coefficients the NLP computes.
//
// Threads: the NLP's processing thread; no allocation after Init; every
// operation tolerates a null record.
// Ownership: the NLP owns the record (fbGainPatchDestroy after Free).
//
//   float a = alphaGainCalculation(nlp, L1);
//   float b = betaGainCalculation(nlp, Pm, Pe, mME11, renderActive);
//   float g = fullbandGainPatchProcessFrame(nlp, renderActive, mX, mF01, Lo2, mME, a, b);
namespace EchoCancellerOpt {

struct JointNlpStruct;

struct FbGainPatchInst {
    int upA = 0, downB = 0, limitA = 500, limitB = 1000;
    int stable = 0, countdown = 0, ringIndex = 1;
    float* ring = nullptr;  // 50 smoothed coherences
    int suppress = 0;
    int midCounter = 0, midLimit = 5;
    int modeCountdown = 0, modeReload = 5;
    int highCounter = 0, highLimit = 2;
    int quietRun = 0, quietLimit = 50;
    int loudRun = 0, loudLimit = 20;
    int cancelRun = 0;
    float smoothedGain = 0.0f;
};

FbGainPatchInst* fbGainPatchInstCreate();
int fbGainPatchInit(FbGainPatchInst* fb);
int fbGainPatchReset(FbGainPatchInst* fb);
int fbGainPatchFree(FbGainPatchInst* fb);
void fbGainPatchDestroy(FbGainPatchInst* fb);

// L1: the NLP's output level above noise, dB.
float alphaGainCalculation(const JointNlpStruct* nlp, float L1);
// micPower, errPower: 512 bins; cohME: mean mic/error coherence, bins 11..44.
float betaGainCalculation(JointNlpStruct* nlp, const float* micPower, const float* errPower, float cohME,
                          int renderActive);
// floorGain 0..1; outLevel dB; saturated 0/1; alpha 0..1.
float cancellation_curve(float floorGain, float outLevel, int saturated, float alpha);
float supress_curve(FbGainPatchInst* fb, float floorGain, float outLevel, int saturated, float alpha);
// The frame's full-band gain, or -1 for a null record or patch.
float fullbandGainPatchProcessFrame(JointNlpStruct* nlp, int renderActive, float cX, float cF, float outLevel,
                                    float cME, float alpha, float beta);

}  // namespace EchoCancellerOpt
