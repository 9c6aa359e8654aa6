/*
 * Creates and destroys playback platforms through a short-lived hook object. Each exported call
 * has PlaybackPlatformHookFactory make a new hook, forwards to it and drops it on return, so
 * nothing stored in the hook itself lasts from a create to the matching destroy.
 */
#include "playback/PlaybackPlatformFactory.h"

#include "foundation/AeTrace.h"
#include "playback/mac/QixAeAudioPlaybackPlatformMac.h"

int32_t CQixHookAudioPlaybackPlatformInterface::Create(IQixAeAudioPlayPlatform** platform, ulmarin::Varod* varod,
                                                       long type) {
    (void)type;
    if (platform == nullptr) return -1;
    *platform = new QixAeAudioPlaybackPlatformMac(varod);
    return 0;
}

int32_t CQixHookAudioPlaybackPlatformInterface::Destroy(IQixAeAudioPlayPlatform* platform, long type) {
    (void)type;
    QIXAE_TRACE(3, "QixAeDestroyPlaybackPlatform");
    delete platform;
    return 0;
}

std::function<int32_t(IQixHookAudioPlaybackPlatformInterface*&)> setInjectHook(
    std::function<int32_t(IQixHookAudioPlaybackPlatformInterface*&)> creator) {
    return PlaybackPlatformHookFactory::setInjectHook(std::move(creator));
}

int32_t newInterface(IQixHookAudioPlaybackPlatformInterface*& out) {
    return PlaybackPlatformHookFactory::newInterface(out);
}

QIXAE_C_API int QixAeCreatePlaybackPlatform(IQixAeAudioPlayPlatform** platform, ulmarin::Varod* varod, long type) {
    std::shared_ptr<IQixHookAudioPlaybackPlatformInterface> hook = PlaybackPlatformHookFactory::Create();
    // Create gives no hook when the creator fails, yields null or init is nonzero; *platform is
    // then left unwritten.
    if (!hook) return -1;
    return hook->Create(platform, varod, type);
}

QIXAE_C_API int QixAeDestroyPlaybackPlatform(IQixAeAudioPlayPlatform* platform, long type) {
    std::shared_ptr<IQixHookAudioPlaybackPlatformInterface> hook = PlaybackPlatformHookFactory::Create();
    // Without a hook nothing is deleted, so after this -1 the platform still exists and stays with
    // the caller.
    if (!hook) return -1;
    return hook->Destroy(platform, type);
}
