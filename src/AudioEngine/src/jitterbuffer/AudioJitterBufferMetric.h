#pragma once
// Quality-level distributions of a jitter buffer's whole life: input and
// output packet rates, buffer size, jitter, scores and abnormal play delays,
// each graded into five levels, and the 140-byte report record built from
// them.
//
// Rules:
//  1. A plain object; its owner's lock (the jitter buffer's) guards it. The
//     Update calls allocate nothing (their level-4 traces build text only
//     when enabled).
//  2. ReportJitterBufferMetric fills the caller's record (shares of each
//     level, 0..1); nothing returned is owned by the caller otherwise.
//
//   CAudioJitterBufferMetric m;
//   m.UpdateInputPacketPerSecond(50, 20);   // packets in the last second, frame ms
//   QixAEJitterBufMetricsInfoEx rec{};
//   m.ReportJitterBufferMetric(rec);
#include <cstdint>
#include <string>

struct tagQIXAEAudioExtendDataStatics {
    float veryBad;
    float bad;
    float medium;
    float good;
    float excellent;
};

namespace audio_jitter_buffer {

struct QixAEJitterBufMetricsInfoEx {
    int32_t nType;
    int32_t nReserved;
    float fDupInsertSequenceRatio;
    float fDupRtpTimestampRatio;
    float fPesqLqo;
    tagQIXAEAudioExtendDataStatics outputBps;
    tagQIXAEAudioExtendDataStatics inputBps;
    tagQIXAEAudioExtendDataStatics bufferSize;
    tagQIXAEAudioExtendDataStatics pesqLqo;
    tagQIXAEAudioExtendDataStatics avgJitter;
    tagQIXAEAudioExtendDataStatics abPlayDelay;
};
static_assert(sizeof(QixAEJitterBufMetricsInfoEx) == 140, "metrics record is 140 bytes");

struct DataQualityLevel {
    uint32_t excellent;
    uint32_t good;
    uint32_t medium;
    uint32_t bad;
    uint32_t veryBad;
};

class CAudioJitterBufferMetric {
public:
    CAudioJitterBufferMetric() { Reset(); }
    void Reset();

    void UpdateDupPacketRtpTimestamp(float ratio) { m_fDupRtpTimestampRatio = ratio; }
    void UpdateDupInsertSequence(float ratio) { m_fDupInsertSequenceRatio = ratio; }
    void UpdateInputPacketPerSecond(unsigned cnt, unsigned frameIntervalMs);
    void UpdateOutputPacketPerSecond(unsigned cnt, unsigned frameIntervalMs);
    void UpdateJitterBufferSize(unsigned cnt, unsigned maxBufferSize);
    void UpdateAvgJitter(unsigned ms);
    void UpdatePesqLqo(float mos);
    void UpdatePlayAbnormalDelay(unsigned ms);
    static void CalculateRatio(const DataQualityLevel& levels, tagQIXAEAudioExtendDataStatics& out);
    void ReportJitterBufferMetric(QixAEJitterBufMetricsInfoEx& out);
    static std::string MetricsToStr(const tagQIXAEAudioExtendDataStatics& d);

    DataQualityLevel m_outputRate;
    DataQualityLevel m_inputRate;
    DataQualityLevel m_bufferSize;
    DataQualityLevel m_avgJitter;
    DataQualityLevel m_pesqLqo;
    DataQualityLevel m_abnormalPlayDelay;
    float m_fDupRtpTimestampRatio;
    float m_fDupInsertSequenceRatio;
    float m_fLatestPesqLqo;
};

}  // namespace audio_jitter_buffer
