// The pool of 20 receive channels built at start-up: handing a channel out
// and taking it back, the QoE monitor that runs while a stream is received,
// the per-tick concealment totals, and the older per-channel playback calls
// that no longer act.
#include "channel/AudioPlaybackChannelImpl.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "diagnostics/qoe/QoEM_MonitorProcess.h"
#include "engine/EngineClock.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrTime.h"

int CQixAudioEngineImpl::MaxNumOfPlaybackChannels() {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::MaxNumOfPlaybackChannels(),return:" << kPlaybackChannelCount);
    return kPlaybackChannelCount;
}

int CQixAudioEngineImpl::CreatePlaybackChannel() { return GetPlaybackChannel(); }

int CQixAudioEngineImpl::DeletePlaybackChannel(int channelId) { return ReleasePlaybackChannel(channelId); }

int CQixAudioEngineImpl::PausePlaybackChannel(int channelId) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::PausePlaybackChannel(), deprecated. channel_id  = " << channelId);
    return 0;
}

int CQixAudioEngineImpl::UnPausePlaybackChannel(int channelId) {
    QIXAE_TRACE_CID(2, m_uCallID,
                    "CQixAudioEngineImpl::UnPausePlaybackChannel(), deprecated. channel_id  = " << channelId);
    return 0;
}

int CQixAudioEngineImpl::StartPlayback(int channelId) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::StartPlayback(), deprecated. channel_id = " << channelId);
    return 0;
}

int CQixAudioEngineImpl::StopPlayback(int) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::StopPlayback(), deprecated.");
    return 0;
}

int CQixAudioEngineImpl::GetPlaybackChannel() {
    // A packet in flight (ReceivedRTPPacket) and tear-down use the table under
    // this lock; the hand-out holds it so neither can see a half-set channel.
    CMrGuardT<CMrMutexThreadRecursive> table(m_PlaybackTableLock);
    m_uGetPlaybackChannelCalls = m_uGetPlaybackChannelCalls % 10 + 1;
    if (m_uGetPlaybackChannelCalls == 1) QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetPlaybackChannel(), begin");
    int id = -1;
    for (int i = 0; i < kPlaybackChannelCount; ++i) {
        if (m_pPlaybackChannels[i] != nullptr && m_pPlaybackChannels[i]->GetStatus() == 0) {
            id = i;
            break;
        }
    }
    if (m_pPlaybackChannels[0] != nullptr) m_pPlaybackChannels[0]->SetChannelAudioEventSink(this);
    if (id < 0) {
        QIXAE_TRACE_CID(0, m_uCallID, "CQixAudioEngineImpl::GetPlaybackChannel(), fail to get a playback channel");
    } else {
        CQixAePlaybackChannel* channel = m_pPlaybackChannels[id];
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetPlaybackChannel(), get playback channel_id = " << id);
        if (m_pPlaybackChannel != nullptr) m_pPlaybackChannel->Start();
        if (StartQoEM() == 0) channel->SetQoEMonitor(dynamic_cast<QoEM::QoEM_MonitorProcess*>(m_pQoEMonitor));
        if (m_pExternalMediaProcess != nullptr) channel->SetMediaProcess(m_bExternalMediaProcessEnabled, m_pExternalMediaProcess);
        {
            CMrGuardRecursive g(m_ModelPathLock);
            channel->SetCodecModelPathInfo(&m_ModelPathInfo);
        }
        m_fReceiveChannelVolume[id] = 1.0f;
        channel->SetChannelVolume(1.0f);
        channel->Start();
        QIXAE_TRACE_CID(2, m_uCallID,
                        "CQixAudioEngineImpl::GetPlaybackChannel(), get playback channel_id = " << id << ", start()");
    }
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetPlaybackChannel(), end, channel_id = " << id);
    return id;
}

int CQixAudioEngineImpl::ReleasePlaybackChannel(int channelId) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::RleasePlaybackChannel(), begin, channel_id = " << channelId);
    // Held through the reset so a packet in flight cannot restart the channel
    // and the watchdog fold cannot write the metrics record meanwhile.
    CMrGuardT<CMrMutexThreadRecursive> table(m_PlaybackTableLock);
    CQixAePlaybackChannel* channel = nullptr;
    const int result = CheckPlaybackChannelTraced(channelId, channel, "CQixAudioEngineImpl::RleasePlaybackChannel()");
    if (result == 0) {
        channel->Stop();
        channel->ClearBufferedData();
        channel->DestroyAudioCodec();
        m_receiveMetrics[channelId] = _AudioReceiveMetrics();
        m_receiveMetrics[channelId].burstLossCounts.assign(kReceiveBurstLossBuckets, 0);
        bool allIdle = true;
        for (int i = 0; i < kPlaybackChannelCount && allIdle; ++i)
            allIdle = m_pPlaybackChannels[i] == nullptr || m_pPlaybackChannels[i]->GetStatus() == 0;
        if (allIdle) {
            QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::RleasePlaybackChannel(), playback channel all idle");
            channel->SetQoEMonitor(nullptr);
            StopQoEM();
        }
    }
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::RleasePlaybackChannel(), end");
    return result;
}

int CQixAudioEngineImpl::StartQoEM() {
    if (!m_bQoEEnable) {
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::StartQoEM, QoEM disabled");
        return static_cast<int>(TAV_E_QOEM_NOT_RUNNING);
    }
    {
        // The statistics query reads the record on the caller's thread.
        CMrGuardT<CMrMutexThreadRecursive> table(m_PlaybackTableLock);
        m_QoEStatics = QoEMStaticsRecord();
        m_uQoEStartTime = m_uQoELastTime = qixengine::WallClockMs();
    }
    int r = 0;
    if (m_pQoEMonitor != nullptr) r = m_pQoEMonitor->QoECtl(QoEM::QoEM_CTL_START);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::StartQoEM, res=" << r);
    return r;
}

void CQixAudioEngineImpl::StopQoEM() {
    {
        CMrGuardT<CMrMutexThreadRecursive> table(m_PlaybackTableLock);
        m_QoEStatics = QoEMStaticsRecord();
    }
    if (m_pQoEMonitor != nullptr) m_pQoEMonitor->QoECtl(QoEM::QoEM_CTL_STOP);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::StopQoEM");
}

void CQixAudioEngineImpl::FoldConcealmentTotals() {
    // The caller's metrics queries swap these records under the table lock.
    CMrGuardT<CMrMutexThreadRecursive> table(m_PlaybackTableLock);
    for (int id = 0; id < kPlaybackChannelCount; ++id) {
        CQixAePlaybackChannel* channel = m_pPlaybackChannels[id];
        if (channel == nullptr) continue;
        audio_jitter_buffer::AudioConcealmentInfo info;
        if (channel->GetConcealmentInfo(info) != 0) continue;
        m_allChannelsConcealmentInfo += info;
        FoldReceiveMetrics(m_receiveMetrics[id], info);
        if (info.m_ulConcealedTime != 0 || info.m_ulMaxConcealedTime != 0) {
            QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::OnTimer, updated for channelID="
                                              << id << ", concealedTime=" << info.m_ulConcealedTime
                                              << ", maxConcealedTime=" << info.m_ulMaxConcealedTime
                                              << ", total concealed time=" << m_receiveMetrics[id].concealedTime
                                              << ", all channels concealed time="
                                              << m_allChannelsConcealmentInfo.m_ulConcealedTime);
        }
        channel->ResetConcealmentInfo();
    }
}
