#pragma once
// Harmonic detector of joint NLP version 2: decides per 10 ms frame whether
// its input (the linear filter's error, band-limited to about 94 Hz..1.7 kHz)
// holds stable voiced speech: a steady autocorrelation pitch (16 kHz picks)
// over the last six frames and a series of at least three harmonic peaks in
// a 256-point spectrum of the last 60 ms at 4 kHz.
//
// Threads: the NLP's processing thread; no allocation after Init; a null
// record or a wrong length is ignored.
// Ownership: the caller owns the record (HarmonicDetectorDestroy after Free).
//
//   HarmonicDetectorStruct* h = HarmonicDetectorCreate(48000);
//   HarmonicDetectorInit(h);  HarmonicDetectorReset(h);
//   HarmonicDetectProcess(h, x480, 480);  if (h->harmonic) ... h->pitch ...
#include <cstdint>

namespace EchoCancellerOpt {

struct HarmonicDetectorStruct {
    int sampleRate = 48000;
    uint64_t frameCounter = 0;
    int harmonic = 0;      // result of the last frame
    float pitch = 0.0f;    // Hz, 0 = unvoiced
    float* hist16 = nullptr;  // 640 samples at 16 kHz
    float* hist4 = nullptr;   // 240 samples at 4 kHz
    float pitchRing[6] = {}, energyRing[6] = {};
    int ringIndex = 0;
    int* ip = nullptr;     // 256 words, transform work area
    float* w = nullptr;    // 256 floats, transform tables
    float* window = nullptr;  // 240 floats
};

// null unless sampleRate is 48000.
HarmonicDetectorStruct* HarmonicDetectorCreate(int sampleRate);
int HarmonicDetectorInit(HarmonicDetectorStruct* h);
int HarmonicDetectorReset(HarmonicDetectorStruct* h);
int HarmonicDetectorFree(HarmonicDetectorStruct* h);
void HarmonicDetectorDestroy(HarmonicDetectorStruct* h);
// x: 480 samples at 48 kHz; n must be 480.
void HarmonicDetectProcess(HarmonicDetectorStruct* h, const float* x, int n);
// Peak tests on a power spectrum of n bins (width 2 or 3); 0/1.
int CheckSpecPeak(const float* P, int n, int k, int width);
int CheckHarmonicPeak(const float* P, int n, int k, int width, float threshold);

}  // namespace EchoCancellerOpt
