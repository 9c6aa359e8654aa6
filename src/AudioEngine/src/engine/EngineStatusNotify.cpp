// Device and engine status notifications (metrics type 0). A status record
// (result 0) moves the engine's view of its capture or playback device,
// re-arms the watchdog and resets the channel on "a-engine"; an error record
// either becomes a device restart (action 999, when accepted) or is forwarded
// to every engine sink on "a-engine-onidle", each with its own copy.
#include <cstdint>

#include "capture/CaptureMetricsRecords.h"
#include "channel/AudioPlaybackChannelImpl.h"
#include "channel/AudioRecordChannelImpl.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrEvent.h"

namespace {
constexpr int64_t kRestartAction = 999;
constexpr uint32_t kFirstStatus = 0x46019000u;
constexpr uint32_t kLastStatus = 0x46019103u;
constexpr uint32_t kCaptureStarted = 0x46019001u;
constexpr uint32_t kCaptureStopPending = 0x46019002u;
constexpr uint32_t kCaptureStopped = 0x46019003u;
constexpr uint32_t kPlaybackStarted = 0x46019101u;
constexpr uint32_t kPlaybackStopPending = 0x46019102u;
constexpr uint32_t kPlaybackStopped = 0x46019103u;

// A copy of the selected device as it stands now: the device setters rewrite
// it on "a-engine" under the device-id lock while a status notification runs
// on a device engine's control thread.
QixAEdeviceID SelectedDevice(CMrMutexThreadRecursive& lock, const QixAEdeviceID& selected) {
    QixAEdeviceID copy;
    CMrGuardRecursive g(lock);
    CopyDeviceId(&copy, &selected);
    return copy;
}

}  // namespace

int CQixAudioEngineImpl::OnMetricsNotification(QIXAEMetricsType type, const void* data, const int& size) {
    if (type != kQixAeMetricsDeviceStatus) return static_cast<int>(TAV_E_AUDIO_FAIL);
    if (data == nullptr || size != kDeviceStatusNotificationSize) return static_cast<int>(TAV_E_POINTER);
    if (IsTerminated() || onIdledispatcher_ == nullptr) return 0;
    const auto& record = *static_cast<const QixAEDeviceStatusRecord*>(data);

    if (record.errorKind == 0) {
        const uint64_t status = static_cast<uint64_t>(record.code);
        if (status - kFirstStatus > kLastStatus - kFirstStatus) return 0;
        QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::OnMetricsNotification, result OK, current status = " << record.code);
        switch (static_cast<uint32_t>(status)) {
            case kCaptureStarted:
            case kCaptureStopPending: {
                const bool started = status == kCaptureStarted;
                m_nCaptureWatchdogCount = started ? -1 : 0;
                m_nLastCaptureDataCount = started ? -1 : 0;
                m_bCaptureNoDataCheck = true;
                if (started && m_nCaptureDeviceStatus != 1) {
                    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::OnMetricsNotification, capture device status update: "
                                        "started.");
                    const QixAEdeviceID device = SelectedDevice(m_deviceIdMutex, m_CaptureDeviceID);
                    NotifyDeviceStatus(&device, static_cast<tav::TavMediaEngineEventType>(1000), 0);
                    m_nCaptureDeviceStatus = 1;
                    UpdateCaptureRestartStatus();
                } else if (!started && m_nCaptureDeviceStatus == 4) {
                    m_nCaptureDeviceStatus = 5;
                }
                break;
            }
            case kCaptureStopped:
                if (m_nCaptureDeviceStatus == 5) {
                    const QixAEdeviceID device = SelectedDevice(m_deviceIdMutex, m_CaptureDeviceID);
                    NotifyDeviceStatus(&device, static_cast<tav::TavMediaEngineEventType>(1008), 0);
                }
                break;
            case kPlaybackStarted:
            case kPlaybackStopPending: {
                const bool started = status == kPlaybackStarted;
                m_nPlaybackWatchdogCount = started ? -1 : 0;
                m_nLastPlaybackDataCount = started ? -1 : 0;
                m_bPlaybackNoDataCheck = true;
                if (started && m_nPlaybackDeviceStatus != 1) {
                    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::OnMetricsNotification, playback device status update: "
                                        "started.");
                    const QixAEdeviceID device = SelectedDevice(m_deviceIdMutex, m_PlaybackDeviceID);
                    NotifyDeviceStatus(&device, static_cast<tav::TavMediaEngineEventType>(1004), 0);
                    m_nPlaybackDeviceStatus = 1;
                    UpdatePlaybackRestartStatus();
                } else if (!started && m_nPlaybackDeviceStatus == 4) {
                    m_nPlaybackDeviceStatus = 5;
                }
                break;
            }
            case kPlaybackStopped:
                if (m_nPlaybackDeviceStatus == 5) {
                    const QixAEdeviceID device = SelectedDevice(m_deviceIdMutex, m_PlaybackDeviceID);
                    NotifyDeviceStatus(&device, static_cast<tav::TavMediaEngineEventType>(1009), 0);
                }
                break;
            default: break;  // start pending: only the reset job below
        }
        const int64_t code = record.code;
        Invoke(new CMrInvokeEvent<>([this, code] {
                   DeviceStatusResetJob(code);
                   return 0;
               }),
               true, -1);
        return 0;
    }

    if (record.detail == kRestartAction) {
        QixAEdeviceID device;
        CopyDeviceId(&device, &record.device);
        if (RestartAudioEngine4DeviceError(device, static_cast<int>(record.errorKind), static_cast<long>(record.code)) ==
            0)
            return 0;
    }
    // Forwarded to every sink: one job and one copy per sink; a refused post
    // ends the walk (the later sinks get nothing).
    NotifyEngineMetrics(&record);
    return 0;
}

void CQixAudioEngineImpl::DeviceStatusResetJob(int64_t status) {
    if (IsTerminated()) return;
    ulmarin::AudioChannelInterface* channel = nullptr;
    if (status == kPlaybackStarted || status == kPlaybackStopPending) channel = m_pPlaybackChannel;
    if (status == kCaptureStarted || status == kCaptureStopPending)
        channel = ulmarin::AudioChannelManagerImpl::m_pRecordChannel;
    if (channel == nullptr) return;
    channel->RaiseConfigChange();
    channel->Reset();
}
