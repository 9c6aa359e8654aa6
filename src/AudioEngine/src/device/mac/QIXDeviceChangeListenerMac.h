#pragma once
// The process-wide listener on the HAL system object: device list, default
// input and default output changes, handed to every observing enumerator.
//
// Rules:
//  1. Add/RemoveDeviceEnumeratorObserver: any thread (the enumerators' init
//     and uninit jobs), never the HAL's notification thread. They are
//     serialised by the registration lock, hold the observer lock only to
//     edit the list, and add or remove the HAL listeners outside it (a HAL
//     removal waits for a delivery in flight, which takes the observer lock).
//  2. The HAL calls AudioHardwareChangeListener on its notification thread;
//     it walks the observers under the lock, and each observer only posts a
//     job (lock order: observer lock, then the enumerator's dispatcher lock).
//  3. The HAL listeners are installed while at least one enumerator observes.
//
// Ownership: holds plain observer pointers; an enumerator leaves before it
// goes (its UnInit).
//
//   QIXDeviceChangeListenerMac::Instance().AddDeviceEnumeratorObserver(this);
#include <deque>
#include <mutex>

#include "coreaudio/AudioHardware.h"

class QIXDeviceEnumeratorMac;

class QIXDeviceChangeListenerMac {
public:
    static QIXDeviceChangeListenerMac& Instance();
    // 0; -1 for null. Adding twice keeps one entry.
    int AddDeviceEnumeratorObserver(QIXDeviceEnumeratorMac* enumerator);
    // 0 also when not observing; -1 for null.
    int RemoveDeviceEnumeratorObserver(QIXDeviceEnumeratorMac* enumerator);
    size_t ObserverCount();

    static OSStatus AudioHardwareChangeListener(AudioObjectID object, UInt32 count,
                                                const AudioObjectPropertyAddress* addresses, void* clientData);

private:
    QIXDeviceChangeListenerMac();
    ~QIXDeviceChangeListenerMac();
    void AddSystemHardwareListener();
    void RemoveSystemHardwareListener();
    void NotifyAll(int type);

    std::deque<QIXDeviceEnumeratorMac*> m_observerList;
    std::recursive_mutex m_observerLock;  // the list; taken by deliveries
    std::mutex m_registrationLock;        // add/remove with their HAL calls; never by deliveries
};
