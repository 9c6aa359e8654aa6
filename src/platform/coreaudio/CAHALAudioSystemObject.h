#pragma once
// The HAL system object as the device enumerator uses it; no exceptions.
// Any thread, not real-time (each call is a HAL property call).
//
//   CAHALAudioSystemObject sys;
//   AudioObjectID out = sys.GetDefaultAudioDevice(false, false);
//   AudioObjectID plugIn = sys.GetAudioPlugInForBundleID(CFSTR("com.example.driver"));
#include <vector>

#include "coreaudio/CAHALAudioObject.h"

class CAHALAudioSystemObject : public CAHALAudioObject {
public:
    CAHALAudioSystemObject() : CAHALAudioObject(kAudioObjectSystemObject) {}

    // The plug-in with that bundle id; 0 when none has it, 0xFFFFFFFF when the
    // system layer fails.
    AudioObjectID GetAudioPlugInForBundleID(CFStringRef bundleID) const;
    UInt32 GetNumberAudioDevices() const;
    // Fills up to ioCount ids; ioCount becomes the number written.
    OSStatus GetAudioDevices(UInt32& ioCount, AudioObjectID* outDevices) const;
    std::vector<AudioObjectID> GetAudioDevices() const;
    // 0 on failure.
    AudioObjectID GetAudioDeviceForUID(CFStringRef uid) const;
    AudioObjectID GetDefaultAudioDevice(bool isInput, bool isSystem) const;
    OSStatus SetDefaultAudioDevice(bool isInput, bool isSystem, AudioObjectID device);
};

static constexpr AudioObjectID kCAHALSystemLayerFailure = 0xFFFFFFFFu;
