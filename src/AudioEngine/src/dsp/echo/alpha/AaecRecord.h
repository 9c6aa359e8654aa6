#pragma once
// Records of the alpha echo canceller: the per-frame record from the core to
// its post-filter (aecdata), the core's metric record and the summary and
// online metric records the facade hands out.
//
// Threads: filled and read on the record-processing thread inside one frame
// call (aecdata) or between frame calls on the same thread (metrics).
// Ownership: aecdata points into arrays owned by the core, its linear filter
// and its post-filter; it owns nothing.
#include <cstdint>

struct aecdata {
    float* micSpec = nullptr;      // X: microphone spectrum (later the output spectrum)
    int32_t fftLength = 0;         // N
    float* echoSpec = nullptr;     // Y: linear echo estimate
    float* workSpec = nullptr;     // E while echo cancellation is on, else X
    float* farSpec = nullptr;      // newest far-end spectrum
    float* pfGain = nullptr;       // post-filter per-bin gain (N/2 bins)
    int32_t halfLength = 0;        // N/2
    int32_t lowBins = 0;           // 2 when N*1000/fs >= 11, else 0
    uint8_t* altNlp = nullptr;     // the classic NLP's alternative-NLP switch
    uint8_t nrOn = 1;              // the core's NR switch, copied every frame
    float* noiseLevels = nullptr;  // [0] mean noise level, [k] level of bin k
    float* smoothMicPow = nullptr;
    float* smoothInPow = nullptr;
    int32_t farActivity = 0;
    float residualEchoWeight = 0.f;
    float noNear = 1.0f;
    float smoothFarPow = 0.f;      // written by the post-filter
    uint8_t nrFreeze = 0;
    uint8_t pitchFound = 1;
    uint8_t voiced = 0;
    float pitchHz = 0.f;
    float binsPerHz = 0.f;         // N / fs once a pitch was found
};

namespace AAEC {

// The core's metric record; counters stop at kMetricCounterCap.
struct _tagAecMetric {
    float pwrSin = 0, pwrSout = 0, pwrEcho = 0;      // 1..3 detector's smoothed powers
    float lowBandOutPwr = 0;                          // 4
    float reserved5 = 0;                              // 5 (never written)
    float tapEnergy = 0;                              // 6
    float corr[4] = {0, 0, 0, 0};                     // 7..10
    float micEchoSim = 0;                             // 11
    float echoPwrBin0 = 0;                            // 12
    float snr = 0;                                    // 13
    float farActiveOutPwr = 0;                        // 14
    int32_t echoState = 0, nearState = 0, farVad = 0; // 15..17
    int32_t lastDelay = 0;                            // 18
    uint8_t delayStatus = 1;                          // 19
    uint16_t execUs = 0;                              // 20
    int32_t frames = 0;                               // 21
    int32_t echoOrNearFrames = 0;                     // 22
    int32_t farActiveFrames = 0;                      // 23
    int32_t nearFrames = 0;                           // 24
    int32_t dtFrames = 0;                             // 25
    int32_t satEchoFrames = 0;                        // 26
    int32_t satNonOnsetFrames = 0;                    // 27
    float quietEchoPwr = 0;                           // 28
    float dtSnr = 1.0f;                               // 29
    float maxFarActiveOutPwr = 0;                     // 30
    float maxDtSnr = 1.0f;                            // 31
    float smoothDelay = 0;                            // 32
    int32_t delayChanges = 0;                         // 33
    int32_t delayHist[6] = {0, 0, 0, 0, 0, 0};        // 34..39
    uint8_t laecex = 0;                               // 40
    uint8_t delayEstEx = 0;                           // 41
};

constexpr int32_t kMetricCounterCap = 1073709056;

struct _tagAecMetricPower {
    float micPwr = 0, outPwr = 0, zero = 0, alignedFarPwr = 0;
};

}  // namespace AAEC

struct tagQixAlphaAecInfo {
    int32_t delayChanges = 0;
    float echoOrNearRatio = 0;
    float activity[4] = {0, 0, 0, 0};
    float trackers[2] = {0, 0};
    float maxFarActiveOutPwr = 0;
    float tapEnergy = 0;
    float smoothDelay = 0;
    int32_t delayHist[6] = {0, 0, 0, 0, 0, 0};
    uint16_t execUs = 0;
    int32_t reserved = 0;
    uint8_t laecex = 0;
    uint8_t delayEstEx = 0;
};
