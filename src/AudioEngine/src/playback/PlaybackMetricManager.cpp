/*
 * Packs open, start and device-error results into zeroed stack records and passes them to the
 * metrics sink. The two result reports share one builder, which picks the kind and the time field
 * by type; the error notification fills its own device status record. Setting the sink and calling
 * it take the same lock, so a report sees one sink from its check to the end of the call.
 */
#include "playback/PlaybackMetricManager.h"

#include <chrono>
#include <cstring>

#include "foundation/AeTrace.h"
#include "playback/PlatformCommon.h"
#include "playback/PlaybackEngineMetrics.h"

void PlaybackMetricManager::SetMetricsDataSink(IQixAudioMetricsDataSink* sink) {
    QIXAE_TRACE(2, " [Callid=" << m_uMetricCallId << "]" << "PlaybackMetricManager::SetMetricsDataSink() pSink = "
                               << static_cast<const void*>(sink) << " [cid=" << m_uMetricCallId << "]");
    // Waits for a report in progress on another thread, so once this returns no other thread is
    // still inside the old sink.
    m_metricsLock.Lock();
    m_pMetricsSink = sink;
    m_metricsLock.UnLock();
}

void PlaybackMetricManager::UpdateStartMetrics(int result, long status, unsigned int startMs) {
    FillInfoAndUpdate(kStart, result, status, startMs, 0);
}

void PlaybackMetricManager::UpdateOpenDevMetrics(int result, long status, unsigned int openMs, int extra) {
    FillInfoAndUpdate(kOpenDevice, result, status, openMs, extra);
}

void PlaybackMetricManager::SendPlaybackErrorNotification(const QixAEdeviceID* device, int result, long status,
                                                          long value, int extra) {
    m_metricsLock.Lock();
    if (m_pMetricsSink != nullptr) {
        tagQIXAEDeviceStatusNotification r;
        std::memset(static_cast<void*>(&r), 0, sizeof r);
        QixAEdeviceID defaults;  // the record's defaults when no device is given
        CopyDeviceId(&r.device, device != nullptr ? device : &defaults);
        // A result of 0 makes the receiver read this as a status notification, with status as its
        // code.
        r.errorKind = static_cast<uint32_t>(result);
        r.code = static_cast<int64_t>(status);
        r.detail = static_cast<int64_t>(value);
        r.extra = extra;
        const int size = sizeof r;
        m_pMetricsSink->OnMetricsDataChanged(kQixAeMetricsDeviceStatus, &r, size);
    }
    m_metricsLock.UnLock();
}

void PlaybackMetricManager::FillInfoAndUpdate(int type, int result, long status, unsigned int ms, int extra) {
    m_metricsLock.Lock();
    if (m_pMetricsSink != nullptr) {
        tagQIXAEPlaybackEngineMetrics r;
        std::memset(static_cast<void*>(&r), 0, sizeof r);
        // A type other than kStart or kOpenDevice keeps this kind and is still sent, with both
        // time fields 0.
        r.kind = 0xFFFFFFFFu;
        r.result = result;
        r.failed = result != 0;
        r.status = static_cast<int32_t>(status);
        if (type == kStart) {
            r.kind = kPlaybackMetricsStartResult;
            r.startTimeMs = ms;
        } else if (type == kOpenDevice) {
            r.kind = kPlaybackMetricsOpenResult;
            r.openTimeMs = ms;
            r.openExtra = extra;
        }
        r.timeStamp = std::chrono::steady_clock::now();
        const int size = sizeof r;
        m_pMetricsSink->OnMetricsDataChanged(kQixAeMetricsPlaybackEngine, &r, size);
    }
    m_metricsLock.UnLock();
}
