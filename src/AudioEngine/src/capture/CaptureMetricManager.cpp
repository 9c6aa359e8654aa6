/*
 * Turns open, start, time-out and error results into zero-filled stack records and passes them to
 * one sink that it does not own. The two Update methods funnel into FillInfoAndUpdate, which picks
 * the record layout from share and type, while the error and time-out senders build their own
 * records. m_lock guards the sink pointer and stays held through a delivery, so the sink cannot be
 * swapped in mid-call. With no sink set, reports are dropped.
 */
#include "capture/CaptureMetricManager.h"

#include <cstring>

#include "capture/CaptureMetricsRecords.h"
#include "foundation/IQixAudioMetricsDataSink.h"
#include "foundation/AeTrace.h"

CaptureMetricManager::~CaptureMetricManager() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_pSink = nullptr;
}

void CaptureMetricManager::SetMetricsDataSink(IQixAudioMetricsDataSink* sink) {
    QIXAE_TRACE(2, "CaptureMetricManager::SetMetricsDataSink() pSink = " << static_cast<const void*>(sink));
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_pSink = sink;
}

void CaptureMetricManager::UpdateStartMetrics(int code, long value, bool share, unsigned int time) {
    FillInfoAndUpdate(kTypeStart, code, value, share, time, 0);
}

void CaptureMetricManager::UpdateOpenDevMetrics(int code, long value, bool share, unsigned int time, int extra) {
    FillInfoAndUpdate(kTypeOpen, code, value, share, time, extra);
}

void CaptureMetricManager::FillInfoAndUpdate(int type, int code, long value, bool share, unsigned int time,
                                             int extra) {
    // Being recursive, the mutex lets a sink call back into this object on the same thread during
    // a delivery without deadlock.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_pSink == nullptr) return;
    if (type != kTypeStart && type != kTypeOpen) {
        QIXAE_TRACE(0, "CaptureMetricManager::FillInfoAndUpdate(), type undefined = " << type);
        return;
    }
    // The share record takes neither time nor extra, and its value is cut to 32 bits.
    if (share) {
        tagQIXAEShareEngineMetrics r;
        std::memset(&r, 0, sizeof r);
        r.event = 0xFFFFFFFFu;
        r.event = type == kTypeOpen ? 1u : 2u;
        r.result = code;
        r.flag = code != 0 ? 1u : 0u;
        r.value = static_cast<int32_t>(value);
        m_pSink->OnMetricsDataChanged(kQixAeMetricsShareEngine, &r, kShareEngineMetricsSize);
        return;
    }
    tagQIXAECaptureEngineMetrics r;
    std::memset(&r, 0, sizeof r);
    // A start with code 0 and time 120 gives kind 2, failed false and firstFrameDelayMs 120, with
    // both open fields left at zero.
    r.kind = type == kTypeOpen ? kCaptureMetricsOpen : kCaptureMetricsStart;
    r.result = code;
    r.failed = code != 0;
    r.value = static_cast<int64_t>(value);
    if (type == kTypeOpen) {
        r.openValue = time;
        r.openExtraValue = static_cast<uint32_t>(extra);
    } else {
        r.firstFrameDelayMs = time;
    }
    m_pSink->OnMetricsDataChanged(kQixAeMetricsCaptureEngine, &r, kCaptureEngineMetricsSize);
}

int CaptureMetricManager::SendCaptureErrorNotification(const QixAEdeviceID* device, int code, long value,
                                                       long detail, int extra) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_pSink == nullptr) return 0;
    tagQIXAEDeviceStatusNotification r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    // Reset follows the memset so that its defaults stay in the record when device is null.
    r.device.Reset();
    if (device != nullptr) CopyDeviceId(&r.device, device);
    r.errorKind = static_cast<uint32_t>(code);
    r.code = value;
    r.detail = detail;
    r.extra = extra;
    return m_pSink->OnMetricsDataChanged(kQixAeMetricsDeviceStatus, &r, kDeviceStatusNotificationSize);
}

void CaptureMetricManager::SendCaptureTimeoutStatisticsFlagSync() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_pSink == nullptr) return;
    tagQIXAECaptureEngineMetrics r;
    std::memset(&r, 0, sizeof r);
    // Only the kind is set, so result 0 and failed false in this record do not report a success.
    r.kind = kCaptureMetricsStartTimeout;
    m_pSink->OnMetricsDataChanged(kQixAeMetricsCaptureEngine, &r, kCaptureEngineMetricsSize);
}
