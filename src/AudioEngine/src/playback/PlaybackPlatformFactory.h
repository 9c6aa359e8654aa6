#pragma once
// The playback-platform factory: two exported functions that build and
// destroy speaker platforms through an injectable hook, so tests can install
// another creator with InterfaceHookFactory<...>::setInjectHook.
//
// Rules:
//  1. Control threads only (the engine's control thread or its caller).
//  2. setInjectHook stores the creator for every later factory call; an
//     empty function restores the default hook (the macOS platform).
// Ownership: a created platform belongs to the caller until it hands it to
// QixAeDestroyPlaybackPlatform.
//
//   IQixAeAudioPlayPlatform* p = nullptr;
//   if (QixAeCreatePlaybackPlatform(&p, varod, -1) == 0) { ...; QixAeDestroyPlaybackPlatform(p, 1); }
#include <cstdint>
#include <functional>

#include "foundation/QixAeExport.h"
#include "playback/IQixAeAudioPlayPlatform.h"
#include "playback/PlatformCommon.h"

class IQixHookAudioPlaybackPlatformInterface : public Iinit<> {
public:
    ~IQixHookAudioPlaybackPlatformInterface() override = default;
    int32_t init() override { return 0; }
    // type: not used by the default hook.
    virtual int32_t Create(IQixAeAudioPlayPlatform** platform, ulmarin::Varod* varod, long type) = 0;
    virtual int32_t Destroy(IQixAeAudioPlayPlatform* platform, long type) = 0;
};

// Default hook: builds QixAeAudioPlaybackPlatformMac.
class CQixHookAudioPlaybackPlatformInterface : public IQixHookAudioPlaybackPlatformInterface {
public:
    int32_t Create(IQixAeAudioPlayPlatform** platform, ulmarin::Varod* varod, long type) override;
    int32_t Destroy(IQixAeAudioPlayPlatform* platform, long type) override;
};

template <>
struct InterfaceHookTraits<IQixHookAudioPlaybackPlatformInterface> {
    using Default = CQixHookAudioPlaybackPlatformInterface;
    static const char* Name() { return "IQixHookAudioPlaybackPlatformInterface"; }
    static const char* DefaultName() { return "CQixHookAudioPlaybackPlatformInterface"; }
};

using PlaybackPlatformHookFactory = InterfaceHookFactory<IQixHookAudioPlaybackPlatformInterface>;

// The test seams: store a creator for every later factory call (an empty
// function restores the default hook) and return the previous one; make a
// hook through the stored creator or the default.
QIXAE_API std::function<int32_t(IQixHookAudioPlaybackPlatformInterface*&)> setInjectHook(
    std::function<int32_t(IQixHookAudioPlaybackPlatformInterface*&)> creator);
QIXAE_API int32_t newInterface(IQixHookAudioPlaybackPlatformInterface*& out);

// 0, or -1 when no hook could be made; otherwise the hook's result.
QIXAE_C_API int QixAeCreatePlaybackPlatform(IQixAeAudioPlayPlatform** platform, ulmarin::Varod* varod, long type);
QIXAE_C_API int QixAeDestroyPlaybackPlatform(IQixAeAudioPlayPlatform* platform, long type);
