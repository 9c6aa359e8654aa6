#pragma once
// The HAL object-property API and device IOProcs, as the device code calls them.
// Every object here is a simulated one (see coreaudio/SimHal.h); nothing opens
// the machine's sound system.
//
// Threads:
//  1. Property calls and listener registration may come from any thread,
//     listeners and device callbacks included. They take the layer's lock and
//     may allocate: not for real-time paths.
//  2. Listener procs run on the layer's notification thread ("qixsim-notify"),
//     never on the caller's; once AudioObjectRemovePropertyListener returns the
//     proc is not called again for that registration.
//  3. IOProcs run once a device cycle on the device's clock thread
//     ("qixsim-io-<id>") or on the thread stepping the device, with the
//     device's lock held. AudioDeviceStop and AudioDeviceDestroyIOProcID wait
//     for a cycle in progress, so no call of that IOProc follows their return
//     (from inside the IOProc they take effect at once).
//
// Ownership: CFString results are returned retained; the caller releases them.
// The buffer lists and time stamps an IOProc gets belong to the layer and are
// valid during the call only.
//
//   AudioObjectPropertyAddress a{kAudioHardwarePropertyDefaultOutputDevice,
//                                kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
//   AudioDeviceID dev = 0;
//   UInt32 size = sizeof dev;
//   AudioObjectGetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, &size, &dev);
#include "coreaudio/CoreAudioTypes.h"

typedef UInt32 AudioObjectID;
typedef AudioObjectID AudioDeviceID;
typedef AudioObjectID AudioStreamID;
typedef AudioObjectID AudioClassID;
typedef UInt32 AudioObjectPropertySelector;
typedef UInt32 AudioObjectPropertyScope;
typedef UInt32 AudioObjectPropertyElement;

struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
};

typedef OSStatus (*AudioObjectPropertyListenerProc)(AudioObjectID inObjectID, UInt32 inNumberAddresses,
                                                     const AudioObjectPropertyAddress* inAddresses,
                                                     void* inClientData);

typedef OSStatus (*AudioDeviceIOProc)(AudioObjectID inDevice, const AudioTimeStamp* inNow,
                                      const AudioBufferList* inInputData, const AudioTimeStamp* inInputTime,
                                      AudioBufferList* outOutputData, const AudioTimeStamp* inOutputTime,
                                      void* inClientData);
typedef struct QixAudioDeviceIOProcToken* AudioDeviceIOProcID;

enum : AudioObjectID {
    kAudioObjectUnknown = 0,
    kAudioObjectSystemObject = 1,
};

enum : AudioObjectPropertyScope {
    kAudioObjectPropertyScopeGlobal = QIX_FOURCC('g', 'l', 'o', 'b'),
    kAudioObjectPropertyScopeInput = QIX_FOURCC('i', 'n', 'p', 't'),
    kAudioObjectPropertyScopeOutput = QIX_FOURCC('o', 'u', 't', 'p'),
    kAudioObjectPropertyScopeWildcard = QIX_FOURCC('*', '*', '*', '*'),
    kAudioDevicePropertyScopeInput = kAudioObjectPropertyScopeInput,
    kAudioDevicePropertyScopeOutput = kAudioObjectPropertyScopeOutput,
};

enum : AudioObjectPropertyElement {
    kAudioObjectPropertyElementMain = 0,
    kAudioObjectPropertyElementMaster = 0,
    kAudioObjectPropertyElementWildcard = 0xFFFFFFFFu,
};

enum : AudioObjectPropertySelector {
    kAudioObjectPropertySelectorWildcard = QIX_FOURCC('*', '*', '*', '*'),
    // Any object.
    kAudioObjectPropertyClass = QIX_FOURCC('c', 'l', 'a', 's'),
    kAudioObjectPropertyOwner = QIX_FOURCC('s', 't', 'd', 'v'),
    kAudioObjectPropertyName = QIX_FOURCC('l', 'n', 'a', 'm'),
    kAudioObjectPropertyManufacturer = QIX_FOURCC('l', 'm', 'a', 'k'),
    // System object.
    kAudioHardwarePropertyDevices = QIX_FOURCC('d', 'e', 'v', '#'),
    kAudioHardwarePropertyDefaultInputDevice = QIX_FOURCC('d', 'I', 'n', ' '),
    kAudioHardwarePropertyDefaultOutputDevice = QIX_FOURCC('d', 'O', 'u', 't'),
    kAudioHardwarePropertyDefaultSystemOutputDevice = QIX_FOURCC('s', 'O', 'u', 't'),
    kAudioHardwarePropertyDeviceForUID = QIX_FOURCC('d', 'u', 'i', 'd'),
    kAudioHardwarePropertyPlugInList = QIX_FOURCC('p', 'l', 'g', '#'),
    kAudioHardwarePropertyPlugInForBundleID = QIX_FOURCC('b', 'i', 'd', 'p'),
    // Plug-ins.
    kAudioPlugInPropertyBundleID = QIX_FOURCC('p', 'i', 'i', 'd'),
    // Devices.
    kAudioDevicePropertyDeviceUID = QIX_FOURCC('u', 'i', 'd', ' '),
    kAudioDevicePropertyDeviceNameCFString = kAudioObjectPropertyName,
    kAudioDevicePropertyTransportType = QIX_FOURCC('t', 'r', 'a', 'n'),
    kAudioDevicePropertyDeviceIsAlive = QIX_FOURCC('l', 'i', 'v', 'n'),
    kAudioDevicePropertyDeviceIsRunning = QIX_FOURCC('g', 'o', 'i', 'n'),
    kAudioDevicePropertyIsHidden = QIX_FOURCC('h', 'i', 'd', 'n'),
    kAudioDevicePropertyNominalSampleRate = QIX_FOURCC('n', 's', 'r', 't'),
    kAudioDevicePropertyAvailableNominalSampleRates = QIX_FOURCC('n', 's', 'r', '#'),
    kAudioDevicePropertyBufferFrameSize = QIX_FOURCC('f', 's', 'i', 'z'),
    kAudioDevicePropertyBufferFrameSizeRange = QIX_FOURCC('f', 's', 'z', '#'),
    kAudioDevicePropertyStreams = QIX_FOURCC('s', 't', 'm', '#'),
    kAudioDevicePropertyStreamFormat = QIX_FOURCC('s', 'f', 'm', 't'),
    kAudioDevicePropertyDataSource = QIX_FOURCC('s', 's', 'r', 'c'),
    kAudioDevicePropertyDataSources = QIX_FOURCC('s', 's', 'c', '#'),
    kAudioDevicePropertyDataSourceNameForIDCFString = QIX_FOURCC('l', 's', 'c', 'n'),
    kAudioDevicePropertyVolumeScalar = QIX_FOURCC('v', 'o', 'l', 'm'),
    kAudioDevicePropertyVolumeDecibels = QIX_FOURCC('v', 'o', 'l', 'd'),
    kAudioDevicePropertyVolumeRangeDecibels = QIX_FOURCC('v', 'd', 'b', '#'),
    kAudioDevicePropertyMute = QIX_FOURCC('m', 'u', 't', 'e'),
    kAudioDeviceProcessorOverload = QIX_FOURCC('o', 'v', 'e', 'r'),
    // Streams.
    kAudioStreamPropertyDirection = QIX_FOURCC('s', 'd', 'i', 'r'),
    kAudioStreamPropertyVirtualFormat = QIX_FOURCC('s', 'f', 'm', 't'),
    kAudioStreamPropertyPhysicalFormat = QIX_FOURCC('p', 'f', 't', ' '),
};

enum : AudioClassID {
    kAudioSystemObjectClassID = QIX_FOURCC('a', 's', 'y', 's'),
    kAudioDeviceClassID = QIX_FOURCC('a', 'd', 'e', 'v'),
    kAudioStreamClassID = QIX_FOURCC('a', 's', 't', 'r'),
    kAudioPlugInClassID = QIX_FOURCC('a', 'p', 'l', 'g'),
};

// Transport types ('tran').
enum : UInt32 {
    kAudioDeviceTransportTypeBuiltIn = QIX_FOURCC('b', 'l', 't', 'n'),
    kAudioDeviceTransportTypeAggregate = QIX_FOURCC('g', 'r', 'u', 'p'),
    kAudioDeviceTransportTypeVirtual = QIX_FOURCC('v', 'i', 'r', 't'),
    kAudioDeviceTransportTypePCI = QIX_FOURCC('p', 'c', 'i', ' '),
    kAudioDeviceTransportTypeUSB = QIX_FOURCC('u', 's', 'b', ' '),
    kAudioDeviceTransportTypeFireWire = QIX_FOURCC('1', '3', '9', '4'),
    kAudioDeviceTransportTypeBluetooth = QIX_FOURCC('b', 'l', 'u', 'e'),
    kAudioDeviceTransportTypeBluetoothLE = QIX_FOURCC('b', 'l', 'e', 'a'),
    kAudioDeviceTransportTypeHDMI = QIX_FOURCC('h', 'd', 'm', 'i'),
    kAudioDeviceTransportTypeDisplayPort = QIX_FOURCC('d', 'p', 'r', 't'),
    kAudioDeviceTransportTypeAirPlay = QIX_FOURCC('a', 'i', 'r', 'p'),
    kAudioDeviceTransportTypeAVB = QIX_FOURCC('e', 'a', 'v', 'b'),
    kAudioDeviceTransportTypeThunderbolt = QIX_FOURCC('t', 'h', 'u', 'n'),
    kAudioDeviceTransportTypeContinuityCaptureWired = QIX_FOURCC('c', 'c', 'w', 'd'),
    kAudioDeviceTransportTypeContinuityCaptureWireless = QIX_FOURCC('c', 'c', 'w', 'l'),
};

// Data-source ids ('ssrc') of built-in devices.
enum : UInt32 {
    kIOAudioOutputPortSubTypeInternalSpeaker = QIX_FOURCC('i', 's', 'p', 'k'),
    kIOAudioOutputPortSubTypeHeadphones = QIX_FOURCC('h', 'd', 'p', 'n'),
    kIOAudioInputPortSubTypeInternalMicrophone = QIX_FOURCC('i', 'm', 'i', 'c'),
    kIOAudioInputPortSubTypeExternalMicrophone = QIX_FOURCC('e', 'm', 'i', 'c'),
};

// HAL results.
enum : OSStatus {
    kAudioHardwareNoError = 0,
    kAudioHardwareNotRunningError = (OSStatus)QIX_FOURCC('s', 't', 'o', 'p'),
    kAudioHardwareUnspecifiedError = (OSStatus)QIX_FOURCC('w', 'h', 'a', 't'),
    kAudioHardwareUnknownPropertyError = (OSStatus)QIX_FOURCC('w', 'h', 'o', '?'),
    kAudioHardwareBadPropertySizeError = (OSStatus)QIX_FOURCC('!', 's', 'i', 'z'),
    kAudioHardwareIllegalOperationError = (OSStatus)QIX_FOURCC('n', 'o', 'p', 'e'),
    kAudioHardwareBadObjectError = (OSStatus)QIX_FOURCC('!', 'o', 'b', 'j'),
    kAudioHardwareBadDeviceError = (OSStatus)QIX_FOURCC('!', 'd', 'e', 'v'),
    kAudioHardwareBadStreamError = (OSStatus)QIX_FOURCC('!', 's', 't', 'r'),
    kAudioHardwareUnsupportedOperationError = (OSStatus)QIX_FOURCC('u', 'n', 'o', 'p'),
};

Boolean AudioObjectHasProperty(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress);
OSStatus AudioObjectIsPropertySettable(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                       Boolean* outIsSettable);
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                        UInt32 inQualifierDataSize, const void* inQualifierData, UInt32* outDataSize);
// CFString results are returned retained: the caller releases them.
OSStatus AudioObjectGetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize, const void* inQualifierData, UInt32* ioDataSize,
                                    void* outData);
OSStatus AudioObjectSetPropertyData(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                    UInt32 inQualifierDataSize, const void* inQualifierData, UInt32 inDataSize,
                                    const void* inData);
// An identical registration (object, address, proc, client data) is kept once.
// Listeners run on the layer's notification thread; once removal returns, the
// proc is not called again for that registration.
OSStatus AudioObjectAddPropertyListener(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                        AudioObjectPropertyListenerProc inListener, void* inClientData);
OSStatus AudioObjectRemovePropertyListener(AudioObjectID inObjectID, const AudioObjectPropertyAddress* inAddress,
                                           AudioObjectPropertyListenerProc inListener, void* inClientData);

OSStatus AudioDeviceCreateIOProcID(AudioObjectID inDevice, AudioDeviceIOProc inProc, void* inClientData,
                                   AudioDeviceIOProcID* outIOProcID);
OSStatus AudioDeviceDestroyIOProcID(AudioObjectID inDevice, AudioDeviceIOProcID inIOProcID);
OSStatus AudioDeviceStart(AudioObjectID inDevice, AudioDeviceIOProcID inProcID);
OSStatus AudioDeviceStop(AudioObjectID inDevice, AudioDeviceIOProcID inProcID);
