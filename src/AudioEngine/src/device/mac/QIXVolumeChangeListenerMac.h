#pragma once
// The process-wide listener on the HAL's volume and mute properties of every
// device whose volume control has sinks; it routes each change to the
// controls of that device and direction.
//
// Rules:
//  1. Add/RemoveVolumeCtrlObserver: any thread (the controls' registration
//     and Destroy); the observer lock is held only around the list, never
//     around HAL calls or calls into a control.
//  2. The HAL calls the four listener procedures on its notification thread;
//     they read the changed value and hand it to each matching control,
//     holding a reference on it meanwhile.
//
// Ownership: plain control pointers; a control leaves before it goes.
//
//   QIXVolumeChangeListenerMac::Instance().AddVolumeCtrlObserver(control);
#include <deque>
#include <mutex>

#include "coreaudio/AudioHardware.h"

class QIXVolumeControlMac;

class QIXVolumeChangeListenerMac {
public:
    static QIXVolumeChangeListenerMac& Instance();
    // 0; -1 for null. A control already added registers nothing.
    int AddVolumeCtrlObserver(QIXVolumeControlMac* control);
    // 0; -1 for null. The HAL listeners go when no control of that device
    // and direction is left.
    int RemoveVolumeCtrlObserver(QIXVolumeControlMac* control);
    // The first control of that device and direction with a reference for
    // the caller, or null.
    QIXVolumeControlMac* QueryVolumeCtrlObserver(AudioDeviceID device, bool input);

    void OnVolumeChangedMsg(bool input, AudioDeviceID device, float scalar);
    void OnSpeakerMuteChangedMsg(AudioDeviceID device, bool mute);
    void OnMicMuteChangedMsg(AudioDeviceID device, bool mute);

    static OSStatus InputVolumeChangeListener(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void*);
    static OSStatus OutputVolumeChangeListener(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void*);
    static OSStatus MicBeMutedListener(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void*);
    static OSStatus SpeakerBeMutedListener(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void*);

private:
    QIXVolumeChangeListenerMac() = default;
    ~QIXVolumeChangeListenerMac();
    // The HAL registrations of one device and direction.
    void Listen(AudioDeviceID device, bool input, bool add);
    template <class F>
    void ForEachMatching(AudioDeviceID device, bool input, F fn);

    std::deque<QIXVolumeControlMac*> m_observers;
    std::recursive_mutex m_observerLock;
};
