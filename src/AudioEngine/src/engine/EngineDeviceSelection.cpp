// Device selection: the capture and playback devices the caller chooses, the
// swap of a running device engine, the devices read back, and the small
// device predicates selection relies on.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "channel/AudioBusNotifier.h"
#include "channel/AudioBusService.h"
#include "channel/AudioSystemVolumeAutoAdjust.h"
#include "engine/EngineDeviceRecords.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrEvent.h"
#include "vintrel/Vintrel.h"

namespace {

constexpr int kPointer = static_cast<int>(TAV_E_POINTER);
constexpr int kAudioFail = static_cast<int>(TAV_E_AUDIO_FAIL);

ICmEvent* MakeJob(std::function<int()> body) { return new CMrInvokeEvent<>(std::move(body)); }

}  // namespace

void CQixAudioEngineImpl::VolumeFollowSink::OnVolumeChange(const QixAEdeviceID& id, unsigned volume,
                                                           QixAEVolumeCtrlType type) {
    ulmarin::AudioSystemVolumeAutoAdjust* p = m_engine.m_pSystemVolumeAutoAdjust;
    if (p != nullptr) p->OnVolumeChange(id, volume, static_cast<uint32_t>(type));
}

void CQixAudioEngineImpl::VolumeFollowSink::OnMuteChange(const QixAEdeviceID&, bool, QixAEVolumeCtrlType) {}

void CQixAudioEngineImpl::FollowVolumeControl(IQIXVolumeControl* control, bool follow) {
    if (control == nullptr || m_pSystemVolumeAutoAdjust == nullptr) return;
    if (follow) {
        control->RegisterNotification(&m_volumeFollowSink);
    } else {
        control->UnregisterNotification(&m_volumeFollowSink);
    }
}

bool CQixAudioEngineImpl::IsVirtualDriverDevice(QixAEdeviceID device) {
    device.sCoreID[sizeof device.sCoreID - 1] = '\0';
    int difference = -1;
    return strcmp_s(device.sCoreID, sizeof device.sCoreID, kVirtualAudioDeviceUid, &difference) == 0 &&
           difference == 0;
}

bool CQixAudioEngineImpl::IsLeftChannelOnlyMicrophone(const QixAEdeviceID& device) {
    if (device.nFormFactor == 2) {
        QIXAE_TRACE(2, "CQixAudioEngineImpl::IsLeftChannelOnly(), it's Line In, use left channel only!");
        return true;
    }
    std::string name(device.sFriendlyName, strnlen(device.sFriendlyName, sizeof device.sFriendlyName));
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("codi a050") != std::string::npos) {
        QIXAE_TRACE(2, "CQixAudioEngineImpl::IsLeftChannelOnly(), it's " << MaskNameForLog(name).c_str()
                                                                         << " use left channel only!");
        return true;
    }
    return false;
}

void CQixAudioEngineImpl::PrintDevice(const QixAEdeviceID& d) {
    // Hardware identifiers beyond the core id are masked like the name.
    auto text = [](const char* s, size_t cap) { return std::string(s, strnlen(s, cap)); };
    QIXAE_TRACE(2, "CQixAudioEngineImpl::PrintDevice(),Begin."
                       << ", flow:" << d.flow << ", nDeviceType:" << d.nDeviceType << ", dwWaveID:" << d.dwWaveID
                       << ", sFriendlyName:" << MaskNameForLog(text(d.sFriendlyName, sizeof d.sFriendlyName)).c_str()
                       << ", sCoreID:" << MaskNameForLog(text(d.sCoreID, sizeof d.sCoreID)).c_str()
                       << ", sGUID:" << MaskNameForLog(text(d.sGUID, sizeof d.sGUID)).c_str()
                       << ", sInterfaceID:" << text(d.sInterfaceID, sizeof d.sInterfaceID).c_str()
                       << ", nFormFactor:" << d.nFormFactor
                       << ", sUSBSerialNum:" << MaskNameForLog(text(d.sUSBSerialNum, sizeof d.sUSBSerialNum)).c_str()
                       << ", nBTMode:" << d.nBTMode
                       << ", sBTAdapterID:" << MaskNameForLog(text(d.sBTAdapterID, sizeof d.sBTAdapterID)).c_str());
}

int CQixAudioEngineImpl::SetRecordDevice(QixAEdeviceID* device) {
    int r = Invoke(MakeJob([this, device] { return _setRecordDevice(device); }), false, -1);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetRecordDevice(), send to dispatcher, result = " << r);
    // With the enumerator on its own thread the volume control is fetched
    // here, after the job, and only for a device the job accepted.
    if (m_bEnumeratorOwnThread && r == 0 && device != nullptr) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetRecordDevice(), get volume ctrl");
        if (m_pDeviceEnum != nullptr) {
            FollowVolumeControl(m_pMicVolumeCtrl, false);
            m_pMicVolumeCtrl = nullptr;
            int g = m_pDeviceEnum->GetVolumeControl(*device, m_pMicVolumeCtrl, true);
            if (m_pAudioBusService != nullptr && m_pAudioBusService->bus != nullptr)
                m_pAudioBusService->bus->Reset();
            FollowVolumeControl(m_pMicVolumeCtrl, true);
            QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetRecordDevice(), get volume control result:"
                                              << g << ", m_pMicVolumeCtrl:" << static_cast<const void*>(m_pMicVolumeCtrl));
        }
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetRecordDevice(), get volume end");
        if (dispatcher_ != nullptr)
            Invoke(MakeJob([this] {
                       return GetRecordSystemVolumeEvent(
                           "CQixAudioEngineImpl::SetRecordDevice(),GetRecordSystemVolumeEvent,result:");
                   }),
                   true, -1);
    }
    return r;
}

int CQixAudioEngineImpl::_setRecordDevice(QixAEdeviceID* device) {
    if (device == nullptr) {
        SetErrorMessage(kPointer, "", -1, nullptr, -1, 0);
        return kPointer;
    }
    PrintDevice(*device);
    QixAEdeviceID local;
    CopyDeviceId(&local, device);
    if (IsVirtualDriverDevice(local)) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_setRecordDevice(),set a virtual device, ignore it!");
        return kAudioFail;
    }
    if (m_bCaptureStarted && CompareDeviceId(m_CaptureDeviceID, local)) return 0;
    FollowVolumeControl(m_pMicVolumeCtrl, false);
    const bool wasStarted = m_bCaptureStarted;
    if (wasStarted) _stopCaptureEngine();
    PrintDevice(m_CaptureDeviceID);
    {
        CMrGuardRecursive g(m_deviceIdMutex);
        m_CaptureDeviceID.Reset();
        CopyDeviceId(&m_CaptureDeviceID, &local);
    }
    if (_getDeviceEngine(&m_CaptureDeviceID) == nullptr) {
        QixWaveFormat format = m_captureFormat.Load();
        _createDeviceEngine(&m_CaptureDeviceID, &format);
    }
    m_bLeftChannelOnly = static_cast<uint8_t>(IsLeftChannelOnlyMicrophone(m_CaptureDeviceID) ? 1 : 0);
    if (wasStarted) _startCaptureEngine();  // a failed restart leaves capture stopped; still 0
    QixAEHardwareMetricsRecord record;
    record.kind = kQixAEHardwareCaptureDevice;
    CopyDeviceId(&record.device, &m_CaptureDeviceID);
    const int size = static_cast<int>(sizeof record);
    OnMetricsDataChanged(kQixAeMetricsHardware, &record, size);
    if (!m_bEnumeratorOwnThread) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_setRecordDevice(),get mic volume ctrl, begin");
        if (m_pDeviceEnum != nullptr) {
            m_pMicVolumeCtrl = nullptr;
            m_pDeviceEnum->GetVolumeControl(m_CaptureDeviceID, m_pMicVolumeCtrl, true);
            if (m_pAudioBusService != nullptr && m_pAudioBusService->bus != nullptr)
                m_pAudioBusService->bus->Reset();
            FollowVolumeControl(m_pMicVolumeCtrl, true);
        }
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_setRecordDevice(), get mic volume ctrl, end");
        if (dispatcher_ != nullptr)
            Invoke(MakeJob([this] {
                       return GetRecordSystemVolumeEvent(
                           "CQixAudioEngineImpl::_setRecordDevice(), GetRecordSystemVolumeEvent, result:");
                   }),
                   true, -1);
    }
    return 0;
}

int CQixAudioEngineImpl::GetRecordSystemVolumeEvent(const char* traceText) {
    unsigned volume = 0;
    const int r = static_cast<int>(_getMicVolume(volume));
    if (m_pAudioBusService != nullptr) m_uMicVolume = r == 0 ? volume : 0xFFFFFFFFu;
    QIXAE_TRACE_CID(2, m_uCallID, traceText << r);
    return r;
}

int CQixAudioEngineImpl::GetPlaybackSystemVolumeEvent(const char* traceText) {
    unsigned volume = 0;
    const int r = static_cast<int>(_getSpeakerVolume(volume));
    if (m_pAudioBusService != nullptr) m_uSpeakerVolume = r == 0 ? volume : 0xFFFFFFFFu;
    QIXAE_TRACE_CID(2, m_uCallID, traceText << r);
    return r;
}

int CQixAudioEngineImpl::SetPlaybackDevice(QixAEdeviceID* device) {
    int r = Invoke(MakeJob([this, device] { return _setPlaybackDevice(device); }), false, -1);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetPlaybackDevice(), send to dispatcher, result = " << r);
    if (m_bEnumeratorOwnThread && r == 0 && device != nullptr) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetPlaybackDevice(), set volume ctrl begin.");
        if (m_pDeviceEnum != nullptr) {
            m_pSpeakerVolumeCtrl = nullptr;
            m_pDeviceEnum->GetVolumeControl(*device, m_pSpeakerVolumeCtrl, true);
            FollowVolumeControl(m_pSpeakerVolumeCtrl, true);
        }
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetPlaybackDevice(), set volume ctrl end.");
        if (dispatcher_ != nullptr)
            Invoke(MakeJob([this] {
                       return GetPlaybackSystemVolumeEvent(
                           "CQixAudioEngineImpl::SetPlaybackDevice(), GetPlaybackSystemVolumeEvent, result:");
                   }),
                   true, -1);
    }
    return r;
}

int CQixAudioEngineImpl::_setPlaybackDevice(QixAEdeviceID* device) {
    if (device == nullptr) {
        SetErrorMessage(kPointer, "", -1, nullptr, -1, 0);
        return kPointer;
    }
    PrintDevice(*device);
    QixAEdeviceID local;
    CopyDeviceId(&local, device);
    if (IsVirtualDriverDevice(local)) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_setPlaybackDevice(),set a virtual device, ignore it!");
        return kAudioFail;
    }
    if (m_bPlaybackStarted && CompareDeviceId(m_PlaybackDeviceID, local)) {
        QIXAE_TRACE_CID(2, m_uCallID,
                        "CQixAudioEngineImpl::_setPlaybackDevice(). same device with before and return ok.");
        return 0;
    }
    FollowVolumeControl(m_pSpeakerVolumeCtrl, false);
    ClearPlaybackBufferData();
    const bool wasStarted = m_bPlaybackStarted;
    if (wasStarted) _stopPlaybackEngine();
    {
        CMrGuardRecursive g(m_deviceIdMutex);
        m_PlaybackDeviceID.Reset();
        CopyDeviceId(&m_PlaybackDeviceID, &local);
    }
    if (_getDeviceEngine(&m_PlaybackDeviceID) == nullptr) {
        QixWaveFormat format = m_playbackFormat.Load();
        _createDeviceEngine(&m_PlaybackDeviceID, &format);
    }
    int result = 0;
    if (wasStarted) result = _startPlaybackEngine();
    QixAEHardwareMetricsRecord record;
    record.kind = kQixAEHardwarePlaybackDevice;
    CopyDeviceId(&record.device, &m_PlaybackDeviceID);
    const int size = static_cast<int>(sizeof record);
    OnMetricsDataChanged(kQixAeMetricsHardware, &record, size);
    if (!m_bEnumeratorOwnThread) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_setPlaybackDevice(), set volume ctrl begin.");
        if (m_pDeviceEnum != nullptr) {
            m_pSpeakerVolumeCtrl = nullptr;
            m_pDeviceEnum->GetVolumeControl(m_PlaybackDeviceID, m_pSpeakerVolumeCtrl, true);
            FollowVolumeControl(m_pSpeakerVolumeCtrl, true);
        }
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_setPlaybackDevice(), set volume ctrl end.");
        if (dispatcher_ != nullptr) {
            QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_setPlaybackDevice(), GetPlaybackSystemVolumeEvent.");
            Invoke(MakeJob([this] {
                       return GetPlaybackSystemVolumeEvent(
                           "CQixAudioEngineImpl::_setPlaybackDevice(), GetPlaybackSystemVolumeEvent, result:");
                   }),
                   true, -1);
        }
    }
    return result;
}

int CQixAudioEngineImpl::GetRecordDevice(QixAEdeviceID* out) {
    QIXAE_TRACE_CID(3, m_uCallID, "CQixAudioEngineImpl::GetRecordDevice(), begin. input pDeviceId = "
                                      << static_cast<const void*>(out));
    if (out == nullptr) {
        SetErrorMessage(kPointer, "", -1, nullptr, -1, 0);
        return kPointer;
    }
    CMrGuardRecursive g(m_deviceIdMutex);
    CopyDeviceId(out, &m_CaptureDeviceID);
    return 0;
}

int CQixAudioEngineImpl::GetPlaybackDevice(QixAEdeviceID* out) {
    QIXAE_TRACE_CID(3, m_uCallID, "CQixAudioEngineImpl::GetPlaybackDevice(), begin. input pDeviceId = "
                                      << static_cast<const void*>(out));
    if (out == nullptr) {
        SetErrorMessage(kPointer, "", -1, nullptr, -1, 0);
        return kPointer;
    }
    CMrGuardRecursive g(m_deviceIdMutex);
    CopyDeviceId(out, &m_PlaybackDeviceID);
    return 0;
}

int CQixAudioEngineImpl::GetExternalRecordDevice(QixAEdeviceID* out) {
    if (out == nullptr) {
        QIXAE_TRACE_CID(0, m_uCallID, "CQixAudioEngineImpl::GetExternalRecordDevice(). pDeviceID is nullptr");
        return kPointer;
    }
    CopyDeviceId(out, &m_ExternalCaptureDeviceID);
    return 0;
}

int CQixAudioEngineImpl::GetExternalPlaybackDevice(QixAEdeviceID* out) {
    if (out == nullptr) {
        QIXAE_TRACE_CID(0, m_uCallID, "CQixAudioEngineImpl::GetExternalPlaybackDevice(). pDeviceID is nullptr");
        return kPointer;
    }
    CopyDeviceId(out, &m_ExternalPlaybackDeviceID);
    return 0;
}

int CQixAudioEngineImpl::SendDeviceNotification(AudioDeviceNotification kind, int value, int more) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SendDeviceNotification(),Begin. deviceNotification = "
                                      << static_cast<int>(kind) << " deviceValue = " << value
                                      << " moreValue = " << more);
    return sendDeviceNotification(&m_CaptureDeviceID, kind, value, more);
}
