// Factories of the gain-control family.
#include <memory>
#include <new>

#include "dsp/gain/AudioAnalogAGC.h"
#include "dsp/gain/AudioNewAnalogAGC.h"
#include "dsp/gain/IClientJorvaAgc.h"
#include "dsp/gain/JorvaAgc.h"
#include "dsp/gain/NewDagc.h"
#include "dsp/gain/NewDagcV2.h"
#include "dsp/gain/RtcDagc.h"
#include "dsp/gain/TavDagc.h"
#include "foundation/AeTrace.h"

// Returns 0 and hands over an object to be released through DestroyIClientJorvaAgc, or returns 1
// with *out left as it was, so *out means something after a failure only if the caller set it
// beforehand.
int CreateIClientJorvaAgc(IClientJorvaAgc** out, tagAGCParameters params, int type) {
    // Negative types are refused like the unknown ones.
    if (!out || type < 0 || type > 8 || type == 5 || type == 6) return 1;
    IClientJorvaAgc* agc = nullptr;
    try {
        switch (type) {
            case 0: {
                // SetAGCParameters runs after construction, so the unique_ptr frees the object if
                // that call throws; release() gives it up afterwards.
                std::unique_ptr<CJorvaAgc> j(new CJorvaAgc());
                j->SetAGCParameters(params);
                agc = j.release();
                break;
            }
            case 1:
                agc = new CTavDagc(params.sampleRate);
                break;
            case 2:
                agc = new CRtcDagc(params.sampleRate);
                break;
            case 3:
            case 4:
                agc = new CNewDagc(params.sampleRate, type == 4);
                break;
            // The range check lets just 7 and 8 through to here; 8 sets the flag, as 4 does for
            // CNewDagc.
            default:
                agc = new CNewDagcV2(params.sampleRate, type == 8);
                break;
        }
    } catch (const std::bad_alloc&) {
        QIXAE_TRACE(0, "CreateIClientJorvaAgc: Failed to allocate memory! Exception[bad_alloc], type=" << type);
        return 1;
    }
    *out = agc;
    return 0;
}

int DestroyIClientJorvaAgc(IClientJorvaAgc* agc) {
    if (!agc) return 1;
    delete agc;
    return 0;
}

// micLevel reaches only the type 0 object. An unknown type and a failed allocation both give null,
// the latter with a trace line.
IAnalogAGC* CreateIAnalogAGCInst(uint32_t micLevel, int rate, int type) {
    try {
        switch (type) {
            case 0:
                return new AudioAnalogAGC(micLevel, rate, 32768.0f, 65535);
            case 1:
                return new AudioNewAnalogAGC(rate);
            case 2:
                return new AudioNewAnalogAGCV2(rate);
            default:
                return nullptr;
        }
    } catch (const std::bad_alloc&) {
        QIXAE_TRACE(0, "CreateIAnalogAGCInst: Failed to allocate memory! Exception[bad_alloc], type=" << type);
        return nullptr;
    }
}

// Deleting null does nothing, so the result of a failed creation may be passed in.
void DeleteIAnalogAGCInst(IAnalogAGC* agc) { delete agc; }
