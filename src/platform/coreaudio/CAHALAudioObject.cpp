/*
 * Gives C++ callers member functions over the HAL's C property calls, each applied to the object
 * named by m_objectID. References become pointers and the HAL's status is returned as it is,
 * except in GetClassID and HasProperty, which have no status to return.
 */
#include "coreaudio/CAHALAudioObject.h"

// Any failure is folded into 0, so a caller cannot tell a dead object from another error.
AudioClassID CAHALAudioObject::GetClassID() const {
    AudioObjectPropertyAddress a{kAudioObjectPropertyClass, kAudioObjectPropertyScopeGlobal, 0};
    AudioClassID id = 0;
    UInt32 size = sizeof id;
    return AudioObjectGetPropertyData(m_objectID, &a, 0, nullptr, &size, &id) == noErr ? id : 0;
}

bool CAHALAudioObject::HasProperty(const AudioObjectPropertyAddress& address) const {
    return AudioObjectHasProperty(m_objectID, &address) != 0;
}

OSStatus CAHALAudioObject::IsPropertySettable(const AudioObjectPropertyAddress& address, bool& outSettable) const {
    Boolean settable = false;
    OSStatus st = AudioObjectIsPropertySettable(m_objectID, &address, &settable);
    // outSettable is written on failure too, as false, so it can be read without checking the
    // status.
    outSettable = st == noErr && settable;
    return st;
}

OSStatus CAHALAudioObject::GetPropertyDataSize(const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                                               const void* qualifier, UInt32& outSize) const {
    return AudioObjectGetPropertyDataSize(m_objectID, &address, qualifierSize, qualifier, &outSize);
}

// ioSize must hold the capacity of outData on entry. A CFString result arrives retained, and the
// caller has to release it.
OSStatus CAHALAudioObject::GetPropertyData(const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                                           const void* qualifier, UInt32& ioSize, void* outData) const {
    return AudioObjectGetPropertyData(m_objectID, &address, qualifierSize, qualifier, &ioSize, outData);
}

OSStatus CAHALAudioObject::SetPropertyData(const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                                           const void* qualifier, UInt32 size, const void* data) {
    return AudioObjectSetPropertyData(m_objectID, &address, qualifierSize, qualifier, size, data);
}

OSStatus CAHALAudioObject::AddPropertyListener(const AudioObjectPropertyAddress& address,
                                               AudioObjectPropertyListenerProc proc, void* client) {
    return AudioObjectAddPropertyListener(m_objectID, &address, proc, client);
}

// Pass the same address, proc and client as on adding, since together with the object they
// identify the registration. Keep client valid until this returns.
OSStatus CAHALAudioObject::RemovePropertyListener(const AudioObjectPropertyAddress& address,
                                                  AudioObjectPropertyListenerProc proc, void* client) {
    return AudioObjectRemovePropertyListener(m_objectID, &address, proc, client);
}
