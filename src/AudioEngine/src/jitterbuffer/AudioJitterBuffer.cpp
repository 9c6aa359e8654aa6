// Construction, configuration and the input road of the jitter buffer.
#include "jitterbuffer/AudioJitterBuffer.h"

#include "jitterbuffer/AudioJitterBufferIntake.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <new>

#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "jitterbuffer/PacketCacheBySequence.h"
#include "jitterbuffer/PacketCacheByTimestamp.h"
#include "jitterbuffer/policy/DelayEstimation.h"
#include "jitterbuffer/policy/GetCurrentMs.h"
#include "jitterbuffer/policy/LevelControl.h"
#include "jitterbuffer/policy/QixAJBPolicy.h"
#include "jitterbuffer/policy/TrendEstimation.h"

using namespace audio_jitter_buffer;

// Reads m_traceTag, so it compiles only where that member is in scope.
#define AJB_TRACE(level, body) AJB_TRACE_TAG(m_traceTag, level, body)

namespace {
// Paces the "rtpCSI" line across every buffer of the process.
std::atomic<uint32_t> g_csiTraceCounter{0};
// These counters are shared by all buffers of the process, so the lines they pace print the
// object's address to tell which buffer refused the packet.
QixAeHotPathCounter g_oversizeCounter;
QixAeHotPathCounter g_noSampleCounter;
// A stream of an unknown payload type would otherwise warn on every packet.
QixAeHotPathCounter g_unknownPayloadCounter;

// The trend estimator's settings: thresholds 0.6 / 0.7 / 0.8, 20 samples, 3000 ms.
constexpr float kTrendLow = 0.6f, kTrendMid = 0.7f, kTrendHigh = 0.8f;
constexpr int kTrendSamples = 20;
constexpr int kTrendWindowMs = 3000;

// Counts one packet into the six I/O slots from `base`: comfort noise or
// not, then primary or a 7-, 9- or 12-byte redundant payload.
void CountPacketKind(uint16_t* io, int base, bool isCng, bool primary, uint32_t length) {
    // Each packet counts once in the first pair of slots and at most once in the other four:
    // primary comfort noise raises base + 1 and base + 2, while a redundant payload of some other
    // length raises only the first pair. The 16-bit slots wrap to 0 after 65535.
    ++io[base + (isCng ? 1 : 0)];
    if (primary) ++io[base + 2];
    else if (length == 7) ++io[base + 3];
    else if (length == 9) ++io[base + 4];
    else if (length == 12) ++io[base + 5];
}
}  // namespace

// The fields of one received packet the input road works with.
struct CAudioJitterBuffer::Arrival {
    // Read from the clock once per packet, so every step below compares against the same time.
    uint32_t now;
    uint32_t csi;
    uint16_t sequence;
    uint32_t timestamp;
    uint32_t ssrc;
    uint8_t payloadType;
    uint32_t length;  // 0 when the record has no payload pointer
};

// The allocations here do not throw but leave a null member. Only a missing policy or cache makes
// the buffer unusable, which IsUsable reports to the factory; the network monitor, trend estimator
// and level control are optional, and the code that uses them checks for null first.
CAudioJitterBuffer::CAudioJitterBuffer() : m_rules(*this, m_statistics, m_traceTag) {
    AJB_TRACE(2, "CAudioJitterBuffer::CAudioJitterBuffer(),  begin!");
    m_ulLastPlayTick = GetCurrentMs();
    m_pActivePolicy = CreateJitterPolicy();
    if (m_pActivePolicy) m_pActivePolicy->SetDelay(kPolicyMinDelayMs, kDefaultMaxDelayMs);
    m_packetCache = CreatePacketCache(PacketCacheModeBySequence);
    m_playSpeedEstimation.SetMaxBufferLength(kDefaultMaxDelayMs);
    m_networkStatMonitor.reset(new (std::nothrow) NetworkStatMonitor(kNetworkStatWindow));
    m_ulReduceDelayWindowSeconds = kReduceDelayWindowSeconds;
    m_reduceDelayMetrics = ReduceJBDelayMetricsTag();
    SetupDelayTrendEstimation();
    m_levelControlOwned.reset(new (std::nothrow) LevelControl());
    m_levelControl = m_levelControlOwned.get();
    m_fecScratch.reserve(kFecCopyStock + 1);
    RefillFecCopyStock();
    AJB_TRACE(2, "CAudioJitterBuffer::CAudioJitterBuffer() end" << ",enableCacheByRtpTimestamp:"
                                                                  << enableCacheByRtpTimestamp << " ,m_packetCache:"
                                                                  << static_cast<const void*>(m_packetCache));
}

CAudioJitterBuffer::~CAudioJitterBuffer() {
    // Stop runs first, while the policy and the caches still exist. The raw pointers cleared
    // afterwards only refer to objects that other members own, so nothing is deleted through them.
    Stop();
    m_pStatisticsSink = nullptr;
    m_packetCache = nullptr;
    m_pActivePolicy = nullptr;
    m_levelControl = nullptr;
}

// Slots 0 to m_fecCopyStockCount - 1 hold a buffer. A failed allocation ends the loop with a
// smaller stock, and the next call carries on from the same slot.
void CAudioJitterBuffer::RefillFecCopyStock() {
    while (m_fecCopyStockCount < kFecCopyStock) {
        uint8_t* a = new (std::nothrow) uint8_t[CQixAERTPSample::kMaxPayload];
        if (!a) break;
        m_fecCopyStock[m_fecCopyStockCount++].reset(a);
    }
}

// Both policies are created, and the one not chosen stays owned but idle. The result is null when
// the chosen one could not be allocated, even if the other could. delayEstimation also gets the
// RTX and end-to-end delay settings directly, whichever policy is active.
IQixJitterPolicy* CAudioJitterBuffer::CreateJitterPolicy() {
    if (!delayEstimation) delayEstimation.reset(new (std::nothrow) DelayEstimation());
    if (!jitterPolicy) jitterPolicy.reset(new (std::nothrow) CQixAJBPolicy());
    AJB_TRACE(2, "CAudioJitterBuffer create jitter policy success, enableDelayEstimation:"
                     << enableDelayEstimation << ", delayEstimation:" << static_cast<const void*>(delayEstimation.get())
                     << ", jitterPolicy:" << static_cast<const void*>(jitterPolicy.get()));
    if (enableDelayEstimation) return delayEstimation.get();
    return jitterPolicy.get();
}

// Both caches are built up front, so that CheckAndSwitchPacketCacheMode can change over later
// without creating one. A repeated call keeps the caches that already exist and only picks by
// mode.
PacketCacheBase* CAudioJitterBuffer::CreatePacketCache(PacketCacheMode mode) {
    // Burst levels: 1 s of packets at 2.0 x, 2 s at 1.6 x, 3 s at 1.6 x the frame rate.
    const std::vector<BurstDetector::PacketGroup> rows = {{0, 1, 2.0f}, {0, 2, 1.6f}, {0, 3, 1.6f}};
    const uint32_t maxDelay = static_cast<uint32_t>(m_nMaxDelay);
    // Both caches write to the same statistics block, so the figures carry on across a mode
    // switch.
    PacketStat* stat = &StatBlock().packetStat;
    if (!m_timestampCache) {
        m_timestampCache.reset(new (std::nothrow) PacketCacheByTimestamp(
            kCacheFrameMs, kCacheUnitsPerMs, maxDelay, stat, PacketCacheModeByTimestamp, kCacheBurstFrameMs,
            kCacheHistorySeconds, kCacheBurstHoldMs));
        if (m_timestampCache) m_timestampCache->GetBurstDetector().Init(rows, kCacheBurstFrameMs);
    }
    if (!m_sequenceCache) {
        m_sequenceCache.reset(new (std::nothrow) PacketCacheBySequence(
            kCacheFrameMs, kCacheUnitsPerMs, maxDelay, stat, PacketCacheModeBySequence, kCacheBurstFrameMs,
            kCacheHistorySeconds, kCacheBurstHoldMs));
        if (m_sequenceCache) m_sequenceCache->GetBurstDetector().Init(rows, kCacheBurstFrameMs);
    }
    // One missing cache fails the whole call, even when the requested one exists, because a later
    // switch may need the other.
    if (!m_timestampCache || !m_sequenceCache) return nullptr;
    if (mode == PacketCacheModeByTimestamp) return m_timestampCache.get();
    return m_sequenceCache.get();
}

void CAudioJitterBuffer::SetupDelayTrendEstimation() {
    // A further call replaces the estimator and with it the samples gathered so far.
    m_trendEstimation.reset(
        new (std::nothrow) TrendEstimation(kTrendLow, kTrendMid, kTrendHigh, kTrendSamples, kTrendWindowMs));
}

bool CAudioJitterBuffer::IsUsable() const {
    ControlEntry g(*this);
    return m_pActivePolicy && m_packetCache;
}

int CAudioJitterBuffer::SetExternalJitterPolicy(IQixJitterPolicy*, bool) { return 0; }

void CAudioJitterBuffer::SetFeatureToggle(JBFeature feature, bool on) {
    ControlEntry g(*this);
    switch (feature) {
        case EnablePLCForGateway: m_bEnablePLCForGateway = on; break;
        case EnableRxDTXForG711: m_bEnableRxDTXForG711 = on; break;
        case OptimizeAudioJitterBufferDelay:
            m_bOptimizeDelay = on;
            // This toggle must also reach the policy, which keeps its own setting; the other cases
            // only set a flag of this class.
            if (m_pActivePolicy) m_pActivePolicy->EnableReduceDelay(on);
            break;
        case ReviseJitterBufferSlowDown: m_bReviseSlowDown = on; break;
        case MultiMicProximityGroup: m_bMultiMicProximityGroup = on; break;
        case AudioWaitVideoSync: m_bAudioWaitVideoSync = on; break;
        default:
            AJB_TRACE(1, "CAudioJitterBuffer::SetFeatureToggle, unknown feature: " << static_cast<int>(feature));
            break;
    }
}

void CAudioJitterBuffer::EnableReserveDelayForRTX(int value) {
    ControlEntry g(*this);
    // A negative value changes nothing, 1 turns the reserve on, and 0 or anything above 1 turns it
    // off.
    if (value >= 0 && delayEstimation) delayEstimation->SetReserveDelayForRTX(value == 1);
    AJB_TRACE(2, "CAudioJitterBuffer::EnableReserveDelayForRTX,value:" << value);
}

void CAudioJitterBuffer::UpdateAudioE2EDelay(uint32_t minimum, uint32_t maximum, uint32_t average) {
    RenderEntry g(*this);
    if (!g.Held()) return;  // the next window's figures follow a frame later
    JitterBufferStatBlock& st = StatBlock();
    // The slots are ordered minimum, maximum, average.
    st.e2eDelay[0] = minimum;
    st.e2eDelay[1] = maximum;
    st.e2eDelay[2] = average;
    if (delayEstimation) delayEstimation->UpdateE2EDelay(minimum, maximum, average);
}

void CAudioJitterBuffer::UpdateSNR(int nChannels, const void* samples, int len, bool planar, const void* second,
                                   int) {
    RenderEntry g(*this);
    if (!g.Held()) return;
    // FindPayload hands the stream's rate to the level control. While that still reports a rate of
    // 0, or with more than two channels, no level is measured.
    if (!m_levelControl || (nChannels != 1 && nChannels != 2) || m_levelControl->GetSampleRate() == 0) return;
    if (!samples || len <= 0) return;
    float level[2] = {0.0f, 0.0f};
    // The decoded length bounds the read (the level tracker would otherwise
    // read a full 10 ms per channel whatever was decoded).
    m_levelControl->FindLevelAndUpdate(nChannels, level, samples, planar, second, len);
    static QixAeHotPathCounter s_cnt;
    QIXAE_TRACE_HOT(s_cnt, 4, "CAudioJitterBuffer::UpdateSNR, nChannels:" << nChannels << ", len:" << len);
}

void CAudioJitterBuffer::SetOpusFecFlag(bool flag) {
    RenderEntry g(*this);
    // If the entry is not held, the flag keeps its former value until a later call gets in.
    if (!g.Held()) return;
    m_bOpusFecFlag = flag;
}

void CAudioJitterBuffer::SetJitterBufferStatisticsSink(IQixAudioJitterBufferStatisticsSink* sink) {
    ControlEntry g(*this);
    // The sink is borrowed: the destructor clears the pointer without deleting it, so the sink has
    // to outlive its use here.
    m_pStatisticsSink = sink;
}

int CAudioJitterBuffer::AverageDelayOrMinimum() const {
    // The fallback keeps play times and cache inserts working with a real delay when there is no
    // policy.
    return m_pActivePolicy ? m_pActivePolicy->GetAverageDelay() : m_nMinDelay;
}

// ---------------------------------------------------------------- input road

int CAudioJitterBuffer::InputPacket(QIX_RtpMediaData* data, QIXAENetworkStat* netStat) {
    if (!data) return static_cast<int>(TAV_E_AJB_NULL_ARGUMENT);
    // With an intake the packet goes to QueueInput, and m_lock is not taken here.
    if (m_intake) return QueueInput(data, netStat);
    CMrGuardRecursive g(m_lock);
    // Topping up with each packet on this road also retries an allocation that failed earlier.
    RefillFecCopyStock();
    return InputPacketLocked(data, netStat);
}

// Expects m_lock to be held, as InputPacket does. It handles the packet first and then decides
// whether enough audio is stored to start playing. That decision looks only at the cache, so it is
// also made after a packet that was dropped.
int CAudioJitterBuffer::InputPacketLocked(QIX_RtpMediaData* data, QIXAENetworkStat* netStat) {
    int result = 0;
    try {
        // Done before the packet is handled, so that the packet already lands in the cache that
        // will be used from now on.
        CheckAndSwitchPacketCacheMode();
        if (!m_packetCache) return static_cast<int>(TAV_E_OUTOFMEMORY);
        result = InputPrimaryPacket(data, netStat);
    } catch (const std::exception& e) {
        // The caches' node storage could not grow: the packet is lost, the buffer stays usable.
        AJB_TRACE(0, "Failed to allocate memory! Exception[" << e.what() << "]");
        return static_cast<int>(TAV_E_OUTOFMEMORY);
    }
    // Once playing has started, the threshold is not looked at again for as long as m_bHasPlayed
    // stays set.
    if (m_bHasPlayed || !m_pActivePolicy) return result;
    int wait = kStartWaitAverageDelays * m_pActivePolicy->GetAverageDelay();
    if (m_bAudioWaitVideoSync) {
        const int cap = m_nAVSyncMaxDelay + kAvSyncHeadroomMs;
        // The video adjustment raises the wait only up to the cap and never cuts a wait that is
        // already longer. With a cap of 300 and an adjustment of 150, a wait of 200 becomes 300,
        // while a wait of 350 stays 350.
        if (wait < cap) wait = std::min(wait + m_nAdjustmentTimeForAVSync, cap);
    }
    if (m_packetCache->CacheLengthMS() >= wait) {
        m_bHasPlayed = true;
        AJB_TRACE(4, "CAudioJitterBuffer::InputPacket(), buffersize:" << m_packetCache->Size() << ", GetAverageDelay: "
                                                                       << m_pActivePolicy->GetAverageDelay()
                                                                       << ", waitThreshold:" << wait
                                                                       << ", m_bHasPlayed:" << m_bHasPlayed
                                                                       << ", m_bFirstPlayed:" << m_bFirstPlayed);
    }
    return result;
}

// Takes one packet through classification, reset, timing, sequence placement, the drop rules and
// storage, then remembers it as the previous packet. The steps compare against the packet before,
// so the previous-packet fields may change only at the end. Returns 0, -100 for a dropped packet,
// or the error from LearnStreamTiming; a packet that StorePacket refuses still returns 0 and shows
// up only in the statistics.
int CAudioJitterBuffer::InputPrimaryPacket(QIX_RtpMediaData* data, QIXAENetworkStat* netStat) {
    // A length without a payload is treated as an empty payload.
    const Arrival a{GetCurrentMs(),      data->dwAudioCsi, data->wSequence, data->dwTimestamp,
                    data->dwSSRC,        data->byPayloadType, data->pPayload ? data->dwPayloadLen : 0};
    // A starting value: LearnStreamTiming sets the final one, and StorePacket may still raise it.
    uint32_t estPlayTime = a.now + static_cast<uint32_t>(m_nMinDelay);
    int result = 0;

    JitterBufferStatBlock& st = StatBlock();
    // Sampled before this packet is stored, so the first packet into an empty buffer adds a 0.
    st.bufferSize.Add(static_cast<uint32_t>(m_packetCache->Size()));
    if (netStat && m_networkStatMonitor) m_networkStatMonitor->Update(*netStat);
    const uint32_t inputCount = m_statistics.CountInput();
    ++m_uTotalInputPacketCount;
    if (data->bRetransmitted) ++st.rtxPacket;

    if (a.payloadType != m_ucPrevPayloadType) {
        AJB_TRACE(2, "CAudioJitterBuffer::InputPrimaryPacket() on payload type changed"
                         << " from " << static_cast<unsigned>(m_ucPrevPayloadType) << " to "
                         << static_cast<unsigned>(a.payloadType) << ", sequence:" << a.sequence << ", timestamp:"
                         << a.timestamp << ", CSI:" << a.csi << ", SSRC:" << a.ssrc << ", size:" << a.length
                         << ", marker:" << static_cast<int>(data->cMarker));
        m_ucPrevPayloadType = a.payloadType;
    }
    // fetch_add returns the count before the increment, so the very first packet of the process is
    // traced, then one in every kCsiTracePackets.
    if (g_csiTraceCounter.fetch_add(1) % kCsiTracePackets == 0)
        AJB_TRACE(2, "CAudioJitterBuffer::InputPrimaryPacket(), rtpCSI: " << a.csi);

    const bool isCng = ClassifyComfortNoise(a);
    const bool isWebrtcCng = m_rules.IsCngFromWebrtcClient(a.sequence, a.timestamp, a.length);
    if (isWebrtcCng) {
        ++st.webrtcCngPacket;
        AJB_TRACE(4, "CAudioJitterBuffer::InputPrimaryPacket(), webrtc cng, rtpSequence:" << a.sequence
                                                                                        << ", size:" << a.length);
    }
    CountSilenceSuppression(a);
    // Has to come before the timing is learned and the packet is stored, or the reset would throw
    // away what this packet has just set up.
    ApplyResetDecision(m_rules.NeedReset(a.sequence, a.timestamp, a.csi, a.ssrc, a.now));

    const int timing = LearnStreamTiming(data, a, isCng, estPlayTime);
    // A packet of unknown type leaves here before sequence placement and storage. The previous
    // sequence and timestamp stay as they were, so the next packet is compared with the last one
    // that was understood.
    if (timing != 0) return timing;
    // The signed difference stays right when the 32-bit millisecond clock wraps: a play time of
    // 0x10 against an arrival at 0xFFFFFFF0 gives 32 ms.
    if (static_cast<int32_t>(estPlayTime - a.now) >= static_cast<int32_t>(kAbnormalPlayDelayMs))
        m_statistics.Metric().UpdatePlayAbnormalDelay(estPlayTime - a.now);

    // Runs before the drop rules, so dropped packets still count in the loss figures, and before
    // StorePacket, which stamps the sample with the m_ulBufferSeq set here.
    ComputeInsert(a.sequence, a.timestamp, a.ssrc, a.csi);

    // Only a short packet in an ORBIAN stream counts as redundant; with other codecs each packet
    // is primary, whatever its length.
    const bool primary = !(IsOrbian(m_nPayloadType) && a.length < kOrbianPrimaryMinBytes);
    CountPacketKind(IoCounters(), kIoReceived, isCng, primary, a.length);

    // The rules run in this order and stop at the first one that drops the packet.
    const bool dropped = m_rules.DropPacketFromOldActiveSession(a.csi, a.ssrc, a.sequence, a.now) ||
                         m_rules.DropLaterByRtpSequence(a.sequence) || m_rules.DropLaterByRtpTimestamp(a.timestamp);
    if (dropped) {
        result = -100;
        if (data->bRetransmitted) ++st.droppedRTXPacket;
    } else {
        StorePacket(data, a, isCng, isWebrtcCng, primary, estPlayTime);
    }

    m_concealmentInfo.IncreaseSilenceFromGatewayNum(m_bSilentFromGateway);
    if (m_pActivePolicy) {
        // Cached after StorePacket, so the overflow check made there still worked with the average
        // from an earlier packet.
        m_ulAverageDelay = static_cast<uint32_t>(m_pActivePolicy->GetAverageDelay());
        PublishAverageDelay();
        if (inputCount % kTrendUpdatePackets == 0 && m_trendEstimation)
            m_trendEstimation->Update(a.now, static_cast<int>(m_ulAverageDelay));
    }
    // Needs the previous packet's timestamp, so it has to stay ahead of the assignments below.
    LearnFrameLength(a.timestamp);
    AJB_TRACE(4, "CAudioJitterBuffer::InputPrimaryPacket(), input, rtpSSRC:"
                     << a.ssrc << ", rtpSequence:" << a.sequence << ", rtpTimestamp:" << a.timestamp
                     << ", payloadType:" << static_cast<unsigned>(a.payloadType) << ", size:" << a.length
                     << ", estPlayTime:" << estPlayTime << ", ulReceivedTime:" << a.now
                     << ", m_usPreRecvFrameSeq:" << m_usPreRecvFrameSeq
                     << ", m_ulPreRecvFrameTimestamp:" << m_ulPreRecvFrameTimestamp << ", m_ulPreRecvFrameTC:"
                     << m_ulPreRecvFrameTC << ", bufferSize:" << m_packetCache->Size() << ", bufferLength:"
                     << m_packetCache->CacheLengthMS() << ", packets:" << PacketsText{m_packetCache}
                     << ", isCng:" << isCng);

    // Dropped packets also become the previous packet; only the early return for an unknown type
    // skips this.
    m_ulPreRecvFrameTC = a.now;
    m_ulPreRecvFrameTimestamp = a.timestamp;
    m_usPreRecvFrameSeq = a.sequence;
    m_bPrevFrameIsCng = isCng;
    m_bPrevFrameIsCngFromWebrtc = isWebrtcCng;
    m_ulPrevPayloadSize = a.length;
    // A late packet moves m_usPreRecvFrameSeq back, but this maximum only goes forward.
    if (SequenceAhead(a.sequence, m_usPreRecvMaxFrameSeq)) m_usPreRecvMaxFrameSeq = a.sequence;
    m_ulMapLastEstPlayTime = estPlayTime;
    m_concealmentInfo.IncreaseCNGPacketNum(isCng);
    return result;
}

// Decides whether the packet stands for silence, either by its comfort noise type or, for Opus, by
// a DTX pattern. It may change the stream's clock on the way, so it is more than a query.
bool CAudioJitterBuffer::ClassifyComfortNoise(const Arrival& a) {
    bool isCng = false;
    if (a.payloadType == kPtComfortNoise) {
        // Comfort noise takes the clock of the stream it belongs to.
        switch (m_nPayloadType) {
            case kPtNone: case kPtG722: case kPtG729: case kPtIlbc:
                m_ulTimestampInterval10ms = kUnitsPer10ms8k;
                isCng = true;
                break;
            case 103: case 104:
                m_ulTimestampInterval10ms = kUnitsPer10ms16k;
                isCng = true;
                break;
            case kPtPcmu: case kPtPcma:
                // For G.711, comfort noise is recognised only while the RxDTX toggle is on, and
                // the clock stays as the codec set it.
                isCng = m_bEnableRxDTXForG711;
                break;
            // In any other stream, Opus included, the packet is not taken as comfort noise.
            // LearnStreamTiming then passes its type to FindPayload, which does not know it, and
            // the packet is refused.
            default: break;
        }
    }
    if (a.payloadType == kPtOpus) {
        const int d = SequenceDistance(a.sequence, m_usPreRecvFrameSeq);
        // Opus has no separate comfort noise type here, so a long timestamp gap or the DTX payload
        // size marks the silence. The gap limit grows with the sequence distance, so that lost
        // packets are not taken for a pause: two sequence steps need twice the gap of one. A
        // previous timestamp of 0 counts as no previous packet.
        const bool dtx = (d >= 1 && m_ulPreRecvFrameTimestamp != 0 &&
                          static_cast<int64_t>(TimestampDiff(a.timestamp, m_ulPreRecvFrameTimestamp) /
                                               static_cast<int32_t>(kOpusUnitsPerMs)) >= kOpusDtxGapMsPerPacket * d) ||
                         a.length == kDtxPayloadBytes;
        if (dtx) {
            // DTX packets skip ContinuousPacketDetect, so the marker state is cleared here; the
            // first marked packet after the silence then keeps its marker.
            m_bPrevMarker = false;
            isCng = true;
        }
    }
    if (isCng) ++StatBlock().totalCngPacket;
    return isCng;
}

// Consecutive sequence numbers with a timestamp jump longer than one frame mean that the sender
// paused, not that packets were lost. At 48 units per ms, a step of 9600 is 200 ms, well over a 20
// ms frame.
void CAudioJitterBuffer::CountSilenceSuppression(const Arrival& a) {
    const int ds = SequenceDistance(a.sequence, m_usPreRecvFrameSeq);
    const uint32_t upm = UnitsPerMs();
    uint32_t dt = 0;
    // The guard avoids a division by zero while no clock is known; dt then stays 0 and no pause is
    // counted.
    if (upm > 0) dt = static_cast<uint32_t>(std::llabs(TimestampDiff(a.timestamp, m_ulPreRecvFrameTimestamp))) / upm;
    m_concealmentInfo.IncreaseSilenceSuppressionNum(ds == 1 && dt > m_ulFrameInterVal, dt);
}

void CAudioJitterBuffer::ApplyResetDecision(Rules::ResetDecision decision) {
    switch (decision) {
        case Rules::ResetDecision::kNone: break;
        case Rules::ResetDecision::kResetPolicy:
            // Only the delay estimate starts over; the stored packets stay.
            if (m_pActivePolicy) m_pActivePolicy->Reset();
            break;
        case Rules::ResetDecision::kResetBuffer: Reset(); break;
        case Rules::ResetDecision::kResetBufferKeepPlayState: {
            // Putting the flag back lets playing go on at once, without waiting again for the
            // start threshold in InputPacketLocked.
            const bool played = m_bHasPlayed;
            Reset();
            m_bHasPlayed = played;
            break;
        }
    }
}

// Learns the codec, clock and frame length from the packet, and sets the play time through
// estPlayTime. A non-zero result means the payload type is unknown and the packet must not be
// stored.
int CAudioJitterBuffer::LearnStreamTiming(QIX_RtpMediaData* data, const Arrival& a, bool isCng,
                                          uint32_t& estPlayTime) {
    // Separate comfort noise packets say nothing about the codec and must not disturb the delay
    // estimate, so they are planned with the current average delay. Opus DTX carries on below,
    // because its payload type is still the stream's own.
    if (isCng && a.payloadType != kPtOpus) {
        estPlayTime = a.now + static_cast<uint32_t>(AverageDelayOrMinimum());
        return 0;
    }
    // Must come first: for a new type it sets the clock and frame length that the next lines build
    // on.
    const int r = FindPayload(a.payloadType);
    UpdateOpusPacketDuration(a.payloadType, data->dwDurationMs);
    // At 480 units per 10 ms, a 20 ms frame spans 960 units and the 100 ms interval 4800.
    m_ulFrameTimestampInterval = m_ulFrameInterVal * m_ulTimestampInterval10ms / 10;
    m_ulTimestampInterval100ms = m_ulTimestampInterval10ms * 100 / 10;
    // May clear data->cMarker, which StorePacket later copies into the sample.
    if (!isCng) ContinuousPacketDetect(a.sequence, a.timestamp, data);
    if (r == -1) return static_cast<int>(TAV_E_AJB_UNKNOWN_PAYLOAD);
    // iLBC uses one payload type for both its 20 ms and 30 ms frames, so the payload size decides.
    if (m_nPayloadType == kPtIlbc) m_ulFrameInterVal = a.length >= kIlbc30MsMinBytes ? 30 : 20;
    if (r != 0) {
        // The first codec of a stream counts as a change too.
        ++StatBlock().payloadChange;
        // With a new codec the stored packets no longer fit and the buffer is emptied. Between
        // Opus and ORBIAN they stay, and only the policy's first-arrival mark is cleared.
        if (r == 1) Reset();
        else if (r == 2 && m_pActivePolicy) m_pActivePolicy->ResetFirstPacketArrivalFlag();
    }
    if (m_pActivePolicy) {
        m_pActivePolicy->JitterPolicy(a.ssrc, m_ulTimestampInterval10ms, a.now, a.sequence, a.timestamp, estPlayTime,
                                      data->bRetransmitted != 0);
    } else {
        estPlayTime = a.now + static_cast<uint32_t>(m_nMinDelay);
    }
    return 0;
}

// Turns the packet into a sample and hands it to the cache. The sample belongs to this method
// until InsertPacket, so each path that refuses it has to release it. Refusals are not reported to
// the caller; a missing sample or an oversized payload is counted.
void CAudioJitterBuffer::StorePacket(QIX_RtpMediaData* data, const Arrival& a, bool isCng, bool isWebrtcCng,
                                     bool primary, uint32_t& estPlayTime) {
    JitterBufferStatBlock& st = StatBlock();
    const bool wasEmpty = m_packetCache->Size() == 0;
    // The first packet into an empty buffer gets at least the minimum delay. With a minimum of 40
    // ms, a play time 10 ms ahead moves to 40 ms ahead. The caller sees the change, since
    // estPlayTime is a reference.
    if (wasEmpty && static_cast<int32_t>(estPlayTime - a.now) < m_nMinDelay) {
        AJB_TRACE(4, "CAudioJitterBuffer::InputPrimaryPacket(), %%%% , ulReceivedTime:"
                         << a.now << ", estPlayTime:" << estPlayTime << ", m_nMinDelay:" << m_nMinDelay);
        estPlayTime = a.now + static_cast<uint32_t>(m_nMinDelay);
    }
    Sample* sample = nullptr;
    // Comfort noise before the stream's codec is known is not kept.
    if (!(a.payloadType == kPtComfortNoise && m_nPayloadType == kPtNone)) {
        sample = CQixAERTPSample::New();
        if (!sample) {
            ++st.refusedNoSample;
            QIXAE_TRACE_HOT(g_noSampleCounter, 1,
                            "[AJB buffer]:" << "CAudioJitterBuffer::InputPrimaryPacket(), no free sample, rtpSequence:"
                                            << a.sequence << " [this=0x" << static_cast<const void*>(this) << "]");
        }
    }
    if (sample) {
        const bool stored = sample->InitializeData(data->pPayload, a.length, a.ssrc, a.sequence, a.timestamp,
                                                   a.payloadType, false, a.now, estPlayTime, m_ulBufferSeq, primary,
                                                   static_cast<char>(data->cMarker));
        sample->SetAudioRtpCSI(a.csi);
        sample->SetCNGFlag(isCng);
        sample->SetPayloadVersion(data->byPayloadVersion);
        sample->SetCaptureTick(data->dwCaptureTick);
        sample->SetClockDelta(data->llClockDelta);
        sample->m_ullSourceTime = data->ullCaptureTimeMs;
        sample->SetCNGFlagFromWebrtcClient(isWebrtcCng);
        // LearnFrameLength runs later, so a packet that shortens the frame still carries the
        // length known before it.
        sample->m_ulDurationMs = m_ulFrameInterVal;
        sample->SetOpusDredConfig(data->pDredData, data->bLBRR, data->nDredOffset);
        sample->EnableRxDTXForG711(m_bEnableRxDTXForG711);
        // The sample's own type may be comfort noise; this one tells which codec it belongs to.
        sample->m_ucStreamPayloadType = static_cast<uint8_t>(m_nPayloadType);
        if (!stored) {
            // The sample holds 511 bytes; a larger payload cannot be played.
            ++st.refusedOversize;
            QIXAE_TRACE_HOT(g_oversizeCounter, 1,
                            "[AJB buffer]:" << "CAudioJitterBuffer::InputPrimaryPacket(), payload too large, size:"
                                            << a.length << ", rtpSequence:" << a.sequence << " [this=0x"
                                            << static_cast<const void*>(this) << "]");
            CQixAERTPSample::Release(sample);
        } else if (!wasEmpty && !m_rules.DropSilentPacketFromGateway(sample)) {
            // A false result from the rule means the sample is to be discarded, whatever its name
            // suggests. In an empty buffer the rule is not asked and the packet is kept.
            CQixAERTPSample::Release(sample);
        } else {
            // Checked before the insert, so that room is made without the new packet being among
            // those deleted.
            BufferOverflowCheck();
            m_packetCache->InsertPacket(sample, m_ulTimestampInterval10ms / 10,
                                        static_cast<uint32_t>(AverageDelayOrMinimum()));
            st.raisedThresholdCount = m_packetCache->m_ulRaisedThresholdCount;
            // The same sorting as for received packets, so the two sets of counters show how many
            // of each kind were not stored.
            CountPacketKind(IoCounters(), kIoInserted, isCng, primary, a.length);
        }
    }
    if (wasEmpty && m_packetCache->Size() == 1) m_ulMapLastEstPlayTime = estPlayTime;
}

// A packet closer to the previous one than the frame length so far shortens the frame.
void CAudioJitterBuffer::LearnFrameLength(uint32_t timestamp) {
    // Units are turned into milliseconds: with 480 units per 10 ms, a step of 480 gives 10, and a
    // 20 ms frame becomes 10 ms. Lost packets only widen the step, and late or repeated ones give
    // zero or less, so none of them can shorten the frame by mistake.
    const int64_t f = static_cast<int64_t>(TimestampDiff(timestamp, m_ulPreRecvFrameTimestamp)) * 10 /
                      static_cast<int64_t>(m_ulTimestampInterval10ms);
    if (!(f > 0 && f < static_cast<int64_t>(m_ulFrameInterVal))) return;
    AJB_TRACE(3, "CAudioJitterBuffer::InputPrimaryPacket(), m_ulFrameInterVal changes from "
                     << m_ulFrameInterVal << " to " << static_cast<long long>(f));
    m_ulFrameInterVal = static_cast<uint32_t>(f);
    // Kept in step with the frame length, because ContinuousPacketDetect measures gaps with it.
    m_ulFrameTimestampInterval = m_ulFrameInterVal * m_ulTimestampInterval10ms / 10;
}

// Does more than look up: a new known type becomes the stream's codec and sets its clock and a
// first frame length, which later packets can refine.
int CAudioJitterBuffer::FindPayload(uint8_t payloadType) {
    if (static_cast<int>(payloadType) == m_nPayloadType) return 0;
    // 0: same type; 1: a new codec (reset); 2: between Opus and ORBIAN (the
    // policy only forgets its first arrival); -1: unknown.
    int r = 1;
    const int current = m_nPayloadType;
    switch (payloadType) {
        case kPtPcmu: case kPtPcma: case kPtG722: case kPtG729:
            // G.722 belongs in this group because its RTP clock runs at 8 kHz, although it samples
            // at 16 kHz.
            m_ulTimestampInterval10ms = kUnitsPer10ms8k;
            m_ulFrameInterVal = 20;
            break;
        case kPtIlbc:
            m_ulTimestampInterval10ms = kUnitsPer10ms8k;
            m_ulFrameInterVal = 30;
            break;
        case 103: case 104: case 107:
            m_ulTimestampInterval10ms = kUnitsPer10ms16k;
            m_ulFrameInterVal = 20;
            break;
        case kPtOpus:
            m_ulTimestampInterval10ms = kUnitsPer10ms48k;
            m_ulFrameInterVal = 20;
            // Both codecs use the same 48 kHz clock, so timestamps already in the buffer keep
            // their meaning.
            r = IsOrbian(current) ? 2 : 1;
            break;
        case kPtOrbianA:
            m_ulTimestampInterval10ms = kUnitsPer10ms48k;
            m_ulFrameInterVal = 20;
            r = (current == kPtOpus || current == kPtOrbianB) ? 2 : 1;
            break;
        case kPtOrbianB:
            m_ulTimestampInterval10ms = kUnitsPer10ms48k;
            m_ulFrameInterVal = 20;
            r = (current == kPtOpus || current == kPtOrbianA) ? 2 : 1;
            break;
        default:
            if (g_unknownPayloadCounter.Next())
                AJB_TRACE(1, "CAudioJitterBuffer::FindPayload(), input, unkonw rtp packet: " << static_cast<unsigned>(payloadType));
            r = -1;
            break;
    }
    // An unknown type leaves the current codec in place, so the stream goes on with the next
    // packet of that codec.
    if (r != -1) m_nPayloadType = payloadType;
    // The second argument is the rate in Hz: 480 units per 10 ms give 48000.
    if (m_levelControl)
        m_levelControl->Reset(static_cast<int>(m_ulTimestampInterval10ms), static_cast<int>(m_ulTimestampInterval10ms * 100));
    return r;
}

// Rewrites data->cMarker so that a sender marking packet after packet does not appear to start new
// speech each time. A packet without payload keeps its marker.
void CAudioJitterBuffer::ContinuousPacketDetect(uint16_t sequence, uint32_t timestamp, QIX_RtpMediaData* data) {
    int8_t marker = data->cMarker;
    const uint32_t length = data->pPayload ? data->dwPayloadLen : 0;
    if (length != 0 && m_bPrevMarker && marker) {
        // Two markers in a row: the second counts only after a real gap.
        int s = static_cast<int>(sequence) - static_cast<int>(m_usPreRecvFrameSeq);
        // Allows the normal distance for the sequence step plus 100 ms. At 48 kHz with 20 ms
        // frames, one step allows 960 + 4800 = 5760 units: a step of 960 clears the marker, one of
        // 9600 keeps it.
        uint64_t expected = static_cast<uint64_t>(std::abs(s)) * m_ulFrameTimestampInterval + m_ulTimestampInterval100ms;
        // Subtracting in the direction of the sequence step keeps the unsigned result small for
        // packets that arrive out of order.
        uint32_t actual = s > 0 ? timestamp - m_ulPreRecvFrameTimestamp : m_ulPreRecvFrameTimestamp - timestamp;
        if (expected >= actual) marker = 0;
    } else if (length != 0 && m_bPrevMarker && !marker) {
        marker = 0;
    }
    // Has to read the marker as received, before the next line overwrites it. Otherwise a cleared
    // marker would let the following one in the run pass unchecked.
    m_bPrevMarker = data->cMarker != 0;
    data->cMarker = marker;
}

// Extends the 16-bit RTP sequence to the 32-bit m_ulBufferSeq, which goes on counting when the
// sequence wraps. Its low 16 bits match the sequence of the packet last placed, and the timestamp
// helps to tell a wrap from a late packet.
void CAudioJitterBuffer::ComputeInsert(uint16_t sequence, uint32_t timestamp, uint32_t ssrc, uint32_t csi) {
    if (!m_bBufferSeqStarted) {
        m_ulBufferSeq = sequence;
        m_usMaxInsertSequence = sequence;
        // Makes the timestamp step of the first packet 0, so LearnFrameLength learns nothing from
        // it.
        m_ulPreRecvFrameTimestamp = timestamp;
        m_usPreRecvMaxFrameSeq = sequence;
        m_bBufferSeqStarted = true;
        return;
    }
    const uint16_t low = static_cast<uint16_t>(m_ulBufferSeq);
    // The signed 16-bit distance to the highest sequence so far: positive for a newer packet, also
    // across the wrap, and negative for a late one.
    const int16_t up = static_cast<int16_t>(static_cast<uint16_t>(sequence - m_usMaxInsertSequence));
    int d;
    if (timestamp < m_ulPreRecvFrameTimestamp) {
        // A late packet from before the wrap: with low at 2 and a sequence of 65534, d is -4 and
        // not 65532.
        if (sequence >= low && up < 0) d = -static_cast<int>(static_cast<uint16_t>(low - sequence));
        else d = static_cast<int>(sequence) - static_cast<int>(low);
    } else {
        // A smaller sequence with a timestamp that is not older means a wrap: from 65535 to 0, d
        // is -65535 + 65536 = 1.
        d = sequence >= low ? static_cast<int>(sequence) - static_cast<int>(low)
                            : static_cast<int>(sequence) - static_cast<int>(low) + 65536;
    }
    PacketStat& ps = StatBlock().packetStat;
    // Keeps a running count of missing packets that late arrivals correct. For 10, 14, 12, 15 it
    // adds 3, -3 and 2, leaving 2 for the missing 11 and 13. A repeated packet has d = 0 and is
    // left out, as are packets outside the active session.
    if (d != 0 && m_activeSession.Running() && m_activeSession.csi == csi && m_activeSession.ssrc == ssrc)
        ps.byNetwork += d - 1;
    // Counts the packets that should have come, lost ones included: a step from 10 to 14 adds 4.
    // Late packets add nothing, as their numbers were counted when the sequence jumped past them.
    if (up > 0) {
        ps.ulTotalCount += static_cast<uint64_t>(up);
        m_usMaxInsertSequence = sequence;
    }
    // A negative d becomes a large unsigned value, and the modulo 2^32 addition moves the sequence
    // back as intended.
    m_ulBufferSeq += static_cast<uint32_t>(d);
}

void CAudioJitterBuffer::BufferOverflowCheck() {
    // A positive result is the length of audio deleted, in ms.
    int n = m_packetCache->CheckAndProcessBufferOverflow(static_cast<int>(m_ulAverageDelay), m_usLastPlaySeq);
    if (n > 0) {
        AJB_TRACE(1, "Buffer overflow, outputBps:" << m_statistics.OutputPerSecond() << ", inputBPSList:"
                                                   << m_statistics.InputPerSecond() << ", deleteLengthMS:" << n);
    }
}

// Brings the active cache in line with enableCacheByRtpTimestamp. Once a switch is made, later
// changes of that setting have no effect while m_bCacheModeSwitched stays set.
void CAudioJitterBuffer::CheckAndSwitchPacketCacheMode() {
    if (m_bCacheModeSwitched) return;
    PacketCacheBase* target = nullptr;
    if (enableCacheByRtpTimestamp && m_packetCache == m_sequenceCache.get()) target = m_timestampCache.get();
    else if (!enableCacheByRtpTimestamp && m_packetCache == m_timestampCache.get()) target = m_sequenceCache.get();
    if (!target || !m_packetCache) return;
    m_bCacheModeSwitched = true;
    std::vector<Sample*> moved;
    m_packetCache->GetPackets(0, 0, moved, true);
    const uint32_t avg = static_cast<uint32_t>(AverageDelayOrMinimum());
    // The samples move as pointers, so their payloads are not copied, and they are placed anew by
    // the target's own order.
    for (Sample* s : moved) target->InsertPacket(s, m_ulTimestampInterval10ms / 10, avg);
    m_packetCache->Clear();
    // Read before the pointer changes, or the trace would show the new mode twice.
    int from = m_packetCache->Mode();
    m_packetCache = target;
    AJB_TRACE(2, "switch packet cache mode, from:" << from << ", to:" << static_cast<int>(target->Mode())
                                                   << ",move samples:" << static_cast<int>(moved.size()));
}

// ---------------------------------------------------------------- factories

int CreateIQixAdaptiveJitterBuffer(IQixAdaptiveJitterBuffer** out) {
    // On each failure *out is left untouched, so the caller must go by the result code and not by
    // the pointer.
    if (!out) return static_cast<int>(TAV_E_AJB_NULL_ARGUMENT);
    std::unique_ptr<CAudioJitterBuffer> jb;
    try {
        jb = std::make_unique<CAudioJitterBuffer>();
    } catch (const std::exception& e) {
        QIXAE_TRACE(0, "Failed to allocate memory! Exception[" << e.what() << "]");
        return static_cast<int>(TAV_E_OUTOFMEMORY);
    }
    // The constructor cannot return an error, so missing parts are found here; the unique_ptr then
    // frees the half-built buffer on return.
    if (!jb->IsUsable()) {
        // Without its policy or caches the buffer could not take a packet.
        QIXAE_TRACE(0, "Failed to allocate memory! Exception[CreateIQixAdaptiveJitterBuffer, policy or cache]");
        return static_cast<int>(TAV_E_OUTOFMEMORY);
    }
    *out = jb.release();
    return 0;
}

// Counterpart of CreateIQixAdaptiveJitterBuffer, which gives ownership to the caller. The delete
// runs the buffer's destructor, which calls Stop first; the pointer must not be used afterwards.
int DestroyIQixAdaptiveJitterBuffer(IQixAdaptiveJitterBuffer* buffer) {
    if (!buffer) return static_cast<int>(TAV_E_AJB_NULL_ARGUMENT);
    delete buffer;
    return 0;
}
