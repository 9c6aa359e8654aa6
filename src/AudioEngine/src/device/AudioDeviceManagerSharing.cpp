// Device manager: preparing and deleting the sharing-capture devices.
#include "device/AudioDeviceManager.h"
#include "device/AudioDeviceManagerJobs.h"
#include "foundation/Varod.h"

namespace ulmarin {

using namespace device_detail;

// Opens the sharing device (type 3), connects the receiver and aligns the
// virtual device's volume with the speaker's. The open's result.
int AudioDeviceManager::OpenSharingDevice(QixAEdeviceID& id, ICaptureReceiver* receiver) {
    int r = Open(&id, nullptr, nullptr);
    if (r != 0) return r;
    AddCaptureReceiver(&id, receiver);
    _AlignSoundcardVolumeP2V();
    return 0;
}

int AudioDeviceManager::PrepareSharingDevice(ICaptureReceiver* first, ICaptureReceiver* second) {
    QIXAE_DM_ENTRY("AudioDeviceManager::PrepareSharingDevice",
                   << ", " << "receiver" << "=" << static_cast<const void*>(first));
    if (m_pDeviceEnum == nullptr) return kResultAudioFail;
    int r = m_pDeviceEnum->PrepareSharingDevice();
    if (r != 0) return r;
    QixAEdeviceID id;
    int g = m_pDeviceEnum->GetSharingDevice(id, true);
    if (g == 0) {
        int opened = OpenSharingDevice(id, first);
        if (opened != 0) return opened;
    }
    bool processBased = m_pVarod != nullptr && m_pVarod->m_bProcessSharing.Load() != 0;
    if (!processBased) return g;
    r = m_pDeviceEnum->GetProcessBasedSharingDevice(id, true);
    if (r != 0) return r;
    return OpenSharingDevice(id, second);
}

void AudioDeviceManager::CloseSharingDevice(QixAEdeviceID& id, ICaptureReceiver* receiver, const char* closeFailText) {
    RemoveCaptureReceiver(&id, receiver);
    int closed = Close(&id, nullptr);
    if (closed != 0) QIXAE_TRACE_CID(2, m_nCallID, closeFailText << closed);
    DeleteDevice(&id, false);
}

int AudioDeviceManager::DeleteSharingDevice(ICaptureReceiver* first, ICaptureReceiver* second) {
    QIXAE_DM_ENTRY("AudioDeviceManager::DeleteSharingDevice",
                   << ", " << "receiver" << "=" << static_cast<const void*>(first));
    if (m_pDeviceEnum == nullptr) return kResultAudioFail;
    QixAEdeviceID id;
    int r = m_pDeviceEnum->GetSharingDevice(id, false);
    if (r == 0) {
        CloseSharingDevice(id, first, "AudioDeviceManager::DeleteSharingDevice(), close failed ");
        r = m_pDeviceEnum->DeleteSharingDevice();
    }
    bool processBased = m_pVarod != nullptr && m_pVarod->m_bProcessSharing.Load() != 0;
    if (processBased) {
        r = m_pDeviceEnum->GetProcessBasedSharingDevice(id, false);
        if (r == 0) {
            CloseSharingDevice(id, second, "AudioDeviceManager::DeleteProcessBasedSharingDeviceOnWin(), close failed ");
            r = m_pDeviceEnum->DeleteSharingDevice();
        }
    }
    return r;
}

}  // namespace ulmarin
