// Start and stop of the engine's own capture and playback device engines,
// the bookkeeping the watchdog reads, the restart-status and callback-gap
// metrics, and the caller's external capture and playback platforms.
#include <algorithm>
#include <functional>

#include "channel/AudioBusNotifier.h"
#include "channel/AudioBusService.h"
#include "channel/AudioPlaybackChannelImpl.h"
#include "channel/AudioRecordChannelImpl.h"
#include "diagnostics/metrics/AudioMetrics.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrEvent.h"
#include "moru/MrTime.h"

namespace {

constexpr int kOperationFailed = static_cast<int>(TAV_E_OPERATION_FAILED);
const CMrTimeValue kWatchdogInterval(1.0);

ICmEvent* MakeJob(std::function<int()> body) { return new CMrInvokeEvent<>(std::move(body)); }

}  // namespace

int CQixAudioEngineImpl::_startCaptureEngine() {
    if (m_bCaptureStarted) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_startCaptureEngine(), end, m_bCaptureStarted == true.");
        return 0;
    }
    m_nCaptureDeviceStatus = 0;
    UpdateCaptureRestartStatus();
    if (m_pAudioBusService != nullptr && m_pAudioBusService->bus != nullptr) m_pAudioBusService->bus->Reset();
    SetMultiChannelPreprocess(false);
    QixWaveFormat format = m_captureFormat.Load();
    _setFormat(&m_CaptureDeviceID, &format);
    const int r = _open(&m_CaptureDeviceID, &format, nullptr, ulmarin::kAudioDeviceOpenEngine);
    if (r != 0) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_startCaptureEngine(), start capture failed,rv = " << r);
        m_bCaptureStarted = false;
        m_bCaptureEngineActive = false;
        m_bCaptureRunning = 0;
        m_bCaptureStartSucceeded = 0;
        if (m_pAudioMetrics != nullptr) m_pAudioMetrics->NotifyStartCaptureResult(r, 0, 3600000, 0, 0);
        return r;
    }
    AddCaptureReceiver(&m_CaptureDeviceID, m_pRecordChannel);
    if (!m_bEnumeratorOwnThread) {
        if (m_pDeviceEnum != nullptr) {
            IQIXVolumeControl* control = nullptr;
            m_pDeviceEnum->GetVolumeControl(m_CaptureDeviceID, control, true);
            if (control != m_pMicVolumeCtrl) {
                FollowVolumeControl(m_pMicVolumeCtrl, false);
                m_pMicVolumeCtrl = control;
                FollowVolumeControl(m_pMicVolumeCtrl, true);
            }
        }
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_startCaptureEngine(),GetVolumeControl:"
                                          << static_cast<const void*>(m_pMicVolumeCtrl));
    }
    m_bCaptureEngineActive = true;
    m_bCaptureStarted = true;
    if (!IsAsyncMode()) {
        m_nCaptureDeviceStatus = 1;
        QIXAE_TRACE_CID(2, m_uCallID,
                        "CQixAudioEngineImpl::_startCaptureEngine(), capture device status update: started.");
        NotifyDeviceStatus(&m_CaptureDeviceID, tav::TavMediaEngineEvent_CaptureStarted, 0);
    }
    m_uCaptureNoCallbackSince = get_tick_count();
    m_uCaptureCallbackLostSince = 0;
    m_captureTimer.Schedule(this, kWatchdogInterval, 0);
    m_nCaptureWatchdogCount = 0;
    m_nLastCaptureDataCount = 0;
    m_bCaptureNoDataCheck = true;
    StartQoEM();
    m_bCaptureRunning = 1;
    m_bCaptureStartSucceeded = 1;
    if (m_pAudioMetrics != nullptr) m_pAudioMetrics->NotifyStartCaptureResult(0, 0, 3600000, 0, 0);
    return 0;
}

int CQixAudioEngineImpl::_stopCaptureEngine() {
    if (!m_bCaptureStarted) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_stopCaptureEngine(), end, m_bCaptureStarted == false.");
        return 0;
    }
    m_nCaptureDeviceStatus = 4;
    m_captureTimer.Cancel(false);
    m_nCaptureWatchdogCount = 0;
    m_nLastCaptureDataCount = 0;
    m_bCaptureNoDataCheck = true;
    UpdateCaptureCallbackLostDurationMetrics(false);
    m_uCaptureNoCallbackSince = 0;
    m_uCaptureCallbackLostSince = 0;
    const int r = _close(&m_CaptureDeviceID, nullptr, ulmarin::kAudioDeviceOpenEngine);
    RemoveCaptureReceiver(&m_CaptureDeviceID, m_pRecordChannel);
    m_bCaptureStarted = false;
    m_bCaptureRunning = 0;
    if (!IsAsyncMode()) m_nCaptureDeviceStatus = 5;
    StopQoEM();
    return r;
}

int CQixAudioEngineImpl::_startPlaybackEngine() {
    if (m_bUsingExternalPlaybackPlatform) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_startPlaybackEngine(), end, using external platform");
        m_playbackTimer.Cancel(false);
        m_playbackTimer.Schedule(this, kWatchdogInterval, 0);
        return 0;
    }
    if (m_bPlaybackStarted) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_startPlaybackEngine(), end, m_bPlaybackStarted == true");
        return 0;
    }
    m_nPlaybackDeviceStatus = 0;
    UpdatePlaybackRestartStatus();
    ClearPlaybackBufferData();
    if (m_pPlaybackChannel != nullptr) m_pPlaybackChannel->Start();
    QixWaveFormat format = m_playbackFormat.Load();
    _setFormat(&m_PlaybackDeviceID, &format);
    const int r = _open(&m_PlaybackDeviceID, &format, nullptr, ulmarin::kAudioDeviceOpenEngine);
    if (r != 0) {
        QIXAE_TRACE_CID(0, m_uCallID, "CQixAudioEngineImpl::_startPlaybackEngine(), fail return:" << r);
        if (m_pPlaybackChannel != nullptr) m_pPlaybackChannel->Stop();
        m_bPlaybackStarted = false;
        m_bPlaybackEngineActive = false;
        m_bPlaybackDelayValid = false;
        m_bPlaybackRunning = 0;
        m_bPlaybackStartSucceeded = 0;
        return r;
    }
    AddPlaybackReceiver(&m_PlaybackDeviceID, m_pPlaybackChannel);
    if (!m_bEnumeratorOwnThread) {
        if (m_pDeviceEnum != nullptr) {
            m_pDeviceEnum->GetVolumeControl(m_PlaybackDeviceID, m_pSpeakerVolumeCtrl, true);
            if (m_pSpeakerVolumeCtrl != nullptr) {
                AttachVolumeControllor(m_pSpeakerVolumeCtrl);
                _AlignSoundcardVolumeP2V();
            }
        }
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_startPlaybackEngine(), get speaker volume ctrl:"
                                          << static_cast<const void*>(m_pSpeakerVolumeCtrl));
    }
    m_bPlaybackStarted = true;
    m_bPlaybackEngineActive = true;
    m_bPlaybackDelayValid = true;
    if (!IsAsyncMode()) {
        m_nPlaybackDeviceStatus = 1;
        QIXAE_TRACE_CID(2, m_uCallID,
                        "CQixAudioEngineImpl::_startPlaybackEngine(), playback device status update: started.");
        NotifyDeviceStatus(&m_PlaybackDeviceID, tav::TavMediaEngineEvent_PlaybackStarted, 0);
    }
    m_uPlaybackNoCallbackSince = get_tick_count();
    m_uPlaybackCallbackLostSince = 0;
    m_playbackTimer.Cancel(false);
    m_playbackTimer.Schedule(this, kWatchdogInterval, 0);
    m_nPlaybackWatchdogCount = 0;
    m_nLastPlaybackDataCount = 0;
    m_bPlaybackNoDataCheck = true;
    m_lastDecodeStatistics = AEDecodePacketStatistics();
    m_fLastCallbackSumDuration = 0.0f;
    m_nCallbackWindowTicks = 0;
    m_bDecodeSuccessReported = false;
    m_bPlaybackRunning = 1;
    m_bPlaybackStartSucceeded = 1;
    return 0;
}

int CQixAudioEngineImpl::_stopPlaybackEngine() {
    m_nPlaybackDeviceStatus = 4;
    m_playbackTimer.Cancel(false);
    m_nPlaybackWatchdogCount = 0;
    m_nLastPlaybackDataCount = 0;
    m_bPlaybackNoDataCheck = true;
    m_lastDecodeStatistics = AEDecodePacketStatistics();
    m_fLastCallbackSumDuration = 0.0f;
    m_nCallbackWindowTicks = 0;
    m_bDecodeSuccessReported = false;
    UpdatePlaybackCallbackLostDurationMetrics(false);
    m_uPlaybackNoCallbackSince = 0;
    m_uPlaybackCallbackLostSince = 0;
    if (m_pPlaybackChannel != nullptr) m_pPlaybackChannel->Stop();
    const int r = _close(&m_PlaybackDeviceID, nullptr, ulmarin::kAudioDeviceOpenEngine);
    m_bPlaybackStarted = false;
    m_bPlaybackRunning = 0;
    if (!IsAsyncMode()) m_nPlaybackDeviceStatus = 5;
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_stopPlaybackEngine(), end, rv = " << r);
    return r;
}

int CQixAudioEngineImpl::StartCaptureEngine() {
    const int r = Invoke(MakeJob([this] { return _startCaptureEngine(); }), false, -1);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::StartCaptureEngine(), send to dispatcher, result = " << r);
    if (m_bEnumeratorOwnThread) {
        if (m_pDeviceEnum != nullptr) {
            IQIXVolumeControl* control = nullptr;
            m_pDeviceEnum->GetVolumeControl(m_CaptureDeviceID, control, true);
            if (control != m_pMicVolumeCtrl) {
                FollowVolumeControl(m_pMicVolumeCtrl, false);
                m_pMicVolumeCtrl = control;
                FollowVolumeControl(m_pMicVolumeCtrl, true);
            }
        }
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::StartCaptureEngine(), GetVolumeControl:"
                                          << static_cast<const void*>(m_pMicVolumeCtrl));
    }
    return r;
}

int CQixAudioEngineImpl::StopCaptureEngine() {
    return Invoke(MakeJob([this] { return _stopCaptureEngine(); }), false, -1);
}

int CQixAudioEngineImpl::StartPlaybackEngine() {
    const int r = Invoke(MakeJob([this] { return _startPlaybackEngine(); }), IsAsyncMode(), -1);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::StartPlaybackEngine(), send to dispatcher, result = " << r);
    if (m_bEnumeratorOwnThread && m_pDeviceEnum != nullptr) {
        m_pDeviceEnum->GetVolumeControl(m_PlaybackDeviceID, m_pSpeakerVolumeCtrl, true);
        if (m_pSpeakerVolumeCtrl != nullptr) {
            AttachVolumeControllor(m_pSpeakerVolumeCtrl);
            _AlignSoundcardVolumeP2V();
        }
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::StartPlaybackEngine(), get speaker volume ctrl:"
                                          << static_cast<const void*>(m_pSpeakerVolumeCtrl));
    }
    return r;
}

int CQixAudioEngineImpl::StopPlaybackEngine() {
    const int r = Invoke(MakeJob([this] { return _stopPlaybackEngine(); }), IsAsyncMode(), -1);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::StopPlaybackEngine(), end, result = " << r);
    return r;
}

int CQixAudioEngineImpl::UpdateCaptureRestartStatus() {
    CMrGuardRecursive g(m_restartRecordLock);
    if (m_pAudioMetrics == nullptr || m_lLastCaptureRestartError == 0 ||
        !CompareDeviceId(m_lastCaptureRestartDevice, m_CaptureDeviceID))
        return kOperationFailed;
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::UpdateCaptureRestartStatus, status: "
                                      << m_nCaptureDeviceStatus << ", last error: " << m_lLastCaptureRestartError);
    m_pAudioMetrics->SetMetricsInfofromCaptureRestartStatus(m_nCaptureDeviceStatus);
    return 0;
}

int CQixAudioEngineImpl::UpdatePlaybackRestartStatus() {
    CMrGuardRecursive g(m_restartRecordLock);
    if (m_pAudioMetrics == nullptr || m_lLastPlaybackRestartError == 0 ||
        !CompareDeviceId(m_lastPlaybackRestartDevice, m_PlaybackDeviceID))
        return kOperationFailed;
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::UpdatePlaybackRestartStatus, status: "
                                      << m_nPlaybackDeviceStatus << ", last error: " << m_lLastPlaybackRestartError);
    m_pAudioMetrics->SetMetricsInfofromPlaybackRestartStatus(m_nPlaybackDeviceStatus);
    return 0;
}

namespace {

// Milliseconds since mark, capped at INT32_MAX; 0 when the clock is not past it.
int32_t GapMs(uint64_t mark) {
    const uint64_t now = get_tick_count();
    if (now <= mark) return 0;
    return static_cast<int32_t>(std::min<uint64_t>(now - mark, 2147483647u));
}

}  // namespace

void CQixAudioEngineImpl::UpdateCaptureCallbackLostDurationMetrics(bool ended) {
    if (m_pAudioMetrics == nullptr) return;
    if (m_uCaptureNoCallbackSince != 0) {
        const int32_t d = GapMs(m_uCaptureNoCallbackSince);
        if (d > 0) {
            const int v = ended ? d : -d;
            QIXAE_TRACE_CID(2, m_uCallID,
                            "CQixAudioEngineImpl::UpdateCaptureCallbackLostDurationMetrics, no callback duration: " << v);
            m_pAudioMetrics->SetMetricsInfofromCaptureCallbackLostDuration(v, 0);
        }
        if (ended) m_uCaptureNoCallbackSince = 0;
        return;
    }
    if (m_uCaptureCallbackLostSince != 0) {
        const int32_t d = GapMs(m_uCaptureCallbackLostSince);
        if (d > 0) {
            const int v = ended ? d : -d;
            QIXAE_TRACE_CID(2, m_uCallID,
                            "CQixAudioEngineImpl::UpdateCaptureCallbackLostDurationMetrics, callback drop duration: " << v);
            m_pAudioMetrics->SetMetricsInfofromCaptureCallbackLostDuration(0, v);
        }
        if (ended) m_uCaptureCallbackLostSince = 0;
    }
}

void CQixAudioEngineImpl::UpdatePlaybackCallbackLostDurationMetrics(bool ended) {
    if (m_pAudioMetrics == nullptr) return;
    if (m_uPlaybackNoCallbackSince != 0) {
        const int32_t d = GapMs(m_uPlaybackNoCallbackSince);
        if (d > 0) {
            const int v = ended ? d : -d;
            QIXAE_TRACE_CID(2, m_uCallID,
                            "CQixAudioEngineImpl::UpdatePlaybackCallbackLostDurationMetrics, no callback duration: " << v);
            m_pAudioMetrics->SetMetricsInfofromPlaybackCallbackLostDuration(v, 0);
        }
        if (ended) m_uPlaybackNoCallbackSince = 0;
        return;
    }
    if (m_uPlaybackCallbackLostSince != 0) {
        const int32_t d = GapMs(m_uPlaybackCallbackLostSince);
        if (d > 0) {
            const int v = ended ? d : -d;
            QIXAE_TRACE_CID(2, m_uCallID,
                            "CQixAudioEngineImpl::UpdatePlaybackCallbackLostDurationMetrics, callback drop duration: "
                                << v);
            m_pAudioMetrics->SetMetricsInfofromPlaybackCallbackLostDuration(0, v);
        }
        if (ended) m_uPlaybackCallbackLostSince = 0;
    }
}

int CQixAudioEngineImpl::SetExternalCapturePlatform(IQixAeAudioCapturePlatform* capture) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetExternalCapturePlatform(), begin, pCapture = "
                                      << static_cast<const void*>(capture));
    const int r = Invoke(MakeJob([this, capture] { return _setExternalCapturePlatform(capture); }), false, -1);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetExternalCapturePlatform(), begin, pCapture = "
                                      << static_cast<const void*>(capture));
    return r;
}

int CQixAudioEngineImpl::_setExternalCapturePlatform(IQixAeAudioCapturePlatform* capture) {
    _stopExternalAudioStream();
    _close(&m_ExternalCaptureDeviceID, nullptr, ulmarin::kAudioDeviceOpenEngine);
    setExternalCapturePlatform(&m_ExternalCaptureDeviceID, capture);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_setExternalCapturePlatform(), end, capture = "
                                      << static_cast<const void*>(capture));
    return 0;
}

int CQixAudioEngineImpl::SetExternalPlaybackPlatform(IQixAeAudioPlayPlatform* play) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetExternalPlaybackPlatform(), begin, pPlay = "
                                      << static_cast<const void*>(play));
    const int r = Invoke(MakeJob([this, play] { return _setExternalPlaybackPlatform(play); }), false, -1);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetExternalPlaybackPlatform(), end, result = " << r);
    return r;
}

int CQixAudioEngineImpl::_setExternalPlaybackPlatform(IQixAeAudioPlayPlatform* play) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_setExternalPlaybackPlatform(), begin, pPlay = "
                                      << static_cast<const void*>(play));
    if (play != nullptr) {
        if (m_bPlaybackStarted) _stopPlaybackEngine();
        m_bPlaybackStarted = false;
        SetExternalPlayPlatform(&m_ExternalPlaybackDeviceID, play);
        _open(&m_ExternalPlaybackDeviceID, nullptr, nullptr, ulmarin::kAudioDeviceOpenEngine);
        AddPlaybackReceiver(&m_ExternalPlaybackDeviceID, m_pPlaybackChannel);
        m_bUsingExternalPlaybackPlatform = true;
        m_pSpeakerVolumeCtrl = nullptr;  // an application platform has no system volume
    } else {
        RemovePlaybackReceiver(&m_ExternalPlaybackDeviceID);
        _close(&m_ExternalPlaybackDeviceID, nullptr, ulmarin::kAudioDeviceOpenEngine);
        SetExternalPlayPlatform(&m_ExternalPlaybackDeviceID, nullptr);
        m_bUsingExternalPlaybackPlatform = false;
    }
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_setExternalPlaybackPlatform(), end, pPlay = "
                                      << static_cast<const void*>(play) << ", " << "ret" << "=" << 0);
    return 0;
}

void CQixAudioEngineImpl::StopDevicePart() {
    _stopSharing();
    _stopCaptureEngine();
    _stopPlaybackEngine();
    _stopExternalAudioStream();
    RemovePlaybackReceiver(&m_ExternalPlaybackDeviceID);
    _close(&m_ExternalPlaybackDeviceID, nullptr, ulmarin::kAudioDeviceOpenEngine);
    SetExternalPlayPlatform(&m_ExternalPlaybackDeviceID, nullptr);
    m_bUsingExternalPlaybackPlatform = false;
}

void CQixAudioEngineImpl::InitDevicePart() {
    is_using_external_capture_ = false;
    m_bUsingExternalPlaybackPlatform = false;
    m_bCaptureTickQueued.store(false);
    m_bPlaybackTickQueued.store(false);
}

void CQixAudioEngineImpl::TerminateDevicePart() {
    if (audio_unrealtime_processor_ != nullptr && m_pMicVolumeCtrl != nullptr) {
        FollowVolumeControl(m_pMicVolumeCtrl, false);
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_terminate(),  audio_unrealtime_processor_ "
                                      "UnregisterVolNotification m_pMicVolumeCtrl");
    }
    if (audio_unrealtime_processor_ != nullptr && m_pSpeakerVolumeCtrl != nullptr) {
        FollowVolumeControl(m_pSpeakerVolumeCtrl, false);
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_terminate(),  audio_unrealtime_processor_ "
                                      "UnregisterVolNotification m_pSpeakerVolumeCtrl");
    }
    m_pMicVolumeCtrl = nullptr;
    m_pSpeakerVolumeCtrl = nullptr;
    // Cancel waits for a running OnTimer, which only posts its tick.
    m_captureTimer.Cancel(false);
    m_playbackTimer.Cancel(false);
}
