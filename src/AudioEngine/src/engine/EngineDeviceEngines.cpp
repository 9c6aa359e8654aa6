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
#include "engine/EngineDeviceDirection.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrEvent.h"
#include "moru/MrTime.h"

namespace {

constexpr int kOperationFailed = static_cast<int>(TAV_E_OPERATION_FAILED);
constexpr int kWrongState = static_cast<int>(TAV_E_WRONG_STATE);
// Period of both watchdog timers, in seconds.
const CMrTimeValue kWatchdogInterval(1.0);

// The body is moved into the event and may run after the caller's scope has moved on, so lambdas
// given to it should capture locals by value, as those below do.
ICmEvent* MakeJob(std::function<int()> body) { return new CMrInvokeEvent<>(std::move(body)); }

// The texts are matched to the fields of DeviceDirectionTexts by position. All of them have the
// same type, so two swapped lines would compile and merely put the wrong text in the trace.
const DeviceDirectionTexts kCaptureTexts = {
    "CQixAudioEngineImpl::UpdateCaptureRestartStatus, status: ",
    "CQixAudioEngineImpl::UpdateCaptureCallbackLostDurationMetrics, no callback duration: ",
    "CQixAudioEngineImpl::UpdateCaptureCallbackLostDurationMetrics, callback drop duration: ",
    "CQixAudioEngineImpl::OnTimer, capture device status update: start timeout.",
    "CQixAudioEngineImpl::OnTimer, async capture engine not started for ",
    "Start capture timeout.",
    "CQixAudioEngineImpl::OnTimer, capture device status update: nodata timeout.",
    "CQixAudioEngineImpl::OnTimer, capture device status update: data available.",
    "CQixAudioEngineImpl::RestartAudioEngine4DeviceError, <Restart Capture Engine....>!",
    "CQixAudioEngineImpl::RestartAudioEngine4DeviceError, ready to restart capture engine, error code = ",
};

// Has to keep the same order as the capture table, line for line, because the shared code picks a
// text by field.
const DeviceDirectionTexts kPlaybackTexts = {
    "CQixAudioEngineImpl::UpdatePlaybackRestartStatus, status: ",
    "CQixAudioEngineImpl::UpdatePlaybackCallbackLostDurationMetrics, no callback duration: ",
    "CQixAudioEngineImpl::UpdatePlaybackCallbackLostDurationMetrics, callback drop duration: ",
    "CQixAudioEngineImpl::OnTimer, playback device status update: start timeout.",
    "CQixAudioEngineImpl::OnTimer, async playback engine not started for ",
    "Start playback timeout.",
    "CQixAudioEngineImpl::OnTimer, playback device status update: nodata timeout.",
    "CQixAudioEngineImpl::OnTimer, playback device status update: data available.",
    "CQixAudioEngineImpl::RestartAudioEngine4DeviceError, <Restart Playback Engine...>!",
    "CQixAudioEngineImpl::RestartAudioEngine4DeviceError, ready to restart playback engine, error code = ",
};

}  // namespace

// Binds the shared flows to one direction. Most fields are references, so a write through the
// record, such as clearing a gap mark, changes the engine member itself. The values are matched by
// position: neighbours of equal type, such as the two counters, the two gap marks or start and
// stop, can be swapped without a compile error. A field added to DeviceDirection needs its value
// in both lists.
CQixAudioEngineImpl::DeviceDirection CQixAudioEngineImpl::Direction(bool capture) {
    if (capture)
        return DeviceDirection{true,
                               m_CaptureDeviceID,
                               m_bCaptureStarted,
                               m_nCaptureDeviceStatus,
                               m_nCaptureWatchdogCount,
                               m_nLastCaptureDataCount,
                               m_bCaptureNoDataCheck,
                               m_uCaptureNoCallbackSince,
                               m_uCaptureCallbackLostSince,
                               m_lLastCaptureRestartError,
                               m_lastCaptureRestartDevice,
                               &CQixAudioEngineImpl::_startCaptureEngine,
                               &CQixAudioEngineImpl::_stopCaptureEngine,
                               &CAudioMetrics::SetMetricsInfofromCaptureCallbackLostDuration,
                               &CAudioMetrics::SetMetricsInfofromCaptureIsRestarted,
                               &CAudioMetrics::SetMetricsInfofromCaptureRestartStatus,
                               tav::TavMediaEngineEvent_CaptureStartTimeout,
                               tav::TavMediaEngineEvent_CaptureNoDataTimeout,
                               tav::TavMediaEngineEvent_CaptureDataAvailable,
                               static_cast<int>(TAV_E_CAPTURE_START_TIMEOUT),
                               kCaptureTexts};
    return DeviceDirection{false,
                           m_PlaybackDeviceID,
                           m_bPlaybackStarted,
                           m_nPlaybackDeviceStatus,
                           m_nPlaybackWatchdogCount,
                           m_nLastPlaybackDataCount,
                           m_bPlaybackNoDataCheck,
                           m_uPlaybackNoCallbackSince,
                           m_uPlaybackCallbackLostSince,
                           m_lLastPlaybackRestartError,
                           m_lastPlaybackRestartDevice,
                           &CQixAudioEngineImpl::_startPlaybackEngine,
                           &CQixAudioEngineImpl::_stopPlaybackEngine,
                           &CAudioMetrics::SetMetricsInfofromPlaybackCallbackLostDuration,
                           &CAudioMetrics::SetMetricsInfofromPlaybackIsRestarted,
                           &CAudioMetrics::SetMetricsInfofromPlaybackRestartStatus,
                           tav::TavMediaEngineEvent_PlaybackStartTimeout,
                           tav::TavMediaEngineEvent_PlaybackNoDataTimeout,
                           tav::TavMediaEngineEvent_PlaybackDataAvailable,
                           static_cast<int>(TAV_E_PLAYBACK_START_TIMEOUT),
                           kPlaybackTexts};
}

// Called at each start and stop, so that counts from one run of the device are not compared with
// those of the next. The gap marks are left alone; start and stop handle them separately.
void CQixAudioEngineImpl::ResetCaptureWatchdog() {
    m_nCaptureWatchdogCount = 0;
    m_nLastCaptureDataCount = 0;
    m_bCaptureNoDataCheck = true;
}

// Playback also drops the decode statistics and the callback duration figures, so that the next
// run's differences and sums begin at zero.
void CQixAudioEngineImpl::ResetPlaybackWatchdog() {
    m_nPlaybackWatchdogCount = 0;
    m_nLastPlaybackDataCount = 0;
    m_bPlaybackNoDataCheck = true;
    m_lastDecodeStatistics = AEDecodePacketStatistics();
    m_fLastCallbackSumDuration = 0.0f;
    m_nCallbackWindowTicks = 0;
    m_bDecodeSuccessReported = false;
}

// Without a device enumerator the slot keeps its present control. With one, a device that yields
// no control sets the slot to null.
void CQixAudioEngineImpl::RefreshVolumeControl(const QixAEdeviceID& device, IQIXVolumeControl*& slot, bool follow) {
    if (m_pDeviceEnum == nullptr) return;
    ReplaceVolumeControl(slot, FetchVolumeControl(device), follow);
}

// Lets the caller's thread use the selection while another thread may change it: the lock is held
// for the copy only, not for the slower work done with the result.
QixAEdeviceID CQixAudioEngineImpl::SelectedDeviceCopy(bool capture) {
    QixAEdeviceID copy;
    CMrGuardRecursive g(m_deviceIdMutex);
    CopyDeviceId(&copy, capture ? &m_CaptureDeviceID : &m_PlaybackDeviceID);
    return copy;
}

// Returns null when there is no enumerator or when the enumerator delivers no control, so callers
// have to test the result before using it.
IQIXVolumeControl* CQixAudioEngineImpl::FetchVolumeControl(const QixAEdeviceID& device) {
    IQIXVolumeControl* control = nullptr;
    if (m_pDeviceEnum != nullptr) m_pDeviceEnum->GetVolumeControl(device, control, true);
    return control;
}

void CQixAudioEngineImpl::ReplaceVolumeControl(IQIXVolumeControl*& slot, IQIXVolumeControl* control, bool follow) {
    // For an unchanged control nothing happens, which spares it an unregister and register; the
    // follow argument has no effect then.
    if (control == slot) return;
    // The old control is let go while the slot still holds it. After the assignment its pointer
    // would be lost and its notifications could no longer be ended.
    FollowVolumeControl(slot, false);
    slot = control;
    if (follow) FollowVolumeControl(slot, true);
}

int CQixAudioEngineImpl::_startCaptureEngine() {
    // A start queued behind the tear-down job would open a device and arm a
    // watchdog timer on an engine whose dispatchers are about to go.
    if (IsTerminated()) {
        QIXAE_TRACE_CID(1, m_uCallID, "CQixAudioEngineImpl::_startCaptureEngine(), refused, engine terminated");
        return kWrongState;
    }
    // A repeated start counts as success and leaves the running device, its timer and its counters
    // as they are.
    if (m_bCaptureStarted) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_startCaptureEngine(), end, m_bCaptureStarted == true.");
        return 0;
    }
    // The status runs through 0 (starting), 1 (started), 4 (stopping) and 5 (stopped). It is set
    // before the restart report, which reads it and so reports this attempt as starting.
    m_nCaptureDeviceStatus = 0;
    UpdateCaptureRestartStatus();
    if (m_pAudioBusService != nullptr && m_pAudioBusService->bus != nullptr) m_pAudioBusService->bus->Reset();
    SetMultiChannelPreprocess(false);
    // Both calls get the same local copy, so anything they write into it reaches the other call
    // but not m_captureFormat.
    QixWaveFormat format = m_captureFormat.Load();
    _setFormat(&m_CaptureDeviceID, &format);
    const int r = _open(&m_CaptureDeviceID, &format, nullptr, ulmarin::kAudioDeviceOpenEngine);
    if (r != 0) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_startCaptureEngine(), start capture failed,rv = " << r);
        // Only flags need to be put back here: the receiver, the timer and the QoEM start come
        // after a successful open, so a failed one leaves none of them behind. The status stays at
        // 0.
        m_bCaptureStarted = false;
        m_bCaptureEngineActive = false;
        m_bCaptureRunning = 0;
        m_bCaptureStartSucceeded = 0;
        if (m_pAudioMetrics != nullptr) m_pAudioMetrics->NotifyStartCaptureResult(r, 0, 3600000, 0, 0);
        return r;
    }
    SetSingleTalker20LowGainModeForDevices(&m_CaptureDeviceID);
    // Attached only once the device is open, and taken off again in _stopCaptureEngine, which must
    // name the same device and channel.
    AddCaptureReceiver(&m_CaptureDeviceID, m_pRecordChannel);
    // When the enumerator has its own thread, that thread may be waiting for the one this runs on,
    // so a fetch here could leave both waiting. StartCaptureEngine then fetches the control on the
    // caller's thread.
    if (!m_bEnumeratorOwnThread) {
        RefreshVolumeControl(m_CaptureDeviceID, m_pMicVolumeCtrl, true);
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_startCaptureEngine(),GetVolumeControl:"
                                          << static_cast<const void*>(m_pMicVolumeCtrl));
    }
    m_bCaptureEngineActive = true;
    m_bCaptureStarted = true;
    // In synchronous mode a successful open is the start itself. In asynchronous mode the status
    // stays 0 and no start event is sent from here, because the open has only been requested.
    if (!IsAsyncMode()) {
        m_nCaptureDeviceStatus = 1;
        QIXAE_TRACE_CID(2, m_uCallID,
                        "CQixAudioEngineImpl::_startCaptureEngine(), capture device status update: started.");
        NotifyDeviceStatus(&m_CaptureDeviceID, tav::TavMediaEngineEvent_CaptureStarted, 0);
    }
    // Opens the gap "no callback yet" at the moment of the start and closes the other one, so a
    // first callback that comes late is measured from here.
    m_uCaptureNoCallbackSince = get_tick_count();
    m_uCaptureCallbackLostSince = 0;
    m_captureTimer.Schedule(this, kWatchdogInterval, 0);
    // The watchdog's counts begin at zero with this start; the first tick is due a full second
    // after scheduling.
    ResetCaptureWatchdog();
    StartQoEM();
    m_bCaptureRunning = 1;
    m_bCaptureStartSucceeded = 1;
    if (m_pAudioMetrics != nullptr) m_pAudioMetrics->NotifyStartCaptureResult(0, 0, 3600000, 0, 0);
    return 0;
}

int CQixAudioEngineImpl::_stopCaptureEngine() {
    // Returns before any state is touched, so stopping twice neither changes the status nor closes
    // the device again.
    if (!m_bCaptureStarted) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_stopCaptureEngine(), end, m_bCaptureStarted == false.");
        return 0;
    }
    m_nCaptureDeviceStatus = 4;
    // The timer goes first, so that no new tick is raised while the counters are reset and the
    // device is closed.
    m_captureTimer.Cancel(false);
    ResetCaptureWatchdog();
    // Has to run before the two marks are cleared, since a mark of 0 means that there is nothing
    // to report. A gap still open after 2500 ms goes out as -2500.
    UpdateCaptureCallbackLostDurationMetrics(false);
    m_uCaptureNoCallbackSince = 0;
    m_uCaptureCallbackLostSince = 0;
    const int r = _close(&m_CaptureDeviceID, nullptr, ulmarin::kAudioDeviceOpenEngine);
    RemoveCaptureReceiver(&m_CaptureDeviceID, m_pRecordChannel);
    // The engine counts as stopped even if _close failed; the error reaches the caller only
    // through the return value, and a later start opens the device anew.
    m_bCaptureStarted = false;
    m_bCaptureRunning = 0;
    // In asynchronous mode the status stays at 4 here, because the return from _close does not yet
    // prove that the device has stopped.
    if (!IsAsyncMode()) m_nCaptureDeviceStatus = 5;
    StopQoEM();
    return r;
}

int CQixAudioEngineImpl::_startPlaybackEngine() {
    if (IsTerminated()) {
        QIXAE_TRACE_CID(1, m_uCallID, "CQixAudioEngineImpl::_startPlaybackEngine(), refused, engine terminated");
        return kWrongState;
    }
    // With an application's platform the engine's own device stays closed. Only the timer is
    // started, so the periodic work of the watchdog goes on; status, counters and gap marks do not
    // change.
    if (m_bUsingExternalPlaybackPlatform) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_startPlaybackEngine(), end, using external platform");
        // The timer may still run from an earlier call, as this branch can be entered repeatedly,
        // so it is cancelled before it is scheduled again.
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
    // The channel is started before the device opens, so that it is ready when the first callback
    // asks for data. This is why the failure branch below has to stop it again, which capture does
    // not need.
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
    // The same split as for capture: with an enumerator on its own thread, StartPlaybackEngine
    // fetches the control and installs it by a second job.
    if (!m_bEnumeratorOwnThread) {
        if (m_pDeviceEnum != nullptr) {
            // The speaker control is stored without following its notifications, whereas the
            // microphone control is followed.
            RefreshVolumeControl(m_PlaybackDeviceID, m_pSpeakerVolumeCtrl, false);
            // The fetch may have left the slot null, and AttachVolumeControllor refuses null, so
            // attaching and aligning the volume happen only with a control.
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
    // As for capture, asynchronous mode leaves the status at 0 and sends no start event from here.
    if (!IsAsyncMode()) {
        m_nPlaybackDeviceStatus = 1;
        QIXAE_TRACE_CID(2, m_uCallID,
                        "CQixAudioEngineImpl::_startPlaybackEngine(), playback device status update: started.");
        NotifyDeviceStatus(&m_PlaybackDeviceID, tav::TavMediaEngineEvent_PlaybackStarted, 0);
    }
    m_uPlaybackNoCallbackSince = get_tick_count();
    m_uPlaybackCallbackLostSince = 0;
    // An external platform may have left this timer running, since that branch starts it without
    // setting m_bPlaybackStarted.
    m_playbackTimer.Cancel(false);
    m_playbackTimer.Schedule(this, kWatchdogInterval, 0);
    ResetPlaybackWatchdog();
    m_bPlaybackRunning = 1;
    m_bPlaybackStartSucceeded = 1;
    return 0;
}

int CQixAudioEngineImpl::_stopPlaybackEngine() {
    // There is no early return for a device that was not started: the status changes, the channel
    // is stopped and _close is called in every case. This also ends a timer that was started for
    // an external platform.
    m_nPlaybackDeviceStatus = 4;
    m_playbackTimer.Cancel(false);
    // Leaves the gap marks untouched, so the metrics call that follows can still report an open
    // gap before the marks are cleared.
    ResetPlaybackWatchdog();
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
    // The second argument is false in both modes, while playback passes IsAsyncMode(), so a change
    // to one direction's dispatching does not carry over to the other.
    const int r = Invoke(MakeJob([this] { return _startCaptureEngine(); }), false, -1);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::StartCaptureEngine(), send to dispatcher, result = " << r);
    // Done whatever the start returned, so the slot is refreshed for the selected device even
    // after a failed start.
    if (m_bEnumeratorOwnThread && m_pDeviceEnum != nullptr) {
        // Fetched here (the enumerator's own thread may wait for "a-engine"),
        // installed on "a-engine", the only writer of the slot its jobs read.
        IQIXVolumeControl* control = FetchVolumeControl(SelectedDeviceCopy(true));
        // The pointer travels by value, and the old control is read and released inside the job,
        // so the slot is never changed from the caller's thread.
        Invoke(MakeJob([this, control] {
                   ReplaceVolumeControl(m_pMicVolumeCtrl, control, true);
                   return 0;
               }),
               false, -1);
        QIXAE_TRACE_CID(2, m_uCallID,
                        "CQixAudioEngineImpl::StartCaptureEngine(), GetVolumeControl:" << static_cast<const void*>(control));
    }
    return r;
}

int CQixAudioEngineImpl::StopCaptureEngine() {
    return Invoke(MakeJob([this] { return _stopCaptureEngine(); }), false, -1);
}

int CQixAudioEngineImpl::StartPlaybackEngine() {
    // In asynchronous mode the result is that of handing the job over and need not be the outcome
    // of opening the device.
    const int r = Invoke(MakeJob([this] { return _startPlaybackEngine(); }), IsAsyncMode(), -1);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::StartPlaybackEngine(), send to dispatcher, result = " << r);
    if (m_bEnumeratorOwnThread && m_pDeviceEnum != nullptr) {
        IQIXVolumeControl* control = FetchVolumeControl(SelectedDeviceCopy(false));
        Invoke(MakeJob([this, control] {
                   ReplaceVolumeControl(m_pSpeakerVolumeCtrl, control, false);
                   // Tests the slot after the replacement: if the fetch gave null, the slot is now
                   // null too, and neither the attachment nor the volume alignment takes place.
                   if (m_pSpeakerVolumeCtrl != nullptr) {
                       AttachVolumeControllor(m_pSpeakerVolumeCtrl);
                       _AlignSoundcardVolumeP2V();
                   }
                   return 0;
               }),
               false, -1);
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::StartPlaybackEngine(), get speaker volume ctrl:"
                                          << static_cast<const void*>(control));
    }
    return r;
}

int CQixAudioEngineImpl::StopPlaybackEngine() {
    const int r = Invoke(MakeJob([this] { return _stopPlaybackEngine(); }), IsAsyncMode(), -1);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::StopPlaybackEngine(), end, result = " << r);
    return r;
}

int CQixAudioEngineImpl::UpdateCaptureRestartStatus() { return UpdateRestartStatus(Direction(true)); }

int CQixAudioEngineImpl::UpdatePlaybackRestartStatus() { return UpdateRestartStatus(Direction(false)); }

// Reports a status only for a restart that follows a recorded device error on the device still
// selected. With no error recorded, another device selected or no metrics object it returns
// kOperationFailed, which the start methods ignore, so an ordinary start reports nothing.
int CQixAudioEngineImpl::UpdateRestartStatus(const DeviceDirection& d) {
    // Guards the recorded error and its device as a pair, so that the comparison does not mix an
    // error with the device of another one.
    CMrGuardRecursive g(m_restartRecordLock);
    if (m_pAudioMetrics == nullptr || d.lastRestartError == 0 || !CompareDeviceId(d.lastRestartDevice, d.device))
        return kOperationFailed;
    QIXAE_TRACE_CID(2, m_uCallID, d.text.restartStatus << d.status << ", last error: " << d.lastRestartError);
    (m_pAudioMetrics->*d.restartStatus)(d.status);
    return 0;
}

namespace {

// Milliseconds since mark, capped at INT32_MAX; 0 when the clock is not past it.
int32_t GapMs(uint64_t mark) {
    const uint64_t now = get_tick_count();
    // The times are unsigned: a mark at or ahead of the clock would otherwise wrap to a huge gap.
    if (now <= mark) return 0;
    // The cap comes before the narrowing, so the result cannot turn negative, which the metrics
    // would take for a gap that is still open. With a mark of 1000 and a clock of 3500 the result
    // is 2500.
    return static_cast<int32_t>(std::min<uint64_t>(now - mark, 2147483647u));
}

}  // namespace

void CQixAudioEngineImpl::UpdateCaptureCallbackLostDurationMetrics(bool ended) {
    UpdateCallbackLostDurationMetrics(Direction(true), ended);
}

void CQixAudioEngineImpl::UpdatePlaybackCallbackLostDurationMetrics(bool ended) {
    UpdateCallbackLostDurationMetrics(Direction(false), ended);
}

// The sign tells the metrics whether a gap is over. A gap of 1200 ms goes out as 1200 once
// callbacks have come, and its mark is cleared; while it lasts it goes out as -1200 and the mark
// stays, so the next call reports the longer time from the same beginning.
void CQixAudioEngineImpl::UpdateCallbackLostDurationMetrics(const DeviceDirection& d, bool ended) {
    if (m_pAudioMetrics == nullptr) return;
    // A gap without any callback yet goes first, as the first figure; a gap
    // after callbacks stopped as the second.
    const bool noCallback = d.noCallbackSince != 0;
    // A reference, so that clearing it at the end clears the engine's own member. If both marks
    // are set, only the one without any callback is handled in this call.
    uint64_t& mark = noCallback ? d.noCallbackSince : d.callbackLostSince;
    if (mark == 0) return;
    const int32_t gap = GapMs(mark);
    // A gap of 0 ms is not reported, but an ended one still has its mark cleared below.
    if (gap > 0) {
        const int v = ended ? gap : -gap;
        QIXAE_TRACE_CID(2, m_uCallID, (noCallback ? d.text.noCallbackDuration : d.text.callbackDropDuration) << v);
        (m_pAudioMetrics->*d.lostDuration)(noCallback ? v : 0, noCallback ? 0 : v);
    }
    if (ended) mark = 0;
}

int CQixAudioEngineImpl::SetExternalCapturePlatform(IQixAeAudioCapturePlatform* capture) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetExternalCapturePlatform(), begin, pCapture = "
                                      << static_cast<const void*>(capture));
    // Sent through the dispatcher like the device starts and stops, so the platform is not
    // exchanged in the middle of one of them.
    const int r = Invoke(MakeJob([this, capture] { return _setExternalCapturePlatform(capture); }), false, -1);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetExternalCapturePlatform(), begin, pCapture = "
                                      << static_cast<const void*>(capture));
    return r;
}

int CQixAudioEngineImpl::_setExternalCapturePlatform(IQixAeAudioCapturePlatform* capture) {
    // The running stream is stopped and the device closed before the platform behind it changes,
    // so neither goes on with the old one. A null platform takes the same path, and nothing is
    // opened here in either case.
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
    // A job queued behind the tear-down must not build device engines again.
    if (IsTerminated()) return static_cast<int>(TAV_E_WRONG_STATE);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_setExternalPlaybackPlatform(), begin, pPlay = "
                                      << static_cast<const void*>(play));
    if (play != nullptr) {
        // The engine's own device is stopped before the external one opens, so the playback
        // channel does not feed both.
        if (m_bPlaybackStarted) _stopPlaybackEngine();
        m_bPlaybackStarted = false;
        // The platform is set first, so that _open finds it under the external id; the receiver
        // follows once the device is open. The other branch undoes these steps in reverse order.
        SetExternalPlayPlatform(&m_ExternalPlaybackDeviceID, play);
        _open(&m_ExternalPlaybackDeviceID, nullptr, nullptr, ulmarin::kAudioDeviceOpenEngine);
        AddPlaybackReceiver(&m_ExternalPlaybackDeviceID, m_pPlaybackChannel);
        // From here on _startPlaybackEngine no longer opens the engine's own device and only keeps
        // the timer running.
        m_bUsingExternalPlaybackPlatform = true;
        // An application platform has no system volume; the control forgotten
        // keeps no sink of ours (it may outlive the engine).
        FollowVolumeControl(m_pSpeakerVolumeCtrl, false);
        m_pSpeakerVolumeCtrl = nullptr;
    } else {
        // Going back does not start the engine's own device; that takes a later
        // StartPlaybackEngine, which the cleared flag lets through again.
        RemovePlaybackReceiver(&m_ExternalPlaybackDeviceID);
        _close(&m_ExternalPlaybackDeviceID, nullptr, ulmarin::kAudioDeviceOpenEngine);
        SetExternalPlayPlatform(&m_ExternalPlaybackDeviceID, nullptr);
        m_bUsingExternalPlaybackPlatform = false;
    }
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_setExternalPlaybackPlatform(), end, pPlay = "
                                      << static_cast<const void*>(play) << ", " << "ret" << "=" << 0);
    return 0;
}

// Brings every device use to an end: sharing first, then the engine's own devices, then the
// external ones. Each step can run when its part was never started; _stopCaptureEngine, for
// instance, returns at once.
void CQixAudioEngineImpl::StopDevicePart() {
    _stopSharing();
    _stopCaptureEngine();
    _stopPlaybackEngine();
    _stopExternalAudioStream();
    // The same steps as _setExternalPlaybackPlatform takes for null, but without its IsTerminated
    // test, so they also run on an engine already marked as terminated.
    RemovePlaybackReceiver(&m_ExternalPlaybackDeviceID);
    _close(&m_ExternalPlaybackDeviceID, nullptr, ulmarin::kAudioDeviceOpenEngine);
    SetExternalPlayPlatform(&m_ExternalPlaybackDeviceID, nullptr);
    m_bUsingExternalPlaybackPlatform = false;
}

// Sets only the starting state, with no external platform in use and no tick queued for either
// timer; no device is opened and no timer is armed.
void CQixAudioEngineImpl::InitDevicePart() {
    is_using_external_capture_ = false;
    m_bUsingExternalPlaybackPlatform = false;
    m_bCaptureTickQueued.store(false);
    m_bPlaybackTickQueued.store(false);
}

void CQixAudioEngineImpl::TerminateDevicePart() {
    // Notifications have to end while the slot still holds the control, because the control may
    // live longer than the engine and would then call into freed memory.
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
    // The slots are cleared even where no notification was ended. The pointers are only dropped
    // here, not released.
    m_pMicVolumeCtrl = nullptr;
    m_pSpeakerVolumeCtrl = nullptr;
    // Cancel waits for a running OnTimer, which only posts its tick.
    m_captureTimer.Cancel(false);
    // Also needed after the stops, as a timer can run without a started device: with an external
    // platform, _startPlaybackEngine arms this one and leaves m_bPlaybackStarted false.
    m_playbackTimer.Cancel(false);
}
