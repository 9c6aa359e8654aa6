#pragma once
// Thin wrapper over one HAL object's property calls. Unlike the platform's
// utility classes it never throws: every call answers an OSStatus.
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
