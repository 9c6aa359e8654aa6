// Device manager: per-device requests forwarded to one device engine.
#include <initializer_list>

#include "device/AudioDeviceManager.h"
#include "device/AudioDeviceManagerJobs.h"

namespace ulmarin {

using namespace device_detail;

// The job finds the first engine of kind Iface that matches the id, when the
// id's flow is one of `flows` (empty: any flow), and stores call(engine).
template <class Iface, class Call>
int AudioDeviceManager::ForwardJob(QixAEdeviceID* id, int defaultResult, std::initializer_list<uint32_t> flows,
                                   Call&& call) {
    int slot = defaultResult;
    return RunDeviceJob(slot, [&]() {
        if (id == nullptr) return slot;
        bool accepted = flows.size() == 0;
        for (uint32_t f : flows) accepted = accepted || f == id->flow;
        if (!accepted) return slot;
        for (AudioDeviceInterface* e : m_DeviceEngineList) {
            auto* face = dynamic_cast<Iface*>(e);
            if (face != nullptr && face->IsSameDevice(id)) return call(face);
        }
        return slot;
    });
}

int AudioDeviceManager::AddCaptureReceiver(QixAEdeviceID* id, ICaptureReceiver* receiver) {
    QIXAE_DM_ENTRY("AudioDeviceManager::AddCaptureReceiver", QIXAE_DM_NO_EXTRA);
    return ForwardJob<AudioCaptureInterface>(id, kResultAudioFail, {0, 2, 4, 6},
                                             [&](AudioCaptureInterface* c) { return c->AddCaptureReceiver(receiver); });
}

int AudioDeviceManager::RemoveCaptureReceiver(QixAEdeviceID* id, ICaptureReceiver* receiver) {
    QIXAE_DM_ENTRY("AudioDeviceManager::RemoveCaptureReceiver", QIXAE_DM_NO_EXTRA);
    return ForwardJob<AudioCaptureInterface>(
        id, kResultAudioFail, {0, 2, 4, 6}, [&](AudioCaptureInterface* c) { return c->RemoveCaptureReceiver(receiver); });
}

int AudioDeviceManager::sendDeviceNotification(QixAEdeviceID* id, AudioDeviceNotification kind, int a, int b) {
    QIXAE_DM_ENTRY("AudioDeviceManager::sendDeviceNotification", QIXAE_DM_NO_EXTRA);
    return ForwardJob<AudioCaptureInterface>(
        id, kResultAudioFail, {0}, [&](AudioCaptureInterface* c) { return c->SendDeviceNotification(kind, a, b); });
}

int AudioDeviceManager::setPlaybackDeviceForBuildInAEC(QixAEdeviceID* id, const QixAEdeviceID* playback) {
    QIXAE_DM_ENTRY("AudioDeviceManager::setPlaybackDeviceForBuildInAEC", QIXAE_DM_NO_EXTRA);
    return ForwardJob<AudioCaptureInterface>(id, kResultAudioFail, {0}, [&](AudioCaptureInterface* c) {
        return c->SetPlaybackDeviceForBuildInAEC(playback);
    });
}

int AudioDeviceManager::setExternalCapturePlatform(QixAEdeviceID* id, IQixAeAudioCapturePlatform* platform) {
    QIXAE_DM_ENTRY("AudioDeviceManager::setExternalCapturePlatform", QIXAE_DM_NO_EXTRA);
    return ForwardJob<AudioCaptureInterface>(id, 0, {4}, [&](AudioCaptureInterface* c) {
        c->SetExternalCapturePlatform(platform);
        return 0;
    });
}

int AudioDeviceManager::getCaptureCount(QixAEdeviceID* id, int& count) {
    return ForwardJob<AudioCaptureInterface>(id, kResultAudioFail, {0, 4},
                                             [&](AudioCaptureInterface* c) { return c->GetCaptureCount(count); });
}

int AudioDeviceManager::getPlaybackSystemCallbackSumDuration(QixAEdeviceID* id, float& duration) {
    return ForwardJob<AudioPlaybackInterface>(id, kResultAudioFail, {1, 5}, [&](AudioPlaybackInterface* p) {
        return p->GetSystemCallbackSumDuration(duration);
    });
}

int AudioDeviceManager::setDigitalVolume(QixAEdeviceID* id, unsigned int volume) {
    QIXAE_DM_ENTRY("AudioDeviceManager::setDigitalVolume", QIXAE_DM_NO_EXTRA);
    return ForwardJob<AudioDeviceInterface>(id, kResultAudioFail, {},
                                            [&](AudioDeviceInterface* d) { return d->SetDigitalVolume(volume); });
}

int AudioDeviceManager::getDigitalVolume(QixAEdeviceID* id, unsigned int& volume) {
    QIXAE_DM_ENTRY("AudioDeviceManager::getDigitalVolume", QIXAE_DM_NO_EXTRA);
    return ForwardJob<AudioDeviceInterface>(id, kResultAudioFail, {},
                                            [&](AudioDeviceInterface* d) { return d->GetDigitalVolume(volume); });
}

int AudioDeviceManager::getPlaybackDelay(QixAEdeviceID* id, int& delay) {
    QIXAE_DM_ENTRY("AudioDeviceManager::getPlaybackDelay", QIXAE_DM_NO_EXTRA);
    return ForwardJob<AudioPlaybackInterface>(id, kResultAudioFail, {1},
                                              [&](AudioPlaybackInterface* p) { return p->GetPlaybackDelay(delay); });
}

int AudioDeviceManager::getCaptureDelay(QixAEdeviceID* id, int& delay) {
    QIXAE_DM_ENTRY("AudioDeviceManager::getCaptureDelay", QIXAE_DM_NO_EXTRA);
    return ForwardJob<AudioCaptureInterface>(id, kResultAudioFail, {0},
                                             [&](AudioCaptureInterface* c) { return c->GetCaptureDelay(delay); });
}

int AudioDeviceManager::SetExternalPlayPlatform(QixAEdeviceID* id, IQixAeAudioPlayPlatform* platform) {
    QIXAE_DM_ENTRY("AudioDeviceManager::SetExternalPlayPlatform", QIXAE_DM_NO_EXTRA);
    return ForwardJob<AudioPlaybackInterface>(id, 0, {5}, [&](AudioPlaybackInterface* p) {
        p->SetExternalPlayPlatform(platform);
        return 0;
    });
}

int AudioDeviceManager::AddPlaybackReceiver(QixAEdeviceID* id, IPlaybackReceiver* receiver) {
    QIXAE_DM_ENTRY("AudioDeviceManager::AddPlaybackReceiver", QIXAE_DM_NO_EXTRA);
    return ForwardJob<AudioPlaybackInterface>(id, 0, {1, 5}, [&](AudioPlaybackInterface* p) {
        p->AddPlaybackReceiver(receiver);
        return 0;
    });
}

int AudioDeviceManager::RemovePlaybackReceiver(QixAEdeviceID* id) {
    QIXAE_DM_ENTRY("AudioDeviceManager::RemovePlaybackReceiver", QIXAE_DM_NO_EXTRA);
    return ForwardJob<AudioPlaybackInterface>(id, 0, {1, 5}, [&](AudioPlaybackInterface* p) {
        p->RemovePlaybackReceiver();
        return 0;
    });
}

// The mobile-unit operations run on the caller's thread; the engine list
// lock keeps the engine alive against a deletion on "a-engine".
void AudioDeviceManager::DisposeIOSAudioUnit(QixAEdeviceID* id, QixWaveFormat* format) {
    (void)format;
    if (id == nullptr) return;
    QIXAE_DM_ENTRY("AudioDeviceManager::DisposeIOSAudioUnit", << ", " << "pDeviceID->sCoreID" << "=" << MaskedCoreId(id));
    CMrGuardRecursive g(m_DeviceEngineListLock);
    AudioDeviceInterface* e = _getDeviceEngine(id);
    if (e != nullptr && id->flow <= QIXAE_DEVICE_RENDER) e->DisposeIOSAudioUnit();
}

int AudioDeviceManager::SpecialInit4Platform(QixAEdeviceID* id, QixWaveFormat* format) {
    (void)format;
    if (id == nullptr) return kResultOperationFailed;
    QIXAE_DM_ENTRY("AudioDeviceManager::SpecialInit4Platform", << ", " << "pDeviceID->sCoreID" << "=" << MaskedCoreId(id));
    CMrGuardRecursive g(m_DeviceEngineListLock);
    AudioDeviceInterface* e = _getDeviceEngine(id);
    if (e != nullptr && id->flow <= QIXAE_DEVICE_RENDER) return e->SpecialInit4Platform();
    return kResultOperationFailed;
}

int AudioDeviceManager::ForceStartOrStopIOSAudioUnit(QixAEdeviceID* id, bool start) {
    if (id == nullptr) return kResultOperationFailed;
    QIXAE_DM_ENTRY("AudioDeviceManager::ForceStartOrStopIOSAudioUnit",
                   << ", " << "pDeviceID->sCoreID" << "=" << MaskedCoreId(id));
    CMrGuardRecursive g(m_DeviceEngineListLock);
    AudioDeviceInterface* e = _getDeviceEngine(id);
    if (e != nullptr && id->flow <= QIXAE_DEVICE_RENDER) return e->ForceStartOrStopIOSAudioUnit(start);
    return kResultOperationFailed;
}

}  // namespace ulmarin
