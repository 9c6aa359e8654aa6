// The receive road: received RTP packets for the 20 receive channels, the
// QoE snoop and accumulator, and the per-stream queries and settings.
// Every access to a receive channel holds the playback-table lock, so a
// channel found in the table cannot be deleted by tear-down meanwhile.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "channel/AudioPlaybackChannelImpl.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "engine/EngineTrace.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrTime.h"

namespace {

constexpr int kConcealBounds[5] = {20, 60, 100, 500, 1000};
constexpr uint32_t kReceiveTraceCycle = 5120;

bool IsReceiveChannelId(int channelId) { return static_cast<unsigned>(channelId) < 20u; }

// The remote-track record (metrics type 15): kind 1 carries the packets
// received since the previous report.
struct RemoteTrackPacketRate {
    uint32_t kind;
    uint32_t packets;
    uint32_t reserved[2];
};
static_assert(sizeof(RemoteTrackPacketRate) == 16, "remote-track record is 16 bytes");

// Running mean in float.
void Accumulate(int32_t& count, float* mean, int copies, float value) {
    count += 1;
    const float updated = mean[0] + (value - mean[0]) / static_cast<float>(count);
    for (int i = 0; i < copies; ++i) mean[i] = updated;
}

}  // namespace

CQixAePlaybackChannel* CQixAudioEngineImpl::PlaybackChannelById(int channelId) {
    return IsReceiveChannelId(channelId) ? m_pPlaybackChannels[channelId] : nullptr;
}

void CQixAudioEngineImpl::PrintPlaybackChannelError(int channelId, int code, const char* where) {
    // Only the four failures of the receive-channel check are traced.
    const char* name = nullptr;
    switch (static_cast<uint32_t>(code)) {
        case TAV_E_CHANNEL_STATE_MISTAKE:
            name = ", is TAV_E_CHANNEL_STATE_MISTAKE";
            break;
        case TAV_E_INVALID_CHANNELID:
            name = ", is TAV_E_INVALID_CHANNELID,";
            break;
        case TAV_E_AUDIO_PLAYBACK_CHANNEL_NOTCREATE:
            name = ", is TAV_E_AUDIO_PLAYBACK_CHANNEL_NOTCREATE ";
            break;
        case 0xFFFFFFFFu:
            name = ", is INVALID_CHANNEL_ID ";
            break;
        default:
            return;
    }
    QIXAE_TRACE_THIS(2, (where != nullptr ? where : "") << " channel_id = " << channelId << name);
}

int CQixAudioEngineImpl::CheckPlaybackChannel(int channelId, CQixAePlaybackChannel*& channel) {
    channel = nullptr;
    if (!IsReceiveChannelId(channelId)) return static_cast<int>(TAV_E_INVALID_CHANNELID);
    CQixAePlaybackChannel* found = m_pPlaybackChannels[channelId];
    if (found == nullptr) return static_cast<int>(TAV_E_AUDIO_PLAYBACK_CHANNEL_NOTCREATE);
    if (found->GetStatus() != 1) return static_cast<int>(TAV_E_CHANNEL_STATE_MISTAKE);
    channel = found;
    return 0;
}

int CQixAudioEngineImpl::ReceivedRTPPacket(int channelId, QIX_RtpMediaData* packet, bool, QIXAENetworkStat* netStat) {
    if (packet == nullptr) {
        SetErrorMessage(static_cast<int>(TAV_E_POINTER), "", channelId, nullptr, -1, 0);
        return static_cast<int>(TAV_E_POINTER);
    }
    CMrGuardT<CMrMutexThreadRecursive> g(m_PlaybackTableLock);
    CQixAePlaybackChannel* channel = nullptr;
    const int check = CheckPlaybackChannel(channelId, channel);
    if (check != 0) {
        PrintPlaybackChannelError(channelId, check, "CQixAudioEngineImpl::ReceivedRTPPacket()");
        return check;
    }
    if (m_bDropAudioBeforeDeviceReady && IsAsyncAudioEngine() &&
        !(m_nPlaybackDeviceStatus >= 1 && m_nPlaybackDeviceStatus <= 4))
        return 0;

    ++m_uReceivedPackets;
    const uint64_t nowMs = get_tick_count();
    if (nowMs - m_uLastPacketReportMs >= 1000) {
        m_uLastPacketReportMs = nowMs;
        RemoteTrackPacketRate rate{1, m_uReceivedPackets - m_uPacketsAtLastReport, {0, 0}};
        const int size = static_cast<int>(sizeof rate);
        OnMetricsDataChanged(kQixAeMetricsRemoteTrack, &rate, size);
        m_uPacketsAtLastReport = m_uReceivedPackets;
    }

    const int result = channel->InputRtpData(packet, netStat);

    if (++m_uReceiveTraceCounter > kReceiveTraceCycle) m_uReceiveTraceCounter = 1;
    if (m_uReceiveTraceCounter == 1)
        QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::ReceivedRTPPacket()" << ", TotalNetSendTimes = " << m_uReceivedPackets
                                                                       << ", channel_id = " << channelId);
    if (packet->pPayload != nullptr && packet->dwPayloadLen != 0) QoEM_SnoopFlowMedia(channelId, packet);

    if (!m_bConcealmentBucketsSet) {
        QIXAE_TRACE_THIS(2, "SetBucketBoundryInMs");
        m_allChannelsConcealmentInfo.SetBucketBoundryInMs(kConcealBounds, 5, static_cast<int>(channel->GetRtpPacketLength()));
        m_bConcealmentBucketsSet = true;
        const std::vector<int> conceal(std::begin(kConcealBounds), std::end(kConcealBounds));
        const std::vector<unsigned> burst = {1, 2, 3, 4, 5, 6, 7, 8, 9, 15};
        for (CQixAePlaybackChannel* c : m_pPlaybackChannels) {
            if (c == nullptr) continue;
            c->SetConcealmentBucketBoundryInMs(conceal);
            c->SetBurstLossBucketBoundary(burst);
        }
    }
    return result;
}

int CQixAudioEngineImpl::QoEM_SnoopFlowMedia(int channelId, QIX_RtpMediaData* packet) {
    if (m_pQoEMonitor == nullptr) return static_cast<int>(TAV_E_POINTER);
    const QoEM::QoEM_CODE_TYPE code = packet->byPayloadType == 101 ? QoEM::QoEM_CODE_MEASURED : QoEM::QoEM_CODE_OTHER;
    m_pQoEMonitor->SnoopFlowMedia(channelId, packet->byPayloadType, packet->wSequence, packet->dwTimestamp,
                                  packet->dwSSRC, packet->dwPayloadLen + 12, packet->dwPayloadLen, packet->pPayload,
                                  code, static_cast<unsigned char>(packet->cMarker), packet->bRetransmitted != 0, 0);
    return 0;
}

void CQixAudioEngineImpl::UpdateQoEMStatics(QoEMStaticsRecord* record, int kind, int index, int seconds, float value) {
    if (record == nullptr || index < -1 || index > 5) return;
    switch (kind) {
        case 0:
            if (index == -1) {
                Accumulate(record->overallCount, record->overallMean, 2, value);
            } else {
                int32_t& count = record->indexCount[index];
                count += 1;
                const float mean = record->indexMean[index] + (value - record->indexMean[index]) / static_cast<float>(count);
                record->indexMean[index] = mean;
                record->indexMean2[index] = mean;
            }
            break;
        case 1:
            Accumulate(record->secondCount, record->secondMean, 2, value);
            break;
        case 2: {
            if (!(value >= 0.0f && value <= 5.0f)) return;
            Accumulate(record->mosCount, record->mosMean, 2, value);
            const int bucket = value < 1.0f ? 0 : value < 2.0f ? 1 : value < 3.0f ? 2 : value < 4.0f ? 3 : 4;
            record->mosBuckets[bucket] += static_cast<float>(seconds);
            char text[32];
            std::snprintf(text, sizeof text, "%.2f ", static_cast<double>(value));
            record->mosText += text;
            break;
        }
        default:
            break;
    }
}

// ---- Per-stream queries and settings ------------------------------------

#define QIXAE_PLAYBACK_CHANNEL_OR_RETURN(id, text, channel)            \
    CMrGuardT<CMrMutexThreadRecursive> qix_table_guard_(m_PlaybackTableLock); \
    CQixAePlaybackChannel* channel = nullptr;                          \
    do {                                                               \
        const int qix_check_ = CheckPlaybackChannel(id, channel);      \
        if (qix_check_ != 0) {                                         \
            PrintPlaybackChannelError(id, qix_check_, text);           \
            return qix_check_;                                         \
        }                                                              \
    } while (0)

int CQixAudioEngineImpl::SetPlayChannelBufferTime(int channelId, int minimumMs, int maximumMs) {
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::SetPlayChannelBufferTime(), begin. channel_id  = "
                            << channelId << ", min = " << minimumMs << ", max = " << maximumMs);
    QIXAE_PLAYBACK_CHANNEL_OR_RETURN(channelId, "CQixAudioEngineImpl::SetPlayChannelBufferTime()", channel);
    const int result = channel->SetJitterBufferDelay(minimumMs, maximumMs);
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::SetPlayChannelBufferTime(), end");
    return result;
}

int CQixAudioEngineImpl::GetPlayChannelBufferTime(int channelId, int& minimumMs, int& maximumMs) {
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::GetPlayChannelBufferTime(), begin. channel_id  = " << channelId);
    QIXAE_PLAYBACK_CHANNEL_OR_RETURN(channelId, "CQixAudioEngineImpl::GetPlayChannelBufferTime()", channel);
    return channel->GetJitterBufferDelay(minimumMs, maximumMs);
}

int CQixAudioEngineImpl::GetPlaybackEstimateDelay(int channelId, unsigned int& delay) {
    if (!m_bUsingExternalPlaybackPlatform && !m_bPlaybackDelayValid)
        return static_cast<int>(TAV_E_PLAYBACK_DELAY_UNAVAILABLE);
    delay = 0;
    QIXAE_PLAYBACK_CHANNEL_OR_RETURN(channelId, "CQixAudioEngineImpl::GetPlaybackEstimateDelay()", channel);
    delay = channel->GetEstimateDelay();
    return 0;
}

int CQixAudioEngineImpl::GetCurrentPlaybackDelay(int channelId, unsigned int& delay) {
    if (!m_bUsingExternalPlaybackPlatform && !m_bPlaybackDelayValid)
        return static_cast<int>(TAV_E_PLAYBACK_DELAY_UNAVAILABLE);
    delay = 0;
    QIXAE_PLAYBACK_CHANNEL_OR_RETURN(channelId, "CQixAudioEngineImpl::GetCurrentPlaybackDelay()", channel);
    delay = channel->GetChannelDelay();
    return 0;
}

int CQixAudioEngineImpl::GetRTXStartingSeq(int channelId, unsigned int elapsedMs, int& sequence, unsigned int& ssrc) {
    if (!m_bUsingExternalPlaybackPlatform && !m_bPlaybackDelayValid) return 0;
    QIXAE_PLAYBACK_CHANNEL_OR_RETURN(channelId, "CQixAudioEngineImpl::GetLastPlaySequence()", channel);
    channel->GetRTXStartingSeq(elapsedMs, sequence, ssrc);
    return 0;
}

int CQixAudioEngineImpl::SetAvSyncAction(int channelId, signed char action, signed char step, int offsetMs) {
    QIXAE_PLAYBACK_CHANNEL_OR_RETURN(channelId, "CQixAudioEngineImpl::SetAvSyncAction()", channel);
    channel->SetAvSyncAction(action, step, offsetMs);
    return 0;
}

int CQixAudioEngineImpl::GetPlayChannelJitter(int channelId, QIXAEJitterInfo& info) {
    QIXAE_PLAYBACK_CHANNEL_OR_RETURN(channelId, "CQixAudioEngineImpl::GetPlayChannelJitter()", channel);
    const int result = channel->GetChannelJitterStatus(info);
    QIXAE_TRACE_THIS(3, "CQixAudioEngineImpl::GetPlayChannelJitter(), success, channel_id = " << channelId);
    return result;
}

int CQixAudioEngineImpl::GetPlayChannelE2EDelay(int channelId, unsigned int& average, unsigned int& maximum,
                                                unsigned int& minimum, unsigned int& averageTransmit) {
    QIXAE_PLAYBACK_CHANNEL_OR_RETURN(channelId, "CQixAudioEngineImpl::GetPlayChannelE2EDelay()", channel);
    channel->GetE2EDelay(minimum, maximum, average, averageTransmit);
    return 0;
}

int CQixAudioEngineImpl::GetPlayChannelEMOS(int channelId, QIXAEEmos& emos) {
    QIXAE_PLAYBACK_CHANNEL_OR_RETURN(channelId, "CQixAudioEngineImpl::GetPlayChannelEMOS()", channel);
    const int result = channel->GetChannelEMOS(emos);
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::GetPlayChannelEMOS(), success, channel_id = " << channelId);
    return result;
}

int CQixAudioEngineImpl::updatePlayChannelDecodeInfoToStovara(int channelId) {
    QIXAE_PLAYBACK_CHANNEL_OR_RETURN(channelId, "CQixAudioEngineImpl::GetPlayChannelNumRecoveredPackets()", channel);
    return channel->updateDecodeInfoToStovara();
}

int CQixAudioEngineImpl::GetDeCoderStatisticInfo(int channelId, tagQixAECodecStatistics& stats) {
    QIXAE_PLAYBACK_CHANNEL_OR_RETURN(channelId, "CQixAudioEngineImpl::GetDeCoderStatisticInfo()", channel);
    const int result = channel->GetCodecStatistics(stats);
    uint8_t fec = 0;
    uint32_t recovered = 0;
    std::memcpy(&fec, &stats, 1);
    std::memcpy(&recovered, reinterpret_cast<const uint8_t*>(&stats) + 4, 4);
    QIXAE_TRACE_THIS(3, "CQixAudioEngineImpl::GetDeCoderStatisticInfo, FECEnalbe = " << static_cast<int>(fec)
                                                                                     << "  ,RecoverdPackets =" << recovered);
    return result;
}

int CQixAudioEngineImpl::GetPlaybackChannelEnegy(int channelId, unsigned int& energy) {
    energy = 0;
    QIXAE_TRACE_THIS(3, "CQixAudioEngineImpl::GetPlaybackChannelEnegy(), Begin. channel_id  = " << channelId);
    QIXAE_PLAYBACK_CHANNEL_OR_RETURN(channelId, "CQixAudioEngineImpl::GetPlaybackChannelEnegy()", channel);
    const int result = channel->GetChannelEnegy(energy);
    QIXAE_TRACE_THIS(3, "CQixAudioEngineImpl::GetPlaybackChannelEnegy(), End, channel_id = " << channelId
                                                                                            << ", energy = " << energy);
    return result;
}

int CQixAudioEngineImpl::SetPlaybackChannelCodecTypeInst(int channelId, tagQixAECodecInst codec) {
    CMrGuardT<CMrMutexThreadRecursive> g(m_PlaybackTableLock);
    CQixAePlaybackChannel* channel = nullptr;
    const int check = CheckPlaybackChannel(channelId, channel);
    if (check != 0) return check;
    channel->SetCodecInst(codec);
    if (tagQixAECodecInst* current = channel->GetCodecType()) current->pltype = codec.pltype;
    return 0;
}

int CQixAudioEngineImpl::GetRxSpeechEnhancementsStats(int channelId, bool& bnrCapability, bool& bweCapability,
                                                      unsigned int& c1, unsigned int& c2, unsigned int& c3,
                                                      unsigned int& c4) {
    if (m_pPlaybackChannel == nullptr) return static_cast<int>(TAV_E_OPERATION_FAILED);
    CMrGuardT<CMrMutexThreadRecursive> g(m_PlaybackTableLock);
    CQixAePlaybackChannel* channel = nullptr;
    const int check = CheckPlaybackChannel(channelId, channel);
    if (check != 0) return check;
    bnrCapability = m_pPlaybackChannel->rx_capability_bnr;
    bweCapability = m_pPlaybackChannel->rx_capability_bwe;
    return channel->GetRxSpeechEnhancementsOneCycleStats(c1, c2, c3, c4);
}

int CQixAudioEngineImpl::SetPlayChannelAngle(int angle, unsigned int csi) {
    if (m_pPlaybackChannel != nullptr) m_pPlaybackChannel->updatePlayChannelAngle(angle, csi);
    return 0;
}

int CQixAudioEngineImpl::GetPlayChannelAngle(int& angle, unsigned int csi) {
    if (m_pPlaybackChannel != nullptr) angle = m_pPlaybackChannel->getAngleWithAudioCsi(csi);
    return 0;
}

int CQixAudioEngineImpl::ClearPlaybackBufferData() {
    QIXAE_ENGINE_FUNC_TRACE("virtual int CQixAudioEngineImpl::ClearPlaybackBufferData()");
    CMrGuardT<CMrMutexThreadRecursive> g(m_PlaybackTableLock);
    for (CQixAePlaybackChannel* channel : m_pPlaybackChannels)
        if (channel != nullptr) channel->ClearBufferedData();
    return 0;
}

int CQixAudioEngineImpl::GetAllChannelsReceivedPacketsStatistics(unsigned int& received, unsigned int& decoded,
                                                                 unsigned int& failed) {
    CMrGuardT<CMrMutexThreadRecursive> g(m_PlaybackTableLock);
    bool any = false;
    for (CQixAePlaybackChannel* channel : m_pPlaybackChannels) {
        if (channel == nullptr) continue;
        unsigned r = 0, d = 0, f = 0;
        channel->GetReceivedPacketsStatistics(r, d, f);
        received += r;
        decoded += d;
        failed += f;
        any = true;
    }
    return any ? 0 : static_cast<int>(TAV_E_OPERATION_FAILED);
}

int CQixAudioEngineImpl::EnableDumpJitterInfo(int, bool, char*, int) {
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::EnableDumpJitterInfo() has expired!");
    return 0;
}
