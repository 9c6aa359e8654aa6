/*
 * Builds and destroys capture platforms, either directly or through a replaceable hook object.
 * QixAeCreateCapturePlatformExWithVarod and QixAeDestroyCapturePlatformEx forward to a hook, while
 * the other create and destroy functions handle the Core Audio class themselves, whatever hook is
 * installed. A platform made through the hook should also go back through it, since an injected
 * hook may hand out objects it manages itself.
 */
#include "capture/CapturePlatformFactory.h"

#include <new>

#include "capture/mac/AudioCapturePlatformMac.h"
#include "capture/mac/AudioCapturePlatformMacSck.h"
#include "foundation/AeTrace.h"

int32_t CQixHookAudioCapturePlatformInterface::Create(IQixAeAudioCapturePlatform** out, long type,
                                                      ulmarin::Varod* varod) {
    if (out == nullptr) return -1;
    // Type 3 gives the ScreenCaptureKit platform and any other value the Core Audio one, so types
    // 0 and 1 yield the same class. The nothrow new turns a lack of memory into -1 with *out null.
    if (type == kCapturePlatformTypeSystemAudio) {
        *out = new (std::nothrow) QixAeAudioCapturePlatformMacSck(varod);
        return *out != nullptr ? 0 : -1;
    }
    *out = new (std::nothrow) QixAeAudioCapturePlatformMac(varod);
    return *out != nullptr ? 0 : -1;
}

int32_t CQixHookAudioCapturePlatformInterface::Destroy(IQixAeAudioCapturePlatform* platform, long type) {
    (void)type;
    delete platform;
    return 0;
}

std::function<int32_t(IQixHookAudioCapturePlatformInterface*&)> setInjectHook(
    std::function<int32_t(IQixHookAudioCapturePlatformInterface*&)> creator) {
    return InterfaceHookFactory<IQixHookAudioCapturePlatformInterface>::setInjectHook(std::move(creator));
}

int32_t newInterface(IQixHookAudioCapturePlatformInterface*& out) {
    return InterfaceHookFactory<IQixHookAudioCapturePlatformInterface>::newInterface(out);
}

int32_t QixAeCreateCapturePlatform(IQixAeAudioCapturePlatform** out, ulmarin::Varod* varod) {
    if (out == nullptr) return -1;
    *out = new (std::nothrow) QixAeAudioCapturePlatformMac(varod);
    return *out != nullptr ? 0 : -1;
}

int32_t QixAeDestroyCapturePlatform(IQixAeAudioCapturePlatform* platform) {
    delete platform;
    return 0;
}

int32_t QixAeCreateCapturePlatformEx(IQixAeAudioCapturePlatform** out, long type) {
    (void)type;
    return QixAeCreateCapturePlatform(out, nullptr);
}

int32_t QixAeCreateCapturePlatformExWithVarod(IQixAeAudioCapturePlatform** out, long type, ulmarin::Varod* varod) {
    std::shared_ptr<IQixHookAudioCapturePlatformInterface> hook =
        InterfaceHookFactory<IQixHookAudioCapturePlatformInterface>::Create();
    if (!hook) return -1;
    return hook->Create(out, type, varod);
}

int32_t QixAeDestroyCapturePlatformEx(IQixAeAudioCapturePlatform* platform, long type) {
    // This is not the hook object that created the platform, so a hook cannot rely on state kept
    // in its own instance between Create and Destroy.
    std::shared_ptr<IQixHookAudioCapturePlatformInterface> hook =
        InterfaceHookFactory<IQixHookAudioCapturePlatformInterface>::Create();
    if (!hook) return -1;
    return hook->Destroy(platform, type);
}
