// The virtual sharing device's volume sink: posts each change of its own
// device to the engine's main dispatcher.
#include "device/AudioVirtualDeviceAdaptor.h"

#include <cctype>
#include <cstring>
#include <functional>

#include "device/AudioDeviceManager.h"
#include "foundation/AeTrace.h"
#include "moru/MrEvent.h"

namespace ulmarin {

AudioVirtualDeviceAdaptor::AudioVirtualDeviceAdaptor(const QixAEdeviceID* id, AudioDeviceManager* manager)
    : m_pManager(nullptr) {
    if (id != nullptr) CopyDeviceId(&m_deviceId, id);
    m_pManager.store(manager, std::memory_order_release);
    QIXAE_TRACE(2, "AudioVirtualDeviceAdaptor::AudioVirtualDeviceAdaptor"
                       << MaskNameForLog(std::string(m_deviceId.sCoreID,
                                                     strnlen(m_deviceId.sCoreID, sizeof(m_deviceId.sCoreID)))));
}

AudioVirtualDeviceAdaptor::~AudioVirtualDeviceAdaptor() {
    m_deviceId.Reset();
    QIXAE_TRACE(2, "AudioVirtualDeviceAdaptor::~AudioVirtualDeviceAdaptor");
}

// Only the manager pointer is cleared: a notice running concurrently on the
// control's thread may still read the id, and no notice acts without a manager.
void AudioVirtualDeviceAdaptor::Terminate() { m_pManager.store(nullptr, std::memory_order_release); }

bool AudioVirtualDeviceAdaptor::IsOwnDevice(const QixAEdeviceID& id) const {
    std::size_t a = strnlen(id.sCoreID, sizeof(id.sCoreID));
    std::size_t b = strnlen(m_deviceId.sCoreID, sizeof(m_deviceId.sCoreID));
    if (a != b) return false;
    for (std::size_t i = 0; i < a; ++i) {
        if (std::toupper(static_cast<unsigned char>(id.sCoreID[i])) !=
            std::toupper(static_cast<unsigned char>(m_deviceId.sCoreID[i])))
            return false;
    }
    return true;
}

void AudioVirtualDeviceAdaptor::PostAlignment(int volume, bool mute, const char* failureText) {
    AudioDeviceManager* manager = Manager();
    if (manager == nullptr) return;
    AddRef();
    auto* job = new CMrInvokeEvent<std::function<int()>>([this, volume, mute]() {
        if (AudioDeviceManager* m = Manager()) {
            const unsigned short type = kQixAEVolumeCtrlType1;
            m->_AlignSoundcardVolumeV2P(type, volume, mute);
        }
        Release();
        return 0;
    });
    if (manager->Invoke(job, true, -1) != 0) {
        Release();
        QIXAE_TRACE(1, failureText);
    }
}

void AudioVirtualDeviceAdaptor::OnVolumeChange(const QixAEdeviceID& id, unsigned volume, QixAEVolumeCtrlType type) {
    (void)type;
    if (Manager() == nullptr || !IsOwnDevice(id)) return;
    // Volumes are 0..65535; a larger value is taken as full scale.
    PostAlignment(static_cast<int>(volume > 65535u ? 65535u : volume), false,
                  "AudioVirtualDeviceAdaptor::OnVolumeChange, failed to post to Main thread!");
}

void AudioVirtualDeviceAdaptor::OnMuteChange(const QixAEdeviceID& id, bool mute, QixAEVolumeCtrlType type) {
    (void)type;
    if (Manager() == nullptr || !IsOwnDevice(id)) return;
    PostAlignment(-1, mute, "AudioVirtualDeviceAdaptor::OnMuteChange, failed to post to Main thread!");
}

int32_t CreateVirtualDeviceAdaptor(IAudioVirtualDeviceAdaptor*& out, const QixAEdeviceID* id,
                                   AudioDeviceManager* manager) {
    out = new AudioVirtualDeviceAdaptor(id, manager);
    return static_cast<int32_t>(out->AddRef());
}

}  // namespace ulmarin
