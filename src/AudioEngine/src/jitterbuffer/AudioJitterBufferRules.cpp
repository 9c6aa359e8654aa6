/*
 * Tracks the received RTP stream and the state of play-out, and turns both into verdicts and
 * counters. The methods hold no packets of their own: they talk to each other through fields of
 * the shared state. NeedReset compares a packet with the session that
 * DropPacketFromOldActiveSession records, so for one packet it has to run first.
 * UpdateConcealmentInfo moves the last-played sequence that DropLaterByRtpSequence measures
 * against. CheckShouldPlayed opens play-out through m_bHasPlayed, and CheckAndReBuffer closes it
 * again once the cache has run dry.
 */
#include "jitterbuffer/AudioJitterBufferRules.h"

#include <algorithm>
#include <cstdlib>

#include "jitterbuffer/PacketCacheBase.h"
#include "jitterbuffer/policy/GetCurrentMs.h"
#include "jitterbuffer/policy/LevelControl.h"

namespace audio_jitter_buffer {

// Picks up m_tag by name, so it works only inside the member functions; it is undefined again at
// the end.
#define AJB_TRACE(level, body) AJB_TRACE_TAG(m_tag, level, body)

namespace {
// Shortest way round the 16-bit sequence ring, whichever value is newer. For a=5 and b=65530, f is
// 11 and r is 65525, so the result is 11. The casts are needed because the subtraction is done in
// int and would give -65525 here. The result never exceeds 32768.
uint16_t SeqGap(uint16_t a, uint16_t b) {
    uint16_t f = static_cast<uint16_t>(a - b), r = static_cast<uint16_t>(b - a);
    return f < r ? f : r;
}
}  // namespace

// ---------------------------------------------------------------- input road

AudioJitterBufferRules::ResetDecision AudioJitterBufferRules::NeedReset(uint16_t sequence, uint32_t timestamp,
                                                                        uint32_t csi, uint32_t ssrc, uint32_t now) {
    // A stop not yet seen here makes the last-played sequence meaningless, so it is forgotten.
    // Remembering the count makes this happen once per rise and not on every packet.
    JitterBufferStatBlock& st = m_stats.Block();
    if (st.stopCnt > m_s.m_uSeenStopCount) {
        m_s.m_bLastRtpSequenceValid = false;
        m_s.m_ullastRtpSequence = 0;
        m_s.m_uSeenStopCount = st.stopCnt;
    }
    // The signed test rules out a previous arrival that lies ahead of now: an unsigned difference
    // of -10 would otherwise look like a pause of some 49 days. The flag stays set until
    // UpdateConcealmentInfo consumes it, so that a sender's pause is not counted as lost audio.
    if (now - m_s.m_ulPreRecvFrameTC > kPauseMs && static_cast<int32_t>(now - m_s.m_ulPreRecvFrameTC) > 0)
        m_s.m_bPauseSincePrevPacket = true;

    bool policyResetDue = false;
    const uint32_t sinceReset = now - m_s.m_ulLastResetTC;
    // Absolute distance modulo 2^32. Going from 200 back to 100 gives 4294967196, which is
    // negative as a signed value and is negated to 100. A timestamp that wraps past zero therefore
    // shows only its real step.
    uint32_t tsDiff = timestamp - m_s.m_ulPreRecvFrameTimestamp;
    if (static_cast<int32_t>(tsDiff) < 0) tsDiff = 0u - tsDiff;
    const bool discontinuity = sinceReset >= kPolicyResetAgeMs ||
                               SeqGap(sequence, m_s.m_usPreRecvFrameSeq) > kPolicyResetSequenceGap ||
                               now - m_s.m_ulPreRecvFrameTC > kPolicyResetArrivalGapMs ||
                               tsDiff >= kPolicyResetTimestampGap;
    // While packets are still cached and the last policy reset is recent, a discontinuity is
    // ignored, so a burst of odd packets cannot restart the policy again and again. An empty cache
    // or an older reset lets it through.
    if (discontinuity && !(m_s.m_packetCache->Size() != 0 && sinceReset < kPolicyResetKeepAgeMs)) {
        AJB_TRACE(4, "CAudioJitterBuffer::NeedReset()" << ", ulReceivedTime:" << now << ", m_ulLastResetTC:"
                                                        << m_s.m_ulLastResetTC << ", diff:" << sinceReset / 60000
                                                        << " minutes, rtpSequence:" << sequence
                                                        << ", m_usPreRecvFrameSeq:" << m_s.m_usPreRecvFrameSeq
                                                        << ", rtpTimestamp:" << timestamp
                                                        << ", m_ulPreRecvFrameTimestamp:" << m_s.m_ulPreRecvFrameTimestamp
                                                        << ", m_ulPreRecvFrameTC:" << m_s.m_ulPreRecvFrameTC
                                                        << ", diffLastRecv:" << (now - m_s.m_ulPreRecvFrameTC)
                                                        << ", m_usPreRecvMaxFrameSeq:" << m_s.m_usPreRecvMaxFrameSeq);
        // These changes take effect at once, even if a stronger decision is returned further down.
        // A packet that ends in kResetBuffer can thus also restart the reset age and raise
        // resetPolicy.
        m_s.m_ulLastResetTC = now;
        m_s.m_bLastRtpSequenceValid = false;
        m_s.m_ullastRtpSequence = 0;
        ++st.resetPolicy;
        policyResetDue = true;
    }

    const ActiveSessionInfo& session = m_s.m_activeSession;
    if (session.Running()) {
        // In a proximity group a change of csi alone is tolerated, and both ids must differ to
        // count as another sender. Outside a group the csi alone decides and an ssrc change
        // passes; DropPacketFromOldActiveSession handles that case.
        const bool otherSender = m_s.m_bMultiMicProximityGroup ? (csi != session.csi && ssrc != session.ssrc)
                                                               : csi != session.csi;
        if (otherSender) return ResetDecision::kResetBuffer;
    }

    // The tolerated jump grows with the delay, counted in whole frames: an average delay of 210 ms
    // with 20 ms frames gives 210 / 20 = 10 frames, which are then multiplied by
    // kJumpResetDelayFrames. The minimum applies for short delays and while the frame interval is
    // still 0, which also avoids dividing by zero.
    int resetThresh = kJumpResetMinPackets;
    if (m_s.m_ulFrameInterVal != 0)
        resetThresh = std::max(kJumpResetMinPackets,
                               static_cast<int>(kJumpResetDelayFrames * (m_s.m_ulAverageDelay / m_s.m_ulFrameInterVal)));
    const int rtpdiff = SequenceDistance(sequence, m_s.m_usPreRecvMaxFrameSeq);
    // Jumps in both directions count. This test comes before the one against the previous packet,
    // so when both would match, the play state is kept.
    if (std::abs(rtpdiff) > resetThresh) {
        ++st.largeSequenceJump;
        AJB_TRACE(2, "CAudioJitterBuffer::NeedReset()" << ", rtpdiff:" << rtpdiff << ", rtpSequence:" << sequence
                                                        << ", m_usPreRecvMaxFrameSeq:" << m_s.m_usPreRecvMaxFrameSeq
                                                        << ", resetThresh:" << resetThresh);
        return ResetDecision::kResetBufferKeepPlayState;
    }
    // Measured from m_usPreRecvFrameSeq and not from the maximum used above, so a packet close to
    // the maximum can still be caught here.
    if (SeqGap(sequence, m_s.m_usPreRecvFrameSeq) >= kAbnormalSequenceGap) {
        ++st.abnormalSequence;
        AJB_TRACE(4, "CAudioJitterBuffer::NeedReset(), abnormal sequence, rtpSequence:"
                         << sequence << ", m_usPreRecvFrameSeq:" << m_s.m_usPreRecvFrameSeq);
        return ResetDecision::kResetBuffer;
    }
    return policyResetDue ? ResetDecision::kResetPolicy : ResetDecision::kNone;
}

// Keeps the record of the active session up to date. Each path returns false, so a caller sees no
// drop from here; the effect lies in the session fields and counters.
bool AudioJitterBufferRules::DropPacketFromOldActiveSession(uint32_t csi, uint32_t ssrc, uint16_t sequence,
                                                            uint32_t now) {
    ActiveSessionInfo& active = m_s.m_activeSession;
    if (active.Running() && active.csi == csi && active.ssrc == ssrc) {
        // Only a sequence that is ahead raises the maximum, so a reordered packet refreshes the
        // arrival time without pulling highestSequence back.
        if (SequenceAhead(sequence, active.highestSequence)) active.highestSequence = sequence;
        active.lastArrival = now;
        return false;
    }
    const uint32_t tick = GetCurrentMs();
    // A start time of 0 means "no session"; a session begun at tick 0 starts at 1.
    auto begin = [&] {
        active.csi = csi;
        active.ssrc = ssrc;
        active.startTime = tick ? tick : 1;
        active.lastArrival = tick;
        active.highestSequence = sequence;
        active.rtxStartReported = 0;
    };
    // Same csi with a new ssrc: the running session is copied to m_previousSession before begin()
    // overwrites it. The last-played sequence is dropped because the new ssrc numbers its packets
    // independently, and comparing the two could discard good packets as late.
    if (active.Running() && active.csi == csi) {
        ++m_stats.Block().ssrcChangeCnt;
        ActiveSessionInfo& previous = m_s.m_previousSession;
        previous.startTime = active.startTime;
        previous.lastArrival = active.lastArrival;
        previous.csi = active.csi;
        previous.ssrc = active.ssrc;
        previous.rtxStartReported = active.rtxStartReported;
        previous.highestSequence = active.highestSequence;
        begin();
        m_s.m_bLastRtpSequenceValid = false;
        m_s.m_ullastRtpSequence = 0;
        return false;
    }
    // Reached with a different csi or with no running session. Nothing is saved to
    // m_previousSession, and the last-played sequence is left as it is.
    begin();
    ++m_stats.Block().csiChange;
    AJB_TRACE(2, "CAudioJitterBuffer::DropPacketFromOldActiveSession(), new rtpCSI:" << csi << ", rtpSSRC:" << ssrc
                                                                                     << ", startRTPSequence:" << sequence);
    return false;
}

// Drops a packet whose place in the stream has already been played. With 100 as the last played
// sequence, 100 and 99 are dropped and 101 is kept. Until a sequence has been played there is
// nothing to compare with, and the packet passes.
bool AudioJitterBufferRules::DropLaterByRtpSequence(uint16_t sequence) {
    if (!m_s.m_bLastRtpSequenceValid || !(m_s.m_bHasPlayed || m_s.enableCacheByRtpTimestamp)) return false;
    if (!(sequence == m_s.m_ullastRtpSequence || !SequenceAhead(sequence, m_s.m_ullastRtpSequence))) return false;
    PacketStat& ps = m_stats.Block().packetStat;
    ++ps.JitterBufferLost;
    ++ps.byLate;
    AJB_TRACE(4, "CAudioJitterBuffer::DropLaterByRtpSequence() drop later packet,rtpSequence:"
                     << sequence << ", m_ullastRtpSequence:" << m_s.m_ullastRtpSequence
                     << ", m_bHasPlayed:" << m_s.m_bHasPlayed << ", SSRC:" << m_s.m_activeSession.ssrc
                     << ", rtpCSI:" << m_s.m_activeSession.csi);
    return true;
}

// Drops a packet that is too much older than the first cached one, which catches late packets
// whose sequence number alone does not show it. An empty cache, or a first packet whose
// m_ulStayStartTime is still 0, lets the packet through.
bool AudioJitterBufferRules::DropLaterByRtpTimestamp(uint32_t timestamp) {
    if (!m_s.enableCacheByRtpTimestamp || !m_s.m_bLastRtpSequenceValid) return false;
    const CQixAERTPSample* first = m_s.m_packetCache->GetFirstPacket();
    if (!first || first->m_ulStayStartTime == 0) return false;
    int diff = 0;
    const uint32_t upm = m_s.UnitsPerMs();
    // Age in milliseconds relative to the first cached packet: at 48 units per ms, 96000 against
    // 90240 gives 5760 / 48 = 120. A newer packet gives a negative value and is kept, so the
    // divisor is cast to keep the division signed. With an unknown clock rate diff stays 0 and
    // nothing is dropped.
    if (upm > 0) diff = TimestampDiff(first->GetRTPTimestamp(), timestamp) / static_cast<int>(upm);
    if (diff <= static_cast<int64_t>(kLateDropFrames * m_s.m_ulFrameInterVal)) return false;
    AJB_TRACE(4, "drop later packet, rtpTimestamp:" << timestamp << ",firstSample->GetRTPTimestamp():"
                                                     << first->GetRTPTimestamp() << ",rtpTimestampDiff:" << diff
                                                     << ", m_ulFrameInterVal:" << m_s.m_ulFrameInterVal
                                                     << ", rtpSequence:" << first->GetRTPSequence());
    JitterBufferStatBlock& st = m_stats.Block();
    ++st.lateByTimestampCnt;
    ++st.packetStat.JitterBufferLost;
    ++st.packetStat.byLate;
    if (m_s.m_bOptimizeDelay) {
        ++m_s.m_reduceDelayMetrics.lateDropCount;
        m_s.m_reduceDelayMetrics.lateDropSeen = true;
    }
    return true;
}

// Recognises comfort noise by its position relative to the previously received frame, since the
// payload type is plain Opus. It must run before the previous-frame fields are updated with this
// packet; otherwise the distance is 0 and the answer is false.
bool AudioJitterBufferRules::IsCngFromWebrtcClient(uint16_t sequence, uint32_t timestamp,
                                                   uint32_t payloadLength) const {
    if (m_s.m_nPayloadType != kPtOpus) return false;
    const int ds = SequenceDistance(sequence, m_s.m_usPreRecvFrameSeq);
    const int64_t dt = TimestampDiff(timestamp, m_s.m_ulPreRecvFrameTimestamp);
    const int64_t frame = m_s.m_ulFrameTimestampInterval;
    // The next packet after a comfort noise frame also qualifies if it is small and exactly one
    // frame later.
    if (m_s.m_bPrevFrameIsCng && ds == 1) return payloadLength <= kWebrtcCngMaxBytes && dt == frame;
    // A reordered packet, one sequence and exactly one frame before the previous one, is judged by
    // that previous frame's flag and size, not by its own length.
    if (ds == -1)
        return dt + frame == 0 && m_s.m_bPrevFrameIsCngFromWebrtc && m_s.m_ulPrevPayloadSize < kWebrtcCngPrevMaxBytes;
    // With one sequence number in between, a small packet qualifies when its timestamp has moved
    // on by at least kWebrtcCngGapMs. The 10 ms interval divided by 10 gives units per ms, for
    // example 480 / 10 = 48.
    if (ds == 2)
        return payloadLength <= kWebrtcCngMaxBytes &&
               dt >= static_cast<int64_t>(m_s.m_ulTimestampInterval10ms / 10) * kWebrtcCngGapMs;
    return false;
}

bool AudioJitterBufferRules::DropSilentPacketFromGateway(const CQixAERTPSample* sample) {
    // Samples outside this rule leave before the counter is touched, so they neither extend nor
    // end a run of silence.
    if (!sample || !m_s.m_bEnablePLCForGateway || sample->GetPayloadType() != kPtPcmu) return true;
    const uint32_t len = sample->GetDataLen();
    // An empty payload does not count as silence and so ends the run like audible data does.
    bool allSilent = len > 0;
    const uint8_t* p = sample->GetDataPtr();
    for (uint32_t i = 0; i < len && allSilent; ++i) allSilent = p[i] == kGatewaySilenceByte;
    if (allSilent) {
        if (m_s.m_uSilentFromGatewayCount > kGatewaySilenceKeptPackets) return true;
        ++m_s.m_uSilentFromGatewayCount;
        m_s.m_bSilentFromGateway = 1;
        return false;
    }
    m_s.m_uSilentFromGatewayCount = 0;
    m_s.m_bSilentFromGateway = 0;
    return true;
}

// ---------------------------------------------------------------- output road

void AudioJitterBufferRules::CheckShouldPlayed(uint32_t now, const CQixAERTPSample* first, int delta) {
    // Until the warm-up count is reached, play-out is not opened here. The receive time must not
    // lie ahead of now, or the unsigned wait below would wrap to a huge value. delta must be below
    // minus two frames: with 20 ms frames, -41 goes on and -40 returns. Widening first allows even
    // the smallest int to be negated.
    if (!first || !m_s.enableCacheByRtpTimestamp || first->GetReceivedTime() > now ||
        m_s.m_uTotalInputPacketCount < kWarmupPackets ||
        !(-static_cast<int64_t>(delta) > 2 * static_cast<int64_t>(m_s.m_ulFrameInterVal)))
        return;
    const uint32_t waited = now - first->GetReceivedTime();
    const int len = m_s.m_packetCache->CacheLengthMS();
    int thr = static_cast<int>(m_s.m_ulAverageDelay * kStartWaitFactor);
    // When audio waits for video, the threshold may be raised but not beyond m_nAVSyncMaxDelay.
    // With an average delay of 100, an adjustment of 60 and a maximum of 200 that exceeds the base
    // threshold, it becomes min(160, 200) = 160.
    if (m_s.m_bAudioWaitVideoSync) {
        if (m_s.m_nAVSyncMaxDelay > thr)
            thr = std::min(static_cast<int>(m_s.m_ulAverageDelay) + m_s.m_nAdjustmentTimeForAVSync,
                           m_s.m_nAVSyncMaxDelay);
        if (len > thr || static_cast<int64_t>(waited) > thr) m_s.m_bHasPlayed = true;
        return;
    }
    // Either enough cached audio or a long enough wait is sufficient, so a sparse stream that
    // never fills the cache still starts.
    if (len > thr || static_cast<double>(waited) > m_s.m_ulAverageDelay * kStartWaitFactor) {
        m_s.m_bHasPlayed = true;
        AJB_TRACE(4, "get timediff:" << waited << ",m_ulAverageDelay:" << m_s.m_ulAverageDelay
                                     << ", CacheLengthMS:" << len << ",delta:" << delta);
    }
}

// Decides whether a held DTX packet may leave the cache. True is also the answer for whatever this
// rule does not hold back: ordinary speech, a null sample, or a cache not ordered by timestamp.
bool AudioJitterBufferRules::ShouldRemoveDTXPacket(uint32_t now, CQixAERTPSample* sample) {
    if (!sample || !m_s.enableCacheByRtpTimestamp) return true;
    const bool dtx = sample->m_bOpusDTX && sample->GetCNGFlag();
    // For G.711 with receive DTX enabled the CNG flag is enough; other packets need the Opus DTX
    // mark as well.
    if (IsG711(sample->m_ucStreamPayloadType) && sample->IsRxDTXForG711Enabled()) {
        if (!sample->GetCNGFlag()) return true;
    } else if (!dtx) {
        return true;
    }
    PacketCacheBase& cache = *m_s.m_packetCache;
    // Computed in 64 bits with sign, so a packet that has only just arrived may give a negative
    // time, which stays below the limits instead of wrapping.
    const int64_t held = static_cast<int64_t>(now) - sample->GetFirstReceivedTime() - kDtxStayOffsetMs;
    const uint32_t avg = m_s.m_ulAverageDelay;
    const uint32_t actual = m_s.m_playSpeedEstimation.GetAverageBufferSize();
    const int size = cache.Size();
    const bool settled = m_s.m_uTotalInputPacketCount > kWarmupPackets;
    JitterBufferStatBlock& st = m_stats.Block();
    if (m_s.m_bAudioWaitVideoSync) {
        if (sample->GetReceivedTime() <= now &&
            held > static_cast<int64_t>(m_s.m_nAVSyncMaxDelay) + avg + kDtxHoldExtraAvSyncMs && settled)
            return true;
        // Too much audio is buffered, so the packet is released to shrink the delay. The video
        // sync allowance is added to the limit, because that part of the buffer is intended.
        // Releases by holding time above are not counted in dtxRemovedCnt.
        if (size >= kDtxOverfillMinPackets && settled &&
            actual > static_cast<unsigned>(avg * kDtxOverfillFactor + m_s.m_nAVSyncMaxDelay + kAvSyncHeadroomMs)) {
            ++st.dtxRemovedCnt;
            return true;
        }
    } else {
        if (sample->GetReceivedTime() <= now && held > static_cast<int64_t>(avg) + kDtxHoldExtraMs && settled)
            return true;
        // The extra floor of kDtxOverfillMinMs keeps a very small average delay from making a
        // normal buffer look overfull.
        if (size >= kDtxOverfillMinPackets && settled && actual >= kDtxOverfillMinMs &&
            actual > static_cast<unsigned>(avg * kDtxOverfillFactor)) {
            ++st.dtxRemovedCnt;
            AJB_TRACE(4, "ShouldRemoveDTXPacket(), m_optimalDelay:" << avg << ",actualBufferLength:" << actual
                                                                     << ",size:" << size);
            return true;
        }
    }
    // The timestamp span shows how much time the cache covers even when DTX leaves few packets in
    // it: 9600 units at 48 per ms are 200 ms. This test does not wait for the warm-up.
    if (size >= 2) {
        const CQixAERTPSample* first = cache.GetFirstPacket();
        const CQixAERTPSample* last = cache.GetLastPacket();
        const uint32_t upm = m_s.UnitsPerMs();
        if (first && last && upm > 0 &&
            TimestampDiff(last->GetRTPTimestamp(), first->GetRTPTimestamp()) / static_cast<int>(upm) >= kDtxSpanMs) {
            ++st.dtxRemovedCnt;
            return true;
        }
    }
    return cache.ShouldRemovePacket(now, sample);
}

// Skips a gap when waiting for the missing packets would push the buffer past its maximum delay.
// Only m_usLastPlaySeq moves; m_ullastRtpSequence stays, so UpdateConcealmentInfo still sees the
// skipped packets as a gap.
void AudioJitterBufferRules::CheckAndAdvanceLastPlaySequence(uint16_t sequence) {
    PacketCacheBase& cache = *m_s.m_packetCache;
    const int maxDelay = m_s.m_nMaxDelay;
    if (cache.CacheLengthMS() < (kAdvanceNumerator * maxDelay) / kAdvanceDenominator || !m_s.m_bHasPlayed) return;
    const int g = SequenceDistance(sequence, m_s.m_usLastPlaySeq);
    if (g < 2) return;
    const int64_t fi = m_s.m_ulFrameInterVal;
    if (!(g * fi > maxDelay / 100)) return;
    // Counts the missing packets as if they were buffered. With a maximum of 1000 ms, 20 ms frames
    // and 45 cached packets, a gap of 5 gives exactly 1000 and waits, while a gap of 6 gives 1020
    // and advances.
    if (!((cache.Size() + g) * fi > maxDelay)) return;
    AJB_TRACE(1, "CAudioJitterBuffer::CheckAndAdvanceLastPlaySequence(), advance last play sequence"
                     << ", lastPlaySeq:" << m_s.m_usLastPlaySeq << ", currentPlaySeq:" << sequence
                     << ",bufferSize:" << cache.Size());
    m_s.m_usLastPlaySeq = sequence;
}

void AudioJitterBufferRules::CheckAndReBuffer() {
    // Once both flags are cleared below, later calls return here, so one dry spell counts as one
    // re-buffering until play-out has begun again.
    if (!(m_s.m_bHasPlayed || m_s.m_bFirstPlayed) || m_s.m_packetCache->CacheLengthMS() != 0) return;
    const uint32_t limit = IsOrbian(m_s.m_nPayloadType) ? kRebufferPlcFramesOrbian : kRebufferPlcFrames;
    if (m_s.m_ulPLCCount < limit) return;
    m_s.m_bHasPlayed = false;
    m_s.m_bFirstPlayed = false;
    ++m_stats.Block().rebufferCnt;
    AJB_TRACE(4, "CheckAndReBuffer" << ", PLCCount:" << m_s.m_ulPLCCount);
}

void AudioJitterBufferRules::UpdateConcealmentInfo(uint16_t sequence, uint32_t ssrc) {
    // The first packet after a reset or pause only sets the reference point, since the distance to
    // the older sequence says nothing about loss.
    if (!m_s.m_bLastRtpSequenceValid || m_s.m_bPauseSincePrevPacket) {
        m_s.m_ullastRtpSequence = sequence;
        m_s.m_bLastRtpSequenceValid = true;
        m_s.m_bPauseSincePrevPacket = false;
        return;
    }
    JitterBufferStatBlock& st = m_stats.Block();
    AudioConcealmentInfo& info = m_s.m_concealmentInfo;
    const int gap = SequenceDistance(sequence, m_s.m_ullastRtpSequence);
    if (gap > 0) {
        // Time covers the played frame and the missing ones. Going from 100 to 104 with 20 ms
        // frames adds 80 ms. Three frames are missing; if one was concealed by PLC, the remaining
        // two add 40 ms to totalConcealedTime. The condition also keeps that subtraction from
        // going below zero.
        st.totalDecodeTime += static_cast<uint64_t>(m_s.m_ulFrameInterVal) * gap;
        if (static_cast<int64_t>(gap) - 1 > m_s.m_uPLCPacketCount) {
            ++st.abnormalGapCount;
            st.totalConcealedTime += (gap - 1 - m_s.m_uPLCPacketCount) * static_cast<uint64_t>(m_s.m_ulFrameInterVal);
            AJB_TRACE(4, "CAudioJitterBuffer::UpdateConcealmentInfo, gap:" << gap << ", ssrc:" << ssrc
                                                                            << ", currentPlaySequence:" << sequence
                                                                            << ", m_ullastRtpSequence:" << m_s.m_ullastRtpSequence
                                                                            << ", m_uPLCPacketCount:" << m_s.m_uPLCPacketCount);
        }
        // The interval is measured in decoded audio and not in wall-clock time, so no report
        // appears while nothing is played. Storing both totals afterwards makes the next ratio
        // cover only the new stretch.
        if (st.totalDecodeTime - st.lastReportDecodeTime >= kConcealReportMs) {
            const uint64_t dDec = st.totalDecodeTime - st.lastReportDecodeTime;
            const uint64_t dCon = st.totalConcealedTime - st.lastReportConcealedTime;
            AJB_TRACE(4, "CAudioJitterBuffer::UpdateConcealmentInfo, ssrc:"
                             << ssrc << ", m_ullastRtpSequence:" << m_s.m_ullastRtpSequence << ", currentPlaySequence:"
                             << sequence << ", totalConcealmentTime:" << st.totalConcealedTime
                             << ", totalDecodeTime:" << st.totalDecodeTime << ", total conceamment ratio:"
                             << (st.totalDecodeTime ? double(st.totalConcealedTime) / st.totalDecodeTime : 0.0)
                             << ", concealment ratio in last 30s:" << (dDec ? double(dCon) / dDec : 0.0));
            st.lastReportDecodeTime = st.totalDecodeTime;
            st.lastReportConcealedTime = st.totalConcealedTime;
        }
        info.IncreaseConcealmentCount(static_cast<unsigned>(gap), m_s.m_uPLCPacketCount);
        // The PLC count belongs to the gap just closed; keeping it would hide losses in the next
        // one. A repeated sequence, with gap 0, leaves it untouched.
        m_s.m_uPLCPacketCount = 0;
    } else if (gap < 0) {
        AJB_TRACE(1, "CAudioJitterBuffer::GetOutputPacket, abnormal gap:" << gap << ", ssrc:" << ssrc << ", "
                                                                          << m_s.m_ullastRtpSequence << " - " << sequence);
        info.SetAbnormalConcealed(1);
    }
    // Counts gathered with one packet length cannot be mixed with another, so the concealment info
    // starts over, including the gap added just above. The decode and concealed totals are in
    // milliseconds and carry on.
    if (info.m_ulPacketLength != m_s.m_ulFrameInterVal) {
        info.SetPacketLength(static_cast<int>(m_s.m_ulFrameInterVal));
        info.Reset();
        st.fecCopyTotal = 0;
        m_s.m_uPLCPacketCount = 0;
    }
    m_s.m_ullastRtpSequence = sequence;
    m_s.m_bLastRtpSequenceValid = true;
}

// Each call in the active state adds one frame interval, so the total matches the played audio
// only with one call per frame. Without a level control the last speech state stays.
void AudioJitterBufferRules::CalculateActiveSpeechTime() {
    if (!m_s.m_levelControl) return;
    m_s.m_nSpeechState = m_s.m_levelControl->IsSpeechStat();
    if (m_s.m_nSpeechState == kActiveSpeechState) m_s.m_concealmentInfo.IncreaseActiveSpeechTime(m_s.m_ulFrameInterVal);
}

// Closes an open gap in play-out and adds its length to the choppy and active-speech figures. A
// gap opened at 5000 with now at 5100 counts 100 ms; if FEC recovered it at 5060, it counts 60.
void AudioJitterBufferRules::CalculateActiveSpeechConcealedTime(uint32_t now) {
    auto clear = [&] {
        m_s.m_bOpusFecFlag = false;
        m_s.m_lastNoDataPlayTick = 0;
        m_s.m_ulGapRecoveryTick = 0;
    };
    uint32_t gap;
    if (m_s.m_bOpusFecFlag) {
        // With in-band FEC the gap ends where the first lost frame was recovered.
        if (m_s.m_lastNoDataPlayTick == 0 || !(m_s.m_lastNoDataPlayTick < m_s.m_ulGapRecoveryTick)) {
            clear();
            return;
        }
        m_s.m_bOpusFecFlag = false;
        gap = m_s.m_ulGapRecoveryTick - m_s.m_lastNoDataPlayTick;
    } else {
        // A tick of 0 means no gap is open. A tick not before now would wrap in the subtraction,
        // so the gap is discarded.
        if (m_s.m_lastNoDataPlayTick == 0 || !(m_s.m_lastNoDataPlayTick < now)) {
            clear();
            return;
        }
        gap = now - m_s.m_lastNoDataPlayTick;
    }
    m_stats.CountChoppyGap(gap);
    m_s.m_concealmentInfo.IncreaseActiveSpeechConcealedTime(gap);
    AJB_TRACE(4, "CAudioJitterBuffer::CalculateActiveSpeechConcealedTime(), total_active_speech_concealed_time:"
                     << m_s.m_concealmentInfo.m_ulActiveSpeechConcealedTime << ", currentTC:" << now
                     << ", m_lastNoDataPlayTick:" << m_s.m_lastNoDataPlayTick << ", activeSpeechConcealedTime:" << gap);
    // Cleared only after the trace has read it; this makes sure the same gap is not counted twice.
    m_s.m_lastNoDataPlayTick = 0;
}

// ---------------------------------------------------------------- others

bool AudioJitterBufferRules::StartSinceLastStop(uint32_t now) {
    // The stop is consumed whatever the answer, so a second call returns false. The signed test
    // rejects a stop ahead of now: 1000 - 1010 is huge when unsigned but -10 when signed. A clock
    // that wraps between stop and start still gives the right distance.
    const uint32_t stop = m_s.m_ulStopTick;
    m_s.m_ulStopTick = 0;
    return stop != 0 && now - stop >= kRestartAfterStopMs && static_cast<int32_t>(now - stop) > 0;
}

int AudioJitterBufferRules::UpdateDropStatByPacketLater(int n) {
    // Both counters rise together, as in the two late-drop rules, so byLate remains a part of
    // JitterBufferLost.
    PacketStat& ps = m_stats.Block().packetStat;
    ps.JitterBufferLost += static_cast<uint64_t>(n);
    ps.byLate += static_cast<uint64_t>(n);
    return n;
}

void AudioJitterBufferRules::CalculateSilenceFromGatewayNum() {
    // Passes on the flag left by the last gateway packet that DropSilentPacketFromGateway judged,
    // including a value of 0.
    m_s.m_concealmentInfo.IncreaseSilenceFromGatewayNum(m_s.m_bSilentFromGateway);
}

#undef AJB_TRACE

}  // namespace audio_jitter_buffer
