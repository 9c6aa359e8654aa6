// Construction, configuration and the input road of the jitter buffer.
#include "jitterbuffer/AudioJitterBuffer.h"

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

#define AJB_TRACE(level, body) \
    QIXAE_TRACE(level, "[AJB buffer]:" << " [Callid=" << m_uCallId << "]" << body << " [cid=" << m_uCallId << "]" \
                                       << " [this=0x" << static_cast<const void*>(this) << "]")

namespace {
// Paces the "rtpCSI" line across every buffer of the process.
std::atomic<uint32_t> g_csiTraceCounter{0};
QixAeHotPathCounter g_oversizeCounter;
QixAeHotPathCounter g_noSampleCounter;
// A stream of an unknown payload type would otherwise warn on every packet.
QixAeHotPathCounter g_unknownPayloadCounter;
}  // namespace

CAudioJitterBuffer::CAudioJitterBuffer() : m_uCallId(0) {
    AJB_TRACE(2, "CAudioJitterBuffer::CAudioJitterBuffer(),  begin!");
    m_ulLastPlayTick = GetCurrentMs();
    m_emos = new (std::nothrow) CAudioEMOS();
    m_pActivePolicy = CreateJitterPolicy();
    if (m_pActivePolicy) m_pActivePolicy->SetDelay(30, 2500);
    m_packetCache = CreatePacketCache(PacketCacheModeBySequence);
    m_playSpeedEstimation.SetMaxBufferLength(2500);
    delete m_networkStatMonitor;
    m_networkStatMonitor = new (std::nothrow) NetworkStatMonitor(m_uNetworkStatWindow);
    m_ulReduceDelayWindowSeconds = 30;
    m_reduceDelayMetrics = ReduceJBDelayMetricsTag();
    SetupDelayTrendEstimation();
    delete m_levelControl;
    m_levelControl = new (std::nothrow) LevelControl();
    m_fecScratch.reserve(kFecCopyStock + 1);
    RefillFecCopyStock();
    AJB_TRACE(2, "CAudioJitterBuffer::CAudioJitterBuffer() end" << ",enableCacheByRtpTimestamp:"
                                                                  << enableCacheByRtpTimestamp << " ,m_packetCache:"
                                                                  << static_cast<const void*>(m_packetCache));
}

CAudioJitterBuffer::~CAudioJitterBuffer() {
    Stop();
    delete m_emos;
    m_emos = nullptr;
    m_pStatisticsSink = nullptr;
    m_packetCache = nullptr;
    delete m_sequenceCache;
    delete m_timestampCache;
    m_pActivePolicy = nullptr;
    delete delayEstimation;
    delete jitterPolicy;
    delete m_levelControl;
    delete m_networkStatMonitor;
    delete m_trendEstimation;
    for (unsigned i = 0; i < m_fecCopyStockCount; ++i) delete[] m_fecCopyStock[i];
    m_fecCopyStockCount = 0;
}

void CAudioJitterBuffer::RefillFecCopyStock() {
    while (m_fecCopyStockCount < kFecCopyStock) {
        uint8_t* a = new (std::nothrow) uint8_t[CQixAERTPSample::kMaxPayload];
        if (!a) break;
        m_fecCopyStock[m_fecCopyStockCount++] = a;
    }
}

IQixJitterPolicy* CAudioJitterBuffer::CreateJitterPolicy() {
    if (!delayEstimation) delayEstimation = new (std::nothrow) DelayEstimation();
    if (!jitterPolicy) jitterPolicy = new (std::nothrow) CQixAJBPolicy();
    AJB_TRACE(2, "CAudioJitterBuffer create jitter policy success, enableDelayEstimation:"
                     << enableDelayEstimation << ", delayEstimation:" << static_cast<const void*>(delayEstimation)
                     << ", jitterPolicy:" << static_cast<const void*>(jitterPolicy));
    if (enableDelayEstimation) return delayEstimation;
    return jitterPolicy;
}

PacketCacheBase* CAudioJitterBuffer::CreatePacketCache(PacketCacheMode mode) {
    std::vector<BurstDetector::PacketGroup> rows = {{0, 1, 2.0f}, {0, 2, 1.6f}, {0, 3, 1.6f}};
    if (!m_timestampCache) {
        m_timestampCache = new (std::nothrow) PacketCacheByTimestamp(
            20, 48, static_cast<uint32_t>(m_nMaxDelay), &m_stat.packetStat, PacketCacheModeByTimestamp, 20, 6, 8000);
        if (m_timestampCache) m_timestampCache->GetBurstDetector().Init(rows, 20);
    }
    if (!m_sequenceCache) {
        m_sequenceCache = new (std::nothrow) PacketCacheBySequence(
            20, 48, static_cast<uint32_t>(m_nMaxDelay), &m_stat.packetStat, PacketCacheModeBySequence, 20, 6, 8000);
        if (m_sequenceCache) m_sequenceCache->GetBurstDetector().Init(rows, 20);
    }
    if (!m_timestampCache || !m_sequenceCache) return nullptr;
    if (mode == PacketCacheModeByTimestamp) return m_timestampCache;
    return m_sequenceCache;
}

void CAudioJitterBuffer::SetupDelayTrendEstimation() {
    TrendEstimation* t = new (std::nothrow) TrendEstimation(0.6f, 0.7f, 0.8f, 20, 3000);
    delete m_trendEstimation;
    m_trendEstimation = t;
}

int CAudioJitterBuffer::SetExternalJitterPolicy(IQixJitterPolicy*, bool) { return 0; }

void CAudioJitterBuffer::SetFeatureToggle(JBFeature feature, bool on) {
    CMrGuardRecursive g(m_lock);
    switch (feature) {
        case EnablePLCForGateway: m_bEnablePLCForGateway = on; break;
        case EnableRxDTXForG711: m_bEnableRxDTXForG711 = on; break;
        case OptimizeAudioJitterBufferDelay:
            m_bOptimizeDelay = on;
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
    CMrGuardRecursive g(m_lock);
    if (value >= 0 && delayEstimation) delayEstimation->SetReserveDelayForRTX(value == 1);
    AJB_TRACE(2, "CAudioJitterBuffer::EnableReserveDelayForRTX,value:" << value);
}

void CAudioJitterBuffer::UpdateAudioE2EDelay(uint32_t minimum, uint32_t maximum, uint32_t average) {
    CMrGuardRecursive g(m_lock);
    m_stat.e2eDelay[0] = minimum;
    m_stat.e2eDelay[1] = maximum;
    m_stat.e2eDelay[2] = average;
    if (delayEstimation) delayEstimation->UpdateE2EDelay(minimum, maximum, average);
}

void CAudioJitterBuffer::UpdateSNR(int nChannels, const void* samples, int len, bool planar, const void* second,
                                   int) {
    CMrGuardRecursive g(m_lock);
    if (!m_levelControl || (nChannels != 1 && nChannels != 2) || m_levelControl->GetSampleRate() == 0) return;
    if (!samples || len <= 0) return;
    float level[2] = {0.0f, 0.0f};
    // The decoded length bounds the read (the level tracker would otherwise
    // read a full 10 ms per channel whatever was decoded).
    m_levelControl->FindLevelAndUpdate(nChannels, level, samples, planar, second, len);
    static QixAeHotPathCounter s_cnt;
    QIXAE_TRACE_HOT(s_cnt, 4, "CAudioJitterBuffer::UpdateSNR, nChannels:" << nChannels << ", len:" << len);
}

// ---------------------------------------------------------------- input road

int CAudioJitterBuffer::InputPacket(QIX_RtpMediaData* data, QIXAENetworkStat* netStat) {
    if (!data) return static_cast<int>(TAV_E_AJB_NULL_ARGUMENT);
    CMrGuardRecursive g(m_lock);
    RefillFecCopyStock();
    int result = 0;
    try {
        CheckAndSwitchPacketCacheMode();
        if (!m_packetCache) return static_cast<int>(TAV_E_OUTOFMEMORY);
        result = InputPrimaryPacket(data, netStat);
    } catch (const std::exception& e) {
        // The caches' node storage could not grow: the packet is lost, the buffer stays usable.
        AJB_TRACE(0, "Failed to allocate memory! Exception[" << e.what() << "]");
        return static_cast<int>(TAV_E_OUTOFMEMORY);
    }
    if (m_bHasPlayed || !m_pActivePolicy) return result;
    int wait = 2 * m_pActivePolicy->GetAverageDelay();
    if (m_bAudioWaitVideoSync) {
        int cap = m_nAVSyncMaxDelay + 100;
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

int CAudioJitterBuffer::InputPrimaryPacket(QIX_RtpMediaData* data, QIXAENetworkStat* netStat) {
    const uint32_t now = GetCurrentMs();
    uint32_t estPlayTime = now + static_cast<uint32_t>(m_nMinDelay);
    int result = 0;

    m_stat.bufferSize.Add(static_cast<uint32_t>(m_packetCache->Size()));
    if (netStat && m_networkStatMonitor) m_networkStatMonitor->Update(*netStat);
    ++m_uInputPacketCount;
    ++m_uTotalInputPacketCount;
    if (data->bRetransmitted) ++m_stat.rtxPacket;

    const uint32_t csi = data->dwAudioCsi;
    const uint16_t sequence = data->wSequence;
    const uint32_t timestamp = data->dwTimestamp;
    const uint32_t ssrc = data->dwSSRC;
    const uint8_t payloadType = data->byPayloadType;
    // A length without a payload is treated as an empty payload.
    const uint32_t length = data->pPayload ? data->dwPayloadLen : 0;

    if (payloadType != m_ucPrevPayloadType) {
        AJB_TRACE(2, "CAudioJitterBuffer::InputPrimaryPacket() on payload type changed"
                         << " from " << static_cast<unsigned>(m_ucPrevPayloadType) << " to "
                         << static_cast<unsigned>(payloadType) << ", sequence:" << sequence << ", timestamp:"
                         << timestamp << ", CSI:" << csi << ", SSRC:" << ssrc << ", size:" << length
                         << ", marker:" << static_cast<int>(data->cMarker));
        m_ucPrevPayloadType = payloadType;
    }
    uint32_t c = g_csiTraceCounter.fetch_add(1) % 5120 + 1;
    if (c == 1) AJB_TRACE(2, "CAudioJitterBuffer::InputPrimaryPacket(), rtpCSI: " << csi);

    bool isCng = false;
    if (payloadType == 13) {
        switch (m_nPayloadType) {
            case -1: case 9: case 18: case 102:
                m_ulTimestampInterval10ms = 80;
                isCng = true;
                break;
            case 103: case 104:
                m_ulTimestampInterval10ms = 160;
                isCng = true;
                break;
            case 0: case 8:
                isCng = m_bEnableRxDTXForG711;
                break;
            default: break;
        }
    }
    const bool isOpus = payloadType == 101;
    if (isOpus) {
        bool dtx = false;
        int d = SequenceDistance(sequence, m_usPreRecvFrameSeq);
        if (d >= 1 && m_ulPreRecvFrameTimestamp != 0 &&
            static_cast<int64_t>(TimestampDiff(timestamp, m_ulPreRecvFrameTimestamp) / 48) >= 400LL * d)
            dtx = true;
        else if (length == 1)
            dtx = true;
        if (dtx) {
            m_bPrevMarker = false;
            isCng = true;
        }
    }
    if (isCng) ++m_stat.totalCngPacket;
    const bool isWebrtcCng = IsCngFromWebrtcClient(sequence, timestamp, length);
    if (isWebrtcCng) {
        ++m_stat.webrtcCngPacket;
        AJB_TRACE(4, "CAudioJitterBuffer::InputPrimaryPacket(), webrtc cng, rtpSequence:" << sequence
                                                                                        << ", size:" << length);
    }
    {
        int ds = SequenceDistance(sequence, m_usPreRecvFrameSeq);
        uint32_t upm = UnitsPerMs();
        uint32_t dt = 0;
        if (upm > 0) dt = static_cast<uint32_t>(std::llabs(TimestampDiff(timestamp, m_ulPreRecvFrameTimestamp))) / upm;
        m_concealmentInfo.IncreaseSilenceSuppressionNum(ds == 1 && dt > m_ulFrameInterVal, dt);
    }
    NeedReset(sequence, timestamp, csi, ssrc, now);

    if (!isCng || isOpus) {
        int r = FindPayload(payloadType);
        UpdateOpusPacketDuration(payloadType, data->dwDurationMs);
        m_ulFrameTimestampInterval = m_ulFrameInterVal * m_ulTimestampInterval10ms / 10;
        m_ulTimestampInterval100ms = m_ulTimestampInterval10ms * 100 / 10;
        if (!isCng) ContinuousPacketDetect(sequence, timestamp, data);
        if (r == -1) return static_cast<int>(TAV_E_AJB_UNKNOWN_PAYLOAD);
        if (m_nPayloadType == 102) m_ulFrameInterVal = length >= 50 ? 30 : 20;
        if (r != 0) {
            ++m_stat.payloadChange;
            if (r == 1) Reset();
            else if (r == 2 && m_pActivePolicy) m_pActivePolicy->ResetFirstPacketArrivalFlag();
        }
        if (m_pActivePolicy) {
            m_pActivePolicy->JitterPolicy(ssrc, m_ulTimestampInterval10ms, now, sequence, timestamp, estPlayTime,
                                          data->bRetransmitted != 0);
        } else {
            estPlayTime = now + static_cast<uint32_t>(m_nMinDelay);
        }
    } else {
        int avg = m_pActivePolicy ? m_pActivePolicy->GetAverageDelay() : m_nMinDelay;
        estPlayTime = now + static_cast<uint32_t>(avg);
    }
    if (static_cast<int32_t>(estPlayTime - now) >= 1000) m_metric.UpdatePlayAbnormalDelay(estPlayTime - now);

    ComputeInsert(sequence, timestamp, ssrc, csi);

    const bool primary = !((m_nPayloadType == 105 || m_nPayloadType == 106) && length <= 12);
    ++m_ioStat[isCng ? 1 : 0];
    if (primary) ++m_ioStat[2];
    else if (length == 7) ++m_ioStat[3];
    else if (length == 9) ++m_ioStat[4];
    else if (length == 12) ++m_ioStat[5];

    bool dropped = DropPacketFromOldActiveSession(csi, ssrc, sequence, now) || DropLaterByRtpSequence(sequence) ||
                   DropLaterByRtpTimestamp(timestamp);
    if (dropped) {
        result = -100;
        if (data->bRetransmitted) ++m_stat.droppedRTXPacket;
    } else {
        const bool wasEmpty = m_packetCache->Size() == 0;
        if (wasEmpty && static_cast<int32_t>(estPlayTime - now) < m_nMinDelay) {
            AJB_TRACE(4, "CAudioJitterBuffer::InputPrimaryPacket(), %%%% , ulReceivedTime:"
                             << now << ", estPlayTime:" << estPlayTime << ", m_nMinDelay:" << m_nMinDelay);
            estPlayTime = now + static_cast<uint32_t>(m_nMinDelay);
        }
        Sample* sample = nullptr;
        if (!(payloadType == 13 && m_nPayloadType == -1)) {
            sample = CQixAERTPSample::New();
            if (!sample) {
                ++m_stat.refusedNoSample;
                QIXAE_TRACE_HOT(g_noSampleCounter, 1,
                                "[AJB buffer]:" << "CAudioJitterBuffer::InputPrimaryPacket(), no free sample, rtpSequence:"
                                                << sequence << " [this=0x" << static_cast<const void*>(this) << "]");
            }
        }
        if (sample) {
            bool stored = sample->InitializeData(data->pPayload, length, ssrc, sequence, timestamp, payloadType, false,
                                                 now, estPlayTime, m_ulBufferSeq, primary,
                                                 static_cast<char>(data->cMarker));
            sample->SetAudioRtpCSI(csi);
            sample->SetCNGFlag(isCng);
            sample->SetPayloadVersion(data->byPayloadVersion);
            sample->SetCaptureTick(data->dwCaptureTick);
            sample->SetClockDelta(data->llClockDelta);
            sample->m_ullSourceTime = data->ullCaptureTimeMs;
            sample->SetCNGFlagFromWebrtcClient(isWebrtcCng);
            sample->m_ulDurationMs = m_ulFrameInterVal;
            sample->SetOpusDredConfig(data->pDredData, data->bLBRR, data->nDredOffset);
            sample->EnableRxDTXForG711(m_bEnableRxDTXForG711);
            sample->m_ucStreamPayloadType = static_cast<uint8_t>(m_nPayloadType);
            if (!stored) {
                // The sample holds 511 bytes; a larger payload cannot be played.
                ++m_stat.refusedOversize;
                QIXAE_TRACE_HOT(g_oversizeCounter, 1,
                                "[AJB buffer]:" << "CAudioJitterBuffer::InputPrimaryPacket(), payload too large, size:"
                                                << length << ", rtpSequence:" << sequence << " [this=0x"
                                                << static_cast<const void*>(this) << "]");
                CQixAERTPSample::Release(sample);
            } else if (!wasEmpty && !DropSilentPacketFromGateway(sample)) {
                CQixAERTPSample::Release(sample);
            } else {
                BufferOverflowCheck();
                int avg = m_pActivePolicy ? m_pActivePolicy->GetAverageDelay() : m_nMinDelay;
                m_packetCache->InsertPacket(sample, m_ulTimestampInterval10ms / 10, static_cast<uint32_t>(avg));
                m_stat.raisedThresholdCount = m_packetCache->m_ulRaisedThresholdCount;
                ++m_ioStat[isCng ? 7 : 6];
                if (primary) ++m_ioStat[8];
                else if (length == 7) ++m_ioStat[9];
                else if (length == 9) ++m_ioStat[10];
                else if (length == 12) ++m_ioStat[11];
            }
        }
        if (wasEmpty && m_packetCache->Size() == 1) m_ulMapLastEstPlayTime = estPlayTime;
    }

    m_concealmentInfo.IncreaseSilenceFromGatewayNum(m_bSilentFromGateway);
    if (m_pActivePolicy) {
        m_ulAverageDelay = static_cast<uint32_t>(m_pActivePolicy->GetAverageDelay());
        if (m_uInputPacketCount % 10 == 0 && m_trendEstimation)
            m_trendEstimation->Update(now, static_cast<int>(m_ulAverageDelay));
    }

    const int64_t f = static_cast<int64_t>(TimestampDiff(timestamp, m_ulPreRecvFrameTimestamp)) * 10 /
                      static_cast<int64_t>(m_ulTimestampInterval10ms);
    if (f > 0 && f < static_cast<int64_t>(m_ulFrameInterVal)) {
        AJB_TRACE(3, "CAudioJitterBuffer::InputPrimaryPacket(), m_ulFrameInterVal changes from " << m_ulFrameInterVal
                                                                                                  << " to " << static_cast<long long>(f));
        m_ulFrameInterVal = static_cast<uint32_t>(f);
        m_ulFrameTimestampInterval = m_ulFrameInterVal * m_ulTimestampInterval10ms / 10;
    }
    AJB_TRACE(4, "CAudioJitterBuffer::InputPrimaryPacket(), input, rtpSSRC:"
                     << ssrc << ", rtpSequence:" << sequence << ", rtpTimestamp:" << timestamp << ", payloadType:"
                     << static_cast<unsigned>(payloadType) << ", size:" << length << ", estPlayTime:" << estPlayTime
                     << ", ulReceivedTime:" << now << ", m_usPreRecvFrameSeq:" << m_usPreRecvFrameSeq
                     << ", m_ulPreRecvFrameTimestamp:" << m_ulPreRecvFrameTimestamp << ", m_ulPreRecvFrameTC:"
                     << m_ulPreRecvFrameTC << ", bufferSize:" << m_packetCache->Size() << ", bufferLength:"
                     << m_packetCache->CacheLengthMS() << ", packets:" << m_packetCache->PacketsToString()
                     << ", isCng:" << isCng);

    m_ulPreRecvFrameTC = now;
    m_ulPreRecvFrameTimestamp = timestamp;
    m_usPreRecvFrameSeq = sequence;
    m_bPrevFrameIsCng = isCng;
    m_bPrevFrameIsCngFromWebrtc = isWebrtcCng;
    m_ulPrevPayloadSize = length;
    if (SequenceAhead(sequence, m_usPreRecvMaxFrameSeq)) m_usPreRecvMaxFrameSeq = sequence;
    m_ulMapLastEstPlayTime = estPlayTime;
    m_concealmentInfo.IncreaseCNGPacketNum(isCng);
    return result;
}

int CAudioJitterBuffer::FindPayload(uint8_t payloadType) {
    if (static_cast<int>(payloadType) == m_nPayloadType) return 0;
    int r = 1;
    const int current = m_nPayloadType;
    switch (payloadType) {
        case 0: case 8: case 9: case 18:
            m_ulTimestampInterval10ms = 80;
            m_ulFrameInterVal = 20;
            break;
        case 102:
            m_ulTimestampInterval10ms = 80;
            m_ulFrameInterVal = 30;
            break;
        case 103: case 104: case 107:
            m_ulTimestampInterval10ms = 160;
            m_ulFrameInterVal = 20;
            break;
        case 101:
            m_ulTimestampInterval10ms = 480;
            m_ulFrameInterVal = 20;
            r = (current == 105 || current == 106) ? 2 : 1;
            break;
        case 105:
            m_ulTimestampInterval10ms = 480;
            m_ulFrameInterVal = 20;
            r = (current == 101 || current == 106) ? 2 : 1;
            break;
        case 106:
            m_ulTimestampInterval10ms = 480;
            m_ulFrameInterVal = 20;
            r = (current == 101 || current == 105) ? 2 : 1;
            break;
        default:
            if (g_unknownPayloadCounter.Next())
                AJB_TRACE(1, "CAudioJitterBuffer::FindPayload(), input, unkonw rtp packet: " << static_cast<unsigned>(payloadType));
            r = -1;
            break;
    }
    if (r != -1) m_nPayloadType = payloadType;
    if (m_levelControl)
        m_levelControl->Reset(static_cast<int>(m_ulTimestampInterval10ms), static_cast<int>(m_ulTimestampInterval10ms * 100));
    return r;
}

void CAudioJitterBuffer::ContinuousPacketDetect(uint16_t sequence, uint32_t timestamp, QIX_RtpMediaData* data) {
    int8_t marker = data->cMarker;
    const uint32_t length = data->pPayload ? data->dwPayloadLen : 0;
    if (length != 0 && m_bPrevMarker && marker) {
        int s = static_cast<int>(sequence) - static_cast<int>(m_usPreRecvFrameSeq);
        uint64_t expected = static_cast<uint64_t>(std::abs(s)) * m_ulFrameTimestampInterval + m_ulTimestampInterval100ms;
        uint32_t actual = s > 0 ? timestamp - m_ulPreRecvFrameTimestamp : m_ulPreRecvFrameTimestamp - timestamp;
        if (expected >= actual) marker = 0;
    } else if (length != 0 && m_bPrevMarker && !marker) {
        marker = 0;
    }
    m_bPrevMarker = data->cMarker != 0;
    data->cMarker = marker;
}

void CAudioJitterBuffer::ComputeInsert(uint16_t sequence, uint32_t timestamp, uint32_t ssrc, uint32_t csi) {
    if (!m_bBufferSeqStarted) {
        m_ulBufferSeq = sequence;
        m_usMaxInsertSequence = sequence;
        m_ulPreRecvFrameTimestamp = timestamp;
        m_usPreRecvMaxFrameSeq = sequence;
        m_bBufferSeqStarted = true;
        return;
    }
    const uint16_t low = static_cast<uint16_t>(m_ulBufferSeq);
    const int16_t up = static_cast<int16_t>(static_cast<uint16_t>(sequence - m_usMaxInsertSequence));
    int d;
    if (timestamp < m_ulPreRecvFrameTimestamp) {
        if (sequence >= low && up < 0) d = -static_cast<int>(static_cast<uint16_t>(low - sequence));
        else d = static_cast<int>(sequence) - static_cast<int>(low);
    } else {
        d = sequence >= low ? static_cast<int>(sequence) - static_cast<int>(low)
                            : static_cast<int>(sequence) - static_cast<int>(low) + 65536;
    }
    if (d != 0 && m_activeSession.Running() && m_activeSession.csi == csi && m_activeSession.ssrc == ssrc)
        m_stat.packetStat.byNetwork += d - 1;
    if (up > 0) {
        m_stat.packetStat.ulTotalCount += static_cast<uint64_t>(up);
        m_usMaxInsertSequence = sequence;
    }
    m_ulBufferSeq += static_cast<uint32_t>(d);
}

void CAudioJitterBuffer::BufferOverflowCheck() {
    int n = m_packetCache->CheckAndProcessBufferOverflow(static_cast<int>(m_ulAverageDelay), m_usLastPlaySeq);
    if (n > 0) {
        AJB_TRACE(1, "Buffer overflow, outputBps:" << m_outputPerSecond.ToString() << ", inputBPSList:"
                                                   << m_inputPerSecond.ToString() << ", deleteLengthMS:" << n);
    }
}

void CAudioJitterBuffer::CheckAndSwitchPacketCacheMode() {
    if (m_bCacheModeSwitched) return;
    PacketCacheBase* target = nullptr;
    if (enableCacheByRtpTimestamp && m_packetCache == m_sequenceCache) target = m_timestampCache;
    else if (!enableCacheByRtpTimestamp && m_packetCache == m_timestampCache) target = m_sequenceCache;
    if (!target || !m_packetCache) return;
    m_bCacheModeSwitched = true;
    std::vector<Sample*> moved;
    m_packetCache->GetPackets(0, 0, moved, true);
    int avg = m_pActivePolicy ? m_pActivePolicy->GetAverageDelay() : m_nMinDelay;
    for (Sample* s : moved) target->InsertPacket(s, m_ulTimestampInterval10ms / 10, static_cast<uint32_t>(avg));
    m_packetCache->Clear();
    int from = m_packetCache->Mode();
    m_packetCache = target;
    AJB_TRACE(2, "switch packet cache mode, from:" << from << ", to:" << static_cast<int>(target->Mode())
                                                   << ",move samples:" << static_cast<int>(moved.size()));
}

// ---------------------------------------------------------------- factories

int CreateIQixAdaptiveJitterBuffer(IQixAdaptiveJitterBuffer** out) {
    if (!out) return static_cast<int>(TAV_E_AJB_NULL_ARGUMENT);
    CAudioJitterBuffer* jb = nullptr;
    try {
        jb = new CAudioJitterBuffer();
    } catch (const std::exception& e) {
        QIXAE_TRACE(0, "Failed to allocate memory! Exception[" << e.what() << "]");
        return static_cast<int>(TAV_E_OUTOFMEMORY);
    }
    if (!jb->IsUsable()) {
        // Without its policy or caches the buffer could not take a packet.
        QIXAE_TRACE(0, "Failed to allocate memory! Exception[CreateIQixAdaptiveJitterBuffer, policy or cache]");
        delete jb;
        return static_cast<int>(TAV_E_OUTOFMEMORY);
    }
    *out = jb;
    return 0;
}

int DestroyIQixAdaptiveJitterBuffer(IQixAdaptiveJitterBuffer* buffer) {
    if (!buffer) return static_cast<int>(TAV_E_AJB_NULL_ARGUMENT);
    delete buffer;
    return 0;
}
