// Output road, play-out timing, delay bounds, queries and the play-speed
// decision of the jitter buffer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "jitterbuffer/AudioJitterBuffer.h"
#include "jitterbuffer/AudioJitterBufferIntake.h"
#include "jitterbuffer/policy/GetCurrentMs.h"
#include "jitterbuffer/policy/LevelControl.h"

using namespace audio_jitter_buffer;

// Expands to a use of m_traceTag, so it works only where that member is in scope.
#define AJB_TRACE(level, body) AJB_TRACE_TAG(m_traceTag, level, body)

namespace {
// Actions of the output road, as counted in the I/O statistics.
enum OutputAction : int {
    kActionEmpty = 0,     // nothing buffered
    kActionFirst = 1,     // the first packet since the (re)start
    kActionLost = 2,      // the next packet is missing
    kActionNext = 3,      // the next packet in order
    kActionWaiting = 4,   // buffered, but not yet due
};

bool IsComfortNoise(const CQixAERTPSample* p) { return p->GetCNGFlag() || p->GetCNGFlagFromWebrtcClient(); }
bool IsG711Dtx(const CQixAERTPSample* p) { return p->IsRxDTXForG711Enabled() && IsG711(p->m_ucStreamPayloadType); }
}  // namespace

// What the output road decided for the packet at the head of the cache.
struct CAudioJitterBuffer::FrameDecision {
    // Stays set after `removed` becomes true. The cache no longer holds the sample then, and
    // HandOut has to release it or pass it on.
    Sample* head = nullptr;
    int action = kActionEmpty;
    bool play = false;     // the head is played (or consumed as comfort noise)
    bool removed = false;  // the head left the cache as a held DTX packet
    int timediff = 0;      // ms the head is overdue (negative: early)
};

// Runs one frame through fixed steps: decide on the head, settle the concealment type, track the
// play position, then hand out. A returned sample belongs to the caller; on null, `type` tells the
// caller how to fill the frame.
CQixAERTPSample* CAudioJitterBuffer::GetOutputPacket(QIXAE_AJB_GET_FRAME_TYPE& type) {
    RenderEntry g(*this);
    type = QIXAE_AJB_FRAME_NODATA;
    if (!g.Held()) {
        // A control call holds the buffer: this frame is an underrun, as an
        // empty buffer after playing would be (concealed), and is counted.
        m_intake->framesSkipped.fetch_add(1, std::memory_order_relaxed);
        // The members may not be read without the buffer, so the type comes from the published
        // view. If that cannot be loaded, or nothing has played yet, the frame stays NODATA.
        ReaderView v;
        if (m_intake->view.TryLoad(v) && v.firstPlayed)
            type = IsWaveformCodec(v.payloadType) ? QIXAE_AJB_FRAME_PLC_WAVEFORM : QIXAE_AJB_FRAME_PLC;
        return nullptr;
    }
    m_statistics.CountOutputCall();
    if (!m_packetCache) return nullptr;
    const uint32_t now = GetCurrentMs();
    FrameDecision f;
    // Only looks at the head; it stays in the cache until DiscardNextPacket is called.
    f.head = m_packetCache->GetFirstPacket();

    DecideFrame(now, f, type);
    AdjustConcealmentType(type);
    m_rules.CheckAndReBuffer();
    CountReduceDelayUnderrun();
    TrackPlayPosition(now, f, type);

    Sample* P = f.head;
    AJB_TRACE(4, "CAudioJitterBuffer::GetOutputPacket(), rType:"
                     << static_cast<int>(type) << ", PLCCount:" << m_ulPLCCount << ", BSize:" << m_packetCache->Size()
                     << ", action:" << f.action << ", ulrtpSeq:" << (P && !f.removed ? P->GetRTPSequence() : 0)
                     << ", timediff:" << f.timediff << ", m_usLastPlaySeq:" << m_usLastPlaySeq
                     << ", m_ulLastPlayTimestamp:" << m_ulLastPlayTimestamp << ", bFirstPlayed:" << m_bFirstPlayed
                     << ", bHasPlayed:" << m_bHasPlayed << ", CTC:" << now << ", AdjPT:" << m_nAdjustPlayTime
                     << ", removed:" << f.removed << ", cacheLengthMS:" << m_packetCache->CacheLengthMS()
                     << ", packetToString:" << PacketsText{m_packetCache}
                     << ", m_lastNoDataPlayTick:" << m_lastNoDataPlayTick);

    // Comes after the tracking and the trace, because it may release the head that both of them
    // read.
    Sample* out = HandOut(now, f, type);
    m_statistics.CountOutput(out, type, f.action, IsOrbian(m_nPayloadType));
    m_concealmentInfo.SetMaxUnderrunNum(IoCounters()[kIoMaxUnderrunRun]);
    return out;
}

// Whether the head plays, waits or is missing (steps up to the frame type).
void CAudioJitterBuffer::DecideFrame(uint32_t now, FrameDecision& f, QIXAE_AJB_GET_FRAME_TYPE& type) {
    Sample* P = f.head;
    if (!P) {
        f.action = kActionEmpty;
        // Marks the start of a stretch without playable data. Zero means no stretch is open, so
        // later frames of the same stretch keep the first tick.
        if (m_lastNoDataPlayTick == 0) m_lastNoDataPlayTick = now;
        return;
    }
    m_rules.CheckAndAdvanceLastPlaySequence(P->GetRTPSequence());
    // The unsigned difference is cast to signed, which keeps it right across a clock wrap. With
    // now 1000 and an estimated time of 1030 the head is at -30 and waits; a play time adjustment
    // of 50 makes it +20, so it is due.
    f.timediff =
        static_cast<int32_t>(now - P->GetEstimatedPlaybackTime() + static_cast<uint32_t>(m_nAdjustPlayTime));
    const int d = SequenceDistance(P->GetRTPSequence(), m_usLastPlaySeq);
    // The restart is made only while the cache is short compared with the maximum delay. A fuller
    // cache plays on through the marker.
    if (P->GetMarker() && m_packetCache->CacheLengthMS() <= static_cast<int>(kSpeechStartFactor * m_nMaxDelay)) {
        // A talk spurt starts: wait for its delay again.
        m_bHasPlayed = false;
        // With this cleared, the order test below accepts the head at any sequence distance, so
        // packets missing before the spurt are not reported as lost. Until the head plays,
        // AdjustConcealmentType also keeps the frames at NODATA.
        m_bFirstPlayed = false;
        AJB_TRACE(4, "receive a speech start,  set m_bHasPlayed to " << m_bHasPlayed);
    }
    m_rules.CheckShouldPlayed(now, P, f.timediff);
    if (!m_bHasPlayed) {
        // The flag is a latch: once set, later heads skip this due test until something clears it.
        // While audio waits for video the head must be overdue by the extra wait, so with 40 ms it
        // starts at a timediff of 40 instead of 0.
        if (!m_bAudioWaitVideoSync ? f.timediff >= 0 : f.timediff >= m_nAdjustmentTimeForAVSync) m_bHasPlayed = true;
    }
    if (!m_bHasPlayed) {
        f.action = kActionWaiting;
        if (m_lastNoDataPlayTick == 0) m_lastNoDataPlayTick = now;
    } else if (d < 2 || !m_bFirstPlayed) {
        f.play = true;
        type = QIXAE_AJB_FRAME_NORMAL;
        // Has to read m_bFirstPlayed before the next line sets it, or no packet would ever count
        // as the first.
        f.action = m_bFirstPlayed ? kActionNext : kActionFirst;
        m_bFirstPlayed = true;
        m_usLastPlaySeq = P->GetRTPSequence();
        // A comfort noise head that is not removed stays in the cache and is met again on the next
        // frame. Its distance to m_usLastPlaySeq is then 0, which still passes the order test, so
        // one packet can cover many frames.
        if (m_rules.ShouldRemoveDTXPacket(now, P)) {
            m_packetCache->DiscardNextPacket();
            f.removed = true;
        }
        // Consumed comfort noise leaves the concealment count running, while a head that really
        // plays sets it back to 0.
        if (IsComfortNoise(P) && (P->GetPayloadType() == kPtOpus || IsG711Dtx(P))) type = QIXAE_AJB_FRAME_NODATA;
        else m_ulPLCCount = 0;
    } else {
        // Steps over one missing packet per frame and leaves the head in place. With 100 played
        // last and 103 at the head, two frames are lost, moving the position to 101 and 102, and
        // the third frame plays 103.
        type = QIXAE_AJB_FRAME_LOST;
        ++m_usLastPlaySeq;
        ++m_ulPLCCount;
        f.action = kActionLost;
        // Once the run of lost frames is long enough, plain concealment replaces the LOST type.
        if (m_ulPLCCount >= kPlcAfterLostFrames) type = QIXAE_AJB_FRAME_PLC;
        if (m_lastNoDataPlayTick == 0) m_lastNoDataPlayTick = now;
    }
}

// NODATA frames conceal the first few frames of a gap; nothing plays before the first packet.
void CAudioJitterBuffer::AdjustConcealmentType(QIXAE_AJB_GET_FRAME_TYPE& type) {
    if (type == QIXAE_AJB_FRAME_NODATA) {
        const uint32_t limit = IsOrbian(m_nPayloadType) ? kConcealLimitFramesOrbian : kConcealLimitFrames;
        // Tested before the count goes up, so a limit of 3 would conceal at counts 0, 1 and 2 and
        // then leave NODATA. Lost frames raise the same count, so a gap that began with them has
        // fewer concealed frames left.
        if (m_ulPLCCount < limit)
            type = IsWaveformCodec(m_nPayloadType) ? QIXAE_AJB_FRAME_PLC_WAVEFORM : QIXAE_AJB_FRAME_PLC;
        ++m_ulPLCCount;
    }
    // Must come last, since it overrides any concealment type chosen above.
    if (!m_bFirstPlayed) type = QIXAE_AJB_FRAME_NODATA;
}

// Counts an empty stretch once, however many frames it lasts: underrunCounted blocks further
// counts until the cache holds a packet again. An empty cache with no concealed frame yet is not
// an underrun.
void CAudioJitterBuffer::CountReduceDelayUnderrun() {
    if (!m_bOptimizeDelay) return;
    ReduceJBDelayMetricsTag& m = m_reduceDelayMetrics;
    if (m_packetCache->Size() != 0) {
        m.underrunCounted = false;
        return;
    }
    if (m_ulPLCCount != 0 && !m.underrunCounted) {
        ++m.underrunCount;
        m.underrunSeen = true;
        m.underrunCounted = true;
    }
}

void CAudioJitterBuffer::TrackPlayPosition(uint32_t now, const FrameDecision& f, QIXAE_AJB_GET_FRAME_TYPE type) {
    Sample* P = f.head;
    if (f.play) {
        m_ulLastPlayTimestamp = P->GetRTPTimestamp();
        m_ulLastPlayTick = now;
        // Compares the head with the packet handed out before it, so this has to run before
        // HandOut overwrites m_lastOutput. A new stream, the very first output or a marker ends
        // the no-data stretch before the concealed time is calculated.
        if (P->GetSSRC() != m_lastOutput.ssrc || !m_bLastRtpSequenceValid || m_lastOutput.refTimestamp == 0)
            m_lastNoDataPlayTick = 0;
        else if (P->GetMarker())
            m_lastNoDataPlayTick = 0;
        if (m_levelControl && !m_levelControl->IsActiveSpeech()) m_lastNoDataPlayTick = 0;
        if (type == QIXAE_AJB_FRAME_NORMAL) m_rules.CalculateActiveSpeechTime();
        m_rules.CalculateActiveSpeechConcealedTime(now);
        return;
    }
    // With nothing played, the position moves on with the clock so that A/V sync still sees time
    // pass. At 480 units per 10 ms, 20 ms add 960. The value 0xFFFFFFFF stands for no position yet
    // and must not be advanced.
    if (m_ulLastPlayTimestamp != 0xFFFFFFFFu)
        m_ulLastPlayTimestamp += (now - m_ulLastPlayTick) * (m_ulTimestampInterval10ms / 10);
    m_ulLastPlayTick = now;
    // DecideFrame has already stepped over the missing packet, so a difference of 1 means this was
    // the last lost frame and the head is next in order.
    if (type == QIXAE_AJB_FRAME_LOST && P &&
        static_cast<int>(P->GetRTPSequence()) - static_cast<int>(m_usLastPlaySeq) == 1)
        m_ulGapRecoveryTick = now;
}

// The played head: handed to the caller, or consumed when it is comfort noise.
CQixAERTPSample* CAudioJitterBuffer::HandOut(uint32_t now, const FrameDecision& f, QIXAE_AJB_GET_FRAME_TYPE& type) {
    JitterBufferStatBlock& st = StatBlock();
    if (!f.play) {
        // Only the plain PLC type counts here; LOST and waveform concealment frames do not.
        if (type == QIXAE_AJB_FRAME_PLC) ++st.plcFrames;
        return nullptr;
    }
    Sample* P = f.head;
    m_rules.UpdateConcealmentInfo(P->GetRTPSequence(), P->GetSSRC());
    m_lastOutput.sequence = P->GetRTPSequence();
    m_lastOutput.ssrc = P->GetSSRC();
    m_lastOutput.csi = P->GetAudioRtpCSI();
    // A tick of 0 means nothing has been output, which GetRTXStartingSeq tests, so a clock reading
    // of 0 is stored as 1.
    m_lastOutput.tick = now ? now : 1;
    m_lastOutput.refTimestamp = P->m_ulStayStartTimestamp != 0 ? P->m_ulStayStartTimestamp : P->GetRTPTimestamp();
    const bool cng = IsComfortNoise(P);
    bool consumed = false;
    if (cng && P->GetPayloadType() == kPtOpus) {
        if (f.removed) {
            AJB_TRACE(4, "CAudioJitterBuffer::GetOutputPacket m_bPlaybackCNGFlag:" << m_bPlaybackCNGFlag
                                                                                   << " datalen:" << P->GetDataLen());
            // Read before the release, after which the sample may no longer be touched.
            const uint32_t firstArrival = P->GetFirstReceivedTime();
            CQixAERTPSample::Release(P);
            m_statistics.CountUsedDtx();
            // The signed result lets the next test drop stays shorter than kDtxStayOffsetMs, which
            // would otherwise wrap to a huge delay.
            const int32_t stay = static_cast<int32_t>(now - firstArrival - static_cast<uint32_t>(kDtxStayOffsetMs));
            if (stay >= 0) st.bufferDelay.Add(static_cast<uint32_t>(stay));
        }
        // Comfort noise entered AdjustConcealmentType as NODATA and may have come out as a
        // concealment type; this undoes that. When the head was not removed it remains in the
        // cache for the following frames.
        type = QIXAE_AJB_FRAME_NODATA;
        consumed = true;
    } else if (cng && IsG711Dtx(P)) {
        type = QIXAE_AJB_FRAME_NODATA;
        if (f.removed) CQixAERTPSample::Release(P);
        consumed = true;
    }
    if (consumed) {
        // The second argument is one second in timestamp units: an interval of 160 per 10 ms gives
        // 16000.
        if (m_levelControl && m_levelControl->GetAvgSNR() > 0)
            m_levelControl->Reset(static_cast<int>(m_ulTimestampInterval10ms),
                                  static_cast<int>(m_ulTimestampInterval10ms * 100));
        return nullptr;
    }
    if (type == QIXAE_AJB_FRAME_PLC) ++st.plcFrames;
    if (type != QIXAE_AJB_FRAME_NORMAL) return nullptr;
    // A handed-out sample must leave the cache: the caller owns it.
    if (!f.removed) m_packetCache->DiscardNextPacket();
    // A receive time later than now is skipped, because the unsigned difference would wrap.
    if (P->GetReceivedTime() <= now) st.bufferDelay.Add(now - P->GetReceivedTime());
    return P;
}

// Fills the slots with copies of buffered packets starting at `sequence`. Each pData then belongs
// to the caller, who gives it back through ReturnPacketDataCopy. A result of 0 does not tell how
// many slots were filled: those past the last copy are left untouched.
int CAudioJitterBuffer::GetPacketDataCopy(unsigned short sequence, tagQixAEFecRecoveStruct* slots, unsigned int count) {
    RenderEntry g(*this);
    if (!g.Held()) return 0;  // no copy: plain concealment
    if (!slots || count == 0) {
        AJB_TRACE(0, "CAudioJitterBuffer::GetPacketDataCopy(), pFecRecoveStruct:" << static_cast<const void*>(slots)
                                                                                  << ", ulStructNum:" << count);
        return static_cast<int>(TAV_E_AJB_INVALID_BUFFER);
    }
    Sample* first = m_packetCache ? m_packetCache->GetFirstPacket() : nullptr;
    if (first && first->IsOpusDeepRedData()) {
        // The slot belongs to the caller: it is left as it is rather than freed.
        return static_cast<int>(TAV_E_AJB_INVALID_BUFFER);
    }
    if (!m_packetCache) return 0;
    // The render thread touches no heap here: the list is reserved at
    // construction and the copies come from the preallocated stock. One packet
    // more than the stock holds is asked for, so a run longer than the stock
    // ends as an allocation failure would.
    std::vector<Sample*>& list = m_fecScratch;
    list.clear();
    // With a stock of 4 and 10 packets wanted, 5 are requested; if all 5 are there, four are
    // copied and the fifth finds the stock empty and is counted in fecCopyNoStorage.
    const unsigned n = std::min(count, m_fecCopyStockCount + 1);
    m_packetCache->GetPackets(sequence, static_cast<int>(n), list, false);
    const uint32_t now = GetCurrentMs();
    JitterBufferStatBlock& st = StatBlock();
    for (size_t i = 0; i < list.size() && i < count; ++i) {
        Sample* s = list[i];
        // The length test guards the memcpy below; an oversized packet ends the run just as an
        // empty stock does.
        if (m_fecCopyStockCount == 0 || s->GetDataLen() > CQixAERTPSample::kMaxPayload) {
            ++st.fecCopyNoStorage;
            static QixAeHotPathCounter s_noStorage;
            if (s_noStorage.Next()) AJB_TRACE(0, "alloc memory fails\n");
            break;
        }
        // The stock works as a stack: entries below the count own a buffer, and those at or above
        // it are free places for returned ones.
        uint8_t* copy = m_fecCopyStock[--m_fecCopyStockCount].release();
        std::memcpy(copy, s->GetDataPtr(), s->GetDataLen());
        // Derived from the position in the list, so it holds only for a gapless run from
        // `sequence`. The cast wraps the number after 65535 to 0.
        slots[i].usSequence = static_cast<uint16_t>(sequence + i);
        slots[i].ulFlag = 0;
        slots[i].ullDataLen = s->GetDataLen();
        slots[i].pData = copy;
        ++m_uPLCPacketCount;
        ++st.totalUsedFecPacket;
        ++st.fecCopyTotal;
        m_concealmentInfo.SetPLCStats(static_cast<unsigned>(st.fecCopyTotal));
        if (static_cast<int32_t>(now - s->GetReceivedTime()) >= 0) st.bufferDelay.Add(now - s->GetReceivedTime());
    }
    return 0;
}

// Takes only buffers that came from GetPacketDataCopy, since a returned buffer is reused for later
// copies of up to kMaxPayload bytes.
void CAudioJitterBuffer::ReturnPacketDataCopy(uint8_t* data) {
    if (data == nullptr) return;
    RenderEntry g(*this);
    if (g.Held() && m_fecCopyStockCount < kFecCopyStock) {
        m_fecCopyStock[m_fecCopyStockCount++].reset(data);
    } else {
        // Without the buffer, or with a full stock, the memory goes back to the heap and the stock
        // is not refilled by this call.
        delete[] data;
    }
}

// A positive value makes packets due earlier, a negative one later, because DecideFrame adds it to
// the head's timediff. Both limits are allowed values; anything outside them leaves the old
// adjustment in force.
int CAudioJitterBuffer::AdjustPlaytime(int ms) {
    ControlEntry g(*this);
    if (ms < -kAdjustPlaytimeLimitMs || ms > kAdjustPlaytimeLimitMs) {
        AJB_TRACE(0, "CAudioJitterBuffer::AdjustPlaytime(), nAdjustTime[-200, 200]:" << ms << ", m_nAdjustPlayTime: "
                                                                                     << m_nAdjustPlayTime);
        return static_cast<int>(TAV_E_AJB_OUT_OF_RANGE);
    }
    m_nAdjustPlayTime = ms;
    AJB_TRACE(3, "CAudioJitterBuffer::AdjustPlaytime(), m_nAdjustPlayTime change to " << ms);
    return 0;
}

int CAudioJitterBuffer::SetDelay(int minimum, int maximum) {
    ControlEntry g(*this);
    AJB_TRACE(2, "CAudioJitterBuffer::SetDelay() start, " << "m_nMinDelay:" << m_nMinDelay << ", m_nMaxDelay:"
                                                          << m_nMaxDelay << ", nMinDelay:" << minimum
                                                          << ", nMaxDelay:" << maximum);
    // Zero or a negative argument keeps the current limit, so one side can be changed alone. Given
    // values are clamped: the minimum from below, the maximum from both sides.
    int tempMin = minimum <= 0 ? m_nMinDelay : std::max(minimum, kPolicyMinDelayMs);
    int tempMax = maximum <= 0 ? m_nMaxDelay : std::min(std::max(maximum, kMaxDelayFloorMs), kMaxDelayCeilingMs);
    // Checked on the temporaries before anything is stored, so a refused pair leaves the old
    // limits in place. Equal limits are refused too.
    if (tempMin >= tempMax) {
        AJB_TRACE(0, "CAudioJitterBuffer::SetDelay() failed, invalid parameters, " << "tempMinDelay:" << tempMin
                                                                                   << ", tempMaxDelay:" << tempMax);
        return static_cast<int>(TAV_E_AJB_INVALID_DELAY);
    }
    m_nMinDelay = tempMin;
    m_nMaxDelay = tempMax;
    m_playSpeedEstimation.SetMaxBufferLength(static_cast<unsigned>(m_nMaxDelay));
    if (m_packetCache) m_packetCache->SetMaxDelay(static_cast<uint32_t>(m_nMaxDelay));
    // Without an active policy the new limits are still stored and passed to the estimator and the
    // cache, although the call returns TAV_E_AJB_NO_POLICY.
    int r = static_cast<int>(TAV_E_AJB_NO_POLICY);
    if (m_pActivePolicy) r = static_cast<int>(m_pActivePolicy->SetDelay(m_nMinDelay, m_nMaxDelay));
    AJB_TRACE(2, "CAudioJitterBuffer::SetDelay() end, " << "m_nMinDelay:" << m_nMinDelay << ", m_nMaxDelay:"
                                                        << m_nMaxDelay);
    return r;
}

int CAudioJitterBuffer::GetDelay(int& minDelay, int& maxDelay) {
    ReaderView v;
    if (!InRenderSection() && LoadView(v)) {
        // Without a policy both output arguments stay as the caller set them.
        if (v.delayResult == static_cast<int32_t>(TAV_E_AJB_NO_POLICY)) return v.delayResult;
        minDelay = v.minDelay;
        maxDelay = v.maxDelay;
        return v.delayResult;
    }
    ControlEntry g(*this);
    if (!m_pActivePolicy) return static_cast<int>(TAV_E_AJB_NO_POLICY);
    return static_cast<int>(m_pActivePolicy->GetDelay(minDelay, maxDelay));
}

int CAudioJitterBuffer::GetBufferSize() {
    ReaderView v;
    // Packets handed in and not yet applied count as held.
    if (!InRenderSection() && LoadView(v)) return v.bufferSize + static_cast<int>(IntakeQueued());
    ControlEntry g(*this);
    return GetBufferSizeLocked();
}

int CAudioJitterBuffer::GetStatus(QIXAE_AJB_BUFFER_STATUS& status) {
    ReaderView v;
    if (!InRenderSection() && LoadView(v)) {
        // Packets still queued in the intake count too, so a buffer whose cache is empty but whose
        // intake is not does not report EMPTY.
        if (!v.cacheReady || v.bufferSize + static_cast<int>(IntakeQueued()) == 0) status = QIXAE_AJB_BUFFER_EMPTY;
        else status = v.hasPlayed ? QIXAE_AJB_BUFFER_READY : QIXAE_AJB_BUFFER_FILLING;
        return 0;
    }
    ControlEntry g(*this);
    if (!m_packetCache || m_packetCache->Size() == 0) status = QIXAE_AJB_BUFFER_EMPTY;
    else status = m_bHasPlayed ? QIXAE_AJB_BUFFER_READY : QIXAE_AJB_BUFFER_FILLING;
    return 0;
}

uint32_t CAudioJitterBuffer::GetEstimationDelay() {
    ReaderView v;
    if (InRenderSection() || !LoadView(v)) {
        ControlEntry g(*this);
        // Fills the same record the published view carries, so everything below works on one
        // consistent snapshot, whichever way it was obtained.
        FillViewLocked(v);
    }
    if (!v.cacheReady || v.bufferSize == 0) return v.averageDelay;
    if (!v.haveFirst) return 0;
    const uint32_t now = GetCurrentMs();
    const uint32_t est = v.firstEstPlayTime;
    const int64_t span = static_cast<int64_t>(v.mapLastEstPlayTime) - static_cast<int64_t>(est);
    const int64_t fill = static_cast<int64_t>(v.bufferSize) * v.frameInterval;
    int64_t r;
    // The result is the larger of the time span and the packet fill, plus the wait until the head
    // is due. With the head due at 1100, the last packet at 1180 and 5 packets of 20 ms, span is
    // 80 and fill 100: at 1000 the result is 200, and from 1100 on it is 100.
    if (now < est) r = span < fill ? fill - now + est : static_cast<int64_t>(v.mapLastEstPlayTime) - now;
    else r = span < fill ? fill : span;
    AJB_TRACE(4, "CAudioJitterBuffer::GetEstimationDelay(), lEstDelay:" << static_cast<long long>(r)
                     << ",EstimatedPlaybackTime:" << est << ",uCurrentMs:" << now << ",m_ulMapLastEstPlayTime:"
                     << v.mapLastEstPlayTime << ",packetCacheSize:" << v.bufferSize
                     << ",m_ulFrameInterVal:" << v.frameInterval);
    return static_cast<uint32_t>(r);
}

uint32_t CAudioJitterBuffer::GetPlayTime4AVsynch() {
    ReaderView v;
    if (InRenderSection() || !LoadView(v)) {
        ControlEntry g(*this);
        FillViewLocked(v);
    }
    const uint32_t s = v.timestampInterval10ms / 10;
    // Once a play position is known it is moved back by kAvSyncPlayBackMs, converted to timestamp
    // units.
    if (v.lastPlayTimestamp != 0xFFFFFFFFu) return v.lastPlayTimestamp - kAvSyncPlayBackMs * s;
    if (!v.haveFirst) return 0;
    // Before anything has played, the position is worked back from the first packet. With 48 units
    // per ms and the packet due in 30 ms, it lies 48 * 30 units plus the play-back part before
    // that packet's timestamp. An overdue packet counts as due now.
    int32_t ahead = static_cast<int32_t>(v.firstEstPlayTime - GetCurrentMs());
    if (ahead < 0) ahead = 0;
    return v.firstRtpTimestamp - s * (static_cast<uint32_t>(ahead) + kAvSyncPlayBackMs);
}

void CAudioJitterBuffer::SetAvSyncAction(signed char action, signed char step, int offsetMs) {
    Exclusive([&] {
        m_cAvSyncAction = action;
        m_cAvSyncStep = step;
        m_nAvSyncOffsetMs = offsetMs;
        // Action 2 keeps the extra wait already in force, action 3 works it out anew, and any
        // other action clears it.
        if (action == 2) return;
        if (action == 3) {
            UpdateAVSyncAdjustmentTimeLocked();
            return;
        }
        m_nAdjustmentTimeForAVSync = 0;
        m_ulAvSyncDtxTick = 0;
    });
}

void CAudioJitterBuffer::UpdateAVSyncAdjustmentTime() {
    ControlEntry g(*this);
    UpdateAVSyncAdjustmentTimeLocked();
}

void CAudioJitterBuffer::UpdateAVSyncAdjustmentTimeLocked() {
    // The delay that may still be added before the average exceeds the A/V maximum plus its
    // headroom. It also caps the result at the end.
    const int room = m_nAVSyncMaxDelay - static_cast<int>(m_ulAverageDelay) + kAvSyncHeadroomMs;
    if (room <= 0) {
        m_nAdjustmentTimeForAVSync = 0;
        m_ulAvSyncDtxTick = 0;
        return;
    }
    // Starts from how far the average buffer size lies above the average delay, and never below
    // zero.
    int extra = std::max(0, static_cast<int>(m_playSpeedEstimation.GetAverageBufferSize()) -
                                static_cast<int>(m_ulAverageDelay));
    const uint32_t now = GetCurrentMs();
    Sample* first = m_packetCache ? m_packetCache->GetFirstPacket() : nullptr;
    Sample* last = m_packetCache ? m_packetCache->GetLastPacket() : nullptr;
    auto isDtx = [](const Sample* s) { return s->m_bOpusDTX && s->GetCNGFlag(); };
    if (first && last && !isDtx(first) && !isDtx(last)) {
        int ms = 0;
        const uint32_t upm = UnitsPerMs();
        if (upm > 0) ms = TimestampDiff(first->GetRTPTimestamp(), m_ulLastPlayTimestamp) / static_cast<int>(upm);
        // With speech at both ends, a head more than one frame interval past the play position
        // leaves the previous wait unchanged.
        if (ms > static_cast<int>(m_ulFrameInterVal)) return;
        m_ulAvSyncDtxTick = 0;
    } else if (first && last && isDtx(first) && !isDtx(last)) {
        // A head of silence followed by speech at the tail also keeps the previous wait.
        return;
    } else if (first && last && isDtx(first) && isDtx(last)) {
        if (m_packetCache->Size() < 2) return;
        // In pure silence the first pass only starts the clock; the wait is recalculated once
        // kAvSyncDtxRecheckMs has passed, and then at most once per such period.
        if (m_ulAvSyncDtxTick == 0) {
            m_ulAvSyncDtxTick = now;
            return;
        }
        if (now - m_ulAvSyncDtxTick < kAvSyncDtxRecheckMs) return;
        m_ulAvSyncDtxTick = now;
    } else {
        m_ulAvSyncDtxTick = 0;
    }
    const int o = m_nAvSyncOffsetMs;
    // An offset at or above the ahead threshold counts in full, while one below the behind
    // threshold counts only by the part beyond it. Offsets in between change nothing.
    if (o >= kAvSyncVideoAheadMs) extra += o;
    else if (o < kAvSyncVideoBehindMs) extra += o - kAvSyncVideoBehindMs;
    // An extra of 80 with room for 50 gives 50, and a negative extra gives 0.
    m_nAdjustmentTimeForAVSync = std::max(0, std::min(extra, room));
}

int CAudioJitterBuffer::SetPlaybackCNGFlag(bool flag) {
    ControlEntry g(*this);
    m_bPlaybackCNGFlag = flag;
    return 0;
}

void CAudioJitterBuffer::Start() {
    ControlEntry g(*this);
    if (m_bStarted.load()) return;
    const uint32_t now = GetCurrentMs();
    // Only a long stop discards the buffered state; after a short one playing resumes with it.
    // Reset opens its own ControlEntry while this one is held, so entries have to nest.
    if (m_ulStopTick != 0 && m_ulStopTick <= now && now - m_ulStopTick >= kRestartAfterStopMs) Reset();
    m_ulStopTick = 0;
    m_bStarted.exchange(true);
    m_timer.Schedule(this, CMrTimeValue(kTimerIntervalSeconds), 0);
    AJB_TRACE(2, "---started()!");
}

void CAudioJitterBuffer::Stop() {
    bool wasStarted = false;
    {
        ControlEntry g(*this);
        m_lastNoDataPlayTick = 0;
        m_ulGapRecoveryTick = 0;
        m_bOpusFecFlag = false;
        // The exchange lets only the first of several Stop calls record the stop and cancel the
        // timer.
        wasStarted = m_bStarted.exchange(false);
        if (wasStarted) {
            const uint32_t now = GetCurrentMs();
            // Start reads 0 as no stop recorded, so a clock reading of 0 is stored as 1.
            m_ulStopTick = now ? now : 1;
            ++StatBlock().stopCnt;
            AJB_TRACE(2, "---stopped!");
        }
    }
    // Cancel waits for a tick running on the timer thread, which takes the
    // buffer's lock: it must not be held here.
    if (wasStarted) m_timer.Cancel();
    // The reports of the last tick the render thread ran.
    if (m_intake) DeliverQueuedTick();
}

int CAudioJitterBuffer::Reset() {
    ControlEntry g(*this, true);
    AJB_TRACE(3, "CAudioJitterBuffer::Reset() begin!");
    // The cache needs the last played sequence, so this must run before m_usLastPlaySeq is cleared
    // below.
    if (m_packetCache) m_packetCache->Reset(m_usLastPlaySeq);
    if (m_pActivePolicy) m_pActivePolicy->Reset();
    m_concealmentInfo.Reset();
    m_uPLCPacketCount = 0;
    m_bBufferSeqStarted = false;
    // Play time and A/V adjustments are dropped, while the delay limits, the payload type and the
    // chosen A/V action are not assigned here.
    m_nAdjustPlayTime = 0;
    m_nAdjustmentTimeForAVSync = 0;
    m_ulAvSyncDtxTick = 0;
    m_bFirstPlayed = false;
    m_bHasPlayed = false;
    m_usLastPlaySeq = 0;
    m_bPrevFrameIsCngFromWebrtc = false;
    m_bPrevFrameIsCng = false;
    m_ulPrevPayloadSize = 0;
    m_bLastRtpSequenceValid = false;
    m_ullastRtpSequence = 0;
    m_ulPreRecvFrameTC = 0;
    m_ulPreRecvFrameTimestamp = 0;
    m_usPreRecvFrameSeq = 0;
    m_usPreRecvMaxFrameSeq = 0;
    m_ulAvSyncSmoothedLength = 0;
    m_ulLastResetTC = GetCurrentMs();
    AJB_TRACE(3, "CAudioJitterBuffer::Reset() end!");
    return 0;
}

void CAudioJitterBuffer::SetConcealmentBucketBoundryInMs(const std::vector<int>& bounds, int packetLengthMs) {
    ControlEntry g(*this);
    m_concealmentInfo.SetBucketBoundryInMs(bounds.data(), bounds.size(), packetLengthMs);
}

void CAudioJitterBuffer::SetBurstLossBucketBoundary(const std::vector<uint32_t>& bounds) {
    ControlEntry g(*this);
    m_concealmentInfo.SetBurstLossBucketBoundary(std::vector<unsigned>(bounds.begin(), bounds.end()));
}

int CAudioJitterBuffer::GetConcealmentInfo(AudioConcealmentInfo& out) {
    // Under the lock, not handed over: the copy's lists may allocate.
    ControlEntry g(*this);
    GetConcealmentInfoLocked(out);
    return 0;
}

void CAudioJitterBuffer::GetConcealmentInfoLocked(AudioConcealmentInfo& out) {
    // Writes the member itself, so an unknown frame interval is 20 ms from here on, not just for
    // this query.
    if (m_ulFrameInterVal == 0) m_ulFrameInterVal = 20;
    const PacketStat d = m_statistics.TakeDropsSinceConcealQuery();
    // Taken even when m_bReviseSlowDown is off, although the value is used only when it is on.
    const uint64_t slowed = m_statistics.TakeSlowFramesSinceConcealQuery();
    // The count passed on is at least 1: with the revised slow-down, 7 slowed frames give 8.
    unsigned others = 1;
    if (m_bReviseSlowDown) {
        others = static_cast<unsigned>(slowed) + 1;
    } else {
        AJB_TRACE(4, "GetConcealmentInfo, others:" << others);
    }
    m_concealmentInfo.CountConcealByJB(static_cast<unsigned>(d.byLate), static_cast<unsigned>(d.byEmpty),
                                       static_cast<unsigned>(d.byOverflow), others);
    out = m_concealmentInfo;
}

void CAudioJitterBuffer::ResetConcealmentInfo() {
    ControlEntry g(*this);
    m_concealmentInfo.Reset();
    m_uPLCPacketCount = 0;
}

int CAudioJitterBuffer::GetOrbianDecodeInfo(tagOrbianDecodeInfo& out) {
    ControlEntry g(*this);
    m_statistics.GetOrbianDecodeInfo(out);
    return 0;
}

void CAudioJitterBuffer::ResetOrbianDecodeInfo() {
    ControlEntry g(*this);
    m_statistics.ResetOrbianDecodeInfo();
}

void CAudioJitterBuffer::GetRTXStartingSeq(uint32_t elapsedMs, int32_t& sequence, uint32_t& ssrc) {
    ControlEntry g(*this);
    // Before the first output both arguments keep the caller's values.
    if (m_lastOutput.tick == 0) return;
    if (m_previousSession.Running() && !m_previousSession.rtxStartReported) {
        // Set before the SSRC test, so a previous session gets one chance only, even when its SSRC
        // equals the current one and the normal answer follows.
        m_previousSession.rtxStartReported = 1;
        if (m_previousSession.ssrc != m_lastOutput.ssrc) {
            sequence = m_previousSession.highestSequence;
            ssrc = m_previousSession.ssrc;
            return;
        }
    }
    ssrc = m_lastOutput.ssrc;
    // Estimates how many frames have gone by since the last output: 100 ms at 20 ms per frame move
    // sequence 500 to 505. An unknown frame interval adds nothing.
    uint32_t add = m_ulFrameInterVal ? elapsedMs / m_ulFrameInterVal : 0;
    sequence = static_cast<int32_t>(static_cast<uint32_t>(m_lastOutput.sequence) + add);
}

void CAudioJitterBuffer::GetAudioConcealmentLevelMetrics(tavqi::AudioConcealmentLevelMetrics& out) {
    ReaderView v;
    if (!InRenderSection() && LoadView(v)) {
        out.level1 = v.choppy[0];
        out.level2 = v.choppy[1];
        out.level3 = v.choppy[2];
        return;
    }
    ControlEntry g(*this);
    const uint16_t* c = m_statistics.ChoppyCumulative();
    out.level1 = c[0];
    out.level2 = c[1];
    out.level3 = c[2];
}

int CAudioJitterBuffer::UpdateDropStatByPacketLater(int n) {
    ControlEntry g(*this);
    return m_rules.UpdateDropStatByPacketLater(n);
}

void CAudioJitterBuffer::CalculateSilenceFromGatewayNum() {
    ControlEntry g(*this);
    m_rules.CalculateSilenceFromGatewayNum();
}

// ---------------------------------------------------------------- play speed

void CAudioJitterBuffer::GetPlaySpeed(bool playing, int extraMs, float& speed, QIXAE_AJB_GET_FRAME_TYPE) {
    // Without the buffer the frame plays at normal speed and is not counted in the play speed
    // statistics.
    RenderEntry g(*this);
    if (!g.Held()) {
        speed = 1.0f;
        return;
    }
    if (!playing || (enableCacheByRtpTimestamp && m_uTotalInputPacketCount <= kWarmupPackets) || !m_packetCache) {
        speed = 1.0f;
        CountPlaySpeed(speed);
        return;
    }
    const uint32_t now = GetCurrentMs();
    // extraMs may be negative and outweigh the cache; the length is then taken as 0 instead of
    // wrapping to a huge unsigned value.
    int lenSigned = m_packetCache->CacheLengthMS() + extraMs;
    const unsigned len = lenSigned > 0 ? static_cast<unsigned>(lenSigned) : 0u;
    const unsigned avg = m_ulAverageDelay;
    uint32_t spanCount = 0;
    const int span = m_packetCache->CacheSpanLengthMS(now, spanCount);
    // The extra time is added only to a running, non-empty span, so it cannot by itself make an
    // empty cache look filled.
    const int spanLen = span + ((span > 0 && m_bHasPlayed) ? extraMs : 0);
    if (m_bOptimizeDelay) {
        m_playSpeedEstimation.UpdateMinBufferLengthForSpeedUp(m_reduceDelayMetrics);
        speed = m_playSpeedEstimation.GetPlaySpeed(len, avg, m_levelControl ? m_levelControl->GetAvgSNR() : 0.0f);
    } else {
        speed = m_playSpeedEstimation.GetPlaySpeed(len, avg);
    }
    bool checkSpeedUp;
    if (m_bReviseSlowDown) {
        QixAEAJBStatistics info;
        PrepareQixAEAJBStatistics(info);
        if (m_pActivePolicy) m_pActivePolicy->GetJitterInformation(info);
        const unsigned maxDelay = StatBlock().bufferDelay.lastMax;
        const unsigned jitterA = static_cast<unsigned>(info.nAvgJitter);
        const unsigned jitterB = static_cast<unsigned>(info.nCurrentJitter);
        float s2 = m_playSpeedEstimation.GetPlaySpeed(len, spanLen, avg, maxDelay, jitterB, jitterA, spanCount);
        // The second estimate can only slow playing down; a result of 1 or more leaves the first
        // estimate in place.
        if (s2 < 1.0f) speed = s2;
        checkSpeedUp = speed > 1.0f;
    } else {
        // Without the revised slow-down no speed under 1 comes out of this step, so playing is
        // never stretched here.
        if (speed < 1.0f) speed = 1.0f;
        checkSpeedUp = speed >= 1.0f;
    }
    // No speed-up for a while after an input burst, unless the buffer is well filled.
    if (checkSpeedUp && enableDelayEstimation && m_ulLastInputBurstTC != 0 && now - m_ulLastInputBurstTC < kBurstHoldMs &&
        len < kBurstHoldMaxFill * m_nMaxDelay)
        speed = 1.0f;
    // Runs last, so A/V sync has the final say over the estimate and the burst hold. It works on
    // the time span and falls back to the cache length when the span is not positive.
    if (m_bAudioWaitVideoSync)
        speed = PlaySpeedForAvsyncLocked(speed, spanLen > 0 ? static_cast<unsigned>(spanLen) : len);
    CountPlaySpeed(speed);
}

float CAudioJitterBuffer::GetPlaySpeedForAvsync(float speed, unsigned length) {
    RenderEntry g(*this);
    if (!g.Held()) return speed;
    return PlaySpeedForAvsyncLocked(speed, length);
}

float CAudioJitterBuffer::PlaySpeedForAvsyncLocked(float speed, unsigned length) {
    const uint8_t action = static_cast<uint8_t>(m_cAvSyncAction);
    // The estimated speed passes unchanged when no sync action applies, when the buffer is already
    // longer than the A/V limit, or when playing is being slowed. Clearing the count makes the
    // next pattern start from its first frame.
    if (action == 0 || action == 1 || length > static_cast<unsigned>(m_nAVSyncMaxDelay + kAvSyncHeadroomMs) ||
        speed < 1.0f) {
        m_nAvSyncSpeedCount = 0;
        return speed;
    }
    if (action == 2) {
        m_nAvSyncSpeedCount = 0;
        return 1.0f;
    }
    // Zero means no history, so the first length is taken as it is instead of being averaged with
    // nothing.
    if (m_ulAvSyncSmoothedLength == 0) m_ulAvSyncSmoothedLength = length;
    else
        m_ulAvSyncSmoothedLength =
            static_cast<uint32_t>(kAvSyncSmoothOld * m_ulAvSyncSmoothedLength + kAvSyncSmoothNew * length);
    // Steps 1 and 2 change the speed on 5 frames out of 10.
    const bool changeThisFrame = (m_nAvSyncSpeedCount % kAvSyncSpeedPattern) < kAvSyncSpeedChanged;
    switch (m_cAvSyncStep) {
        case 2:
            // The fixed 1.1 replaces the estimated speed-up. Over a full pattern of 10 frames the
            // average is 1.05. At exactly normal speed the pattern does not advance.
            if (speed > 1.0f) {
                ++m_nAvSyncSpeedCount;
                return changeThisFrame ? 1.1f : 1.0f;
            }
            return speed;
        case 1:
            // Stretching stops once the smoothed length reaches the A/V maximum. Until then 0.9 on
            // half of the frames averages 0.95.
            if (m_ulAvSyncSmoothedLength >= static_cast<uint32_t>(m_nAVSyncMaxDelay)) return 1.0f;
            ++m_nAvSyncSpeedCount;
            return changeThisFrame ? 0.9f : 1.0f;
        default:
            m_nAvSyncSpeedCount = 0;
            return 1.0f;
    }
}

// ---------------------------------------------------------------- copies for the owner and tests

JitterBufferStatBlock CAudioJitterBuffer::Stat() const {
    // This and the getters below return copies made under the lock, so the caller can read them
    // while the buffer moves on. Two separate calls may therefore describe different moments.
    ControlEntry g(*this);
    return m_statistics.Block();
}

std::array<uint16_t, kIoStatCount> CAudioJitterBuffer::IoStat() const {
    ControlEntry g(*this);
    std::array<uint16_t, kIoStatCount> a{};
    std::copy(m_statistics.IoStat(), m_statistics.IoStat() + kIoStatCount, a.begin());
    return a;
}

std::array<uint16_t, 3> CAudioJitterBuffer::ChoppyCounts() const {
    ControlEntry g(*this);
    const uint16_t* c = m_statistics.ChoppyCumulative();
    return {c[0], c[1], c[2]};
}

bool CAudioJitterBuffer::HasPlayed() const {
    ControlEntry g(*this);
    return m_bHasPlayed;
}

bool CAudioJitterBuffer::FirstPlayed() const {
    ControlEntry g(*this);
    return m_bFirstPlayed;
}

int CAudioJitterBuffer::PayloadType() const {
    ControlEntry g(*this);
    return m_nPayloadType;
}

uint32_t CAudioJitterBuffer::FrameInterval() const {
    ControlEntry g(*this);
    return m_ulFrameInterVal;
}

uint32_t CAudioJitterBuffer::TimestampInterval10ms() const {
    ControlEntry g(*this);
    return m_ulTimestampInterval10ms;
}

uint32_t CAudioJitterBuffer::BufferSeq() const {
    ControlEntry g(*this);
    return m_ulBufferSeq;
}

uint16_t CAudioJitterBuffer::LastPlaySeq() const {
    ControlEntry g(*this);
    return m_usLastPlaySeq;
}

uint32_t CAudioJitterBuffer::AverageDelay() const {
    ControlEntry g(*this);
    return m_ulAverageDelay;
}

uint32_t CAudioJitterBuffer::PLCCount() const {
    ControlEntry g(*this);
    return m_ulPLCCount;
}

AudioConcealmentInfo CAudioJitterBuffer::ConcealmentInfo() const {
    ControlEntry g(*this);
    return m_concealmentInfo;
}

ActiveSessionInfo CAudioJitterBuffer::ActiveSession() const {
    ControlEntry g(*this);
    return m_activeSession;
}

std::optional<NetworkStatMonitor> CAudioJitterBuffer::NetworkMonitor() const {
    ControlEntry g(*this);
    // The monitor may not exist, and the empty optional tells that apart from a monitor without
    // data.
    if (!m_networkStatMonitor) return std::nullopt;
    return *m_networkStatMonitor;
}
