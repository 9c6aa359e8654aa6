#include "device/mac/QIXDeviceChangeListenerMac.h"

#include <algorithm>

#include "device/mac/QIXDeviceEnumeratorMac.h"
#include "foundation/AeTrace.h"

namespace {

const AudioObjectPropertySelector kSystemSelectors[] = {kAudioHardwarePropertyDevices,
                                                        kAudioHardwarePropertyDefaultOutputDevice,
                                                        kAudioHardwarePropertyDefaultInputDevice};
const char* const kAddTexts[] = {
    "QIXDeviceChangeListenerMac::AddSystemHardwareListener() kAudioHardwarePropertyDevices err = ",
    "QIXDeviceChangeListenerMac::AddSystemHardwareListener() kAudioHardwarePropertyDefaultOutputDevice err = ",
    "QIXDeviceChangeListenerMac::AddSystemHardwareListener() kAudioHardwarePropertyDefaultInputDevice err = "};
const char* const kRemoveTexts[] = {
    "QIXDeviceChangeListenerMac::RemoveSystemHardwareListener() err = ",
    "QIXDeviceChangeListenerMac::RemoveSystemHardwareListener() kAudioHardwarePropertyDefaultOutputDevice err = ",
    "QIXDeviceChangeListenerMac::RemoveSystemHardwareListener() kAudioHardwarePropertyDefaultInputDevice err = "};

}  // namespace

QIXDeviceChangeListenerMac& QIXDeviceChangeListenerMac::Instance() {
    static QIXDeviceChangeListenerMac s_listener;
    return s_listener;
}

QIXDeviceChangeListenerMac::QIXDeviceChangeListenerMac() {
    QIXAE_TRACE(2, "QIXDeviceChangeListenerMac::QIXDeviceChangeListenerMac().");
}

QIXDeviceChangeListenerMac::~QIXDeviceChangeListenerMac() {
    std::lock_guard<std::mutex> r(m_registrationLock);
    bool listening;
    {
        std::lock_guard<std::recursive_mutex> g(m_observerLock);
        listening = !m_observerList.empty();
        m_observerList.clear();
    }
    if (listening) RemoveSystemHardwareListener();
}

void QIXDeviceChangeListenerMac::AddSystemHardwareListener() {
    OSStatus r = 0;
    for (size_t i = 0; i < 3; ++i) {
        AudioObjectPropertyAddress a{kSystemSelectors[i], kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
        r = AudioObjectAddPropertyListener(kAudioObjectSystemObject, &a, &AudioHardwareChangeListener, this);
        if (r != 0) QIXAE_TRACE(0, kAddTexts[i] << r);
    }
    QIXAE_TRACE(2, "QIXDeviceChangeListenerMac::AddSystemHardwareListener() err is:" << r);
}

void QIXDeviceChangeListenerMac::RemoveSystemHardwareListener() {
    OSStatus r = 0;
    for (size_t i = 0; i < 3; ++i) {
        AudioObjectPropertyAddress a{kSystemSelectors[i], kAudioObjectPropertyScopeGlobal,
                                     kAudioObjectPropertyElementWildcard};
        r = AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &a, &AudioHardwareChangeListener, this);
        if (r != 0) QIXAE_TRACE(0, kRemoveTexts[i] << r);
    }
    QIXAE_TRACE(2, "QIXDeviceChangeListenerMac::RemoveSystemHardwareListener() err is:" << r);
}

int QIXDeviceChangeListenerMac::AddDeviceEnumeratorObserver(QIXDeviceEnumeratorMac* e) {
    QIXAE_TRACE(2, "QIXDeviceChangeListenerMac::AddDeviceEnumeratorObserver(),pDeviceEnu:" << static_cast<const void*>(e));
    if (e == nullptr) return -1;
    // The HAL listeners are added and removed outside the observer lock: a
    // removal waits for a delivery in flight, and a delivery takes that lock.
    std::lock_guard<std::mutex> r(m_registrationLock);
    bool first;
    {
        std::lock_guard<std::recursive_mutex> g(m_observerLock);
        if (std::find(m_observerList.begin(), m_observerList.end(), e) != m_observerList.end()) {
            QIXAE_TRACE(1, "QIXDeviceChangeListenerMac::AddDeviceEnumeratorListener, you shouldn't add listener twice.");
            return 0;
        }
        first = m_observerList.empty();
        m_observerList.push_back(e);
    }
    if (first) AddSystemHardwareListener();
    return 0;
}

int QIXDeviceChangeListenerMac::RemoveDeviceEnumeratorObserver(QIXDeviceEnumeratorMac* e) {
    QIXAE_TRACE(2, "QIXDeviceChangeListenerMac::RemoveDeviceEnumeratorListener, pDeviceEnu: " << static_cast<const void*>(e));
    if (e == nullptr) return -1;
    std::lock_guard<std::mutex> r(m_registrationLock);
    bool last;
    {
        std::lock_guard<std::recursive_mutex> g(m_observerLock);
        auto it = std::find(m_observerList.begin(), m_observerList.end(), e);
        if (it == m_observerList.end()) return 0;
        m_observerList.erase(it);
        last = m_observerList.empty();
    }
    QIXAE_TRACE(2, "QIXDeviceChangeListenerMac::RemoveDeviceEnumeratorListener, remove itor");
    if (last) RemoveSystemHardwareListener();
    return 0;
}

size_t QIXDeviceChangeListenerMac::ObserverCount() {
    std::lock_guard<std::recursive_mutex> g(m_observerLock);
    return m_observerList.size();
}

void QIXDeviceChangeListenerMac::NotifyAll(int type) {
    std::lock_guard<std::recursive_mutex> g(m_observerLock);
    for (QIXDeviceEnumeratorMac* e : m_observerList)
        e->OnAudioSystemCallbackProc(static_cast<MacSysEventType>(type), false);
}

OSStatus QIXDeviceChangeListenerMac::AudioHardwareChangeListener(AudioObjectID object, UInt32 count,
                                                                 const AudioObjectPropertyAddress* addresses,
                                                                 void* clientData) {
    (void)object;
    auto* self = static_cast<QIXDeviceChangeListenerMac*>(clientData);
    if (self == nullptr) {
        QIXAE_TRACE(0, "QIXDeviceChangeListenerMac::AudioHardwareChangeListener() inClientData==NULL");
        return 0;
    }
    if (addresses == nullptr) return 0;
    for (UInt32 i = 0; i < count; ++i) {
        switch (addresses[i].mSelector) {
            case kAudioHardwarePropertyDevices:
                QIXAE_TRACE(2, "QIXDeviceChangeListenerMac::AudioHardwareChangeListener(), devicelist change!!!");
                self->NotifyAll(Device_ListChange);
                return 0;
            case kAudioHardwarePropertyDefaultInputDevice:
                self->NotifyAll(Device_DefaultInputDeviceChange);
                return 0;
            case kAudioHardwarePropertyDefaultOutputDevice:
                self->NotifyAll(Device_DefaultOutputDeviceChange);
                return 0;
            default:
                break;
        }
    }
    return 0;
}
