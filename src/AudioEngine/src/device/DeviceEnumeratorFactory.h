#pragma once
// The device-enumerator factory: CreateDeviceEnumerator builds the platform
// enumerator through an injectable hook, so tests can install another creator
// with setInjectHook.
//
// Rules:
//  1. Control threads only (the device manager's "a-engine" or a test).
//  2. setInjectHook stores the creator for every later factory call (one
//     process-wide value, no lock); an empty function restores the default
//     hook (the Core Audio enumerator). It returns the previous creator.
// Ownership: a created enumerator carries one reference for the caller, who
// gives it back with Release.
//
//   IQIXDeviceEnumerator* e = nullptr;
//   if (CreateDeviceEnumerator(&e, false, varod) == 0) { ...; e->Release(); }
#include <cstdint>
#include <functional>

#include "device/IQIXDeviceEnumerator.h"
#include "foundation/QixAeExport.h"
#include "playback/PlatformCommon.h"

namespace ulmarin {
class Varod;
}

class IQixHookAudioDeviceEnumInterface : public Iinit<> {
public:
    ~IQixHookAudioDeviceEnumInterface() override = default;
    int32_t init() override { return 0; }
    // flag: not used by the default hook.
    virtual int32_t Create(IQIXDeviceEnumerator** out, bool flag, ulmarin::Varod* settings) = 0;
};

// Default hook: builds QIXDeviceEnumeratorMac with one reference.
class CQixHookAudioDeviceEnumInterface : public IQixHookAudioDeviceEnumInterface {
public:
    int32_t Create(IQIXDeviceEnumerator** out, bool flag, ulmarin::Varod* settings) override;
};

template <>
struct InterfaceHookTraits<IQixHookAudioDeviceEnumInterface> {
    using Default = CQixHookAudioDeviceEnumInterface;
    static const char* Name() { return "IQixHookAudioDeviceEnumInterface"; }
    static const char* DefaultName() { return "CQixHookAudioDeviceEnumInterface"; }
};

using DeviceEnumHookFactory = InterfaceHookFactory<IQixHookAudioDeviceEnumInterface>;

QIXAE_API std::function<int32_t(IQixHookAudioDeviceEnumInterface*&)> setInjectHook(
    std::function<int32_t(IQixHookAudioDeviceEnumInterface*&)> creator);
QIXAE_API int32_t newInterface(IQixHookAudioDeviceEnumInterface*& out);

// 0; TAV_E_AUDIO_FAIL when no hook could be made (out untouched); otherwise
// the hook's result.
QIXAE_API int CreateDeviceEnumerator(IQIXDeviceEnumerator** out, bool flag, ulmarin::Varod* settings);
// Not supported on this platform: TAV_E_NOTIMPL.
QIXAE_C_API int QixAeCreateSoundCardProperty(void** property);
QIXAE_C_API int QixAeDestroySoundCardProperty(void* property);
