// Device-error restarts: the restart of the engine's own device engine after
// a device error (at most once per device and raw error), the device errors
// the device engines report, and the device enumerator's session news. Each
// entry point copies what it needs and posts a job to "a-engine".
#include <functional>
#include <memory>

#include "channel/AudioPlaybackChannelImpl.h"
#include "channel/AudioRecordChannelImpl.h"
#include "device/mac/QIXDeviceEnumeratorMac.h"
#include "diagnostics/metrics/AudioMetrics.h"
#include "engine/EngineDeviceDirection.h"
#include "engine/EngineText.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrEvent.h"
#include "moru/MrTime.h"
#include "playback/PlatformCommon.h"

namespace {

constexpr int kOperationFailed = static_cast<int>(TAV_E_OPERATION_FAILED);
constexpr int kAudioFail = static_cast<int>(TAV_E_AUDIO_FAIL);
constexpr int kPointer = static_cast<int>(TAV_E_POINTER);

// The job is allocated with new and handed to Invoke, which takes it over, so callers don't delete
// it or use it again after posting.
ICmEvent* MakeJob(std::function<int()> body) { return new CMrInvokeEvent<>(std::move(body)); }

}  // namespace

// Posts one restart for the direction named by device.flow and remembers the device and raw error
// that caused it. A return of 0 means the job was queued, not that the device came back; the
// outcome of the restart itself is not reported to the caller.
int CQixAudioEngineImpl::RestartAudioEngine4DeviceError(QixAEdeviceID device, int errorCode, long rawError) {
    bool capture;
    if (device.flow == QIXAE_DEVICE_CAPTURE) {
        capture = true;
    } else if (device.flow == QIXAE_DEVICE_RENDER) {
        capture = false;
    } else {
        // A device with any other flow is refused before the lock is taken, so the restart record
        // stays as it was.
        return kOperationFailed;
    }
    const DeviceDirection d = Direction(capture);
    // Callers come from several threads and the start path reads the record
    // on "a-engine"; the post under the lock does not wait.
    CMrGuardRecursive g(m_restartRecordLock);
    // Only the latest pair is kept for each direction. With raw error -50 on a device, the first
    // call posts a job and a second identical call returns kOperationFailed. If -51 then arrives
    // for the same device it is accepted and replaces the record, after which -50 would be
    // accepted again.
    if (static_cast<int64_t>(rawError) == d.lastRestartError && CompareDeviceId(device, d.lastRestartDevice))
        return kOperationFailed;
    // The lambda captures only this and the flag, not d or device, because it runs after this call
    // may have returned. The job looks up its direction again when it runs.
    ICmEvent* job = MakeJob([this, capture] {
        if (capture) {
            CaptureRestartJob();
        } else {
            PlaybackRestartJob();
        }
        return 0;
    });
    if (Invoke(job, true, -1) != 0) return kOperationFailed;
    // The record is written only once the post has been accepted. After a refused post the same
    // error can therefore be tried again instead of being taken for a repeat.
    d.lastRestartError = rawError;
    d.lastRestartDevice.Reset();
    CopyDeviceId(&d.lastRestartDevice, &device);
    QIXAE_TRACE_CID(2, m_uCallID, d.text.readyToRestart << errorCode << "raw error = " << static_cast<int64_t>(rawError));
    // d.restarted is a pointer to a metrics member function, so the one call reports to the
    // counter that belongs to the chosen direction.
    if (m_pAudioMetrics != nullptr) (m_pAudioMetrics->*d.restarted)(1, errorCode, rawError);
    return 0;
}

void CQixAudioEngineImpl::CaptureRestartJob() { RestartJob(Direction(true)); }

void CQixAudioEngineImpl::PlaybackRestartJob() { RestartJob(Direction(false)); }

// Shared body of both restart jobs. It works through the member pointers in d, so capture and
// playback follow the same steps: stop, pause, start.
void CQixAudioEngineImpl::RestartJob(const DeviceDirection& d) {
    QIXAE_TRACE_CID(2, m_uCallID, d.text.restartJob);
    // Read before the stop, because the stop may change the flag and the decision to start again
    // rests on the earlier state.
    const bool wasStarted = d.started;
    (this->*d.stop)();
    // The stop has run even for a road that was not started, but such a road is neither delayed
    // nor brought up here.
    if (!wasStarted) return;
    SleepMsWithLoop(300);
    // A failed start still counts as started, so that later device changes
    // and stops treat the road as running.
    if ((this->*d.start)() != 0) d.started = true;
}

// Returns 0 whatever happens to the post or to the restart; the result of ErrorMessageJob stays
// inside the job and its traces.
int CQixAudioEngineImpl::OnErrorMessage(QIXAEErrorMessageType type, const QixAEdeviceID* device) {
    auto copy = std::make_shared<QixAEdeviceID>();
    // A null device is accepted and leaves the copy as it was constructed, and the job is posted
    // all the same.
    if (device != nullptr) CopyDeviceId(copy.get(), device);
    // The job owns the copy; a refused post frees it with the job.
    Invoke(MakeJob([this, type, copy] { return ErrorMessageJob(type, *copy); }), true, -1);
    return 0;
}

// Picks the reaction to a reported error: each handled type restarts the device, and the two RESET
// types then also reset the channel on their side. An unhandled type restarts nothing and returns
// kAudioFail, the value r starts with.
int CQixAudioEngineImpl::ErrorMessageJob(QIXAEErrorMessageType type, const QixAEdeviceID& device) {
    if (IsTerminated()) {
        QIXAE_TRACE_CID(2, m_uCallID,
                        "CQixAudioEngineImpl::OnErrorMessag(), QIXAE_CAPTURE_ENGINE_REINIT, fail, Terminate");
        return kAudioFail;
    }
    QixAEdeviceID copy;
    CopyDeviceId(&copy, &device);
    int r = kAudioFail;
    switch (type) {
        case QIXAE_CAPTURE_ENGINE_REINIT:
            r = Restart(&copy);
            QIXAE_TRACE_CID(2, m_uCallID,
                            "QixAudioEngineImpl::OnErrorMessag(), after call Restart, QIXAE_CAPTURE_ENGINE_REINIT result = " << r);
            break;
        case QIXAE_CAPTURE_ENGINE_REINIT_RESET_RECORD:
            r = Restart(&copy);
            // The reset follows the restart whether or not r reports success, and r is still what
            // the job returns.
            if (m_pRecordChannel != nullptr) m_pRecordChannel->Reset();
            QIXAE_TRACE_CID(2, m_uCallID,
                            "QixAudioEngineImpl::OnErrorMessag(), after call Restart, QIXAE_CAPTURE_ENGINE_PLUGINOUT result = " << r);
            break;
        case QIXAE_PLAYBACK_ENGINE_REINIT_RESET_PLAYBACK:
            r = Restart(&copy);
            if (m_pPlaybackChannel != nullptr) m_pPlaybackChannel->Reset();
            QIXAE_TRACE_CID(2, m_uCallID,
                            "QixAudioEngineImpl::OnErrorMessag(), after call Restart,QIXAE_PLAYBACK_ENGINE_PLUGINOUT result = " << r);
            break;
        default:
            break;
    }
    return r;
}

// Takes ownership of device, which must come from new and must not be used by the caller
// afterwards. A null pointer is traced and ignored.
void CQixAudioEngineImpl::OnAudioSessionDisconnected(int reason, QixAEdeviceID* device) {
    if (device == nullptr) {
        QIXAE_TRACE_CID(1, m_uCallID, "CQixAudioEngineImpl::OnAudioSessionDisconnected(), devID = nullptr");
        return;
    }
    auto copy = std::make_shared<QixAEdeviceID>();
    CopyDeviceId(copy.get(), device);
    delete device;  // the enumerator hands its record over
    // Without a dispatcher the news is dropped; the record has been freed by then, and the shared
    // copy goes with this call.
    if (dispatcher_ != nullptr)
        Invoke(MakeJob([this, reason, copy] {
                   SessionDisconnectedJob(reason, *copy);
                   return 0;
               }),
               true, -1);
}

// Reason 1 only sends a status record to the metrics sink. Reason 0 restarts a road, and only when
// the lost device is the selected one, that road is running and its sample rate status has
// changed. Other reasons end after the trace.
void CQixAudioEngineImpl::SessionDisconnectedJob(int reason, const QixAEdeviceID& device) {
    if (IsTerminated()) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::OnAudioSessionDisconnected(), event, IsTerminated.");
        return;
    }
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::OnAudioSessionDisconnected(), event ,"
                                      << ", reason = " << reason << ", flow = " << device.flow << ", sCoreID = "
                                      << MaskNameForLog(qixengine::FieldText(device.sCoreID)).c_str()
                                      << ", Device Type = " << device.nDeviceType);
    if (reason == 1) {
        QixAEDeviceStatusRecord record{};
        CopyDeviceId(&record.device, &device);
        record.errorKind = TAV_E_AUDIO_SESSION_DISCONNECTED;
        record.code = 1;
        record.detail = 0;
        record.extra = 0;
        const int size = static_cast<int>(sizeof record);
        OnMetricsDataChanged(kQixAeMetricsDeviceStatus, &record, size);
        return;
    }
    if (reason != 0) return;
    const bool capture = device.flow == QIXAE_DEVICE_CAPTURE;
    if (!capture && device.flow != QIXAE_DEVICE_RENDER) return;
    // A reference to the engine's own record, so the comparison and the status check below use the
    // selection as it stands when the job runs, not when the event came in.
    QixAEdeviceID& selected = capture ? m_CaptureDeviceID : m_PlaybackDeviceID;
    if (capture) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::OnAudioSessionDisconnected, QIXAE_DEVICE_CAPTURE defaultID is: "
                                          << MaskNameForLog(qixengine::FieldText(selected.sCoreID)).c_str()
                                          << ", mic default samplate:" << selected.nSampleRate);
    } else {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::OnAudioSessionDisconnected,QIXAE_DEVICE_RENDER defaultID is: "
                                          << MaskNameForLog(qixengine::FieldText(selected.sCoreID)).c_str()
                                          << ", playback default samplate:" << selected.nSampleRate);
    }
    const bool started = capture ? m_bCaptureStarted : m_bPlaybackStarted;
    // News about a device that is not in use, or about a road that is not running, needs no
    // restart.
    if (!started || !CompareDeviceId(device, selected)) return;
    int status = 0;
    // If the enumerator is null or not the Mac type, the cast gives null, result stays kPointer
    // and status stays 0, so the branch below returns without a restart.
    int result = kPointer;
    if (auto* mac = dynamic_cast<QIXDeviceEnumeratorMac*>(m_pDeviceEnum)) result = mac->CheckDeviceSamplateStatus(selected, status);
    // Both conditions must hold for a restart: a result of 0 with status 1 goes on, while a result
    // of 0 with status 0 is traced and left alone.
    if (result != 0 || status == 0) {
        QIXAE_TRACE_CID(2, m_uCallID,
                        (capture ? "CQixAudioEngineImpl::QIXAE_DEVICE_CAPTURE QixAe_AudioDiscooection_AudioServiceRestart sampalate NOT change, status:"
                                 : "CQixAudioEngineImpl::QIXAE_DEVICE_RENDER QixAe_AudioDiscooection_AudioServiceRestart sampalate NOT change, status:")
                            << status << ", return val:" << result);
        return;
    }
    if (capture) {
        StopCaptureEngine();
        // A failed start is tried once more straight away, with no wait between the two; the
        // "again" trace marks that second try. The playback branch works the same way.
        if (StartCaptureEngine() != 0) {
            StartCaptureEngine();
            QIXAE_TRACE_CID(2, m_uCallID,
                            "CQixAudioEngineImpl::QIXAE_DEVICE_CAPTURE QixAe_AudioDiscooection_AudioServiceRestart again");
        }
    } else {
        StopPlaybackEngine();
        if (StartPlaybackEngine() != 0) {
            StartPlaybackEngine();
            QIXAE_TRACE_CID(2, m_uCallID,
                            "CQixAudioEngineImpl::QIXAE_DEVICE_RENDER QixAe_AudioDiscooection_AudioServiceRestart again");
        }
    }
}
