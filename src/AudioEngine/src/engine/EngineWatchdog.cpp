// The device watchdog: one repeating 1 s timer per direction. The timer
// thread only posts the tick to "a-engine", where it runs in order with the
// starts and stops: a stop cancelling its timer on "a-engine" never waits on
// a tick that itself waits for "a-engine", and a tick never meets a device
// engine or channel half taken down.
#include <algorithm>
#include <functional>

#include "channel/AudioPlaybackChannelImpl.h"
#include "channel/AudioRecordChannelImpl.h"
#include "engine/EngineDeviceDirection.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrEvent.h"
#include "moru/MrTime.h"

namespace {

// Kept as int so it can be compared with the int reason that the two check methods fill in.
constexpr int kPlaybackDataError = static_cast<int>(TAV_E_PLAYBACK_DATA_ERROR);

}  // namespace

// Tells the timers apart by address, so the wrappers have to be the engine's own members; a tick
// from another timer is ignored. The metrics timer posts reusable member jobs, while the two
// watchdog timers allocate a new job for each tick.
void CQixAudioEngineImpl::OnTimer(CMrTimerWrapperID* timer) {
    if (timer == &m_deviceMetricsTimer) {
        // One drain job in flight; a refused job clears the flag itself.
        if (!m_bDeviceMetricsJobPending.exchange(true)) Invoke(&m_deviceMetricsJob, true, 0);
        // exchange returns the old value, so while one of these jobs is pending a further tick
        // posts no second one, and the same event object is not queued twice.
        if (!m_bChannelEventsJobPending.exchange(true)) Invoke(&m_channelEventsJob, true, -1);
        return;
    }
    const bool capture = timer == &m_captureTimer;
    if (!capture && timer != &m_playbackTimer) return;
    std::atomic<bool>& queued = capture ? m_bCaptureTickQueued : m_bPlaybackTickQueued;
    if (queued.exchange(true)) return;  // the previous tick has not run yet
    // The direction is captured by value, since the job runs after OnTimer has returned and its
    // locals are gone.
    ICmEvent* job = new CMrInvokeEvent<>(std::function<int()>([this, capture] {
        std::atomic<bool>& q = capture ? m_bCaptureTickQueued : m_bPlaybackTickQueued;
        // Cleared before the work starts, so the timer can queue the next tick while a slow one is
        // running.
        q.store(false);
        // A tick queued before its timer was cancelled belongs to a start
        // that is over.
        CMrTimerWrapperID& t = capture ? m_captureTimer : m_playbackTimer;
        if (!t.IsScheduled()) return 0;
        if (capture) {
            CaptureWatchdogTick();
        } else {
            PlaybackWatchdogTick();
        }
        return 0;
    }));
    // If the job was refused it will not clear the flag; left set, it would make the exchange
    // above drop each later tick of this direction.
    if (Invoke(job, true, -1) != 0) queued.store(false);
}

// Runs once per tick while a device has been asked to start but has not reported in. The first
// tick sends the timeout event, if notifications are on, and the ninth raises the error. Both
// tests are for equality, so each fires once until the count is reset.
void CQixAudioEngineImpl::StartTimeoutTick(const DeviceDirection& d) {
    const int before = d.watchdogCount++;
    if (m_bDeviceStatusNotify && before == 0) {
        QIXAE_TRACE_CID(1, m_uCallID, d.text.startTimeout);
        NotifyDeviceStatus(&d.device, d.startTimeoutEvent, 0);
    }
    if (d.watchdogCount == 9) {
        QIXAE_TRACE_CID(1, m_uCallID, d.text.notStarted << d.watchdogCount << " count");
        SetErrorMessage(d.startTimeoutCode, d.text.startTimeoutError, -1, &d.device, -1, 0);
    }
}

// Detects a stall by comparing the frame count with that of the previous tick, and notifies on
// changes of status only: 2 means data flows, 3 means it stopped. For counts 100, 200, 200, 300
// after a start at -1: the first is just stored, the second reports data, the third a timeout, the
// fourth data again.
void CQixAudioEngineImpl::DataStatusTick(const DeviceDirection& d, int32_t count) {
    if (count == d.lastDataCount) {
        if (d.status != 3) {
            QIXAE_TRACE_CID(1, m_uCallID, d.text.noDataTimeout);
            NotifyDeviceStatus(&d.device, d.noDataTimeoutEvent, 0);
            d.status = 3;
            UpdateRestartStatus(d);
            // The loss is timed from now unless noCallbackSince is already set; in that case 0 is
            // stored.
            d.callbackLostSince = d.noCallbackSince == 0 ? get_tick_count() : 0;
        }
        return;
    }
    // A last count of -1 means there is nothing to compare with yet, so the first tick cannot
    // claim that data arrived.
    if (d.lastDataCount != -1 && d.status != 2) {
        QIXAE_TRACE_CID(2, m_uCallID, d.text.dataAvailable);
        NotifyDeviceStatus(&d.device, d.dataAvailableEvent, 0);
        d.status = 2;
        UpdateRestartStatus(d);
        UpdateCallbackLostDurationMetrics(d, true);
    }
    d.lastDataCount = count;
}

void CQixAudioEngineImpl::CaptureWatchdogTick() {
    if (!m_bCaptureEngineActive || !m_bCaptureStarted) return;
    // While the start is still pending the data checks are skipped, as a device that has not
    // started would count as having no data.
    if (IsAsyncMode() && m_nCaptureDeviceStatus == 0) {
        StartTimeoutTick(Direction(true));
        return;
    }
    // Without a channel the count is 1, not 0, which keeps the no-data check below quiet.
    const int32_t count = m_pRecordChannel != nullptr ? static_cast<int32_t>(m_pRecordChannel->FrameCount()) : 1;
    if (m_bDeviceStatusNotify) DataStatusTick(Direction(true), count);
    // The order matters: the counter advances only on ticks where the check is armed and no frame
    // has been counted, and the third of them acts.
    if (m_bCaptureNoDataCheck && count == 0 && ++m_nCaptureWatchdogCount == 3) {
        QIXAE_TRACE_CID(1, m_uCallID, "CQixAudioEngineImpl::OnTimer  No Data is captured, notify count: "
                                          << m_nCaptureWatchdogCount);
        bool restarted = false;
        if (m_bTxRestart4InitError) {
            QixAEdeviceID copy;
            // The restart gets a copy, so its argument does not alias m_CaptureDeviceID while the
            // engine is being restarted.
            CopyDeviceId(&copy, &m_CaptureDeviceID);
            const int code = static_cast<int>(TAV_E_NO_CAPTURE_DATA);
            if (RestartAudioEngine4DeviceError(copy, code, static_cast<long>(TAV_E_NO_CAPTURE_DATA)) == 0) {
                QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::OnTimer  No Data is captured, try to restart");
                restarted = true;
            }
        }
        // Reached when restarting is switched off or failed. Disarming the check limits the report
        // to one; after a successful restart it stays armed.
        if (!restarted) {
            SetErrorMessage(static_cast<int>(TAV_E_NO_CAPTURE_DATA), "No Data is captured.", -1, &m_CaptureDeviceID,
                            -1, 0);
            m_bCaptureNoDataCheck = false;
        }
    }
    // With neither notifications nor the no-data check the timer has no work left. Cancelling it
    // also makes a tick that is already queued return early in OnTimer.
    if (!m_bDeviceStatusNotify && !m_bCaptureNoDataCheck) m_captureTimer.Cancel(false);
}

void CQixAudioEngineImpl::PlaybackWatchdogTick() {
    // External playback counts as running even if the engine's own playback is not active.
    if (!((m_bPlaybackEngineActive && m_bPlaybackStarted) || m_bUsingExternalPlaybackPlatform)) {
        m_bPlaybackDelayValid = false;
        return;
    }
    if (IsAsyncMode() && m_nPlaybackDeviceStatus == 0 && !m_bUsingExternalPlaybackPlatform) {
        StartTimeoutTick(Direction(false));
        return;
    }
    const int32_t count =
        m_pPlaybackChannel != nullptr ? static_cast<int32_t>(m_pPlaybackChannel->FrameCount()) : 1;
    if (m_bDeviceStatusNotify) DataStatusTick(Direction(false), count);
    // Same third-tick rule as for capture, but with no restart attempt: the error is raised at
    // once and the check disarmed.
    if (m_bPlaybackNoDataCheck && count == 0 && ++m_nPlaybackWatchdogCount == 3) {
        QIXAE_TRACE_CID(1, m_uCallID, "CQixAudioEngineImpl::OnTimer  No Data is played, notify count: "
                                          << m_nPlaybackWatchdogCount);
        SetErrorMessage(static_cast<int>(TAV_E_NO_PLAYBACK_DATA), "No Data is played.", -1, &m_PlaybackDeviceID, -1,
                        0);
        m_bPlaybackNoDataCheck = false;
    }
    // Playback has a third reason to keep the timer, the decode error report. Cancelling does not
    // end this tick; the lines below still run.
    if (!m_bPlaybackNoDataCheck && !m_bDeviceStatusNotify && !m_bNoFrameDecodeErrReport) m_playbackTimer.Cancel(false);
    FoldConcealmentTotals();
    m_bPlaybackDelayValid = true;
    if (!m_bNoFrameDecodeErrReport) return;

    float sum = 0.0f;
    // Returns a running total, so the checks below work on its growth over a window of three
    // ticks. A failed query starts the window again.
    const int q = getPlaybackSystemCallbackSumDuration(&m_PlaybackDeviceID, sum);
    if (q != 0) {
        QIXAE_TRACE_CID(1, m_uCallID, "CQixAudioEngineImpl::OnTimer, getPlaybackSystemCallbackSumDuration failed, ret="
                                          << q);
        m_nCallbackWindowTicks = 0;
        return;
    }
    ++m_nCallbackWindowTicks;
    // A total of exactly 0 means no callback has been measured yet. The error comes on the third
    // such tick, and resetting the counter repeats it every three ticks while this lasts.
    if (sum == 0.0f) {
        if (m_nCallbackWindowTicks == 3) {
            QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::OnTimer, playback no system callback data, "
                                              << "nReason=" << 0);
            SetErrorMessage(static_cast<int>(TAV_E_PLAYBACK_NO_SYSTEM_CALLBACK), "playback no system callback data",
                            -1, &m_PlaybackDeviceID, 0, 1);
            m_nCallbackWindowTicks = 0;
        }
        return;
    }
    // The first total above 0 only serves as the baseline; the first full window is counted from
    // here.
    if (m_fLastCallbackSumDuration == 0.0f) {
        m_fLastCallbackSumDuration = sum;
        m_nCallbackWindowTicks = 0;
        return;
    }
    if (m_nCallbackWindowTicks != 3) return;
    int reason = 0;
    int subCode = 0;
    // Callback drops are judged first and end the tick. The decode baseline is not moved then, so
    // the next decode check compares across both windows.
    GetSystemCallbackDropError(sum, reason, subCode);
    if (reason == kPlaybackDataError) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::OnTimer, decode status update: playback system callback drop occur, "
                                          << "nReason=" << subCode);
        SetErrorMessage(kPlaybackDataError, "playback system callback drop data", -1, &m_PlaybackDeviceID, subCode, 1);
        m_bDecodeSuccessReported = false;
        m_fLastCallbackSumDuration = sum;
        m_nCallbackWindowTicks = 0;
        return;
    }
    AEDecodePacketStatistics stats;
    GetAllChannelsReceivedPacketsStatistics(stats.receivedPackets, stats.decodedFrames, stats.decodeFailedFrames);
    stats.concealedFrames = m_allChannelsConcealmentInfo.m_ulOverflowByJB;
    GetNoFrameDecodeError(stats, reason, subCode);
    if (reason == kPlaybackDataError) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::OnTimer, decode status update: no frame decode occur, "
                                          << "nReason=" << subCode);
        SetErrorMessage(kPlaybackDataError, "no frame decode error", -1, &m_PlaybackDeviceID, subCode, 1);
        // Cleared so that the next good window announces decode success again.
        m_bDecodeSuccessReported = false;
    } else if ((reason == 0 || reason == -1) && !m_bDecodeSuccessReported) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::OnTimer, decode status update: decode success");
        // Sent once per recovery. Reason -1, no new packets, is accepted like 0; reason -2, where
        // packets came but no other counter grew, leaves the state as it was.
        NotifyDeviceStatus(&m_PlaybackDeviceID, tav::TavMediaEngineEvent_DecodeSuccess, 0);
        m_bDecodeSuccessReported = true;
    }
    m_lastDecodeStatistics = stats;
    m_fLastCallbackSumDuration = sum;
    m_nCallbackWindowTicks = 0;
}

// Example: a total that grew from 1000 to 3700 covers 2700 of 3000 ms, a share of 0.1 missing;
// full coverage gives 0. A sub code of 0 means the share is no error.
void CQixAudioEngineImpl::GetSystemCallbackDropError(float sum, int& reason, int& subCode) {
    // The share of the 3000 ms window that the callbacks did not cover.
    const float share = (sum - m_fLastCallbackSumDuration) / -3000.0f + 1.0f;
    const uint32_t code = TavCallbackDropSubCode(share);
    reason = code == 0 ? 0 : kPlaybackDataError;
    subCode = static_cast<int>(code);
}

// Compares the counters with those of the last window, and the first match wins. If received
// packets, decoded frames and failed frames all grew but concealed frames did not, the failure
// decides and the decoded frames do not excuse it.
void CQixAudioEngineImpl::GetNoFrameDecodeError(AEDecodePacketStatistics stats, int& reason, int& subCode) {
    reason = -2;
    subCode = 0;
    const AEDecodePacketStatistics& last = m_lastDecodeStatistics;
    if (stats.receivedPackets <= last.receivedPackets) {
        reason = -1;
    } else if (stats.concealedFrames > last.concealedFrames) {
        reason = kPlaybackDataError;
        subCode = static_cast<int>(TAV_E_NO_FRAME_DECODE_D);
    } else if (stats.decodeFailedFrames > last.decodeFailedFrames) {
        reason = kPlaybackDataError;
        subCode = static_cast<int>(TAV_E_NO_FRAME_DECODE_C);
    } else if (stats.decodedFrames > last.decodedFrames) {
        reason = 0;
    }
}

// Adds one set of concealment figures to the running metrics: totals are summed, peaks keep the
// larger value. Concealed times of 40 and 60 become 100, while maxima of 40 and 60 become 60.
// Folding the same figures twice counts their totals twice.
void CQixAudioEngineImpl::FoldReceiveMetrics(_AudioReceiveMetrics& m,
                                             const audio_jitter_buffer::AudioConcealmentInfo& c) {
    m.concealedTime += c.m_ulConcealedTime;
    m.maxConcealedTime = std::max(m.maxConcealedTime, c.m_ulMaxConcealedTime);
    m.activeSpeechTime += c.m_ulActiveSpeechTime;
    m.activeSpeechConcealedTime += c.m_ulActiveSpeechConcealedTime;
    m.maxActiveSpeechConcealedTime = std::max(m.maxActiveSpeechConcealedTime, c.m_ulMaxActiveSpeechConcealedTime);
    m.silenceFromGatewayCount += c.m_ulSilenceFromGatewayNum;
    m.cngPacketCount += c.m_ulCNGPacketNum;
    m.silenceSuppressionCount += c.m_ulSilenceSuppressionNum;
    m.maxSilenceSuppression = std::max(m.maxSilenceSuppression, c.m_ulMaxSilenceSuppression);
    m.maxUnderrunCount = std::max(m.maxUnderrunCount, c.m_ulMaxUnderrunNum);
    m.otherConcealedTime += c.m_ulConcealedTimeNotByJB;
    m.overflowConcealedTime += c.m_ulOverflowTimeByJB;
    m.emptyConcealedTime += c.m_ulEmptyTimeByJB;
    m.lateConcealedTime += c.m_ulLateTimeByJB;
    m.jbUpdateCount += c.m_ulOthersLast;
    m.gapsOver60Ms += c.m_ulConcealOver60Ms;
    m.gapsOver120Ms += c.m_ulConcealOver120Ms;
    // The buckets are sized on first use, before counts are added; later calls keep what has
    // accumulated.
    if (m.burstLossCounts.empty()) m.burstLossCounts.assign(kReceiveBurstLossBuckets, 0);
    c.PlusBurstLossCount(m.burstLossCounts);
}
