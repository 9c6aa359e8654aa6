// Quality and receive-statistics queries: the QoE monitor's report, the
// engine's long-run QoE statistics, the concealment total and the per-channel
// receive entries the watchdog fills, and the QoE enable switch. Caller's
// thread; the two monitor requests wait for the monitor's thread.
#include <cstdint>
#include <cstring>

#include "codecchannel/QixAePlaybackChannel.h"
#include "diagnostics/qoe/QoEM_Types.h"
#include "engine/EngineClock.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrTime.h"

namespace {

constexpr int kQoEFailed = 0x46014200;
constexpr size_t kSpeakerEntryBytes = 100;
constexpr int kMaxSpeakerEntries = 10;
constexpr uint32_t kStatisticsPeriodMs = 5000;
constexpr uint32_t kMosSamplePeriodMs = 60000;

using qixengine::WallClockMs;

// Fields 1..10 and 20..25 of an entry; fields 11..19 (bytes 40..75) keep the caller's bytes.
void CopySpeakerEntry(uint8_t* out, const QoEM::QoEM_RptParams::SpkParams& entry) {
    const auto* in = reinterpret_cast<const uint8_t*>(&entry);
    std::memcpy(out, in, 40);
    std::memcpy(out + 76, in + 76, 24);
}

void PrepareReport(QoEM::QoEM_RptParams& report, QoEM::QoEM_Metrics& metrics) {
    report.overall = QoEM::QoEM_RptParams::SpkParams();
    report.overall.valid = -1;
    report.overall.channel = -1;
    report.overall.channel2 = -1;
    report.speakerCount = 0;
    delete[] report.speakers;
    report.speakers = nullptr;
    metrics = QoEM::QoEM_Metrics();
    metrics.count = 0;
    metrics.netMosSum = metrics.netMosMin = metrics.jitMosSum = metrics.jitMosMin = 0.0f;
}

bool MonitorRunning(QoEM::IQoE_Measure* monitor) {
    QoEM::QoEM_state state = QoEM::QoEM_STOPPED;
    return monitor->GetQoEState(state) == 0 && state == QoEM::QoEM_RUNNING;
}

std::atomic<int> g_notRunningCounter{0};

}  // namespace

int CQixAudioEngineImpl::QoEM_GetQoEMInfo(void* out) {
    QoEM::IQoE_Measure* monitor = m_pQoEMonitor;
    if (out == nullptr || monitor == nullptr) return kQoEFailed;
    if (!MonitorRunning(monitor)) {
        QIXAE_TRACE_THIS(3, "CQixAudioEngineImpl::QoEM_GetQoEMInfo, QoEM not running ");
        return kQoEFailed;
    }
    QoEM::QoEM_RptParams report;
    QoEM::QoEM_Metrics metrics;
    PrepareReport(report, metrics);
    if (monitor->GetOoEParam(report) != 0 || monitor->GetOoEParam(metrics) != 0 || metrics.count == 0 ||
        metrics.netMosSum < 1.0f || metrics.jitMosSum < 1.0f)
        return kQoEFailed;

    auto* b = static_cast<uint8_t*>(out);
    CopySpeakerEntry(b, report.overall);
    std::memcpy(b + 100, &report.speakerCount, sizeof(int32_t));
    const int entries = report.speakerCount < kMaxSpeakerEntries ? report.speakerCount : kMaxSpeakerEntries;
    for (int i = 0; i < entries && report.speakers != nullptr; ++i)
        CopySpeakerEntry(b + 104 + static_cast<size_t>(i) * kSpeakerEntryBytes, report.speakers[i]);
    // The metrics without their report count, then the count.
    std::memcpy(b + 1104, reinterpret_cast<const uint8_t*>(&metrics) + sizeof(uint32_t), 72);
    std::memcpy(b + 1176, &metrics.count, sizeof(uint32_t));

    const uint32_t n = metrics.count;
    const float nf = static_cast<float>(n);
    QIXAE_TRACE_THIS(3, "CQixAudioEngineImpl::QoEM_GetQoEMInfo,"
                            << ",maxLossSSRC:" << metrics.maxLossSsrc << ",maxJitterSSRC:" << metrics.maxJitterSsrc
                            << ",d2cLossAvg:" << metrics.d2cLossSum / n << ",d2cLossMax:" << metrics.d2cLossMax
                            << ",d2cJitterAvg:" << metrics.d2cJitterSum / n << ",d2cJitterMax:" << metrics.d2cJitterMax
                            << ",e2eLossAvg:" << metrics.e2eLossSum / n << ",e2eLossMax:" << metrics.e2eLossMax
                            << ",e2eJitterAvg:" << metrics.e2eJitterSum / n << ",e2eJitterMax:" << metrics.e2eJitterMax
                            << ",jitDepthAvg:" << metrics.jitterDepthSum / n << ",jitDepthMax:" << metrics.jitterDepthMax
                            << ",playSpeedAvg:" << metrics.playSpeedSum / nf << ",playSpeedMax:" << metrics.playSpeedMax
                            << ",netMosAvg:" << metrics.netMosSum / nf << ",netMosMin:" << metrics.netMosMin
                            << ",jitMosAvg:" << metrics.jitMosSum / nf << ",jitMosMin:" << metrics.jitMosMin
                            << ",reportCount:" << n);
    return 0;
}

int CQixAudioEngineImpl::QoEM_GetQoEMStatics(void* out) {
    QoEM::IQoE_Measure* monitor = m_pQoEMonitor;
    if (out == nullptr || monitor == nullptr) return kQoEFailed;
    if (!MonitorRunning(monitor)) {
        const int n = g_notRunningCounter.fetch_add(1) % 100;
        if (n == 0) QIXAE_TRACE_THIS(1, "CQixAudioEngineImpl::QoEM_GetQoEMStatics, QoEM not running");
        return kQoEFailed;
    }
    const uint32_t now = WallClockMs();
    // Served at most every 5 s (unsigned 32-bit times).
    if (now - m_uQoEStartTime < kStatisticsPeriodMs) return kQoEFailed;

    QoEM::QoEM_RptParams report;
    QoEM::QoEM_Metrics metrics;
    PrepareReport(report, metrics);
    monitor->GetOoEParam(report);
    monitor->GetOoEParam(metrics);
    PrintQoEReport(&report);

    // StartQoEM/StopQoEM reset the record on "a-engine" under the table lock.
    CMrGuardT<CMrMutexThreadRecursive> table(m_PlaybackTableLock);
    QoEMStaticsRecord& r = m_QoEStatics;
    if (report.speakerCount > r.maxSpeakers) r.maxSpeakers = report.speakerCount;
    const uint32_t elapsed = now - m_uQoEStartTime;
    if (metrics.count > 0) {
        const float n = static_cast<float>(metrics.count);
        UpdateQoEMStatics(&r, 1, 0, 0, metrics.jitMosSum / n);
        if (now - m_uQoELastTime >= kMosSamplePeriodMs) {
            const int seconds = static_cast<int>(static_cast<double>(now - m_uQoELastTime) / 1000.0);
            UpdateQoEMStatics(&r, 2, 0, seconds, metrics.netMosSum / n);
            m_uQoELastTime = now;
        }
    }
    const float seconds = static_cast<float>(elapsed) / 1000.0f;
    if (report.speakerCount > 0 && report.speakers != nullptr) {
        for (int i = 0; i < report.speakerCount; ++i) {
            const QoEM::QoEM_RptParams::SpkParams& s = report.speakers[i];
            if (s.mos != 0.0f) UpdateQoEMStatics(&r, 0, -1, 0, s.mos);
            if (s.channel2 >= 0 && s.channel2 <= 5) {
                UpdateQoEMStatics(&r, 0, s.channel2, 0, s.mos);
                r.speakingSeconds[s.channel2] += seconds;
            }
        }
    } else {
        r.silentSeconds += seconds;
    }
    r.aecType = static_cast<uint32_t>(m_nAECType);

    // The output has the record's layout with counts and accumulators 0.
    QoEMStaticsRecord& o = *static_cast<QoEMStaticsRecord*>(out);
    o.mosText.clear();
    o.aecType = r.aecType;
    o.maxSpeakers = r.maxSpeakers;
    std::memcpy(o.speakingSeconds, r.speakingSeconds, sizeof o.speakingSeconds);
    o.overallCount = 0;
    o.overallMean[0] = r.overallMean[0];
    o.overallMean[1] = 0.0f;
    std::memcpy(o.indexMean, r.indexMean, sizeof o.indexMean);
    std::memset(o.indexMean2, 0, sizeof o.indexMean2);
    std::memset(o.indexCount, 0, sizeof o.indexCount);
    o.secondMean[0] = r.secondMean[0];
    o.secondMean[1] = 0.0f;
    o.secondCount = 0;
    o.mosCount = 0;
    o.silentSeconds = r.silentSeconds;
    o.mosMean[0] = r.mosMean[0];
    o.mosMean[1] = 0.0f;
    std::memcpy(o.mosBuckets, r.mosBuckets, sizeof o.mosBuckets);
    o.mosText = r.mosText;
    m_uQoEStartTime = now;
    return 0;
}

int CQixAudioEngineImpl::GetConcealmentInfo(audio_jitter_buffer::AudioConcealmentInfo& out, bool resetMax) {
    out = m_allChannelsConcealmentInfo;
    if (resetMax) m_allChannelsConcealmentInfo.ResetMaxConcealTime();
    return 0;
}

int CQixAudioEngineImpl::ResetReceiveMetricsInfo() {
    CMrGuardT<CMrMutexThreadRecursive> g(m_PlaybackTableLock);
    for (int id = 0; id < kPlaybackChannelCount; ++id) {
        _AudioReceiveMetrics& m = m_receiveMetrics[id];
        // Figures 3 to 10; the concealed times, 11..17 and the burst losses stay.
        m.activeSpeechTime = 0;
        m.activeSpeechConcealedTime = 0;
        m.maxActiveSpeechConcealedTime = 0;
        m.silenceFromGatewayCount = 0;
        m.cngPacketCount = 0;
        m.silenceSuppressionCount = 0;
        m.maxSilenceSuppression = 0;
        m.maxUnderrunCount = 0;
        if (m_pPlaybackChannels[id] != nullptr) m_pPlaybackChannels[id]->ResetOrbianDecodeInfo();
    }
    return 0;
}

int CQixAudioEngineImpl::GetReceiveInfoBetweenPreviousQueryAndNow(int channelId, _AudioReceiveMetrics& out) {
    if (static_cast<unsigned>(channelId) >= static_cast<unsigned>(kPlaybackChannelCount))
        return static_cast<int>(TAV_E_INVALID_CHANNELID);
    CMrGuardT<CMrMutexThreadRecursive> g(m_PlaybackTableLock);
    _AudioReceiveMetrics& m = m_receiveMetrics[channelId];
    out = m;
    audio_jitter_buffer::tagOrbianDecodeInfo info{};
    if (CQixAePlaybackChannel* channel = m_pPlaybackChannels[channelId]) {
        channel->GetOrbianDecodeInfo(info);
        channel->ResetOrbianDecodeInfo();
    }
    static_assert(sizeof info == 12, "six 16-bit decode counters");
    std::memcpy(&out.codecDecodeInfo64, &info, 8);
    std::memcpy(&out.codecDecodeInfo32, reinterpret_cast<const uint8_t*>(&info) + 8, 4);
    std::vector<uint32_t> buckets;
    buckets.swap(m.burstLossCounts);
    m = _AudioReceiveMetrics();
    buckets.assign(buckets.size(), 0);
    m.burstLossCounts.swap(buckets);
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::GetReceiveInfoBetweenPreviousQueryAndNow(), channel id = "
                            << channelId << ", concealed time = " << out.concealedTime
                            << ", max concealed time = " << out.maxConcealedTime);
    return 0;
}

int CQixAudioEngineImpl::SetQoemEnable(bool enable) {
    m_bQoEEnable = enable;
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::EnableQoem,enable:" << enable);
    return 0;
}

int CQixAudioEngineImpl::GetQoemEnable(bool& enabled) {
    enabled = m_bQoEEnable;
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::EnableQoem,enable:" << enabled);
    return 0;
}
