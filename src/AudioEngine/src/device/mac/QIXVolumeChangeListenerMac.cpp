/*
 * Connects the HAL's volume and mute notifications to the volume controls in m_observers. Adding
 * or removing a control changes the list under m_observerLock and then, with the lock released,
 * updates the HAL listeners through Listen. A notification enters one of four static procedures,
 * which fix its direction and property; VolumeCallback or MuteCallback reads the new value, and
 * ForEachMatching passes it to the controls of that device and direction. The singleton's address
 * is the client pointer given to the HAL, so it comes back with each notification.
 */
#include "device/mac/QIXVolumeChangeListenerMac.h"

#include <algorithm>
#include <vector>

#include "device/mac/QIXVolumeControlMac.h"
#include "foundation/AeTrace.h"

namespace {

using Proc = AudioObjectPropertyListenerProc;

// Adding and removing share this function because the HAL finds a listener to remove by the same
// address, procedure and client pointer it was added with. A failure is only traced, so Listen
// goes on with the next element.
void Register(AudioDeviceID device, const AudioObjectPropertyAddress& a, Proc proc, void* self, bool add,
              const char* what) {
    OSStatus r = add ? AudioObjectAddPropertyListener(device, &a, proc, self)
                     : AudioObjectRemovePropertyListener(device, &a, proc, self);
    if (r != 0) QIXAE_TRACE(1, what << r);
}

}  // namespace

QIXVolumeChangeListenerMac& QIXVolumeChangeListenerMac::Instance() {
    // Built on the first call, which C++ makes thread-safe. The address then stays fixed, as its
    // use as HAL client pointer requires.
    static QIXVolumeChangeListenerMac s_listener;
    return s_listener;
}

QIXVolumeChangeListenerMac::~QIXVolumeChangeListenerMac() {
    std::lock_guard<std::recursive_mutex> g(m_observerLock);
    // The list holds no references, so clearing it releases no control.
    m_observers.clear();
}

// Both directions of the call take the same branches, so a removal names the listeners that the
// add registered, as long as the device reports the same properties.
void QIXVolumeChangeListenerMac::Listen(AudioDeviceID device, bool input, bool add) {
    // A control whose UID matched no device has id 0 and gets no HAL listeners.
    if (device == 0) return;
    const AudioObjectPropertyScope scope = input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
    // Volume: the main element when the device has it there, else the
    // channels (1..3 for input, 1..2 for output).
    AudioObjectPropertyAddress vol{kAudioDevicePropertyVolumeScalar, scope, kAudioObjectPropertyElementMain};
    Proc volProc = input ? &InputVolumeChangeListener : &OutputVolumeChangeListener;
    const char* volText = input ? (add ? "QIXDeviceChangeListenerMac::AddInputVolumeListeners() kAudioDevicePropertyVolumeScalar err = "
                                       : "QIXDeviceChangeListenerMac::RemoveInputVolumeListeners() pa.mElement err = ")
                                : (add ? "QIXDeviceChangeListenerMac::AddOutputVolumeListeners() kAudioDevicePropertyVolumeScalar err = "
                                       : "QIXDeviceChangeListenerMac::RemoveOutputVolumeListeners() kAudioDevicePropertyVolumeScalar err = ");
    if (AudioObjectHasProperty(device, &vol)) {
        Register(device, vol, volProc, this, add, volText);
    } else {
        // An output device without a main volume is tried on elements 1 and 2, an input device on
        // 1, 2 and 3; a registration that fails on one does not stop the others.
        const UInt32 last = input ? 3u : 2u;
        for (UInt32 c = 1; c <= last; ++c) {
            vol.mElement = c;
            Register(device, vol, volProc, this, add, volText);
        }
    }
    // Mute is watched on the main element only; without the property there, no mute listener is
    // registered for this device and direction.
    AudioObjectPropertyAddress mute{kAudioDevicePropertyMute, scope, kAudioObjectPropertyElementMain};
    if (AudioObjectHasProperty(device, &mute)) {
        Register(device, mute, input ? &MicBeMutedListener : &SpeakerBeMutedListener, this, add,
                 input ? (add ? "QIXDeviceChangeListenerMac::AddMicMuteVolumeListeners() kAudioDevicePropertyMute err = "
                              : "QIXDeviceChangeListenerMac::RemoveMicMuteVolumeListeners() kAudioDevicePropertyMute err = ")
                       : (add ? "QIXDeviceChangeListenerMac::AddMuteVolumeListeners() kAudioDevicePropertyMute err = "
                              : "QIXDeviceChangeListenerMac::RemoveMuteVolumeListeners() kAudioDevicePropertyMute err = "));
    }
}

int QIXVolumeChangeListenerMac::AddVolumeCtrlObserver(QIXVolumeControlMac* control) {
    if (control == nullptr) return -1;
    {
        std::lock_guard<std::recursive_mutex> g(m_observerLock);
        // RegisterNotification comes here for every new sink, so a control that gains a second
        // sink is found here and its HAL listeners stay as they are.
        if (std::find(m_observers.begin(), m_observers.end(), control) != m_observers.end()) {
            QIXAE_TRACE(2, "QIXVolumeChangeListenerMac::AddVolumeCtrlObserver(),already added");
            return 0;
        }
        m_observers.push_back(control);
    }
    // Called with the lock released: the HAL's notification thread takes m_observerLock in
    // ForEachMatching, so holding it across a HAL call could leave the two threads waiting for
    // each other.
    Listen(control->DeviceId(), control->IsInput(), true);
    return 0;
}

int QIXVolumeChangeListenerMac::RemoveVolumeCtrlObserver(QIXVolumeControlMac* control) {
    if (control == nullptr) return -1;
    {
        std::lock_guard<std::recursive_mutex> g(m_observerLock);
        auto it = std::find(m_observers.begin(), m_observers.end(), control);
        if (it != m_observers.end()) m_observers.erase(it);
        // With two controls on output device 50, removing the first finds the second here and
        // keeps the HAL listeners; removing the second finds none and goes on to Listen. The
        // control must still be alive, since its id and direction are read.
        for (QIXVolumeControlMac* c : m_observers)
            if (c->DeviceId() == control->DeviceId() && c->IsInput() == control->IsInput()) return 0;
    }
    Listen(control->DeviceId(), control->IsInput(), false);
    return 0;
}

QIXVolumeControlMac* QIXVolumeChangeListenerMac::QueryVolumeCtrlObserver(AudioDeviceID device, bool input) {
    std::lock_guard<std::recursive_mutex> g(m_observerLock);
    for (QIXVolumeControlMac* c : m_observers) {
        if (c->DeviceId() == device && c->IsInput() == input) {
            // Taken under the lock: Destroy leaves the list before it drops its reference, so a
            // listed control cannot lose that one before this is added. The caller owes a Release.
            c->AddRef();
            return c;
        }
    }
    return nullptr;
}

// Copies the matching controls with a reference each under the lock, then calls them without it,
// so a control may add or remove itself meanwhile without disturbing the loop.
template <class F>
void QIXVolumeChangeListenerMac::ForEachMatching(AudioDeviceID device, bool input, F fn) {
    std::vector<QIXVolumeControlMac*> found;
    {
        std::lock_guard<std::recursive_mutex> g(m_observerLock);
        for (QIXVolumeControlMac* c : m_observers) {
            if (c->DeviceId() == device && c->IsInput() == input) {
                c->AddRef();
                found.push_back(c);
            }
        }
    }
    for (QIXVolumeControlMac* c : found) {
        fn(c);
        // May be the last reference; the control's destructor then calls RemoveVolumeCtrlObserver,
        // which is one more reason the lock is free here.
        c->Release();
    }
}

void QIXVolumeChangeListenerMac::OnVolumeChangedMsg(bool input, AudioDeviceID device, float scalar) {
    QIXAE_TRACE(3, "QIXVolumeChangeListenerMac::OnVolumeChangedMsg,input:" << input << ",deviceID:" << device
                                                                           << ",volume:" << scalar);
    // The same conversion as in the control's getters, so OnVolumeChange can compare the result
    // with the volume it stored.
    unsigned volume = QIXVolumeControlMac::ScalarToVolume(scalar);
    ForEachMatching(device, input, [volume](QIXVolumeControlMac* c) { c->OnVolumeChange(volume); });
}

void QIXVolumeChangeListenerMac::OnSpeakerMuteChangedMsg(AudioDeviceID device, bool mute) {
    QIXAE_TRACE(2, "QIXVolumeChangeListenerMac::OnSpeakerMuteChangedMsg,deviceID:" << device << ",mute:" << mute);
    ForEachMatching(device, false, [mute](QIXVolumeControlMac* c) { c->OnSpeakerMuteChange(mute); });
}

void QIXVolumeChangeListenerMac::OnMicMuteChangedMsg(AudioDeviceID device, bool mute) {
    QIXAE_TRACE(2, "QIXVolumeChangeListenerMac::OnMicMuteChangedMsg,deviceID:" << device << ",mute:" << mute);
    ForEachMatching(device, true, [mute](QIXVolumeControlMac* c) { c->OnMicMuteChange(mute); });
}

namespace {

// One notification can carry several addresses, so each is checked for the volume selector. The
// scope is not looked at: the direction comes from the procedure that was registered.
OSStatus VolumeCallback(bool input, AudioObjectID device, UInt32 count, const AudioObjectPropertyAddress* addresses,
                        void* client) {
    auto* self = static_cast<QIXVolumeChangeListenerMac*>(client);
    if (self == nullptr || count == 0 || addresses == nullptr) return 0;
    for (UInt32 i = 0; i < count; ++i) {
        if (addresses[i].mSelector != kAudioDevicePropertyVolumeScalar) continue;
        Float32 scalar = 0;
        UInt32 size = sizeof scalar;
        // The reported address names the scope and element that changed, so the read gets that
        // channel's value. A failed read is not passed on.
        if (AudioObjectGetPropertyData(device, &addresses[i], 0, nullptr, &size, &scalar) == 0)
            self->OnVolumeChangedMsg(input, device, scalar);
    }
    return 0;
}

// The mute counterpart of VolumeCallback: the property is an integer switch, where any value but 0
// means muted, and the direction picks the speaker or the microphone message.
OSStatus MuteCallback(bool input, AudioObjectID device, UInt32 count, const AudioObjectPropertyAddress* addresses,
                      void* client) {
    auto* self = static_cast<QIXVolumeChangeListenerMac*>(client);
    if (self == nullptr || count == 0 || addresses == nullptr) return 0;
    for (UInt32 i = 0; i < count; ++i) {
        if (addresses[i].mSelector != kAudioDevicePropertyMute) continue;
        UInt32 value = 0;
        UInt32 size = sizeof value;
        AudioObjectGetPropertyData(device, &addresses[i], 0, nullptr, &size, &value);
        if (input)
            self->OnMicMuteChangedMsg(device, value != 0);
        else
            self->OnSpeakerMuteChangedMsg(device, value != 0);
    }
    return 0;
}

}  // namespace

// The HAL takes plain function pointers, so each procedure adds its fixed direction to the
// arguments and leaves the work to the shared callback.
OSStatus QIXVolumeChangeListenerMac::InputVolumeChangeListener(AudioObjectID d, UInt32 n,
                                                               const AudioObjectPropertyAddress* a, void* c) {
    return VolumeCallback(true, d, n, a, c);
}
OSStatus QIXVolumeChangeListenerMac::OutputVolumeChangeListener(AudioObjectID d, UInt32 n,
                                                                const AudioObjectPropertyAddress* a, void* c) {
    return VolumeCallback(false, d, n, a, c);
}
OSStatus QIXVolumeChangeListenerMac::MicBeMutedListener(AudioObjectID d, UInt32 n, const AudioObjectPropertyAddress* a,
                                                        void* c) {
    return MuteCallback(true, d, n, a, c);
}
OSStatus QIXVolumeChangeListenerMac::SpeakerBeMutedListener(AudioObjectID d, UInt32 n,
                                                            const AudioObjectPropertyAddress* a, void* c) {
    return MuteCallback(false, d, n, a, c);
}
