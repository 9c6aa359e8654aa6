/*
 * Answers questions about the machine's audio devices by reading properties of the HAL system
 * object through the inherited property calls. Each method builds a global-scope address, passes
 * plain variables with their byte size and turns the status into a simple answer. Nothing is
 * cached, so an answer holds for the moment of the call.
 */
#include "coreaudio/CAHALAudioSystemObject.h"

namespace {
AudioObjectPropertyAddress Global(AudioObjectPropertySelector sel) {
    return {sel, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}
// isSystem matters for output only: an input request gives the default input device whatever that
// flag says.
AudioObjectPropertySelector DefaultSelector(bool isInput, bool isSystem) {
    if (isInput) return kAudioHardwarePropertyDefaultInputDevice;
    return isSystem ? kAudioHardwarePropertyDefaultSystemOutputDevice : kAudioHardwarePropertyDefaultOutputDevice;
}
}  // namespace

AudioObjectID CAHALAudioSystemObject::GetAudioPlugInForBundleID(CFStringRef bundleID) const {
    if (!bundleID) return kAudioObjectUnknown;
    AudioObjectID plugIn = kAudioObjectUnknown;
    // The record holds addresses, not values: the HAL reads the CFStringRef through &bundleID and
    // writes the id into plugIn.
    AudioValueTranslation tr{&bundleID, sizeof(CFStringRef), &plugIn, sizeof(AudioObjectID)};
    UInt32 size = sizeof tr;
    auto a = Global(kAudioHardwarePropertyPlugInForBundleID);
    // Failure has its own nonzero value here, so a test against kAudioObjectUnknown alone does not
    // catch it.
    if (GetPropertyData(a, 0, nullptr, size, &tr) != noErr) return kCAHALSystemLayerFailure;
    return plugIn;
}

UInt32 CAHALAudioSystemObject::GetNumberAudioDevices() const {
    UInt32 size = 0;
    auto a = Global(kAudioHardwarePropertyDevices);
    return GetPropertyDataSize(a, 0, nullptr, size) == noErr ? size / sizeof(AudioObjectID) : 0;
}

OSStatus CAHALAudioSystemObject::GetAudioDevices(UInt32& ioCount, AudioObjectID* outDevices) const {
    UInt32 size = ioCount * sizeof(AudioObjectID);
    auto a = Global(kAudioHardwarePropertyDevices);
    OSStatus st = GetPropertyData(a, 0, nullptr, size, outDevices);
    // size now holds the bytes written: room for 10 ids goes in as 40, and 12 coming back means 3
    // devices.
    ioCount = st == noErr ? size / sizeof(AudioObjectID) : 0;
    return st;
}

std::vector<AudioObjectID> CAHALAudioSystemObject::GetAudioDevices() const {
    std::vector<AudioObjectID> ids(GetNumberAudioDevices());
    UInt32 n = static_cast<UInt32>(ids.size());
    // Devices can vanish between the count and the fetch; n then comes back smaller and the resize
    // cuts the unused entries.
    if (n && GetAudioDevices(n, ids.data()) != noErr) n = 0;
    ids.resize(n);
    return ids;
}

AudioObjectID CAHALAudioSystemObject::GetAudioDeviceForUID(CFStringRef uid) const {
    if (!uid) return kAudioObjectUnknown;
    AudioObjectID device = kAudioObjectUnknown;
    AudioValueTranslation tr{&uid, sizeof(CFStringRef), &device, sizeof(AudioObjectID)};
    UInt32 size = sizeof tr;
    auto a = Global(kAudioHardwarePropertyDeviceForUID);
    return GetPropertyData(a, 0, nullptr, size, &tr) == noErr ? device : kAudioObjectUnknown;
}

AudioObjectID CAHALAudioSystemObject::GetDefaultAudioDevice(bool isInput, bool isSystem) const {
    AudioObjectID device = kAudioObjectUnknown;
    UInt32 size = sizeof device;
    auto a = Global(DefaultSelector(isInput, isSystem));
    return GetPropertyData(a, 0, nullptr, size, &device) == noErr ? device : kAudioObjectUnknown;
}

OSStatus CAHALAudioSystemObject::SetDefaultAudioDevice(bool isInput, bool isSystem, AudioObjectID device) {
    auto a = Global(DefaultSelector(isInput, isSystem));
    return SetPropertyData(a, 0, nullptr, sizeof device, &device);
}
