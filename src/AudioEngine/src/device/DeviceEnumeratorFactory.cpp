/*
 * Builds device enumerators through a replaceable hook: CreateDeviceEnumerator obtains a hook for
 * the call and passes its arguments on, and the default hook answers with the Core Audio
 * enumerator.
 */
#include "device/DeviceEnumeratorFactory.h"

#include <memory>

#include "device/mac/QIXDeviceEnumeratorMac.h"
#include "foundation/TavErrorCodes.h"

int32_t CQixHookAudioDeviceEnumInterface::Create(IQIXDeviceEnumerator** out, bool flag, ulmarin::Varod* settings) {
    (void)flag;
    if (out == nullptr) return static_cast<int32_t>(TAV_E_POINTER);
    QIXDeviceEnumeratorMac* e = new QIXDeviceEnumeratorMac(settings);
    // Takes the one reference that the caller gives back with Release; it is counted before the
    // pointer is handed out.
    e->AddRef();
    *out = e;
    return 0;
}

std::function<int32_t(IQixHookAudioDeviceEnumInterface*&)> setInjectHook(
    std::function<int32_t(IQixHookAudioDeviceEnumInterface*&)> creator) {
    return DeviceEnumHookFactory::setInjectHook(std::move(creator));
}

int32_t newInterface(IQixHookAudioDeviceEnumInterface*& out) { return DeviceEnumHookFactory::newInterface(out); }

int CreateDeviceEnumerator(IQIXDeviceEnumerator** out, bool flag, ulmarin::Varod* settings) {
    // The local pointer holds the hook through the call; the enumerator lives on by its own count.
    std::shared_ptr<IQixHookAudioDeviceEnumInterface> hook = DeviceEnumHookFactory::Create();
    if (!hook) return static_cast<int>(TAV_E_AUDIO_FAIL);
    return hook->Create(out, flag, settings);
}

QIXAE_C_API int QixAeCreateSoundCardProperty(void** property) {
    (void)property;
    return static_cast<int>(TAV_E_NOTIMPL);
}

QIXAE_C_API int QixAeDestroySoundCardProperty(void* property) {
    (void)property;
    return static_cast<int>(TAV_E_NOTIMPL);
}
