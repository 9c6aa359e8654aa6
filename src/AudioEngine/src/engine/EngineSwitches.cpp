// Engine interface slots of the switch set that belong to no group file: the
// desktop single-talker mode 2 pair (digital-AGC group of the record channel)
// and system-audio capture for sharing.
// The other switch slots live in the Engine*.cpp files of their group.
#include <vector>

#include "channel/AudioRecordChannelImpl.h"
#include "channel/ChangeMark.h"
#include "device/AudioDeviceInterface.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/AeTrace.h"
#include "moru/MrEvent.h"
#include "screencapture/ScreenCaptureKit.h"
#include "vintrel/Vintrel.h"

namespace {
// System-audio capture for sharing needs macOS 13.0 or later.
constexpr int kSckMinMajor = 13;
constexpr int kSckMinMinor = 0;
}  // namespace

// ---- Desktop single-talker mode 2 (the new digital AGC's second version)

int CQixAudioEngineImpl::SetDesktopST20Status(bool enable) {
    return ApplyChannelSwitch(
        m_pRecordChannel,
        [](ulmarin::AudioChannelInterface& c, int v) {
            static_cast<ulmarin::AudioRecordChannelImpl&>(c).UpdateSwitches(
                [v](ulmarin::RecordSwitches& s) { s.new_agc_v2_enable = static_cast<uint8_t>(v); });
            ulmarin::RaiseMark(c.Share().dagc_property.config_changed);
        },
        enable ? 1 : 0, "SetDesktopST20Status", SwitchTrace::kResult);
}

int CQixAudioEngineImpl::GetDesktopST20Status(bool& enabled) {
    ulmarin::AudioRecordChannelImpl* record = m_pRecordChannel;
    if (record == nullptr) return 0;
    enabled = record->Switches().new_agc_v2_enable != 0;
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetDesktopST20Status, enable=" << enabled);
    return 0;
}

// ---- System-audio capture for sharing

int CQixAudioEngineImpl::SetSCKAudioSharingOnMacEnable(bool enable) {
    const bool supported = QixOsVersionAtLeast(kSckMinMajor, kSckMinMinor);
    int result = 0;
    if (supported) {
        if ((m_bSCKAudioSharinglOnMacEnable.Load() != 0) != enable) {
            m_bSCKAudioSharinglOnMacEnable.Store(enable ? 1 : 0);
            SetMacSckFlag(enable);
        }
        // The capture path of a running share changes only when its device
        // engines are restarted.
        if (m_bSCKAudioSharinglOnMacEnable.Load() != 0 && m_bInit && m_bSharingStarted) {
            result = Invoke(new CMrInvokeEvent<>([this] {
                                RestartDeviceEnginesForSharing();
                                return 0;
                            }),
                            IsAsyncMode(), -1);
        }
    }
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetSCKAudioSharingOnMacEnable(), bMacosSupportFlag = "
                                      << supported << ", m_bSCKAudioSharinglOnMacEnable = "
                                      << static_cast<int>(m_bSCKAudioSharinglOnMacEnable.Load())
                                      << ", m_bInit = " << m_bInit << ", nRet = " << result);
    return result;
}

// "a-engine": every capture and playback device engine, in list order.
void CQixAudioEngineImpl::RestartDeviceEnginesForSharing() {
    if (IsTerminated()) return;
    // Device engines are created and deleted on this thread; a copy keeps the walk valid
    // whatever a restart reports back, and no lock is held while an engine
    // waits for its own control thread.
    std::vector<ulmarin::AudioDeviceInterface*> devices;
    {
        CMrGuardT<CMrMutexThreadRecursive> g(m_DeviceEngineListLock);
        devices = m_DeviceEngineList;
    }
    for (ulmarin::AudioDeviceInterface* device : devices) {
        if (device == nullptr) continue;
        QixAEdeviceID id;
        device->GetDeviceID(&id);
        if (id.flow == QIXAE_DEVICE_CAPTURE || id.flow == QIXAE_DEVICE_RENDER) device->Restart(false);
    }
}
