#pragma once
// The audio-unit calls of the HAL output unit (AUHAL), input and output.
//
// Threads:
//  1. FindNext, InstanceNew/Dispose, Initialize/Uninitialize, Start/Stop and
//     the property calls come from control threads (any thread; the layer
//     serialises them). They may allocate and take locks.
//  2. The input callback and the render callback run once a device cycle on
//     the device's clock thread or the thread stepping the device, with the
//     device's lock held. AudioOutputUnitStop, AudioUnitUninitialize and
//     AudioComponentInstanceDispose wait for a cycle in progress: no callback
//     of that unit follows their return (from inside a callback they take
//     effect at once; a unit disposed there is freed when the cycle ends).
//  3. AudioUnitRender is called only inside the unit's own input callback; it
//     allocates nothing and takes no lock (unless a test injected unit faults).
//
// Ownership: an instance is the caller's from InstanceNew to Dispose. The
// list a render callback fills belongs to the unit and is valid during the
// call; AudioUnitRender writes into the caller's list.
//
//   AudioComponentDescription d{kAudioUnitType_Output, kAudioUnitSubType_HALOutput,
//                               kAudioUnitManufacturer_Apple, 0, 0};
//   AudioUnit unit = nullptr;
//   AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &d), &unit);
//   AURenderCallbackStruct cb{Render, this};
//   AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb);
//   AudioUnitInitialize(unit);
//   AudioOutputUnitStart(unit);
#include "coreaudio/AudioHardware.h"

typedef struct QixAudioComponent* AudioComponent;
typedef struct QixAudioUnitInstance* AudioComponentInstance;
typedef AudioComponentInstance AudioUnit;
typedef UInt32 AudioUnitPropertyID;
typedef UInt32 AudioUnitScope;
typedef UInt32 AudioUnitElement;
typedef UInt32 AudioUnitRenderActionFlags;

struct AudioComponentDescription {
    UInt32 componentType;
    UInt32 componentSubType;
    UInt32 componentManufacturer;
    UInt32 componentFlags;
    UInt32 componentFlagsMask;
};

typedef OSStatus (*AURenderCallback)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                     const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber, UInt32 inNumberFrames,
                                     AudioBufferList* ioData);

struct AURenderCallbackStruct {
    AURenderCallback inputProc;
    void* inputProcRefCon;
};
static_assert(sizeof(AURenderCallbackStruct) == 16, "callback record is 16 bytes");

enum : UInt32 {
    kAudioUnitType_Output = QIX_FOURCC('a', 'u', 'o', 'u'),
    kAudioUnitSubType_HALOutput = QIX_FOURCC('a', 'h', 'a', 'l'),
    kAudioUnitManufacturer_Apple = QIX_FOURCC('a', 'p', 'p', 'l'),
};

enum : AudioUnitScope {
    kAudioUnitScope_Global = 0,
    kAudioUnitScope_Input = 1,
    kAudioUnitScope_Output = 2,
};

enum : AudioUnitPropertyID {
    kAudioUnitProperty_StreamFormat = 8,
    kAudioUnitProperty_MaximumFramesPerSlice = 14,
    kAudioUnitProperty_SetRenderCallback = 23,
    kAudioOutputUnitProperty_CurrentDevice = 2000,
    kAudioOutputUnitProperty_EnableIO = 2003,
    kAudioOutputUnitProperty_SetInputCallback = 2005,
    kAudioOutputUnitProperty_HasIO = 2006,
    kAudioOutputUnitProperty_StartTimestampsAtZero = 2007,
};

enum : AudioUnitRenderActionFlags {
    kAudioUnitRenderAction_OutputIsSilence = 1u << 4,
};

enum : OSStatus {
    kAudioUnitErr_InvalidProperty = -10879,
    kAudioUnitErr_InvalidParameter = -10878,
    kAudioUnitErr_InvalidElement = -10877,
    kAudioUnitErr_NoConnection = -10876,
    kAudioUnitErr_FailedInitialization = -10875,
    kAudioUnitErr_TooManyFramesToProcess = -10874,
    kAudioUnitErr_FormatNotSupported = -10868,
    kAudioUnitErr_Uninitialized = -10867,
    kAudioUnitErr_InvalidScope = -10866,
    kAudioUnitErr_PropertyNotWritable = -10865,
    kAudioUnitErr_CannotDoInCurrentContext = -10863,
    kAudioUnitErr_InvalidPropertyValue = -10851,
    kAudioUnitErr_Initialized = -10849,
    kAudioOutputUnitErr_InvalidDevice = -66753,
};

// Null when no component matches (zero fields of the description match any).
AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* inDesc);
OSStatus AudioComponentInstanceNew(AudioComponent inComponent, AudioComponentInstance* outInstance);
// Null or unknown units are refused with kAudio_ParamError.
OSStatus AudioComponentInstanceDispose(AudioComponentInstance inInstance);
OSStatus AudioUnitInitialize(AudioUnit inUnit);
OSStatus AudioUnitUninitialize(AudioUnit inUnit);
OSStatus AudioOutputUnitStart(AudioUnit ci);
OSStatus AudioOutputUnitStop(AudioUnit ci);
OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void* inData, UInt32 inDataSize);
OSStatus AudioUnitGetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, void* outData, UInt32* ioDataSize);
OSStatus AudioUnitGetPropertyInfo(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                                  AudioUnitElement inElement, UInt32* outDataSize, Boolean* outWritable);
// Input side only, from inside the input callback: copies the current cycle's
// captured frames into ioData in the client format. A list too small for
// inNumberFrames is refused with kAudio_ParamError and left untouched.
OSStatus AudioUnitRender(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags,
                         const AudioTimeStamp* inTimeStamp, UInt32 inOutputBusNumber, UInt32 inNumberFrames,
                         AudioBufferList* ioData);
