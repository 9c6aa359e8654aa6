#pragma once
// The sink that the device manager registers on the virtual sharing device's
// volume control: a volume or mute change of that device is posted to the
// engine's main dispatcher, where the manager applies it to the speaker.
//
// Rules:
//  1. OnVolumeChange / OnMuteChange come on the volume control's notification
//     thread; they only compare the device's core id (ignoring letter case),
//     take a reference and post a job. Nothing else runs there.
//  2. Terminate runs on "a-engine" after the manager unregistered the sink;
//     later notices are dropped, and jobs still queued release and end.
//  3. AddRef / Release: any thread (atomic). The last Release deletes.
//
// Ownership: CreateVirtualDeviceAdaptor hands out one reference (count 1);
// every posted job holds one more. The manager is not owned.
//
//   ulmarin::IAudioVirtualDeviceAdaptor* a = nullptr;
//   ulmarin::CreateVirtualDeviceAdaptor(a, &sharingId, manager);   // 1
//   ctrl->RegisterNotification(a);
//   ...; ctrl->UnregisterNotification(a); a->Terminate(); a->Release();
#include <atomic>
#include <cstdint>

#include "device/IQIXVolumeControl.h"
#include "foundation/QixAEdeviceID.h"
#include "moru/MrMutex.h"
#include "moru/MrReference.h"

namespace ulmarin {

class AudioDeviceManager;

class IAudioVirtualDeviceAdaptor : public CMrReferenceControlT<CMrMutexThread>, public IQIXVolumeControlSink {
public:
    virtual void Terminate() = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    void LockSink() override {}
    void UnLockSink() override {}
    virtual void OnAdaptorSlot() {}
};

class AudioVirtualDeviceAdaptor : public IAudioVirtualDeviceAdaptor {
public:
    // id: copied (null keeps the default record); manager: not owned.
    AudioVirtualDeviceAdaptor(const QixAEdeviceID* id, AudioDeviceManager* manager);
    ~AudioVirtualDeviceAdaptor() override;

    void Terminate() override;
    uint32_t AddRef() override { return AddReference(); }
    uint32_t Release() override { return ReleaseReference(); }
    void OnVolumeChange(const QixAEdeviceID& id, unsigned volume, QixAEVolumeCtrlType type) override;
    void OnMuteChange(const QixAEdeviceID& id, bool mute, QixAEVolumeCtrlType type) override;

    // The manager the jobs reach (null after Terminate).
    AudioDeviceManager* Manager() const { return m_pManager.load(std::memory_order_acquire); }

private:
    bool IsOwnDevice(const QixAEdeviceID& id) const;
    // volume -1: a mute change with `mute`.
    void PostAlignment(int volume, bool mute, const char* failureText);

    std::atomic<AudioDeviceManager*> m_pManager;
    QixAEdeviceID m_deviceId;
};

// Creates an adaptor for the device and the manager, takes one reference and
// returns the count (1).
int32_t CreateVirtualDeviceAdaptor(IAudioVirtualDeviceAdaptor*& out, const QixAEdeviceID* id,
                                   AudioDeviceManager* manager);

}  // namespace ulmarin
