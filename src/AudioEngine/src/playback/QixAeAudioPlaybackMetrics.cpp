// Timing metrics, status answers and reports of the speaker engine.
#include <cmath>
#include <cstring>

#include "foundation/AeTrace.h"
#include "foundation/QixAeMediaBlock.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrTime.h"
#include "playback/QixAeAudioPlayback.h"

namespace ulmarin {

namespace {
using Clock = std::chrono::steady_clock;

// Returns 0 when the clock points are equal or reversed, so the unsigned result cannot wrap to a
// huge value. Fractions are cut off: 1.9 ms gives 1.
uint32_t WholeMs(Clock::time_point from, Clock::time_point to) {
    if (to <= from) return 0;
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}
// A ratio as whole units, saturating: a device format of many channels or
// wide samples makes a callback's duration tiny and the ratio huge.
uint32_t SaturatingU32(float v) {
    // Written as a negated comparison so that NaN also gives 0, since converting NaN to an integer
    // is undefined in C++.
    if (!(v > 0.0f)) return 0;
    // The limit is 2^32 because a float cannot hold 4294967295 exactly. Anything at or above it
    // must be caught before the cast, which would be undefined out of range.
    return v >= 4294967296.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}
}  // namespace

// The sink is loaded once into a local, so the null test and the call use the same pointer. The
// records passed here live on the callers' stacks, so the pointer given to the sink is valid only
// until the call returns.
void CQixAeAudioPlayback::SendMetrics(tagQIXAEPlaybackEngineMetrics& r) {
    IQixAudioMetricsDataSink* sink = m_pMetricsSink.load(std::memory_order_acquire);
    if (sink == nullptr) return;
    const int size = sizeof r;
    sink->OnMetricsDataChanged(kQixAeMetricsPlaybackEngine, &r, size);
}

// Declares a local named r in the caller's scope and clears it, so fields that a reporter leaves
// alone reach the sink as zero. It expands to several statements and therefore cannot be the body
// of an if without braces.
#define PB_RECORD(r, k)                    \
    tagQIXAEPlaybackEngineMetrics r;       \
    std::memset(static_cast<void*>(&r), 0, sizeof r); \
    r.kind = (k)

// The status is traced before the sink is tested, so it shows up in the log even when no sink is
// set.
void CQixAeAudioPlayback::UpdateAsyncPlaybackStatus(int status) {
    QIXAE_TRACE_THIS(2, "CQixAeAudioPlayback::UpdateAsyncPlaybackStatus, nStatus is " << status);
    IQixAudioMetricsDataSink* sink = m_pMetricsSink.load();
    if (sink == nullptr) return;
    tagQIXAEDeviceStatusNotification r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    const QixAEdeviceID device = DeviceSnapshot();
    CopyDeviceId(&r.device, &device);
    r.code = static_cast<uint32_t>(status);
    const int size = sizeof r;
    sink->OnMetricsDataChanged(kQixAeMetricsDeviceStatus, &r, size);
}

void CQixAeAudioPlayback::SetMetricsForStartRender(int result, bool failed, int status, unsigned int ms,
                                                   unsigned int rate, short startValue) {
    // This early test only saves building a record nobody would read. SendMetrics loads and tests
    // the sink again, so a sink cleared in between is still handled.
    if (m_pMetricsSink.load() == nullptr) return;
    PB_RECORD(r, kPlaybackMetricsStartResult);
    r.result = result;
    r.failed = failed;
    r.status = status;
    r.startTimeMs = ms;
    r.sampleRate = rate;
    r.deviceStartValue = startValue;
    r.timeStamp = PlaybackSteadyNow();
    SendMetrics(r);
}

void CQixAeAudioPlayback::SetMetricsForStopRender(int result, bool failed, int status) {
    if (m_pMetricsSink.load() == nullptr) return;
    PB_RECORD(r, kPlaybackMetricsStopResult);
    r.result = result;
    r.failed = failed;
    r.status = status;
    SendMetrics(r);
}

void CQixAeAudioPlayback::SetMetricsForSystemCallbackJitter(unsigned int maxJitter, unsigned int perMinute) {
    if (m_pMetricsSink.load() == nullptr) return;
    PB_RECORD(r, kPlaybackMetricsCallbackJitter);
    r.maxCallbackJitter = maxJitter;
    r.callbackDataPerMinute = perMinute;
    SendMetrics(r);
}

void CQixAeAudioPlayback::SetMetricsForProcessingDataTime(unsigned int maxCost, unsigned int perMinute) {
    if (m_pMetricsSink.load() == nullptr) return;
    PB_RECORD(r, kPlaybackMetricsProcessingCost);
    r.maxProcessingCost = maxCost;
    r.processingPerMinute = perMinute;
    SendMetrics(r);
}

// Runs for each measured receiver call, not just the late ones. A cost equal to the duration is no
// overrun: 10 ms of audio costing 12.5 ms reports 2.5, while a cost of 10 ms reports false and 0.
void CQixAeAudioPlayback::SetMetricsForProcessingOverRun(float durationMs, float costMs) {
    if (m_pMetricsSink.load() == nullptr) return;
    PB_RECORD(r, kPlaybackMetricsProcessingOverrun);
    r.overrunFlag = costMs > durationMs;
    r.overrunMs = r.overrunFlag ? costMs - durationMs : 0.0f;
    r.timeStamp = PlaybackSteadyNow();
    SendMetrics(r);
}

void CQixAeAudioPlayback::SetMetricsForplaybackOnNeedDataHistogramBitmask(Clock::time_point t, float durationMs) {
    if (m_pMetricsSink.load() == nullptr) return;
    PB_RECORD(r, kPlaybackMetricsCallbackDuration);
    r.callbackDataDurationMs = durationMs;
    r.timeStamp = t;
    SendMetrics(r);
}

void CQixAeAudioPlayback::SetMetricsForPlaybackBufferUnderrun() {
    // The platform pointer is read once, so the test and the call below work on the same object.
    IQixAeAudioPlayPlatform* p = m_pAudioPlaybackPlatformUsing.load();
    if (p == nullptr || m_pMetricsSink.load() == nullptr) return;
    PB_RECORD(r, kPlaybackMetricsUnderrun);
    uint32_t v = 0;
    r.underrunCount = static_cast<int32_t>(p->GetPropertyWord5(v));
    SendMetrics(r);
}

void CQixAeAudioPlayback::SetMetricsForPlaybackBufferInfo() {
    IQixAeAudioPlayPlatform* p = m_pAudioPlaybackPlatformUsing.load();
    if (p == nullptr || m_pMetricsSink.load() == nullptr) return;
    PB_RECORD(r, kPlaybackMetricsBufferInfo);
    // The getters write straight into the cleared record, so a value that a getter does not set
    // stays zero.
    p->GetPropertyWord6(r.bufferValue1);
    p->GetPropertyWord7(r.bufferValue2);
    p->GetPropertyFloat(r.bufferFigure);
    SendMetrics(r);
}

// Puts the thresholds back to their shortest windows and starts all windows at one common time.
// Clearing m_uCountBefore makes the next callback open a fresh window instead of measuring jitter
// against an old callback.
void CQixAeAudioPlayback::ResetMetricsForSystemCallbackOrProcessing() {
    QIXAE_TRACE_THIS(3, "CQixAeAudioPlayback::ResetMetricsForSystemCallbackOrProcessing begin");
    m_uUpdateCallbackMetricsTimeThreshold = 5000;
    m_uUpdateProcessMetricsTimeThreshold = 5000;
    m_uUpdateLogTimeThreshold = 10000;
    m_uCountBefore = 0;
    const Clock::time_point now = PlaybackSteadyNow();
    m_lastCallback = m_callbackWindowStart = m_processWindowStart = now;
    m_uMax10MsFrameCallbackJitterMs = 0;
    m_uMax10MsFrameProcessCostTimeMs = 0;
    m_fCallbackWindowSum = 0;
    m_uSum1MinProcessCostTimeMs = 0;
    m_uJitterOverCount = 0;
    QIXAE_TRACE_THIS(3, "CQixAeAudioPlayback::ResetMetricsForSystemCallbackOrProcessing end");
}

// Both 10 ms frame counters are cleared together, because ReportDelivery sends their difference.
// Clearing just one would make the next report wrong.
void CQixAeAudioPlayback::ResetStartCounters() {
    m_uLastReportMs.store(0);
    m_u10msFrames.store(0);
    m_u10msFramesAtReport.store(0);
    m_ullTotalFrames = 0;
    m_uReceiverCallbacks = 0;
    m_fTotalCallbackDuration.store(0);
}

// OnNeedData calls this with false when a callback arrives, and PullReceiver calls it with true
// once the receiver has returned. The first half measures callback spacing, the second the
// receiver's cost. Both scale their peaks to 10 ms of audio, so that devices with different buffer
// sizes can be compared.
void CQixAeAudioPlayback::CaculateMetricsForSystemCallbackOrProcessing(bool processing) {
    const Clock::time_point now = PlaybackSteadyNow();
    const float d = m_fCurrentSystemCallbackDataDurationMs;
    // The duration is a divisor below. This form turns away zero, tiny and NaN values alike.
    if (!(d > 1e-9f)) return;
    if (processing) {
        const float cost = now > m_callbackStart
                               ? std::chrono::duration<float, std::milli>(now - m_callbackStart).count()
                               : 0.0f;
        // The running sum takes whole milliseconds, so a call costing 0.8 ms adds 0 to it, while
        // the overrun report and the peak keep the fraction.
        const uint32_t costMs = static_cast<uint32_t>(cost);
        SetMetricsForProcessingOverRun(d, cost);
        m_uSum1MinProcessCostTimeMs += costMs;
        // The first callback only opens the window. Its cost is already in the sum but is kept out
        // of the peak.
        if (m_uCountBefore == 0) {
            m_processWindowStart = now;
            return;
        }
        // Cost per 10 ms of audio: 3 ms spent on a 20 ms buffer gives 1.5, stored as 1.
        const uint32_t scaled = SaturatingU32(cost * 10.0f / d);
        if (scaled > m_uMax10MsFrameProcessCostTimeMs) m_uMax10MsFrameProcessCostTimeMs = scaled;
        // The threshold grows while the window start stays put, so reports come at 5, 10, 15
        // seconds and so on up to 60, each covering everything since the start. From then on the
        // window restarts at each report and the threshold stays at 60000.
        if (WholeMs(m_processWindowStart, now) >= m_uUpdateProcessMetricsTimeThreshold) {
            QIXAE_TRACE(2, "CQixAeAudioPlayback::CaculateMetricsForSystemCallbackOrProcessing(), "
                           "m_uMax10MsFrameProcessCostTimeMs = "
                               << m_uMax10MsFrameProcessCostTimeMs << ", m_uSum1MinProcessCostTimeMs = "
                               << m_uSum1MinProcessCostTimeMs << ", m_uUpdateProcessMetricsTimeThreshold = "
                               << m_uUpdateProcessMetricsTimeThreshold << ", current process cost time: " << cost);
            // Scales the sum to one minute: 300 ms of cost in a 5000 ms window gives 3600. The
            // product is taken in 64 bits because a sum above 71582 ms times 60000 would overflow
            // 32 bits.
            SetMetricsForProcessingDataTime(
                m_uMax10MsFrameProcessCostTimeMs,
                static_cast<uint32_t>(static_cast<uint64_t>(m_uSum1MinProcessCostTimeMs) * 60000 /
                                      m_uUpdateProcessMetricsTimeThreshold));
            if (m_uUpdateProcessMetricsTimeThreshold < 60000) {
                m_uUpdateProcessMetricsTimeThreshold += 5000;
            } else {
                m_processWindowStart = now;
                m_uMax10MsFrameProcessCostTimeMs = 0;
                m_uSum1MinProcessCostTimeMs = 0;
            }
        }
        return;
    }
    SetMetricsForplaybackOnNeedDataHistogramBitmask(now, d);
    // OnNeedData updates m_uCountBefore only after this call. When the callback count starts from
    // zero, the second callback therefore still sees 0 and opens the window again, and spacing is
    // measured from the third.
    if (m_uCountBefore == 0) {
        m_callbackWindowStart = now;
        m_fCallbackWindowSum += d;
    } else {
        const uint32_t interval = WholeMs(m_lastCallback, now);
        // The deviation counts in both directions and is scaled to 10 ms: a 20 ms buffer arriving
        // after 50 ms gives 30 * 10 / 20 = 15.
        const uint32_t jitter = SaturatingU32(std::fabs((static_cast<float>(interval) - d) * 10.0f / d));
        // An early callback can reach at most 10 here, so just long gaps count. With 10 ms buffers
        // the shortest gap that counts is 71 ms, which gives 61.
        if (jitter > 60) ++m_uJitterOverCount;
        if (jitter > m_uMax10MsFrameCallbackJitterMs) m_uMax10MsFrameCallbackJitterMs = jitter;
        m_fCallbackWindowSum += d;
        const uint32_t elapsed = WholeMs(m_callbackWindowStart, now);
        // Logging has to come before the metrics branch below, which may clear the peak, the sum
        // and the window start that are used here.
        if (elapsed >= m_uUpdateLogTimeThreshold) {
            QIXAE_TRACE(2, "CQixAeAudioPlayback::CaculateMetricsForSystemCallbackOrProcessing(), "
                           "m_fCurrentSystemCallbackDataDurationMs = "
                               << d << ", uCurrentDurationMs = " << interval << ", uAbsCurrentDurationJitterMs = "
                               << jitter << ",  m_uMax10MsFrameCallbackJitterMs = " << m_uMax10MsFrameCallbackJitterMs
                               << ", system callback sum data duration in 1 minute = "
                               << m_fCallbackWindowSum * 60000 / m_uUpdateLogTimeThreshold
                               << ", system callback 10ms Frame jitter over " << 60 << "ms count: "
                               << m_uJitterOverCount << ", m_uUpdateLogTimeThreshold = " << m_uUpdateLogTimeThreshold
                               << ", m_uUpdateCallbackMetricsTimeThreshold = "
                               << m_uUpdateCallbackMetricsTimeThreshold);
            // The log threshold goes from 10 to 60 seconds and then starts over. The over-limit
            // count is cleared at each log line, while the peak and sum run on until the metrics
            // window restarts.
            m_uUpdateLogTimeThreshold = m_uUpdateLogTimeThreshold >= 60000 ? 10000 : m_uUpdateLogTimeThreshold + 10000;
            m_uJitterOverCount = 0;
        }
        if (elapsed >= m_uUpdateCallbackMetricsTimeThreshold) {
            // Audio requested per minute, in ms: 4950 ms in a 5000 ms window gives 59400. A figure
            // near 60000 means the device asks for audio at real-time speed.
            const float perMinute = m_fCallbackWindowSum * 60000.0f / m_uUpdateCallbackMetricsTimeThreshold;
            SetMetricsForSystemCallbackJitter(m_uMax10MsFrameCallbackJitterMs,
                                              static_cast<uint32_t>(std::lround(perMinute)));
            if (m_uUpdateCallbackMetricsTimeThreshold < 60000) {
                m_uUpdateCallbackMetricsTimeThreshold += 5000;
            } else {
                m_callbackWindowStart = now;
                m_uMax10MsFrameCallbackJitterMs = 0;
                m_fCallbackWindowSum = 0;
            }
        }
    }
    // Must stay behind the interval calculation, which needs the time of the previous callback.
    m_lastCallback = now;
    // The load and the store are separate steps, so the total is exact only while one thread at a
    // time adds to it.
    m_fTotalCallbackDuration.store(m_fTotalCallbackDuration.load(std::memory_order_relaxed) + d,
                                   std::memory_order_relaxed);
}

// Called from both the pull and the push path, and sends at most one record per second. The
// unsigned subtraction survives a tick wrap: from 0xFFFFFF00 to 0x400 is 1280 ms.
void CQixAeAudioPlayback::ReportDelivery() {
    IQixAudioMetricsDataSink* sink = m_pMetricsSink.load(std::memory_order_acquire);
    const uint32_t now = static_cast<uint32_t>(get_tick_count());
    if (sink == nullptr || now - m_uLastReportMs.load() < 1000) return;
    m_uLastReportMs.store(now);
    PB_RECORD(r, kPlaybackMetricsDelivery);
    // Read once and used for both the difference and the new mark, so frames added meanwhile fall
    // into the next report instead of being lost.
    const uint32_t frames = m_u10msFrames.load();
    r.framesSinceReport = frames - m_u10msFramesAtReport.load(std::memory_order_relaxed);
    r.callbackCount = m_uCallbackCount.load(std::memory_order_relaxed);
    m_u10msFramesAtReport.store(frames, std::memory_order_relaxed);
    SendMetrics(r);
}

// Converts the bytes waiting in the push queue into time: 7680 bytes at 192000 bytes per second
// are 40 ms. A format without a byte rate, or an empty queue, gives 0. The lock is held just long
// enough to copy m_lDelay.
int CQixAeAudioPlayback::GetPlaybackDelay(int& delay) {
    const QixWaveFormat fmt = m_format.Load();
    m_mediaLock.Lock();
    const int32_t queued = m_lDelay;
    m_mediaLock.UnLock();
    delay = (fmt.nAvgBytesPerSec != 0 && queued > 0)
                ? static_cast<int>(static_cast<uint32_t>(queued) * 1000u / fmt.nAvgBytesPerSec)
                : 0;
    return 0;
}

// This is the playing time of the buffers the device has asked for since ResetStartCounters,
// whether or not they were filled with audio.
int CQixAeAudioPlayback::GetSystemCallbackSumDuration(float& ms) {
    ms = m_fTotalCallbackDuration.load();
    return 0;
}

int CQixAeAudioPlayback::GetPlaybackStatus(CAPTUREPLAYBACKSTATUS& status) {
    status = m_bStarted ? kCapturePlaybackStatusRunning : kCapturePlaybackStatusStopped;
    QIXAE_TRACE_THIS(3, "CQixAeAudioPlayback::GetPlaybackStatus() status = " << status);
    return 0;
}

}  // namespace ulmarin
