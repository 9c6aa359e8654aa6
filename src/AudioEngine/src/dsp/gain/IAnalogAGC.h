#pragma once
// The analog (microphone-volume) AGC family: type 0 works on the device
// volume scale, types 1 and 2 on a microphone gain in dB.
//
// Threads:
//   1. An instance belongs to the record chain and is called from one thread
//      at a time (the record audio thread); it has no lock. The setters
//      (SetCurtMicLev, SetMaxMicLevel, ...) must be called from that same
//      thread, or while it does not run the AGC.
//   2. CreateIAnalogAGCInst / DeleteIAnalogAGCInst allocate and free.
//   3. The per-frame calls, Reset and the setters are real-time: no
//      allocation, no lock, no trace line.
//
// Ownership: CreateIAnalogAGCInst returns an instance the caller owns and
// releases with DeleteIAnalogAGCInst; null for an unknown type. The caller
// owns every buffer and record passed in.
//
//   IAnalogAGC* agc = CreateIAnalogAGCInst(micLevel, 48000, 2);
//   agc->NewAnalogAGCV2(gainDb, minDb, maxDb, stepDb, echo, frame, 480, minOut);
//   agc->PostAnalogAGCV2(&gainDb, ...);
//   DeleteIAnalogAGCInst(agc);
#include <cstdint>

#include "dsp/analysis/QIXSignalAnalysis.h"
#include "foundation/QixAeExport.h"

// Configuration value handed in by the record chain; values below 2 with the
// configuration flag set switch the neural VAD decision off.
enum AGC_CONFIG_TYPE : int32_t { AGC_CONFIG_TYPE_DEFAULT = 0 };

class IAnalogAGC {
public:
    virtual ~IAnalogAGC() {}
    virtual int AnalogAGC(CQIXSignalAnalysisstruct*, int*, float*, uint16_t, float*, int, bool,
                          AGC_CONFIG_TYPE, bool, float*, short*) {
        return 0;
    }
    virtual void SetCurtMicLev(uint32_t) {}
    virtual void SetMaxMicLevel(int) {}
    virtual void SetAdjustLimits(float, float) {}
    virtual void Reset() {}
    virtual void GetThresholds(float*, float*) {}
    virtual int NewAnalogAGC(float, float, float, float, float, float*, uint32_t) { return 0; }
    virtual int NewAnalogAGCV2(float, float, float, float, float, float*, uint32_t, float&) {
        return 0;
    }
    virtual void PostAnalogAGC(float*, float, float, float, float, float, int, bool) {}
    virtual void PostAnalogAGCV2(float*, float, float, float, float, float, bool, bool, bool) {}
    virtual int GetAgcType() { return 0; }
    virtual void SetOptimalMinOutLevel(float) {}
    virtual void SetLastGain(float) {}
    virtual bool GetClipFlag() { return false; }
    virtual void SetMinOutLevelUpperLimitEnable(bool) {}
};

QIXAE_C_API IAnalogAGC* CreateIAnalogAGCInst(uint32_t micLevel, int rate, int type);
QIXAE_C_API void DeleteIAnalogAGCInst(IAnalogAGC* agc);
