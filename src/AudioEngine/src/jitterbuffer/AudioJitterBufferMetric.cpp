/*
 * Grades each measurement into one of five counters per distribution and, on report, turns the
 * counters into percentage shares. The graded updates add to a distribution, while the duplicate
 * ratios and the latest score are simply overwritten. A report reads the counters without clearing
 * them, so successive reports cover everything since the last Reset. Each graded update then
 * traces its whole distribution through the text wrappers below.
 */
#include "jitterbuffer/AudioJitterBufferMetric.h"

#include "foundation/AeTrace.h"

namespace audio_jitter_buffer {

namespace {
// Counts and ratios in a trace body, formatted into the line's own buffer:
// these lines come from the buffer's timer and render roads.
template <class Five>
struct FiveText {
    // Held by reference: the wrapped record must outlive the wrapper, which is why wrappers are
    // built as temporaries inside the trace expression.
    const Five& v;
};
// Reads the five levels by name, so one template serves both the integer counters and the float
// shares, although the two structs declare the levels in opposite order.
template <class Five>
CMrTextFormator& operator<<(CMrTextFormator& f, const FiveText<Five>& t) {
    return f << "(excellent, good,medium,bad,veryBad:" << t.v.excellent << "," << t.v.good << "," << t.v.medium
             << "," << t.v.bad << "," << t.v.veryBad << ")";
}
using LevelsText = FiveText<DataQualityLevel>;
using RatiosText = FiveText<tagQIXAEAudioExtendDataStatics>;
}  // namespace

// The constructor relies on this too, since the members have no initial values of their own.
void CAudioJitterBufferMetric::Reset() {
    m_outputRate = m_inputRate = m_bufferSize = m_avgJitter = m_pesqLqo = m_abnormalPlayDelay = DataQualityLevel{};
    m_fDupRtpTimestampRatio = 0.0f;
    m_fDupInsertSequenceRatio = 0.0f;
    m_fLatestPesqLqo = 0.0f;
}

// At 20 ms frames 50 packets are expected: 50 or more is excellent, 40 to 49 good, 20 to 39 medium
// and fewer bad. The veryBad level is not used for this distribution.
void CAudioJitterBufferMetric::UpdateOutputPacketPerSecond(unsigned cnt, unsigned f) {
    if (f == 0) return;
    unsigned e = 1000 / f;
    if (cnt >= e) ++m_outputRate.excellent;
    else if (cnt >= 0.8 * e) ++m_outputRate.good;
    else if (cnt >= 0.4 * e) ++m_outputRate.medium;
    else ++m_outputRate.bad;
    QIXAE_TRACE(4, "CAudioJitterBufferMetric, UpdateOutputPacketPerSecond,cnt:" << cnt << ",frameInterval:" << f
                       << ",outputCnt:" << LevelsText{m_outputRate});
}

// Grades the excess over the expected rate, so too few packets still count as good. At 20 ms
// frames up to 50 is good, 51 to 70 medium, 71 to 100 bad and more is veryBad.
void CAudioJitterBufferMetric::UpdateInputPacketPerSecond(unsigned cnt, unsigned f) {
    if (f == 0) return;
    unsigned e = 1000 / f;
    if (cnt <= e) ++m_inputRate.good;
    else if (cnt <= 1.4 * e) ++m_inputRate.medium;
    else if (cnt <= 2.0 * e) ++m_inputRate.bad;
    else ++m_inputRate.veryBad;
    QIXAE_TRACE(4, "CAudioJitterBufferMetric,UpdateInputPacketPerSecond,cnt:" << cnt << ",frameInterval:" << f
                       << ",inputCnt:" << LevelsText{m_inputRate});
}

// With a maximum of 100 the upper bounds are 20, 80, 90 and 100, and 101 is veryBad.
void CAudioJitterBufferMetric::UpdateJitterBufferSize(unsigned cnt, unsigned max) {
    if (cnt <= 0.2 * max) ++m_bufferSize.excellent;
    else if (cnt <= 0.8 * max) ++m_bufferSize.good;
    else if (cnt <= 0.9 * max) ++m_bufferSize.medium;
    else if (cnt <= max) ++m_bufferSize.bad;
    else ++m_bufferSize.veryBad;
    QIXAE_TRACE(4, "CAudioJitterBufferMetric,UpdateJitterBufferSize,cnt:" << cnt << ",maxBufferSize:" << max
                       << ",bufferSizeCnt:" << LevelsText{m_bufferSize});
}

void CAudioJitterBufferMetric::UpdateAvgJitter(unsigned ms) {
    if (ms <= 100) ++m_avgJitter.excellent;
    else if (ms <= 200) ++m_avgJitter.good;
    else if (ms <= 500) ++m_avgJitter.medium;
    else if (ms <= 1000) ++m_avgJitter.bad;
    else ++m_avgJitter.veryBad;
    QIXAE_TRACE(4, "CAudioJitterBufferMetric, UpdateAvgJitter,cnt:" << ms << ",avgJitterCnt:" << LevelsText{m_avgJitter});
}

void CAudioJitterBufferMetric::UpdatePesqLqo(float mos) {
    m_fLatestPesqLqo = mos;
    if (mos >= 4.0f) ++m_pesqLqo.excellent;
    else if (mos >= 3.2f) ++m_pesqLqo.good;
    else if (mos >= 2.0f) ++m_pesqLqo.medium;
    else if (mos >= 1.2f) ++m_pesqLqo.bad;
    else ++m_pesqLqo.veryBad;
    QIXAE_TRACE(4, "CAudioJitterBufferMetric, UpdatePesqLqo,value:" << mos << ",pesq:" << LevelsText{m_pesqLqo});
}

// Delays under one second are not counted, so excellent and good stay at 0 and the reported shares
// are shares of the abnormal delays alone.
void CAudioJitterBufferMetric::UpdatePlayAbnormalDelay(unsigned ms) {
    if (ms < 1000) return;
    if (ms < 1500) ++m_abnormalPlayDelay.medium;
    else if (ms < 2000) ++m_abnormalPlayDelay.bad;
    else ++m_abnormalPlayDelay.veryBad;
    QIXAE_TRACE(4, "CAudioJitterBufferMetric, UpdatePlayAbnormalDelay,value:" << ms << ",abPlayDelay:"
                       << LevelsText{m_abnormalPlayDelay});
}

void CAudioJitterBufferMetric::CalculateRatio(const DataQualityLevel& l, tagQIXAEAudioExtendDataStatics& out) {
    out = tagQIXAEAudioExtendDataStatics{};
    // Summed in 64 bits, because five 32-bit counters together could wrap.
    uint64_t total = static_cast<uint64_t>(l.excellent) + l.good + l.medium + l.bad + l.veryBad;
    // An empty distribution reports five zeros instead of dividing by zero.
    if (total == 0) return;
    float t = static_cast<float>(total);
    // Shares are percentages: 40 good and 10 bad out of 50 give 80 and 20.
    out.veryBad = l.veryBad / t * 100.0f;
    out.bad = l.bad / t * 100.0f;
    out.medium = l.medium / t * 100.0f;
    out.good = l.good / t * 100.0f;
    out.excellent = l.excellent / t * 100.0f;
}

std::string CAudioJitterBufferMetric::MetricsToStr(const tagQIXAEAudioExtendDataStatics& d) {
    char buf[256];
    CMrTextFormator f(buf, sizeof buf);
    f << RatiosText{d};
    QIXAE_TRACE(4, "CAudioJitterBufferMetric, MetricsToStr:" << buf);
    return std::string(buf, static_cast<std::size_t>(f.tell()));
}

// Writes every field except nReserved, which keeps the caller's value.
void CAudioJitterBufferMetric::ReportJitterBufferMetric(QixAEJitterBufMetricsInfoEx& out) {
    out.nType = 2;
    CalculateRatio(m_outputRate, out.outputBps);
    CalculateRatio(m_inputRate, out.inputBps);
    CalculateRatio(m_bufferSize, out.bufferSize);
    CalculateRatio(m_avgJitter, out.avgJitter);
    CalculateRatio(m_pesqLqo, out.pesqLqo);
    CalculateRatio(m_abnormalPlayDelay, out.abPlayDelay);
    out.fDupInsertSequenceRatio = m_fDupInsertSequenceRatio;
    out.fDupRtpTimestampRatio = m_fDupRtpTimestampRatio;
    out.fPesqLqo = m_fLatestPesqLqo;
    if (get_external_trace_mask() >= 4) {
        for (const tagQIXAEAudioExtendDataStatics* d :
             {&out.outputBps, &out.inputBps, &out.bufferSize, &out.avgJitter, &out.pesqLqo, &out.abPlayDelay})
            QIXAE_TRACE(4, "CAudioJitterBufferMetric, MetricsToStr:" << RatiosText{*d});
        QIXAE_TRACE(4, "CAudioJitterBufferMetric, ReportJitterBufferMetric, outputBps:" << RatiosText{out.outputBps}
                           << ", inputBps:" << RatiosText{out.inputBps} << ", bufferSize:"
                           << RatiosText{out.bufferSize} << ", avgJitter:" << RatiosText{out.avgJitter}
                           << ", pesqLqo:" << RatiosText{out.pesqLqo} << ", abPlayDelay:"
                           << RatiosText{out.abPlayDelay});
    }
}

}  // namespace audio_jitter_buffer
