#pragma once
// Thin wrapper over one HAL object's property calls. Unlike the platform's
// utility classes it never throws: every call answers an OSStatus.
// Threads and ownership are those of the calls it wraps (AudioHardware.h):
// any thread, not real-time; CFString results are the caller's to release.
//
//   CAHALAudioObject dev(id);
//   Float64 rate = 0;
//   UInt32 size = sizeof rate;
//   dev.GetPropertyData({kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, 0}, 0, nullptr, size, &rate);
#include "coreaudio/AudioHardware.h"

class CAHALAudioObject {
public:
    explicit CAHALAudioObject(AudioObjectID objectID) : m_objectID(objectID) {}
    virtual ~CAHALAudioObject() = default;

    AudioObjectID GetObjectID() const { return m_objectID; }
    void SetObjectID(AudioObjectID objectID) { m_objectID = objectID; }
    AudioClassID GetClassID() const;  // 0 when it cannot be read

    bool HasProperty(const AudioObjectPropertyAddress& address) const;
    OSStatus IsPropertySettable(const AudioObjectPropertyAddress& address, bool& outSettable) const;
    OSStatus GetPropertyDataSize(const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                                 const void* qualifier, UInt32& outSize) const;
    OSStatus GetPropertyData(const AudioObjectPropertyAddress& address, UInt32 qualifierSize, const void* qualifier,
                             UInt32& ioSize, void* outData) const;
    OSStatus SetPropertyData(const AudioObjectPropertyAddress& address, UInt32 qualifierSize, const void* qualifier,
                             UInt32 size, const void* data);
    OSStatus AddPropertyListener(const AudioObjectPropertyAddress& address, AudioObjectPropertyListenerProc proc,
                                 void* client);
    OSStatus RemovePropertyListener(const AudioObjectPropertyAddress& address, AudioObjectPropertyListenerProc proc,
                                    void* client);

protected:
    AudioObjectID m_objectID;
};
