#pragma once
// The digital AGC family: one abstract interface, chosen by a type code at
// creation (0 CJorvaAgc, 1 CTavDagc, 2 CRtcDagc, 3/4 CNewDagc, 7/8 CNewDagcV2).
//
// Threads:
//   1. An instance belongs to one processing chain and is called from one
//      thread at a time (the chain's audio thread); it has no lock.
//   2. CreateIClientJorvaAgc, DestroyIClientJorvaAgc and Release allocate or
//      free (CNewDagc also writes a trace line there): call them where the
//      chain is set up and torn down.
//   3. Every other operation, ResetAgc and the setters included, is real-time:
//      no allocation, no lock, no trace line.
//
// Ownership: CreateIClientJorvaAgc hands the caller an instance it owns and
// returns through DestroyIClientJorvaAgc (or Release). The caller owns every
// sample buffer and parameter record; in and out may be the same buffer.
//
//   IClientJorvaAgc* agc = nullptr;
//   if (CreateIClientJorvaAgc(&agc, {48000, 10, 480}, 8) == 0) {
//       agc->DoNewAgcProcessV2(in, out, 480, params, vad, hint, gain, near, far, af, afs);
//       DestroyIClientJorvaAgc(agc);
//   }
#include <cstddef>
#include <cstdint>

#include "foundation/QixAeExport.h"

struct tagAGCParameters {
    int32_t sampleRate;
    int32_t reserved0;  // not read
    int32_t reserved1;  // not read
};

// Gain curve of CJorvaAgc (16-bit sample scale).
struct tagAGCGainControlParameters {
    float lowLevel = 400.0f;
    float middleLevel = 5000.0f;
    float maxLevel = 15000.0f;
    float maxGain = 5.0f;  // linear
    uint8_t adaptive = 0;
};

struct tag_TAVDagcControlParameters {
    int32_t initialLevel;
    int32_t targetLevel;
    int32_t levelThreshold;
    int32_t trackingMode;
    int32_t limiterThreshold;
    int32_t noiseGateThreshold;
    int32_t noiseGateFeedback;
    int32_t echoThreshold;
    int32_t startHoldFrames;
    float releaseTime;
    float maxGain;
    uint8_t startHold;
};

struct tag_RTCDagcControlParameters {
    uint16_t gainAboveTarget;  // dB
    uint16_t targetLevel;      // dB below full scale, < 32
    uint32_t limiterEnable;    // u8 in a 32-bit word
    uint32_t reserved;         // stored, not used
};

struct tag_NewDagcControlParameters {
    int32_t mode = 0;
    int32_t echoIndicator = 0;
    uint8_t farTalkerFlag = 0;
    float fastSnr = 0.0f;
    float slowSnr = 0.0f;
    float residualLevel = 0.0f;
    float gainOffset = 0.0f;
    uint8_t option[4] = {0, 0, 0, 0};
    uint8_t lowTarget = 0;
    int32_t processingDelay = 0;
    int32_t reserved = 0;
};
static_assert(offsetof(tag_NewDagcControlParameters, farTalkerFlag) == 8, "layout");
static_assert(offsetof(tag_NewDagcControlParameters, fastSnr) == 12, "layout");
static_assert(offsetof(tag_NewDagcControlParameters, gainOffset) == 24, "layout");
static_assert(offsetof(tag_NewDagcControlParameters, option) == 28, "layout");
static_assert(offsetof(tag_NewDagcControlParameters, lowTarget) == 32, "layout");
static_assert(offsetof(tag_NewDagcControlParameters, processingDelay) == 36, "layout");
static_assert(sizeof(tag_NewDagcControlParameters) == 44, "layout");

class IClientJorvaAgc {
public:
    virtual ~IClientJorvaAgc() {}
    virtual int DoAgcProcess(const float*, float*, int, int) { return 0; }
    virtual void ResetAgc() {}
    virtual void Release() { delete this; }
    virtual int SetAGCGainControlParamters(tagAGCGainControlParameters) { return 0; }
    virtual int GetAGCGainControlParamters(tagAGCGainControlParameters&) { return 0; }
    virtual int DoFixedgainDagcProcess(const float*, float*, int, float) { return 0; }
    virtual int SetNewDagcParameters(tag_TAVDagcControlParameters) { return 0; }
    virtual int SetRtcDagcParameters(tag_RTCDagcControlParameters) { return 0; }
    virtual int DoNewAgcProcess(const float*, float*, int, tag_NewDagcControlParameters, float*,
                                float&, float&) {
        return 0;
    }
    virtual int DoNewAgcProcessV2(const float*, float*, int, tag_NewDagcControlParameters, float*,
                                  float&, float&, bool&, bool&, float&, float*) {
        return 0;
    }
    virtual int GetVadForMetrics(const float*, int, float*) { return 0; }
    virtual void Compressor(const float*, float*, int) {}
    virtual void ApplyGain(const float*, float*, int, float, float) {}
    virtual bool GetAdaptionFlag() { return false; }
    virtual void SetOptimalGain(float) {}
    virtual void CalculateFtFlag(bool, const float*, int, const float*, int,
                                 tag_NewDagcControlParameters&, float, float) {}
    virtual void CalculateOrbianSnr(const float*, int, tag_NewDagcControlParameters&, float, float) {}
    virtual bool GetNearTalkFlag() { return false; }
    virtual bool GetFarTalkFlag() { return false; }
    virtual int GetAgcType() { return 0; }
};

QIXAE_C_API int CreateIClientJorvaAgc(IClientJorvaAgc** out, tagAGCParameters params, int type);
QIXAE_C_API int DestroyIClientJorvaAgc(IClientJorvaAgc* agc);
