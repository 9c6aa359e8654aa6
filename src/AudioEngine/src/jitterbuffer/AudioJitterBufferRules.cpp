// Reset, drop, DTX and concealment-timing rules of the jitter buffer.
#include <cstdlib>

#include "foundation/AeTrace.h"
#include "jitterbuffer/AudioJitterBuffer.h"
#include "jitterbuffer/policy/GetCurrentMs.h"
#include "jitterbuffer/policy/LevelControl.h"

using namespace audio_jitter_buffer;

#define AJB_TRACE(level, body) \
    QIXAE_TRACE(level, "[AJB buffer]:" << " [Callid=" << m_uCallId << "]" << body << " [cid=" << m_uCallId << "]" \
                                       << " [this=0x" << static_cast<const void*>(this) << "]")

namespace {
uint16_t SeqGap(uint16_t a, uint16_t b) {
    uint16_t f = static_cast<uint16_t>(a - b), r = static_cast<uint16_t>(b - a);
    return f < r ? f : r;
}
}  // namespace

void CAudioJitterBuffer::NeedReset(uint16_t sequence, uint32_t timestamp, uint32_t csi, uint32_t ssrc, uint32_t now) {
    if (m_stat.stopCnt > m_uSeenStopCount) {
        m_bLastRtpSequenceValid = false;
        m_ullastRtpSequence = 0;
        m_uSeenStopCount = m_stat.stopCnt;
    }
    if (now - m_ulPreRecvFrameTC > 1000 && static_cast<int32_t>(now - m_ulPreRecvFrameTC) > 0)
        m_bPauseSincePrevPacket = true;

    bool policyResetDue = false;
    const uint32_t sinceReset = now - m_ulLastResetTC;
    uint32_t tsDiff = timestamp - m_ulPreRecvFrameTimestamp;
    if (static_cast<int32_t>(tsDiff) < 0) tsDiff = 0u - tsDiff;
    const bool discontinuity = sinceReset >= 180000 || SeqGap(sequence, m_usPreRecvFrameSeq) > 199 ||
                               now - m_ulPreRecvFrameTC > 4999 || tsDiff >= 960000;
    if (discontinuity && !(m_packetCache->Size() != 0 && sinceReset < 240000)) {
        AJB_TRACE(4, "CAudioJitterBuffer::NeedReset()" << ", ulReceivedTime:" << now << ", m_ulLastResetTC:"
                                                        << m_ulLastResetTC << ", diff:" << sinceReset / 60000
                                                        << " minutes, rtpSequence:" << sequence
                                                        << ", m_usPreRecvFrameSeq:" << m_usPreRecvFrameSeq
                                                        << ", rtpTimestamp:" << timestamp
                                                        << ", m_ulPreRecvFrameTimestamp:" << m_ulPreRecvFrameTimestamp
                                                        << ", m_ulPreRecvFrameTC:" << m_ulPreRecvFrameTC
                                                        << ", diffLastRecv:" << (now - m_ulPreRecvFrameTC)
                                                        << ", m_usPreRecvMaxFrameSeq:" << m_usPreRecvMaxFrameSeq);
        m_ulLastResetTC = now;
        m_bLastRtpSequenceValid = false;
        m_ullastRtpSequence = 0;
        ++m_stat.resetPolicy;
        policyResetDue = true;
    }

    if (m_activeSession.Running()) {
        if (!m_bMultiMicProximityGroup) {
            if (csi != m_activeSession.csi) {
                Reset();
                return;
            }
        } else if (csi != m_activeSession.csi && ssrc != m_activeSession.ssrc) {
            Reset();
            return;
        }
    }

    int resetThresh = 200;
    if (m_ulFrameInterVal != 0)
        resetThresh = std::max(200, static_cast<int>(6 * (m_ulAverageDelay / m_ulFrameInterVal)));
    const int rtpdiff = SequenceDistance(sequence, m_usPreRecvMaxFrameSeq);
    if (std::abs(rtpdiff) > resetThresh) {
        ++m_stat.largeSequenceJump;
        AJB_TRACE(2, "CAudioJitterBuffer::NeedReset()" << ", rtpdiff:" << rtpdiff << ", rtpSequence:" << sequence
                                                        << ", m_usPreRecvMaxFrameSeq:" << m_usPreRecvMaxFrameSeq
                                                        << ", resetThresh:" << resetThresh);
        bool played = m_bHasPlayed;
        Reset();
        m_bHasPlayed = played;
        return;
    }
    if (SeqGap(sequence, m_usPreRecvFrameSeq) >= 2000) {
        ++m_stat.abnormalSequence;
        AJB_TRACE(4, "CAudioJitterBuffer::NeedReset(), abnormal sequence, rtpSequence:"
                         << sequence << ", m_usPreRecvFrameSeq:" << m_usPreRecvFrameSeq);
        Reset();
        return;
    }
    if (policyResetDue && m_pActivePolicy) m_pActivePolicy->Reset();
}

bool CAudioJitterBuffer::DropPacketFromOldActiveSession(uint32_t csi, uint32_t ssrc, uint16_t sequence, uint32_t now) {
    if (m_activeSession.Running() && m_activeSession.csi == csi && m_activeSession.ssrc == ssrc) {
        if (SequenceAhead(sequence, m_activeSession.highestSequence)) m_activeSession.highestSequence = sequence;
        m_activeSession.lastArrival = now;
        return false;
    }
    const uint32_t tick = GetCurrentMs();
    if (m_activeSession.Running() && m_activeSession.csi == csi) {
        ++m_stat.ssrcChangeCnt;
        m_previousSession.startTime = m_activeSession.startTime;
        m_previousSession.lastArrival = m_activeSession.lastArrival;
        m_previousSession.csi = m_activeSession.csi;
        m_previousSession.ssrc = m_activeSession.ssrc;
        m_previousSession.rtxStartReported = m_activeSession.rtxStartReported;
        m_previousSession.highestSequence = m_activeSession.highestSequence;
        m_activeSession.csi = csi;
        m_activeSession.ssrc = ssrc;
        m_activeSession.startTime = tick ? tick : 1;
        m_activeSession.lastArrival = tick;
        m_activeSession.highestSequence = sequence;
        m_activeSession.rtxStartReported = 0;
        m_bLastRtpSequenceValid = false;
        m_ullastRtpSequence = 0;
        return false;
    }
    m_activeSession.csi = csi;
    m_activeSession.ssrc = ssrc;
    // A start time of 0 means "no session"; a session begun at tick 0 starts at 1.
    m_activeSession.startTime = tick ? tick : 1;
    m_activeSession.lastArrival = tick;
    m_activeSession.highestSequence = sequence;
    m_activeSession.rtxStartReported = 0;
    ++m_stat.csiChange;
    AJB_TRACE(2, "CAudioJitterBuffer::DropPacketFromOldActiveSession(), new rtpCSI:" << csi << ", rtpSSRC:" << ssrc
                                                                                     << ", startRTPSequence:" << sequence);
    return false;
}

bool CAudioJitterBuffer::DropLaterByRtpSequence(uint16_t sequence) {
    if (!m_bLastRtpSequenceValid || !(m_bHasPlayed || enableCacheByRtpTimestamp)) return false;
    if (!(sequence == m_ullastRtpSequence || !SequenceAhead(sequence, m_ullastRtpSequence))) return false;
    ++m_stat.packetStat.JitterBufferLost;
    ++m_stat.packetStat.byLate;
    AJB_TRACE(4, "CAudioJitterBuffer::DropLaterByRtpSequence() drop later packet,rtpSequence:"
                     << sequence << ", m_ullastRtpSequence:" << m_ullastRtpSequence << ", m_bHasPlayed:" << m_bHasPlayed
                     << ", SSRC:" << m_activeSession.ssrc << ", rtpCSI:" << m_activeSession.csi);
    return true;
}

bool CAudioJitterBuffer::DropLaterByRtpTimestamp(uint32_t timestamp) {
    if (!enableCacheByRtpTimestamp || !m_bLastRtpSequenceValid) return false;
    Sample* first = m_packetCache->GetFirstPacket();
    if (!first || first->m_ulStayStartTime == 0) return false;
    int diff = 0;
    uint32_t upm = UnitsPerMs();
    if (upm > 0) diff = TimestampDiff(first->GetRTPTimestamp(), timestamp) / static_cast<int>(upm);
    if (diff <= static_cast<int64_t>(2 * m_ulFrameInterVal)) return false;
    AJB_TRACE(4, "drop later packet, rtpTimestamp:" << timestamp << ",firstSample->GetRTPTimestamp():"
                                                     << first->GetRTPTimestamp() << ",rtpTimestampDiff:" << diff
                                                     << ", m_ulFrameInterVal:" << m_ulFrameInterVal
                                                     << ", rtpSequence:" << first->GetRTPSequence());
    ++m_stat.lateByTimestampCnt;
    ++m_stat.packetStat.JitterBufferLost;
    ++m_stat.packetStat.byLate;
    if (m_bOptimizeDelay) {
        ++m_reduceDelayMetrics.lateDropCount;
        m_reduceDelayMetrics.lateDropSeen = true;
    }
    return true;
}

bool CAudioJitterBuffer::IsCngFromWebrtcClient(uint16_t sequence, uint32_t timestamp, uint32_t payloadLength) {
    if (m_nPayloadType != 101) return false;
    const int ds = SequenceDistance(sequence, m_usPreRecvFrameSeq);
    const int64_t dt = TimestampDiff(timestamp, m_ulPreRecvFrameTimestamp);
    const int64_t frame = m_ulFrameTimestampInterval;
    if (m_bPrevFrameIsCng && ds == 1) return payloadLength <= 2 && dt == frame;
    if (ds == -1) return dt + frame == 0 && m_bPrevFrameIsCngFromWebrtc && m_ulPrevPayloadSize < 3;
    if (ds == 2) return payloadLength <= 2 && dt >= static_cast<int64_t>(m_ulTimestampInterval10ms / 10) * 400;
    return false;
}

bool CAudioJitterBuffer::DropSilentPacketFromGateway(Sample* sample) {
    if (!sample || !m_bEnablePLCForGateway || sample->GetPayloadType() != 0) return true;
    const uint32_t len = sample->GetDataLen();
    bool allSilent = len > 0;
    const uint8_t* p = sample->GetDataPtr();
    for (uint32_t i = 0; i < len && allSilent; ++i) allSilent = p[i] == 0xFF;
    if (allSilent) {
        if (m_uSilentFromGatewayCount > 2) return true;
        ++m_uSilentFromGatewayCount;
        m_bSilentFromGateway = 1;
        return false;
    }
    m_uSilentFromGatewayCount = 0;
    m_bSilentFromGateway = 0;
    return true;
}

void CAudioJitterBuffer::CheckShouldPlayed(uint32_t now, Sample* first, int delta) {
    if (!first || !enableCacheByRtpTimestamp || first->GetReceivedTime() > now || m_uTotalInputPacketCount < 150 ||
        !(-static_cast<int64_t>(delta) > 2 * static_cast<int64_t>(m_ulFrameInterVal)))
        return;
    const uint32_t waited = now - first->GetReceivedTime();
    const int len = m_packetCache->CacheLengthMS();
    int thr = static_cast<int>(m_ulAverageDelay * 1.25);
    if (m_bAudioWaitVideoSync) {
        if (m_nAVSyncMaxDelay > thr)
            thr = std::min(static_cast<int>(m_ulAverageDelay) + m_nAdjustmentTimeForAVSync, m_nAVSyncMaxDelay);
        if (len > thr || static_cast<int64_t>(waited) > thr) m_bHasPlayed = true;
        return;
    }
    if (len > thr || static_cast<double>(waited) > m_ulAverageDelay * 1.25) {
        m_bHasPlayed = true;
        AJB_TRACE(4, "get timediff:" << waited << ",m_ulAverageDelay:" << m_ulAverageDelay << ", CacheLengthMS:" << len
                                     << ",delta:" << delta);
    }
}

bool CAudioJitterBuffer::ShouldRemoveDTXPacket(uint32_t now, Sample* sample) {
    if (!sample || !enableCacheByRtpTimestamp) return true;
    const uint8_t spt = sample->m_ucStreamPayloadType;
    if (spt == 0 || spt == 8) {
        if (sample->IsRxDTXForG711Enabled()) {
            if (!sample->GetCNGFlag()) return true;
        } else if (!(sample->m_bOpusDTX && sample->GetCNGFlag())) {
            return true;
        }
    } else if (!(sample->m_bOpusDTX && sample->GetCNGFlag())) {
        return true;
    }
    const int64_t held = static_cast<int64_t>(now) - sample->GetFirstReceivedTime() - 400;
    const uint32_t avg = m_ulAverageDelay;
    const uint32_t actual = m_playSpeedEstimation.GetAverageBufferSize();
    const int size = GetBufferSize();
    if (m_bAudioWaitVideoSync) {
        if (sample->GetReceivedTime() <= now && held > static_cast<int64_t>(m_nAVSyncMaxDelay) + avg + 150 &&
            m_uTotalInputPacketCount > 150)
            return true;
        if (size >= 3 && m_uTotalInputPacketCount >= 151 &&
            actual > static_cast<unsigned>(avg * 1.8 + m_nAVSyncMaxDelay + 100)) {
            ++m_stat.dtxRemovedCnt;
            return true;
        }
    } else {
        if (sample->GetReceivedTime() <= now && held > static_cast<int64_t>(avg) + 50 && m_uTotalInputPacketCount > 150)
            return true;
        if (size >= 3 && m_uTotalInputPacketCount >= 151 && actual >= 101 && actual > static_cast<unsigned>(avg * 1.8)) {
            ++m_stat.dtxRemovedCnt;
            AJB_TRACE(4, "ShouldRemoveDTXPacket(), m_optimalDelay:" << avg << ",actualBufferLength:" << actual
                                                                     << ",size:" << size);
            return true;
        }
    }
    if (size >= 2) {
        Sample* first = m_packetCache->GetFirstPacket();
        Sample* last = m_packetCache->GetLastPacket();
        uint32_t upm = UnitsPerMs();
        if (first && last && upm > 0 &&
            TimestampDiff(last->GetRTPTimestamp(), first->GetRTPTimestamp()) / static_cast<int>(upm) >= 1501) {
            ++m_stat.dtxRemovedCnt;
            return true;
        }
    }
    return m_packetCache->ShouldRemovePacket(now, sample);
}

void CAudioJitterBuffer::CheckAndAdvanceLastPlaySequence(uint16_t sequence) {
    if (m_packetCache->CacheLengthMS() < (4 * m_nMaxDelay) / 5 || !m_bHasPlayed) return;
    const int g = SequenceDistance(sequence, m_usLastPlaySeq);
    if (g < 2) return;
    const int64_t fi = m_ulFrameInterVal;
    if (!(g * fi > m_nMaxDelay / 100)) return;
    if (!((m_packetCache->Size() + g) * fi > m_nMaxDelay)) return;
    AJB_TRACE(1, "CAudioJitterBuffer::CheckAndAdvanceLastPlaySequence(), advance last play sequence"
                     << ", lastPlaySeq:" << m_usLastPlaySeq << ", currentPlaySeq:" << sequence
                     << ",bufferSize:" << m_packetCache->Size());
    m_usLastPlaySeq = sequence;
}

void CAudioJitterBuffer::CheckAndReBuffer() {
    if (!(m_bHasPlayed || m_bFirstPlayed) || m_packetCache->CacheLengthMS() != 0) return;
    const uint32_t limit = (m_nPayloadType == 105 || m_nPayloadType == 106) ? 7 : 3;
    if (m_ulPLCCount < limit) return;
    m_bHasPlayed = false;
    m_bFirstPlayed = false;
    ++m_stat.rebufferCnt;
    AJB_TRACE(4, "CheckAndReBuffer" << ", PLCCount:" << m_ulPLCCount);
}

void CAudioJitterBuffer::StartSinceLastStop(uint32_t now) {
    if (m_ulStopTick != 0 && now - m_ulStopTick >= 2001 && static_cast<int32_t>(now - m_ulStopTick) > 0) Reset();
    m_ulStopTick = 0;
}

void CAudioJitterBuffer::UpdateConcealmentInfo(uint16_t sequence, uint32_t ssrc) {
    if (!m_bLastRtpSequenceValid || m_bPauseSincePrevPacket) {
        m_ullastRtpSequence = sequence;
        m_bLastRtpSequenceValid = true;
        m_bPauseSincePrevPacket = false;
        return;
    }
    const int gap = SequenceDistance(sequence, m_ullastRtpSequence);
    if (gap > 0) {
        m_stat.totalDecodeTime += static_cast<uint64_t>(m_ulFrameInterVal) * gap;
        if (static_cast<int64_t>(gap) - 1 > m_uPLCPacketCount) {
            ++m_stat.abnormalGapCount;
            m_stat.totalConcealedTime += (gap - 1 - m_uPLCPacketCount) * static_cast<uint64_t>(m_ulFrameInterVal);
            AJB_TRACE(4, "CAudioJitterBuffer::UpdateConcealmentInfo, gap:" << gap << ", ssrc:" << ssrc
                                                                            << ", currentPlaySequence:" << sequence
                                                                            << ", m_ullastRtpSequence:" << m_ullastRtpSequence
                                                                            << ", m_uPLCPacketCount:" << m_uPLCPacketCount);
        }
        if (m_stat.totalDecodeTime - m_stat.lastReportDecodeTime >= 30000) {
            uint64_t dDec = m_stat.totalDecodeTime - m_stat.lastReportDecodeTime;
            uint64_t dCon = m_stat.totalConcealedTime - m_stat.lastReportConcealedTime;
            AJB_TRACE(4, "CAudioJitterBuffer::UpdateConcealmentInfo, ssrc:"
                             << ssrc << ", m_ullastRtpSequence:" << m_ullastRtpSequence << ", currentPlaySequence:"
                             << sequence << ", totalConcealmentTime:" << m_stat.totalConcealedTime
                             << ", totalDecodeTime:" << m_stat.totalDecodeTime << ", total conceamment ratio:"
                             << (m_stat.totalDecodeTime ? double(m_stat.totalConcealedTime) / m_stat.totalDecodeTime : 0.0)
                             << ", concealment ratio in last 30s:" << (dDec ? double(dCon) / dDec : 0.0));
            m_stat.lastReportDecodeTime = m_stat.totalDecodeTime;
            m_stat.lastReportConcealedTime = m_stat.totalConcealedTime;
        }
        m_concealmentInfo.IncreaseConcealmentCount(static_cast<unsigned>(gap), m_uPLCPacketCount);
        m_uPLCPacketCount = 0;
    } else if (gap < 0) {
        AJB_TRACE(1, "CAudioJitterBuffer::GetOutputPacket, abnormal gap:" << gap << ", ssrc:" << ssrc << ", "
                                                                          << m_ullastRtpSequence << " - " << sequence);
        m_concealmentInfo.SetAbnormalConcealed(1);
    }
    if (m_concealmentInfo.m_ulPacketLength != m_ulFrameInterVal) {
        m_concealmentInfo.SetPacketLength(static_cast<int>(m_ulFrameInterVal));
        m_concealmentInfo.Reset();
        m_stat.fecCopyTotal = 0;
        m_uPLCPacketCount = 0;
    }
    m_ullastRtpSequence = sequence;
    m_bLastRtpSequenceValid = true;
}

void CAudioJitterBuffer::UpdateOputputPacketInfo(const Sample* sample, QIXAE_AJB_GET_FRAME_TYPE frameType, int action) {
    if (sample) {
        ++m_ioStat[12];
        if (sample->IsPrimaryData()) {
            ++m_ioStat[14];
            m_ioStat[25] = 0;
        } else {
            uint32_t len = sample->GetDataLen();
            if (len == 7) ++m_ioStat[15];
            else if (len == 9) ++m_ioStat[16];
            else if (len == 12) ++m_ioStat[17];
            ++m_ioStat[25];
            m_ioStat[26] = std::max(m_ioStat[26], m_ioStat[25]);
        }
    } else {
        m_ioStat[25] = 0;
    }
    if (frameType == QIXAE_AJB_FRAME_LOST) {
        ++m_ioStat[18];
        ++m_ioStat[27];
        m_ioStat[28] = std::max(m_ioStat[28], m_ioStat[27]);
    } else {
        m_ioStat[27] = 0;
    }
    if (action == 0) {
        ++m_ioStat[29];
        m_ioStat[30] = std::max(m_ioStat[30], m_ioStat[29]);
        ++m_ioStat[19];
        ++m_ioStat[20];
    } else if (action >= 1 && action <= 4) {
        m_ioStat[29] = 0;
        ++m_ioStat[20 + action];
    } else {
        m_ioStat[29] = 0;
    }
    if (m_nPayloadType == 105 || m_nPayloadType == 106) {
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
            ++m_orbianDecodeInfo[5];
        }
    }
}

void CAudioJitterBuffer::CalculateActiveSpeechTime() {
    if (!m_levelControl) return;
    m_nSpeechState = m_levelControl->IsSpeechStat();
    if (m_nSpeechState == 3) m_concealmentInfo.IncreaseActiveSpeechTime(m_ulFrameInterVal);
}

void CAudioJitterBuffer::CalculateActiveSpeechConcealedTime(uint32_t now) {
    uint32_t gap;
    if (m_bOpusFecFlag) {
        if (m_lastNoDataPlayTick == 0 || !(m_lastNoDataPlayTick < m_ulGapRecoveryTick)) {
            m_bOpusFecFlag = false;
            m_lastNoDataPlayTick = 0;
            m_ulGapRecoveryTick = 0;
            return;
        }
        m_bOpusFecFlag = false;
        gap = m_ulGapRecoveryTick - m_lastNoDataPlayTick;
    } else {
        if (m_lastNoDataPlayTick == 0 || !(m_lastNoDataPlayTick < now)) {
            m_bOpusFecFlag = false;
            m_lastNoDataPlayTick = 0;
            m_ulGapRecoveryTick = 0;
            return;
        }
        gap = now - m_lastNoDataPlayTick;
    }
    int bucket = -1;
    if (gap >= 61 && gap <= 120) bucket = 0;
    else if (gap >= 121 && gap <= 200) bucket = 1;
    else if (gap >= 201) bucket = 2;
    if (bucket >= 0) {
        ++m_choppyReport[bucket];
        ++m_choppyCumulative[bucket];
    }
    m_concealmentInfo.IncreaseActiveSpeechConcealedTime(gap);
    AJB_TRACE(4, "CAudioJitterBuffer::CalculateActiveSpeechConcealedTime(), total_active_speech_concealed_time:"
                     << m_concealmentInfo.m_ulActiveSpeechConcealedTime << ", currentTC:" << now
                     << ", m_lastNoDataPlayTick:" << m_lastNoDataPlayTick << ", activeSpeechConcealedTime:" << gap);
    m_lastNoDataPlayTick = 0;
}

void CAudioJitterBuffer::GetAudioConcealmentLevelMetrics(tavqi::AudioConcealmentLevelMetrics& out) {
    CMrGuardRecursive g(m_lock);
    out.level1 = m_choppyCumulative[0];
    out.level2 = m_choppyCumulative[1];
    out.level3 = m_choppyCumulative[2];
}

int CAudioJitterBuffer::UpdateDropStatByPacketLater(int n) {
    CMrGuardRecursive g(m_lock);
    m_stat.packetStat.JitterBufferLost += static_cast<uint64_t>(n);
    m_stat.packetStat.byLate += static_cast<uint64_t>(n);
    return n;
}

void CAudioJitterBuffer::CalculateSilenceFromGatewayNum() {
    m_concealmentInfo.IncreaseSilenceFromGatewayNum(m_bSilentFromGateway);
}
