/*
 * Keeps the counters of one jitter buffer and turns them into rates, loss figures, E-model scores,
 * query records and two trace lines. Input and output calls add to the live counters; the timer
 * steps and queries subtract stored snapshots to get what happened in an interval. The per-second
 * step, the five-second step, the statistics query and the concealment queries have snapshots of
 * their own, so one does not shorten another's interval. FiveSecondStep has to run before
 * TakeFiveSecondReport, which copies its results for EmitFiveSecondReport to format later.
 */
#include "jitterbuffer/AudioJitterBufferStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/AeTrace.h"

namespace audio_jitter_buffer {

namespace {

bool NearlyEqual(float a, float b) { return std::fabs(a - b) <= kSpeedTolerance; }

// The text of the two five-second lines, written straight into the trace
// line's buffer.
struct StatInfoText {
    const FiveSecondReport& r;
};
CMrTextFormator& operator<<(CMrTextFormator& f, const StatInfoText& t) {
    const JitterBufferStatBlock& s = t.r.stat;
    f << "csiChangeCnt:" << s.csiChange << ", ssrcChangeCnt:" << s.ssrcChangeCnt << ", stopCnt:" << s.stopCnt
      << ", totalDecodeTime(ms):" << s.totalDecodeTime << ", totalConcealedTime(ms):" << s.totalConcealedTime
      << ", totalCngPacket:" << s.totalCngPacket << ", totalUsedFecPacket:" << s.totalUsedFecPacket
      << ", totalUsedDTXPacket:" << s.totalUsedDTXPacket << ", rtxPacket:" << s.rtxPacket
      << ", droppedRTXPacket:" << s.droppedRTXPacket << ", ";
    s.bufferDelay.WriteTo(f, "BufferDelay");
    f << ", ";
    s.bufferSize.WriteTo(f, "BufferSize");
    f << ", " << "PlaySpeed" << ": " << "normal:" << s.speedNormal << ", 1.1:" << s.speed11 << ", 1.2:" << s.speed12
      << ", 1.4:" << s.speed14 << ", 0.9:" << s.speed09 << ", 0.8:" << s.speed08
      << ", modified:" << (s.speed11 + s.speed12 + s.speed14 + s.speed09 + s.speed08) << ", " << "ResetStat"
      << ": " << "csiChange:" << s.csiChange << ", payloadChange:" << s.payloadChange
      << ", abnormalSequence:" << s.abnormalSequence << ", largeSequenceJump:" << s.largeSequenceJump
      << ", resetPolicy:" << s.resetPolicy << ", ";
    s.packetStat.WriteTo(f, "PacketStat");
    return f;
}

struct OverallLine {
    const FiveSecondReport& r;
};
CMrTextFormator& operator<<(CMrTextFormator& f, const OverallLine& l) {
    const FiveSecondReport& r = l.r;
    return f << "JitterBufferLog_overall per 5s" << ", rtpCSI:" << r.csi << ", rtpSSRC:" << r.ssrc
             << ", pesq:" << r.pesq << ", lostrate:" << r.lossRate << ", m_hasPlayed:" << (r.hasPlayed ? 1 : 0)
             << ", averageDelay:" << r.averageDelayMs << ", m_statInfo: (" << StatInfoText{r} << ")"
             << ", m_choppyStatInfo: (" << "choppy_level_1_count: " << r.choppy[0]
             << ", choppy_level_2_count: " << r.choppy[1] << ", choppy_level_3_count: " << r.choppy[2] << ")";
}

struct IoLine {
    const FiveSecondReport& r;
};
CMrTextFormator& operator<<(CMrTextFormator& f, const IoLine& l) {
    const uint16_t* io = l.r.ioStat;
    // Prints six adjacent slots as total+comfort noise(primary+12-byte+9-byte+7-byte); the size
    // slots go in falling order, hence the indexes 5, 4, 3. Slots 50, 2, 40, 1, 3, 6 come out as
    // 50+2(40+6+3+1).
    auto six = [&](int base) {
        f << io[base] << "+" << io[base + 1] << "(" << io[base + 2] << "+" << io[base + 5] << "+" << io[base + 4]
          << "+" << io[base + 3] << ")";
    };
    f << "JitterBufferLog_IO_stat, reset per 5s" << ", rtpCSI:" << l.r.csi << ", rtpSSRC:" << l.r.ssrc
      << ", current_codec:" << l.r.payloadType << ", " << "detailed count" << ": " << "received:";
    six(kIoReceived);
    f << ", inserted:";
    six(kIoInserted);
    f << ", output:";
    six(kIoOutput);
    return f << ", plc:" << io[kIoLost] << ", max_plc:" << io[kIoMaxLostRun] << ", underrun:" << io[kIoUnderrun]
             << ", max_underrun:" << io[kIoMaxUnderrunRun] << ", action_array:[" << io[kIoActions] << ","
             << io[kIoActions + 1] << "," << io[kIoActions + 2] << "," << io[kIoActions + 3] << ","
             << io[kIoActions + 4] << "]" << ", max_redundant:" << io[kIoMaxRedundantRun];
}

}  // namespace

void EmitFiveSecondReport(const FiveSecondReport& r) {
    QIXAE_TRACE(2, " [Callid=" << r.callId << "]" << "[AJB buffer]:" << OverallLine{r} << " [cid=" << r.callId
                               << "]" << " [this=0x" << r.owner << "]");
    QIXAE_TRACE(2, " [Callid=" << r.callId << "]" << "[AJB buffer]:" << IoLine{r} << " [cid=" << r.callId << "]"
                               << " [this=0x" << r.owner << "]");
}

// ---------------------------------------------------------------- roads

void AudioJitterBufferStatistics::CountOutput(const CQixAERTPSample* sample, QIXAE_AJB_GET_FRAME_TYPE frameType,
                                              int action, bool orbian) {
    // Sorts one output call three ways: by sample, by frame type and by action. Redundant, lost
    // and underrun frames each have a current run and a maximum; the run drops to 0 once its
    // condition ends.
    uint16_t* io = m_ioStat;
    if (sample) {
        ++io[kIoOutput];
        if (sample->IsPrimaryData()) {
            ++io[kIoOutput + 2];
            io[kIoRedundantRun] = 0;
        } else {
            // Redundant samples are sorted by payload length. A length other than 7, 9 or 12
            // counts in the total and the redundant run but in no size slot.
            uint32_t len = sample->GetDataLen();
            if (len == 7) ++io[kIoOutput + 3];
            else if (len == 9) ++io[kIoOutput + 4];
            else if (len == 12) ++io[kIoOutput + 5];
            ++io[kIoRedundantRun];
            io[kIoMaxRedundantRun] = std::max(io[kIoMaxRedundantRun], io[kIoRedundantRun]);
        }
    } else {
        io[kIoRedundantRun] = 0;
    }
    if (frameType == QIXAE_AJB_FRAME_LOST) {
        ++io[kIoLost];
        ++io[kIoLostRun];
        io[kIoMaxLostRun] = std::max(io[kIoMaxLostRun], io[kIoLostRun]);
    } else {
        io[kIoLostRun] = 0;
    }
    // Action 0 is the underrun and raises both the underrun counter and the first action slot.
    // Actions 1 to 4 use the next slots, so 3 goes to slot 23; other values would miss the action
    // slots and just end the run.
    if (action == 0) {
        ++io[kIoUnderrunRun];
        io[kIoMaxUnderrunRun] = std::max(io[kIoMaxUnderrunRun], io[kIoUnderrunRun]);
        ++io[kIoUnderrun];
        ++io[kIoActions];
    } else if (action >= 1 && action <= 4) {
        io[kIoUnderrunRun] = 0;
        ++io[kIoActions + action];
    } else {
        io[kIoUnderrunRun] = 0;
    }
    if (!orbian) return;
    if (sample) {
        ++m_orbianDecodeInfo[0];
        if (sample->IsPrimaryData()) {
            ++m_orbianDecodeInfo[1];
        } else {
            uint32_t len = sample->GetDataLen();
            if (len == 7) ++m_orbianDecodeInfo[2];
            else if (len == 9) ++m_orbianDecodeInfo[3];
            else if (len == 12) ++m_orbianDecodeInfo[4];
        }
    } else if (frameType == QIXAE_AJB_FRAME_LOST) {
        // Reached only when no sample was given, so a lost frame that still carried a sample
        // raises kIoLost but not this entry.
        ++m_orbianDecodeInfo[5];
    }
}

// Counts the speed under the first value it matches within the tolerance; a speed near none of
// them changes no counter.
void AudioJitterBufferStatistics::CountPlaySpeed(float speed) {
    if (NearlyEqual(speed, 1.0f)) ++m_stat.speedNormal;
    else if (NearlyEqual(speed, 1.4f)) ++m_stat.speed14;
    else if (NearlyEqual(speed, 1.2f)) ++m_stat.speed12;
    else if (NearlyEqual(speed, 1.1f)) ++m_stat.speed11;
    else if (NearlyEqual(speed, 0.9f)) ++m_stat.speed09;
    else if (NearlyEqual(speed, 0.8f)) ++m_stat.speed08;
}

void AudioJitterBufferStatistics::CountUsedDtx() {
    ++m_stat.totalUsedDTXPacket;
    ++m_ioStat[kIoOutput + 1];
    // Publishes the total for UsedDtxPackets, which reads without the lock. Relaxed order is
    // enough because the number stands alone and guards no other data.
    m_usedDtxView.store(m_stat.totalUsedDTXPacket, std::memory_order_relaxed);
}

void AudioJitterBufferStatistics::CountChoppyGap(uint32_t gap) {
    // Ranges are half-open: a gap of exactly kChoppyLevel2Ms goes to bucket 1. -1 marks a gap
    // below the first level, which is not counted.
    int bucket = -1;
    if (gap >= kChoppyLevel1Ms && gap < kChoppyLevel2Ms) bucket = 0;
    else if (gap >= kChoppyLevel2Ms && gap < kChoppyLevel3Ms) bucket = 1;
    else if (gap >= kChoppyLevel3Ms) bucket = 2;
    if (bucket < 0) return;
    ++m_choppyReport[bucket];
    ++m_choppyCumulative[bucket];
}

// ---------------------------------------------------------------- timer tick

bool AudioJitterBufferStatistics::PerSecondStep(uint32_t now, uint32_t frameMs, bool& inputBurst) {
    inputBurst = false;
    // 0 means no start time yet, so a clock reading of 0 is stored as 1. The first call just sets
    // the start.
    if (m_ulLastSecondTick == 0) {
        m_ulLastSecondTick = now ? now : 1;
        return false;
    }
    // Unsigned subtraction carries across a wrap of the millisecond clock: from 4294966796 to 600
    // gives 1100. The signed test below rejects a clock that stepped back a little.
    const uint32_t elapsed = now - m_ulLastSecondTick;
    if (static_cast<int32_t>(elapsed) < 1000) return false;
    // At least 1 here, so it can divide. Late steps are averaged: 120 packets in 2400 ms give
    // seconds 2 and a rate of 60.
    const uint32_t seconds = elapsed / 1000;
    // Concealed time since the last step, so it must be read before m_statPerSecond is overwritten
    // below.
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
    m_metric.UpdateInputPacketPerSecond(inRate, frameMs);
    m_metric.UpdateOutputPacketPerSecond(outRate, frameMs);
    m_uPrevInputPacketCount = m_uInputPacketCount;
    m_ulPrevOutputCallCount = m_ulOutputCallCount;
    // Frames of 20 ms mean 50 a second, and the limit is that times kInputBurstFactor. With
    // frameMs 0 there is no such rate and the flag stays false.
    if (frameMs != 0 && static_cast<float>(inRate) > 1000.0f / frameMs * kInputBurstFactor) inputBurst = true;
    m_inputPerSecond.Add(inRate);
    m_outputPerSecond.Add(outRate);
    return true;
}

void AudioJitterBufferStatistics::CloseSecondIfDue() {
    if (m_ulTimerTicks % kTicksPerSecond != 0) return;
    m_stat.bufferSize.CloseSecond();
    m_stat.bufferDelay.CloseSecond();
}

bool AudioJitterBufferStatistics::FiveSecondDue(bool sessionRunning) const {
    // The packet total must have grown since the last five-second snapshot. After a silent window
    // the snapshot stays, so the next report covers the longer span.
    return m_ulTimerTicks != 0 && m_ulTimerTicks % kTicksPerReport == 0 && sessionRunning &&
           m_stat.packetStat.ulTotalCount > m_stat.packetStat5s.ulTotalCount;
}

void AudioJitterBufferStatistics::FiveSecondStep(uint32_t averageDelayMs) {
    PacketStat d = m_stat.packetStat - m_stat.packetStat5s;
    // A negative network count is taken as 0 so that it cannot hide losses in the buffer. With 250
    // packets, 5 lost in the network and 5 in the buffer, the rate is 10 of 250, or 4 percent.
    const uint32_t lost =
        static_cast<uint32_t>((d.byNetwork > 0 ? d.byNetwork : 0) + static_cast<int64_t>(d.JitterBufferLost));
    // Losses above the packet total are capped at 100 percent. This also takes a total of 0 with
    // losses, so the next test sees 0 of 0.
    if (d.ulTotalCount < lost) m_fLossRate = 100.0f;
    else if (d.ulTotalCount == 0) m_fLossRate = 0.0f;
    else m_fLossRate = static_cast<float>(static_cast<double>(lost) / static_cast<double>(d.ulTotalCount) * 100.0);
    m_fAvgDelay = static_cast<float>(averageDelayMs);
    auto r0 = m_emos.ComputeEMOS(EMOS_PESQ, m_fAvgDelay, m_fLossRate);
    auto r2 = m_emos.ComputeEMOS(EMOS_PESQ_LQ, m_fAvgDelay, m_fLossRate);
    auto r1 = m_emos.ComputeEMOS(EMOS_PESQ_LQO, m_fAvgDelay, m_fLossRate);
    // The scores are stored one by one, so a reader without the lock may see one from this step
    // beside one from the step before.
    m_fMosType0.store(r0.second, std::memory_order_relaxed);
    m_fMosType2.store(r2.second, std::memory_order_relaxed);
    m_fMosType1.store(r1.second, std::memory_order_relaxed);
    m_fMeanR.store((r0.first + r2.first + r1.first) / 3.0f, std::memory_order_relaxed);
    // Has to follow the stores above, since it reads MosType1 back for the metric.
    UpdateMetricForJitterBufferInfo();
    // FiveSecondDue lets this step run at multiples of kTicksPerReport, so starting again from 0
    // here keeps the five-second rhythm.
    if (m_ulTimerTicks >= kTickWrap) m_ulTimerTicks = 0;
    m_stat.packetStat5s = m_stat.packetStat;
}

void AudioJitterBufferStatistics::UpdateMetricForJitterBufferInfo() {
    m_metric.UpdateAvgJitter(static_cast<unsigned>(m_fAvgDelay));
    m_metric.UpdatePesqLqo(MosType1());
}

// Scores and loss rate are those of the last FiveSecondStep. The I/O slots restart after the copy,
// while the counter block goes on growing.
void AudioJitterBufferStatistics::TakeFiveSecondReport(const ReportContext& c, FiveSecondReport& out) {
    out.stat = m_stat;
    std::memcpy(out.ioStat, m_ioStat, sizeof m_ioStat);
    std::memcpy(out.choppy, m_choppyReport, sizeof m_choppyReport);
    out.csi = c.csi;
    out.ssrc = c.ssrc;
    out.pesq = MosType0();
    out.lossRate = m_fLossRate;
    out.hasPlayed = c.hasPlayed;
    out.averageDelayMs = c.averageDelayMs;
    out.payloadType = c.payloadType;
    out.callId = c.callId;
    out.owner = c.owner;
    ClearIoStat();
}

// Clears the run slots too, so a run of losses that spans two reports is counted from 0 again in
// the second.
void AudioJitterBufferStatistics::ClearIoStat() { std::fill(std::begin(m_ioStat), std::end(m_ioStat), 0); }

// ---------------------------------------------------------------- queries

void AudioJitterBufferStatistics::FillStatistics(const QixAEAJBStatistics& p, uint32_t f, QixAEAJBStatistics& out) {
    out.nReceivedCount = p.nReceivedCount;
    out.nLostCount = p.nLostCount;
    out.nMaxJitter = p.nMaxJitter;
    out.nMinJitter = p.nMinJitter;
    out.nAvgJitter = p.nAvgJitter;
    out.dLossRatio = p.dLossRatio;
    // Fields built from a - b cover the time since the previous call; fields read from a alone are
    // running totals or figures of the last closed window. Frame counts become milliseconds
    // through f: 3 FEC packets at 20 ms give 60.
    const JitterBufferStatBlock& a = m_stat;
    const JitterBufferStatBlock& b = m_statLastQuery;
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
    // A negative difference cast to unsigned would turn into a huge duration, so it is reported as
    // 0.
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
    out.ucVersion = kStatisticsVersion;
    // Every call starts a new interval, so two callers split the counts between them instead of
    // both seeing the full amount.
    m_statLastQuery = m_stat;
}

PacketStat AudioJitterBufferStatistics::TakeDropsSinceConcealQuery() {
    PacketStat d = m_stat.packetStat - m_concealSnapshot;
    m_concealSnapshot = m_stat.packetStat;
    return d;
}

uint64_t AudioJitterBufferStatistics::TakeSlowFramesSinceConcealQuery() {
    // Slow frames are those counted at 0.9 and 0.8. With a sum of 30 at the last call and 42 now,
    // 12 is returned.
    const uint64_t slow = m_stat.speed09 + m_stat.speed08;
    const uint64_t d = slow - m_ullSlowSpeedFramesAtLastConceal;
    m_ullSlowSpeedFramesAtLastConceal = slow;
    return d;
}

// The delay and loss rate are plain fields, so unlike the single score getters this needs the
// buffer's lock.
void AudioJitterBufferStatistics::GetEmos(QIXAEEmos& out) const {
    out.fAverageDelay = m_fAvgDelay;
    out.fLossRate = m_fLossRate;
    out.fMosType0 = MosType0();
    out.fMosType2 = MosType2();
    out.fMosType1 = MosType1();
}

void AudioJitterBufferStatistics::GetOrbianDecodeInfo(tagOrbianDecodeInfo& out) const {
    // The index order is the one CountOutput writes in, so the two must change together. Reading
    // leaves the counts in place.
    out.output = m_orbianDecodeInfo[0];
    out.primary = m_orbianDecodeInfo[1];
    out.bytes7 = m_orbianDecodeInfo[2];
    out.bytes9 = m_orbianDecodeInfo[3];
    out.bytes12 = m_orbianDecodeInfo[4];
    out.lost = m_orbianDecodeInfo[5];
}

void AudioJitterBufferStatistics::ResetOrbianDecodeInfo() {
    std::fill(std::begin(m_orbianDecodeInfo), std::end(m_orbianDecodeInfo), 0);
}

}  // namespace audio_jitter_buffer
