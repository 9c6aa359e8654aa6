// The playback channel id check and the two receive-side SNR queries. The
// queries hold the playback-channel table lock while they use a channel, so
// tear-down never frees it under them.
#include "codecchannel/QixAePlaybackChannel.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/AeTrace.h"

int CQixAudioEngineImpl::CheckPlaybackChannelId(int channelId) {
    CMrGuardT<CMrMutexThreadRecursive> g(m_PlaybackTableLock);
    CQixAePlaybackChannel* channel = nullptr;
    return CheckPlaybackChannel(channelId, channel);
}

int CQixAudioEngineImpl::GetFrameSNR(int channelId, double& snr) {
    CMrGuardT<CMrMutexThreadRecursive> g(m_PlaybackTableLock);
    CQixAePlaybackChannel* channel = nullptr;
    const int check = CheckPlaybackChannel(channelId, channel);
    if (check != 0) {
        PrintPlaybackChannelError(channelId, check, "CQixAudioEngineImpl::GetFrameSNR()");
        return check;
    }
    return channel->GetFrameSNRValue(snr);
}

int CQixAudioEngineImpl::GetAvgSNRVal(double& snr) {
    CMrGuardT<CMrMutexThreadRecursive> g(m_PlaybackTableLock);
    for (CQixAePlaybackChannel* channel : m_pPlaybackChannels) {
        if (channel == nullptr) continue;
        channel->GetAvgSNRValue(snr);
        QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetAvgSNR, GetAvgSNR=" << snr);
        break;
    }
    return 0;
}
