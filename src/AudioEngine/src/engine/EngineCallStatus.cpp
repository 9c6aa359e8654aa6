// Send-channel options (SSRC, Opus internal rate, FEC), the attachment of the
// caller's volume control to the playback device, and the call status.
#include "codecchannel/QixAeRecordChannel.h"
#include "engine/EngineIds.h"
#include "engine/EngineTrace.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/TavErrorCodes.h"

using qixengine::IsSendChannelId;

// An id outside the send range is also reported through SetErrorMessage; an id in range that has
// no channel object only returns TAV_E_DATA_TRANSPORT_UNAVAILABLE. A return of 0 means that the
// SSRC was handed to the channel.
int CQixAudioEngineImpl::UpdateRecordChannelSSRC(int channelId, unsigned int ssrc) {
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::UpdateRecordChannelSSRC(). channelID = " << channelId << ", ssrc = "
                                                                                      << ssrc);
    if (!IsSendChannelId(channelId)) {
        SetErrorMessage(static_cast<int>(TAV_E_INVALID_CHANNELID), "", channelId, nullptr, -1, 0);
        return static_cast<int>(TAV_E_INVALID_CHANNELID);
    }
    CQixAeRecordChannel* channel = SendChannelById(channelId);
    if (channel == nullptr) return static_cast<int>(TAV_E_DATA_TRANSPORT_UNAVAILABLE);
    channel->UpdateSSRC(ssrc);
    return 0;
}

int CQixAudioEngineImpl::SetOPUSInternalSamplerate(int channelId, unsigned int sampleRate) {
    // The sequence number serves the trace only: a send channel id of 22 shows as 2, and an id
    // outside the send range shows as 4294967295.
    const unsigned seq = IsSendChannelId(channelId) ? static_cast<unsigned>(channelId - 20) : 0xFFFFFFFFu;
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::SetOPUSInternalSamplerate, input channelId is "
                            << channelId << ", record channel seq = " << seq);
    CQixAeRecordChannel* channel = SendChannelById(channelId);
    // An id out of range and a channel that does not exist give the same code here, unlike in
    // UpdateRecordChannelSSRC.
    if (channel == nullptr) return static_cast<int>(TAV_E_INVALID_CHANNELID);
    const int result = channel->SetOpusMaxInternalSamplerate(sampleRate);
    QIXAE_TRACE_THIS(2, "[CheckPoint]" << "[Settings]" << "SetOPUSInternalSamplerate, samplerate = " << sampleRate
                                       << ", result = " << result);
    return result;
}

int CQixAudioEngineImpl::SetFECStatus(int channelId, bool enable) {
    CQixAeRecordChannel* channel = SendChannelById(channelId);
    // Both FEC calls answer an id without a channel with TAV_E_INVALIDARG, not with the
    // TAV_E_INVALID_CHANNELID of the Opus setting, so callers cannot test for one common code.
    if (channel == nullptr) return static_cast<int>(TAV_E_INVALIDARG);
    const int result = channel->SetFECStatus(enable);
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::SetFECStatus(), (sharing), channelId = "
                            << channelId << ", " << "enable" << "=" << (enable ? 1 : 0) << ", result = " << result);
    return result;
}

int CQixAudioEngineImpl::GetFECStatus(int channelId, bool& enable) {
    bool flag = false;
    int result = static_cast<int>(TAV_E_INVALIDARG);
    if (CQixAeRecordChannel* channel = SendChannelById(channelId)) {
        result = channel->GetFECStatus(flag);
        QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::GetFECStatus(), (sharing), channelId = "
                                << channelId << ", enable = " << (flag ? 1 : 0) << ", result = " << result);
    }
    // The output is written on every path: without a channel it becomes false, so the caller's
    // earlier value does not survive a failed query.
    enable = flag;
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::GetFECStatus,channel = " << channelId << ", enabled=" << (flag ? 1 : 0));
    return result;
}

// Attaches the control to the playback device selected at the time of the call.
// _startPlaybackEngine and the job of StartPlaybackEngine come through here too, with the control
// they fetched for that device.
int CQixAudioEngineImpl::AttachVolumeControllor(IQIXVolumeControl* control) {
    QIXAE_ENGINE_FUNC_TRACE("virtual int CQixAudioEngineImpl::AttachVolumeControllor(IQIXVolumeControl*)");
    if (control == nullptr) return static_cast<int>(TAV_E_POINTER);
    attachVolumeControl4Playback(&m_PlaybackDeviceID, control);
    return 0;
}

int CQixAudioEngineImpl::SetAudioCallStatus(AQE_Status) { return 0; }

int CQixAudioEngineImpl::GetAudioCallStatus(AQE_Status& status) {
    status = m_nCallStatus;
    return 0;
}
