// Timing metrics, status records and the per-callback and per-second records
// of the capture engine.
#include <cmath>
#include <cstring>

#include "capture/QixAeAudioCapture.h"
#include "foundation/IQixAudioMetricsDataSink.h"
#include "foundation/AeTrace.h"
#include "moru/MrTime.h"

namespace ulmarin {

namespace {
uint32_t WholeMsSince(uint64_t thenNs, uint64_t nowNs) {
    return nowNs > thenNs ? static_cast<uint32_t>((nowNs - thenNs) / 1000000u) : 0u;
}
tagQIXAECaptureEngineMetrics Record(uint32_t kind) {
    tagQIXAECaptureEngineMetrics r;
    std::memset(&r, 0, sizeof r);
    r.kind = kind;
    return r;
}
}  // namespace

void CQixAeAudioCapture::SendRecord(const tagQIXAECaptureEngineMetrics& r) {
    if (m_pMetricsSink != nullptr) m_pMetricsSink->OnMetricsDataChanged(kQixAeMetricsCaptureEngine, &r, kCaptureEngineMetricsSize);
}

int CQixAeAudioCapture::SetMetricsForStartCapture(int result, bool failed, int value, unsigned int firstFrameDelayMs,
                                                  unsigned int sampleRate, short deviceStartValue) {
    if (m_pMetricsSink == nullptr) return 0;
    tagQIXAECaptureEngineMetrics r = Record(kCaptureMetricsStart);
    r.result = result;
    r.failed = failed;
    r.value = value;
    r.firstFrameDelayMs = firstFrameDelayMs;
    r.sampleRate = sampleRate;
    r.deviceStartValue = deviceStartValue;
    return m_pMetricsSink->OnMetricsDataChanged(kQixAeMetricsCaptureEngine, &r, kCaptureEngineMetricsSize);
}

int CQixAeAudioCapture::SetMetricsForStartNDKStatus(short status) {
    if (m_pMetricsSink == nullptr) return 0;
    tagQIXAECaptureEngineMetrics r = Record(kCaptureMetricsNdkStatus);
    r.nativeStartStatus = status;
    return m_pMetricsSink->OnMetricsDataChanged(kQixAeMetricsCaptureEngine, &r, kCaptureEngineMetricsSize);
}

int CQixAeAudioCapture::SetMetricsForStopCapture(int result, bool failed, int value) {
    if (m_pMetricsSink == nullptr) return 0;
    tagQIXAECaptureEngineMetrics r = Record(kCaptureMetricsStop);
    r.result = result;
    r.failed = failed;
    r.value = value;
    return m_pMetricsSink->OnMetricsDataChanged(kQixAeMetricsCaptureEngine, &r, kCaptureEngineMetricsSize);
}

int CQixAeAudioCapture::SetMetricsForOnData(unsigned int nowMs) {
    if (m_pMetricsSink == nullptr) return 0;
    tagQIXAECaptureEngineMetrics r = Record(kCaptureMetricsOnData);
    r.chunksSinceReport = m_iCapture_Count - m_uCountAtLastReport;
    r.callbackCount = m_uCallbackCount;
    m_uLastReportTime = nowMs;
    return m_pMetricsSink->OnMetricsDataChanged(kQixAeMetricsCaptureEngine, &r, kCaptureEngineMetricsSize);
}

int CQixAeAudioCapture::SetMetricsForSystemCallbackJitter(unsigned int maxJitter, unsigned int perMinute) {
    if (m_pMetricsSink == nullptr) return 0;
    tagQIXAECaptureEngineMetrics r = Record(kCaptureMetricsCallbackJitter);
    r.maxCallbackJitterMs = maxJitter;
    r.callbackDataPerMinMs = perMinute;
    return m_pMetricsSink->OnMetricsDataChanged(kQixAeMetricsCaptureEngine, &r, kCaptureEngineMetricsSize);
}

int CQixAeAudioCapture::SetMetricsForProcessingDataTime(unsigned int maxCost, unsigned int perMinute) {
    if (m_pMetricsSink == nullptr) return 0;
    tagQIXAECaptureEngineMetrics r = Record(kCaptureMetricsProcessingTime);
    r.maxProcessCostMs = maxCost;
    r.processCostPerMinMs = perMinute;
    return m_pMetricsSink->OnMetricsDataChanged(kQixAeMetricsCaptureEngine, &r, kCaptureEngineMetricsSize);
}

int CQixAeAudioCapture::SendCaptureErrorNotification(const QixAEdeviceID* device, int errorKind, long code,
                                                     long detail, int extra) {
    if (m_pMetricsSink == nullptr) return 0;
    tagQIXAEDeviceStatusNotification r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.device.Reset();
    if (device != nullptr) CopyDeviceId(&r.device, device);
    r.errorKind = static_cast<uint32_t>(errorKind);
    r.code = code;
    r.detail = detail;
    r.extra = extra;
    return m_pMetricsSink->OnMetricsDataChanged(kQixAeMetricsDeviceStatus, &r, kDeviceStatusNotificationSize);
}

int CQixAeAudioCapture::UpdateAsyncCaptureStatus(int status) {
    QIXAE_TRACE(2, "CQixAeAudioCapture::UpdateAsyncCaptureStatus, nStatus is " << status);
    QixAEdeviceID device;
    {
        std::lock_guard<std::mutex> guard(m_deviceLock);
        CopyDeviceId(&device, &m_deviceId);
    }
    return SendCaptureErrorNotification(&device, 0, static_cast<long>(static_cast<uint32_t>(status)), 0, 0);
}

void CQixAeAudioCapture::OnFirstFrame(uint32_t sampleRate) {
    m_uFirstFrameTime = static_cast<uint32_t>(get_tick_count());
    const uint32_t delay = m_uFirstFrameTime - m_uFirstFrameTick;
    const short startValue =
        m_pAudioCapPlatformUsing != nullptr ? static_cast<short>(m_pAudioCapPlatformUsing->GetPropertyHalf1()) : 0;
    QIXAE_TRACE(2, "CQixAeAudioCapture::OnData(), Get First Frame data success, the first frame delay:" << delay << "ms");
    SetMetricsForStartCapture(0, false, 0, delay, sampleRate, startValue);
    m_uFirstFrameTick = kCaptureNoTimeMs;
}

void CQixAeAudioCapture::SendCallbackRecord(uint8_t firstByte) {
    if (m_pMetricsSink == nullptr) return;
    tagQIXAECaptureEngineMetrics r = Record(kCaptureMetricsCallback);
    r.firstDataByte = firstByte;
    SendRecord(r);
}

void CQixAeAudioCapture::PerSecondRecord() {
    const uint64_t mock = get_mock_time();
    const uint32_t now = static_cast<uint32_t>((mock != UINT64_MAX ? mock : low_tick_policy::now()) / 1000);
    if (m_pMetricsSink == nullptr || now - m_uLastReportTime < 1000) return;
    SetMetricsForOnData(now);
    m_uLastReportTime = now;
    m_uCountAtLastReport = m_iCapture_Count;
}

void CQixAeAudioCapture::ResetMetricsForSystemCallbackOrProcessing() {
    QIXAE_TRACE(3, "CQixAeAudioCapture::ResetMetricsForSystemCallbackOrProcessing() begin");
    m_uUpdateCallbackMetricsTimeThreshold = 5000;
    m_uUpdateProcessMetricsTimeThreshold = 5000;
    m_uUpdateLogTimeThreshold = 10000;
    m_uCallbackIndex = 0;
    const uint64_t now = mr_steady_now_ns();
    m_lastCallbackNs = m_callbackWindowStartNs = m_processWindowStartNs = now;
    m_uMax10MsFrameCallbackJitterMs = 0;
    m_fCallbackDataSumMs = 0;
    m_uMax10MsFrameProcessCostTimeMs = 0;
    m_uSum1MinProcessCostTimeMs = 0;
    m_uBigJitterCount = 0;
    QIXAE_TRACE(3, "CQixAeAudioCapture::ResetMetricsForSystemCallbackOrProcessing() end");
}

void CQixAeAudioCapture::CaculateMetricsForSystemCallbackOrProcessing(bool processing) {
    if (m_fCurrentSystemCallbackDataDurationMs <= 0.000000001f) return;
    if (processing) {
        ProcessingTimingStep();
    } else {
        CallbackTimingStep();
    }
}

void CQixAeAudioCapture::CallbackTimingStep() {
    const float d = m_fCurrentSystemCallbackDataDurationMs;
    const uint64_t now = mr_steady_now_ns();
    if (m_uCallbackIndex == 0) {
        m_callbackWindowStartNs = now;
        m_fCallbackDataSumMs += d;
        m_lastCallbackNs = now;
        return;
    }
    const uint32_t elapsed = WholeMsSince(m_lastCallbackNs, now);
    const uint32_t jitter = static_cast<uint32_t>(std::fabs((static_cast<float>(elapsed) - d) * 10.0f / d));
    if (jitter >= 61) ++m_uBigJitterCount;
    if (jitter > m_uMax10MsFrameCallbackJitterMs) m_uMax10MsFrameCallbackJitterMs = jitter;
    m_fCallbackDataSumMs += d;
    const uint32_t age = WholeMsSince(m_callbackWindowStartNs, now);
    if (age >= m_uUpdateLogTimeThreshold) {
        const long perMinute = std::lround(static_cast<double>(m_fCallbackDataSumMs) * 60000.0 / m_uUpdateLogTimeThreshold);
        QIXAE_TRACE(2, "CQixAeAudioCapture::CaculateMetricsForSystemCallbackOrProcessing(), m_fCurrentSystemCallbackDataDurationMs = "
                           << d << ", uCurrentDurationMs = " << elapsed << ", uAbsCurrentDurationJitterMs = " << jitter
                           << ",  m_uMax10MsFrameCallbackJitterMs = " << m_uMax10MsFrameCallbackJitterMs
                           << ", system callback sum data duration in 1 minute: " << perMinute
                           << ", system callback 10ms Frame jitter over " << 60 << "ms count: " << m_uBigJitterCount
                           << ", m_uUpdateLogTimeThreshold = " << m_uUpdateLogTimeThreshold
                           << ", m_uUpdateCallbackMetricsTimeThreshold = " << m_uUpdateCallbackMetricsTimeThreshold);
        m_uUpdateLogTimeThreshold = m_uUpdateLogTimeThreshold >= 60000 ? 10000 : m_uUpdateLogTimeThreshold + 10000;
        m_uBigJitterCount = 0;
    }
    if (age >= m_uUpdateCallbackMetricsTimeThreshold) {
        const long perMinute =
            std::lround(static_cast<double>(m_fCallbackDataSumMs) * 60000.0 / m_uUpdateCallbackMetricsTimeThreshold);
        SetMetricsForSystemCallbackJitter(m_uMax10MsFrameCallbackJitterMs, static_cast<unsigned int>(perMinute));
        if (m_uUpdateCallbackMetricsTimeThreshold < 60000) {
            m_uUpdateCallbackMetricsTimeThreshold += 5000;
        } else {
            m_callbackWindowStartNs = now;
            m_uMax10MsFrameCallbackJitterMs = 0;
            m_fCallbackDataSumMs = 0;
        }
    }
    m_lastCallbackNs = now;
}

void CQixAeAudioCapture::ProcessingTimingStep() {
    const float d = m_fCurrentSystemCallbackDataDurationMs;
    const uint64_t now = mr_steady_now_ns();
    const uint32_t cost = WholeMsSince(m_processStartNs, now);
    if (m_uCallbackIndex == 0) {
        m_processWindowStartNs = now;
        m_uSum1MinProcessCostTimeMs += cost;
        return;
    }
    m_uSum1MinProcessCostTimeMs += cost;
    const uint32_t normalised = static_cast<uint32_t>(static_cast<float>(cost) * 10.0f / d);
    if (normalised > m_uMax10MsFrameProcessCostTimeMs) m_uMax10MsFrameProcessCostTimeMs = normalised;
    const uint32_t age = WholeMsSince(m_processWindowStartNs, now);
    if (age < m_uUpdateProcessMetricsTimeThreshold) return;
    const uint32_t perMinute =
        static_cast<uint32_t>(static_cast<uint64_t>(m_uSum1MinProcessCostTimeMs) * 60000u / m_uUpdateProcessMetricsTimeThreshold);
    QIXAE_TRACE(2, "CQixAeAudioCapture::CaculateMetricsForSystemCallbackOrProcessing(), m_uMax10MsFrameProcessCostTimeMs = "
                       << m_uMax10MsFrameProcessCostTimeMs << ", m_uSum1MinProcessCostTimeMs = " << perMinute
                       << ", m_uUpdateProcessMetricsTimeThreshold = " << m_uUpdateProcessMetricsTimeThreshold
                       << ", current process cost time: " << cost);
    SetMetricsForProcessingDataTime(m_uMax10MsFrameProcessCostTimeMs, perMinute);
    if (m_uUpdateProcessMetricsTimeThreshold < 60000) {
        m_uUpdateProcessMetricsTimeThreshold += 5000;
    } else {
        m_processWindowStartNs = now;
        m_uMax10MsFrameProcessCostTimeMs = 0;
        m_uSum1MinProcessCostTimeMs = 0;
    }
}

}  // namespace ulmarin
