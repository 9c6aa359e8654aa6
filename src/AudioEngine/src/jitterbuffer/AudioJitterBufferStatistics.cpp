// The 200 ms statistics timer, the statistics records and the E-model of
// the jitter buffer.
#include <sstream>

#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "jitterbuffer/AudioJitterBuffer.h"
#include "jitterbuffer/policy/GetCurrentMs.h"

using namespace audio_jitter_buffer;

namespace {
// Sink calls are made after the buffer's lock is released: the receive
// channel takes its own locks in them.
struct PendingReports {
    bool statistics = false;
    QixAEAJBStatistics record{};
    int mosLQx10 = 0;
    int mosCQx10 = 0;
    bool metrics = false;
    QixAEJitterBufMetricsInfoEx metricsRecord{};
};
thread_local PendingReports* t_pending = nullptr;
}  // namespace

void CAudioJitterBuffer::OnTimer(JitterBufferTimer* timer) {
    PendingReports pending;
    IQixAudioJitterBufferStatisticsSink* sink = nullptr;
    {
        CMrGuardRecursive g(m_lock);
        if (!timer || !m_bStarted.load() || timer != &m_timer) return;
        t_pending = &pending;
        ++m_ulTimerTicks;
        ++m_ulReduceDelayTicks;
        UpdateMetricForIOPerSecond();
        if (m_ulReduceDelayTicks != 0 && m_ulReduceDelayTicks % (5 * m_ulReduceDelayWindowSeconds) == 0) {
            m_ulReduceDelayTicks = 0;
            m_reduceDelayMetrics.windowElapsed = true;
        }
        if (m_ulTimerTicks % 5 == 0) {
            m_stat.bufferSize.CloseSecond();
            m_stat.bufferDelay.CloseSecond();
        }
        if (m_ulTimerTicks != 0 && m_ulTimerTicks % 25 == 0 && m_activeSession.Running() &&
            m_stat.packetStat.ulTotalCount > m_stat.packetStat5s.ulTotalCount)
            FiveSecondStep();
        t_pending = nullptr;
        sink = m_pStatisticsSink;
    }
    if (!sink) return;
    if (pending.statistics) sink->onJitterBufferStatisticsDataChanged(pending.record, pending.mosLQx10, pending.mosCQx10);
    if (pending.metrics) sink->ReportJitterBufferMetrics(pending.metricsRecord);
}

void CAudioJitterBuffer::FiveSecondStep() {
    PacketStat d = m_stat.packetStat - m_stat.packetStat5s;
    const uint32_t lost = static_cast<uint32_t>((d.byNetwork > 0 ? d.byNetwork : 0) + static_cast<int64_t>(d.JitterBufferLost));
    if (d.ulTotalCount < lost) m_fLossRate = 100.0f;
    else if (d.ulTotalCount == 0) m_fLossRate = 0.0f;
    else m_fLossRate = static_cast<float>(static_cast<double>(lost) / static_cast<double>(d.ulTotalCount) * 100.0);
    m_fAvgDelay = static_cast<float>(m_ulAverageDelay);
    m_fMosType0 = m_fMosType2 = m_fMosType1 = 4.5f;
    if (m_emos) {
        auto r0 = m_emos->ComputeEMOS(EMOS_PESQ, m_fAvgDelay, m_fLossRate);
        auto r2 = m_emos->ComputeEMOS(EMOS_PESQ_LQ, m_fAvgDelay, m_fLossRate);
        auto r1 = m_emos->ComputeEMOS(EMOS_PESQ_LQO, m_fAvgDelay, m_fLossRate);
        m_fMosType0 = r0.second;
        m_fMosType2 = r2.second;
        m_fMosType1 = r1.second;
        m_fMeanR = (r0.first + r2.first + r1.first) / 3.0f;
    }
    PrintJitterBufferStatistic();
    UpdateMetricForJitterBufferInfo();
    if (m_pStatisticsSink) {
        QixAEJitterBufMetricsInfoEx rec{};
        rec.nType = -1;
        m_metric.ReportJitterBufferMetric(rec);
        if (t_pending) {
            t_pending->metrics = true;
            t_pending->metricsRecord = rec;
        }
    }
    if (m_ulTimerTicks >= 50) m_ulTimerTicks = 0;
    m_stat.packetStat5s = m_stat.packetStat;
}

void CAudioJitterBuffer::UpdateMetricForJitterBufferInfo() {
    m_metric.UpdateAvgJitter(static_cast<unsigned>(m_fAvgDelay));
    m_metric.UpdatePesqLqo(m_fMosType1);
}

void CAudioJitterBuffer::UpdateMetricForIOPerSecond() {
    const uint32_t now = GetCurrentMs();
    if (m_ulLastSecondTick == 0) {
        m_ulLastSecondTick = now ? now : 1;
        return;
    }
    const uint32_t elapsed = now - m_ulLastSecondTick;
    if (static_cast<int32_t>(elapsed) < 1000) return;
    const uint32_t seconds = elapsed / 1000;
    const uint64_t concealed = m_stat.totalConcealedTime - m_statPerSecond.totalConcealedTime;
    if (concealed > 0) {
        ++m_stat.secondsWithConceal;
        if (concealed > m_ucConcealThreshold) ++m_stat.secondsOverThreshold;
    } else {
        ++m_stat.secondsWithoutConceal;
    }
    m_statPerSecond = m_stat;
    m_ulLastSecondTick = now ? now : 1;
    const uint32_t inRate = (m_uInputPacketCount - m_uPrevInputPacketCount) / seconds;
    const uint32_t outRate = (m_ulOutputCallCount - m_ulPrevOutputCallCount) / seconds;
    float dupTs = 0.0f, dupSeq = 0.0f;
    if (m_uInputPacketCount != 0) {
        dupTs = static_cast<float>(m_stat.dupRtpTimestamp) / m_uInputPacketCount * 100.0f;
        dupSeq = static_cast<float>(m_stat.dupInsertSequence) / m_uInputPacketCount * 100.0f;
    }
    m_metric.UpdateDupPacketRtpTimestamp(dupTs);
    m_metric.UpdateDupInsertSequence(dupSeq);
    m_metric.UpdateInputPacketPerSecond(inRate, m_ulFrameInterVal);
    m_metric.UpdateOutputPacketPerSecond(outRate, m_ulFrameInterVal);
    m_uPrevInputPacketCount = m_uInputPacketCount;
    m_ulPrevOutputCallCount = m_ulOutputCallCount;
    if (m_ulFrameInterVal != 0 && static_cast<float>(inRate) > 1000.0f / m_ulFrameInterVal * 1.4f)
        m_ulLastInputBurstTC = now;
    m_inputPerSecond.Add(inRate);
    m_outputPerSecond.Add(outRate);
    updateStatistics();
}

void CAudioJitterBuffer::updateStatistics() {
    if (!m_pStatisticsSink) return;
    QixAEAJBStatistics rec;
    PrepareQixAEAJBStatistics(rec);
    if (GetStatistics(rec) != 0) return;
    if (t_pending) {
        t_pending->statistics = true;
        t_pending->record = rec;
        t_pending->mosLQx10 = static_cast<int>(m_fMosType2 * 10.0f);
        t_pending->mosCQx10 = static_cast<int>(m_fMosType0 * 10.0f);
    } else {
        m_pStatisticsSink->onJitterBufferStatisticsDataChanged(rec, static_cast<int>(m_fMosType2 * 10.0f),
                                                               static_cast<int>(m_fMosType0 * 10.0f));
    }
}

int CAudioJitterBuffer::GetStatistics(QixAEAJBStatistics& out) {
    CMrGuardRecursive g(m_lock);
    if (!m_pActivePolicy) return static_cast<int>(TAV_E_AJB_NO_POLICY);
    QixAEAJBStatistics p;
    PrepareQixAEAJBStatistics(p);
    m_pActivePolicy->GetJitterInformation(p);
    out.nReceivedCount = p.nReceivedCount;
    out.nLostCount = p.nLostCount;
    out.nMaxJitter = p.nMaxJitter;
    out.nMinJitter = p.nMinJitter;
    out.nAvgJitter = p.nAvgJitter;
    out.dLossRatio = p.dLossRatio;
    const JitterBufferStatBlock& a = m_stat;
    const JitterBufferStatBlock& b = m_statLastQuery;
    const uint32_t f = m_ulFrameInterVal;
    const PacketStat d = a.packetStat - b.packetStat;
    out.ulReceivedMs = static_cast<uint32_t>(d.ulTotalCount) * f;
    out.ulFrameInterval = f;
    out.ulBufferDelayMin = a.bufferDelay.lastMin;
    out.ulBufferDelayMax = a.bufferDelay.lastMax;
    out.ulBufferDelayAvg = a.bufferDelay.lastAvg;
    out.ulFecUsedMs = (a.totalUsedFecPacket - b.totalUsedFecPacket) * f;
    out.ulRetransmittedMs = (a.rtxPacket - b.rtxPacket) * f;
    out.ulRetransmittedDroppedMs = (a.droppedRTXPacket - b.droppedRTXPacket) * f;
    out.ulDecodeTimeMs = static_cast<uint32_t>(a.totalDecodeTime - b.totalDecodeTime);
    out.ulConcealedTimeMs = static_cast<uint32_t>(a.totalConcealedTime - b.totalConcealedTime);
    out.ulNetworkLostMs = d.byNetwork > 0 ? static_cast<uint32_t>(d.byNetwork) * f : 0;
    out.ulLateDropMs = static_cast<uint32_t>(d.byLate) * f;
    out.ulOverflowDropMs = static_cast<uint32_t>(d.byOverflow) * f;
    out.ulEmptyDropMs = static_cast<uint32_t>(d.byEmpty) * f;
    out.ulRaisedThresholdCount = a.raisedThresholdCount - b.raisedThresholdCount;
    out.ulZeroCount1 = a.zero1 - b.zero1;
    out.ulZeroCount2Ms = (a.zero2 - b.zero2) * f;
    const uint64_t modA = a.speed11 + a.speed12 + a.speed09 + a.speed08;
    const uint64_t modB = b.speed11 + b.speed12 + b.speed09 + b.speed08;
    out.ulSpeedChangedMs = modA > modB ? static_cast<uint32_t>(modA - modB) * f : 0;
    out.usAbnormalGapCount = a.abnormalGapCount;
    out.ulSecondsWithoutConcealment = a.secondsWithoutConceal;
    out.ulSecondsWithConcealment = a.secondsWithConceal;
    out.usSecondsOverConcealThreshold = a.secondsOverThreshold;
    out.ucConcealThresholdPerSecond = m_ucConcealThreshold;
    out.ucVersion = 3;
    m_statLastQuery = m_stat;
    return 0;
}

int CAudioJitterBuffer::GetAJBEMOS(QIXAEEmos& out) {
    CMrGuardRecursive g(m_lock);
    out.fAverageDelay = m_fAvgDelay;
    out.fLossRate = m_fLossRate;
    out.fMosType0 = m_fMosType0;
    out.fMosType2 = m_fMosType2;
    out.fMosType1 = m_fMosType1;
    return 0;
}

std::string CAudioJitterBuffer::IoStatToStr() const {
    std::ostringstream o;
    auto six = [&](int base) {
        o << m_ioStat[base] << "+" << m_ioStat[base + 1] << "(" << m_ioStat[base + 2] << "+" << m_ioStat[base + 5]
          << "+" << m_ioStat[base + 4] << "+" << m_ioStat[base + 3] << ")";
    };
    o << "detailed count" << ": " << "received:";
    six(0);
    o << ", inserted:";
    six(6);
    o << ", output:";
    six(12);
    o << ", plc:" << m_ioStat[18] << ", max_plc:" << m_ioStat[28] << ", underrun:" << m_ioStat[19]
      << ", max_underrun:" << m_ioStat[30] << ", action_array:[" << m_ioStat[20] << "," << m_ioStat[21] << ","
      << m_ioStat[22] << "," << m_ioStat[23] << "," << m_ioStat[24] << "]" << ", max_redundant:" << m_ioStat[26];
    return o.str();
}

void CAudioJitterBuffer::PrintJitterBufferStatistic() {
    const JitterBufferStatBlock& s = m_stat;
    std::ostringstream st;
    st << "csiChangeCnt:" << s.csiChange << ", ssrcChangeCnt:" << s.ssrcChangeCnt << ", stopCnt:" << s.stopCnt
       << ", totalDecodeTime(ms):" << s.totalDecodeTime << ", totalConcealedTime(ms):" << s.totalConcealedTime
       << ", totalCngPacket:" << s.totalCngPacket << ", totalUsedFecPacket:" << s.totalUsedFecPacket
       << ", totalUsedDTXPacket:" << s.totalUsedDTXPacket << ", rtxPacket:" << s.rtxPacket
       << ", droppedRTXPacket:" << s.droppedRTXPacket << ", " << s.bufferDelay.ToStr("BufferDelay") << ", "
       << s.bufferSize.ToStr("BufferSize") << ", " << "PlaySpeed" << ": " << "normal:" << s.speedNormal
       << ", 1.1:" << s.speed11 << ", 1.2:" << s.speed12 << ", 1.4:" << s.speed14 << ", 0.9:" << s.speed09
       << ", 0.8:" << s.speed08 << ", modified:" << (s.speed11 + s.speed12 + s.speed14 + s.speed09 + s.speed08)
       << ", " << "ResetStat" << ": " << "csiChange:" << s.csiChange << ", payloadChange:" << s.payloadChange
       << ", abnormalSequence:" << s.abnormalSequence << ", largeSequenceJump:" << s.largeSequenceJump
       << ", resetPolicy:" << s.resetPolicy << ", " << s.packetStat.ToStr("PacketStat");
    std::ostringstream ch;
    ch << "choppy_level_1_count: " << m_choppyReport[0] << ", choppy_level_2_count: " << m_choppyReport[1]
       << ", choppy_level_3_count: " << m_choppyReport[2];
    std::ostringstream line1;
    line1 << "JitterBufferLog_overall per 5s" << ", rtpCSI:" << m_activeSession.csi
          << ", rtpSSRC:" << m_activeSession.ssrc << ", pesq:" << m_fMosType0 << ", lostrate:" << m_fLossRate
          << ", m_hasPlayed:" << (m_bHasPlayed ? 1 : 0) << ", averageDelay:" << m_ulAverageDelay << ", m_statInfo: ("
          << st.str() << ")" << ", m_choppyStatInfo: (" << ch.str() << ")";
    QIXAE_TRACE(2, " [Callid=" << m_uCallId << "]" << "[AJB buffer]:" << line1.str() << " [cid=" << m_uCallId << "]"
                               << " [this=0x" << static_cast<const void*>(this) << "]");
    std::ostringstream line2;
    line2 << "JitterBufferLog_IO_stat, reset per 5s" << ", rtpCSI:" << m_activeSession.csi << ", rtpSSRC:"
          << m_activeSession.ssrc << ", current_codec:" << m_nPayloadType << ", " << IoStatToStr();
    QIXAE_TRACE(2, " [Callid=" << m_uCallId << "]" << "[AJB buffer]:" << line2.str() << " [cid=" << m_uCallId << "]"
                               << " [this=0x" << static_cast<const void*>(this) << "]");
    std::fill(std::begin(m_ioStat), std::end(m_ioStat), 0);
}
