#pragma once
// Capture-platform factory: engines never construct a platform class; they
// ask these functions, which build the platform through an injectable hook
// object (tests inject a creator whose hook hands out a scripted platform).
//
// Threads:
//  1. setInjectHook: before any engine creates a platform (a test's SetUp);
//     the creator is swapped under a short lock.
//  2. Create/destroy functions: the engines' control threads (any thread).
//
// Ownership: a platform written through `out` belongs to the caller until it
// hands it to the matching destroy function. Every request builds a fresh
// hook object and drops it before returning.
//
//   IQixAeAudioCapturePlatform* p = nullptr;
//   if (QixAeCreateCapturePlatformExWithVarod(&p, 1, varod) == 0) { ...; QixAeDestroyCapturePlatformEx(p, 1); }
//   auto old = setInjectHook([](IQixHookAudioCapturePlatformInterface*& h) { h = new FakeHook; return 0; });
#include <cstdint>
#include <functional>

#include "capture/IQixAeAudioCapturePlatform.h"
#include "foundation/QixAeExport.h"

// Platform types: 3 system audio (ScreenCaptureKit); any other the Core Audio
// microphone platform.
constexpr long kCapturePlatformTypeSystemAudio = 3;

class IQixHookAudioCapturePlatformInterface : public Iinit<> {
public:
    int32_t init() override { return 0; }
    virtual int32_t Create(IQixAeAudioCapturePlatform** out, long type, ulmarin::Varod* varod) = 0;
    virtual int32_t Destroy(IQixAeAudioCapturePlatform* platform, long type) = 0;
};

class CQixHookAudioCapturePlatformInterface : public IQixHookAudioCapturePlatformInterface {
public:
    // -1 for a null out; TAV_E_NOTIMPL for the system-audio type (that
    // platform is not part of this library yet); else 0 and a new platform.
    int32_t Create(IQixAeAudioCapturePlatform** out, long type, ulmarin::Varod* varod) override;
    int32_t Destroy(IQixAeAudioCapturePlatform* platform, long type) override;
};

template <>
struct InterfaceHookTraits<IQixHookAudioCapturePlatformInterface> {
    using Default = CQixHookAudioCapturePlatformInterface;
    static const char* Name() { return "IQixHookAudioCapturePlatformInterface"; }
    static const char* DefaultName() { return "CQixHookAudioCapturePlatformInterface"; }
};

// Stores the process-wide creator of capture hook objects and returns the one
// it replaces; an empty function restores the default hook.
QIXAE_API std::function<int32_t(IQixHookAudioCapturePlatformInterface*&)> setInjectHook(
    std::function<int32_t(IQixHookAudioCapturePlatformInterface*&)> creator);
// A hook object from the creator, or a default hook (0).
QIXAE_API int32_t newInterface(IQixHookAudioCapturePlatformInterface*& out);

// -1 for a null out; else a new Core Audio platform (never the hook).
QIXAE_C_API int32_t QixAeCreateCapturePlatform(IQixAeAudioCapturePlatform** out, ulmarin::Varod* varod);
QIXAE_C_API int32_t QixAeDestroyCapturePlatform(IQixAeAudioCapturePlatform* platform);
// The type is not used and no settings record is attached.
QIXAE_C_API int32_t QixAeCreateCapturePlatformEx(IQixAeAudioCapturePlatform** out, long type);
// Through the hook: -1 without a hook object, else the hook's result.
QIXAE_C_API int32_t QixAeCreateCapturePlatformExWithVarod(IQixAeAudioCapturePlatform** out, long type,
                                                          ulmarin::Varod* varod);
QIXAE_C_API int32_t QixAeDestroyCapturePlatformEx(IQixAeAudioCapturePlatform* platform, long type);
