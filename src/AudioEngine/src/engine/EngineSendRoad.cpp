// The send road: the one send channel (id 20) and the codec channels of ids
// 21 and 22, their transports, pause, and the StartSend / StopSend jobs that
// bring the record channel, the capture device engine and the send channel
// up and down on "a-engine". Also the default-format setters and the mobile
// audio-unit hooks.
#include "channel/AudioRecordChannelImpl.h"
#include "codecchannel/QixAeLoopbackRecordChannel.h"
#include "codecchannel/QixAeRecordChannel.h"
#include "engine/EngineIds.h"
#include "engine/EngineTrace.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/AudioDefaultSettings.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrEvent.h"

namespace {

constexpr int kInvalidChannel = static_cast<int>(TAV_E_INVALID_CHANNELID);

using qixengine::IsSendChannelId;

constexpr QIXAEEventType kConfigDataSendStart = static_cast<QIXAEEventType>(2);

}  // namespace

// Null has two meanings here: the id is not a send id, or it is one but has no channel at present.
// Callers check the id themselves first so that they can tell the two apart.
CQixAeRecordChannel* CQixAudioEngineImpl::SendChannelById(int channelId) {
    if (!IsSendChannelId(channelId)) return nullptr;
    switch (channelId) {
        case 20:
            return m_pVoiceCodecChannel;
        case 21:
            // The sharing slot is held under another type; if its object is not a
            // CQixAeRecordChannel, the cast gives null and id 21 counts as having no channel.
            return dynamic_cast<CQixAeRecordChannel*>(m_pSharingCodecChannel);
        default:
            return m_pAudioStreamCodecChannel;
    }
}

int CQixAudioEngineImpl::MaxNumOfRecordChannels() {
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::MaxNumOfRecordChannels(),return:" << 1);
    return 1;
}

// Creates the single send channel on the first call. A later call reports
// TAV_E_CREATE_RECORD_CHANNEL_FAILED but still returns the id of the existing channel, whose ssrc
// it leaves alone: after a call with 100, a call with 200 returns the same id and the channel
// keeps 100. Only a failed creation returns -1.
int CQixAudioEngineImpl::CreateRecordChannel(unsigned int ssrc) {
    QIXAE_TRACE_THIS(3, "CQixAudioEngineImpl::CreateRecordChannel()");
    int id = kRecordChannelId;
    if (m_pCodecRecordChannel == nullptr) {
        // This is a static pointer of the channel manager, not a member of this engine, and it may
        // be null; that case ends in the -1 branch.
        ulmarin::AudioRecordChannelImpl* record = ulmarin::AudioChannelManagerImpl::m_pRecordChannel;
        CQixAeRecordChannel* channel = record != nullptr ? record->CreatQixAeRecordChannel(kRecordChannelId, ssrc) : nullptr;
        // An ssrc of 0 is passed to the creation but never sent as an update.
        if (channel != nullptr && ssrc != 0) channel->UpdateSSRC(ssrc);
        // Both pointers take the result even when it is null. After a failure
        // m_pCodecRecordChannel is therefore still null, and the next call tries to create the
        // channel again.
        m_pCodecRecordChannel = channel;
        m_pVoiceCodecChannel = channel;
        if (channel != nullptr) {
            // A mute set before the channel existed is carried over here; without this the new
            // channel would not learn of it.
            channel->SetDataMutingInDigtial(m_bCaptureEngineMute);
            channel->SetChannelMetricsSink(this);
            channel->SetChannelAudioEventSink(this);
        } else {
            SetErrorMessage(-1, "", -1, nullptr, -1, 0);
            return -1;
        }
        QIXAE_TRACE_THIS(3, "CQixAudioEngineImpl::CreateRecordChannel(),channelId = " << id);
    } else {
        QIXAE_TRACE_THIS(3, "CQixAudioEngineImpl::CreateRecordChannel(),channelId = " << id);
        SetErrorMessage(static_cast<int>(TAV_E_CREATE_RECORD_CHANNEL_FAILED), "CreateRecordChannel() failed", -1,
                        nullptr, -1, 0);
        QIXAE_TRACE_THIS(0, "CQixAudioEngineImpl::CreateRecordChannel() failed, no channel can be used, and return "
                            "the first channel");
    }
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::CreateRecordChannel(), End., SsrcId:" << ssrc);
    return id;
}

// Only kRecordChannelId has something to delete. The other send ids pass the check and return 0
// with no effect, as does a second delete of the same channel.
int CQixAudioEngineImpl::DeleteRecordChannel(int channelId) {
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::DeleteRecordChannel(), begin.channelId = " << channelId);
    if (!IsSendChannelId(channelId)) {
        SetErrorMessage(kInvalidChannel, "", channelId, nullptr, -1, 0);
        return kInvalidChannel;
    }
    if (channelId == kRecordChannelId && m_pCodecRecordChannel != nullptr) {
        // The metrics sink is taken off before the stop, so the channel no longer holds this
        // engine as its sink while it winds down.
        m_pCodecRecordChannel->SetChannelMetricsSink(nullptr);
        StopSend(kRecordChannelId);
        // StopSend may only have queued its job by now. That job finds the channel through
        // m_pVoiceCodecChannel, which is not cleared here.
        m_pCodecRecordChannel = nullptr;
    }
    QIXAE_TRACE_THIS(3, "CQixAudioEngineImpl::DeleteRecordChannel(), End.");
    return 0;
}

// Runs on the caller's thread, not as a job. A valid id without a channel also returns
// kInvalidChannel, but only a wrong id sets the error message.
int CQixAudioEngineImpl::PauseRecordChannel(int channelId) {
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::PauseRecordChannel(), begin.channelId = " << channelId);
    if (!IsSendChannelId(channelId)) {
        SetErrorMessage(kInvalidChannel, "", channelId, nullptr, -1, 0);
        return kInvalidChannel;
    }
    CQixAeRecordChannel* channel = SendChannelById(channelId);
    const int result = channel != nullptr ? channel->Pause() : kInvalidChannel;
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::PauseRecordChannel(), End.");
    return result;
}

// Counterpart of PauseRecordChannel with the same rules for wrong ids and absent channels.
int CQixAudioEngineImpl::UnPauseRecordChannel(int channelId) {
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::UnPauseRecordChannel(), begin.channelId = " << channelId);
    if (!IsSendChannelId(channelId)) {
        SetErrorMessage(kInvalidChannel, "", channelId, nullptr, -1, 0);
        return kInvalidChannel;
    }
    CQixAeRecordChannel* channel = SendChannelById(channelId);
    const int result = channel != nullptr ? channel->UnPause() : kInvalidChannel;
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::UnPauseRecordChannel(), end.");
    return result;
}

// A valid id without a channel returns 0 and the transport is not kept anywhere, so a transport
// set before the channel exists has to be set again once it does.
int CQixAudioEngineImpl::SetSendTransport(int channelId, IQixAeTransport* transport) {
    QIXAE_TRACE_THIS(3, "CQixAudioEngineImpl::SetSendTransport(), begin.channelId = "
                            << channelId << ",transport = " << static_cast<const void*>(transport));
    if (!IsSendChannelId(channelId)) {
        QIXAE_TRACE_THIS(0, "CQixAudioEngineImpl::SetSendTransport(), invalid channelId = " << channelId);
        SetErrorMessage(kInvalidChannel, "", channelId, nullptr, -1, 0);
        return kInvalidChannel;
    }
    if (CQixAeRecordChannel* channel = SendChannelById(channelId)) channel->SetTranport(transport);
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::SetSendTransport(), End, channelId = "
                            << channelId << ",transport = " << static_cast<const void*>(transport));
    return 0;
}

// Follows SetSendTransport in its id check and in returning 0 when the channel is absent, so 0
// alone does not prove that the transport was added.
int CQixAudioEngineImpl::AddSendTransport(int channelId, IQixAeTransport* transport) {
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::AddSendTransport(), begin.channelId = "
                            << channelId << ",transport = " << static_cast<const void*>(transport));
    if (!IsSendChannelId(channelId)) {
        QIXAE_TRACE_THIS(0, "CQixAudioEngineImpl::AddSendTransport(), invalid channelId = " << channelId);
        SetErrorMessage(kInvalidChannel, "", channelId, nullptr, -1, 0);
        return kInvalidChannel;
    }
    if (CQixAeRecordChannel* channel = SendChannelById(channelId)) channel->AddTransport(transport);
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::AddSendTransport(), End, channelId = "
                            << channelId << ",transport = " << static_cast<const void*>(transport));
    return 0;
}

// Acts directly on the caller's thread, so it does not queue behind StartSend or StopSend jobs
// that are still waiting. Removing from an absent channel counts as success.
int CQixAudioEngineImpl::RemoveSendTransport(int channelId, IQixAeTransport* transport) {
    QIXAE_TRACE_THIS(3, "CQixAudioEngineImpl::RemoveSendTransport(), begin.channelId = "
                            << channelId << ",transport = " << static_cast<const void*>(transport));
    if (!IsSendChannelId(channelId)) {
        QIXAE_TRACE_THIS(0, "CQixAudioEngineImpl::RemoveSendTransport(), invalid channelId = " << channelId);
        SetErrorMessage(kInvalidChannel, "", channelId, nullptr, -1, 0);
        return kInvalidChannel;
    }
    if (CQixAeRecordChannel* channel = SendChannelById(channelId)) channel->RemoveTransport(transport);
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::RemoveSendTransport(), End, channelId = "
                            << channelId << ",transport = " << static_cast<const void*>(transport));
    return 0;
}

// Queues or runs _startSend depending on IsAsyncAudioEngine(). In the asynchronous case the result
// speaks for the post, and a failure inside _startSend does not reach the caller through it.
int CQixAudioEngineImpl::StartSend(int channelId) {
    QIXAE_ENGINE_FUNC_TRACE("virtual int CQixAudioEngineImpl::StartSend(int)");
    // The sinks get a real buffer of the size they are told.
    uint8_t configData[1024] = {};
    unsigned int size = sizeof configData;
    // Runs on the caller's thread before the job is posted, so it comes ahead of any change
    // _startSend makes. The buffer is not read again in this method.
    GetAudioConfigData(kConfigDataSendStart, configData, size);
    const int result = Invoke(new CMrInvokeEvent<>([this, channelId] { return _startSend(channelId); }),
                              IsAsyncAudioEngine(), -1);
    QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::StartSend(), end, result = " << result);
    return result;
}

// Brings the road up in order: volume, shared record channel, data dumps, capture device, then the
// send channel. A valid id without a channel returns 0 after the first three steps, leaving the
// capture device untouched.
int CQixAudioEngineImpl::_startSend(int channelId) {
    QIXAE_ENGINE_FUNC_TRACE("int CQixAudioEngineImpl::_startSend(int)");
    // The id is checked before anything changes, so a wrong id has no effect.
    if (!IsSendChannelId(channelId)) {
        SetErrorMessage(kInvalidChannel, "", channelId, nullptr, -1, 0);
        return kInvalidChannel;
    }
    CAudioDefaultSettings* store = CAudioDefaultSettings::getInstance(m_uCallID);
    // Comes before the status check below, so a repeated start on a running channel sets the
    // volume again as well.
    SetDigitalVolume(65535, kQixAEDeviceTypeCapture);
    if (ulmarin::AudioRecordChannelImpl* record = ulmarin::AudioChannelManagerImpl::m_pRecordChannel) record->Start();
    // The walk starts at cursor 0 and ends when the store returns 0 or less, enabling each module
    // it hands out; _stopSend makes the same walk to disable them.
    AudioDataModuleType module;
    int32_t dumpCursor = 0;  // our own position: other engines walk the same store
    while (store->GetNextDumpModules(dumpCursor, module) > 0) SetDumpdataEnable(module, 1);
    CQixAeRecordChannel* channel = SendChannelById(channelId);
    if (channel == nullptr) return 0;
    // Status 1 is the started state, so a second StartSend neither starts the device again nor
    // restarts the channel.
    if (channel->GetStatus() == 1) {
        QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::_startSend(), end, channel = " << channelId << "'s state == START.");
        return 0;
    }
    // The device comes before the channel: if it fails, its error code is returned and the send
    // channel is not started.
    const int started = _startCaptureEngine();
    if (started != 0) return started;
    channel->Start();
    return 0;
}

int CQixAudioEngineImpl::StopSend(int channelId) {
    QIXAE_ENGINE_FUNC_TRACE("virtual int CQixAudioEngineImpl::StopSend(int)");
    return Invoke(new CMrInvokeEvent<>([this, channelId] { return _stopSend(channelId); }), IsAsyncAudioEngine(), -1);
}

// Takes the road down in the opposite order to the start: the send channel first, then the capture
// device if the voice channel no longer needs it, then the shared record channel.
int CQixAudioEngineImpl::_stopSend(int channelId) {
    QIXAE_ENGINE_FUNC_TRACE("int CQixAudioEngineImpl::_stopSend(int)");
    CAudioDefaultSettings* store = CAudioDefaultSettings::getInstance(m_uCallID);
    AudioDataModuleType module;
    int32_t dumpCursor = 0;  // our own position: other engines walk the same store
    while (store->GetNextDumpModules(dumpCursor, module) > 0) SetDumpdataEnable(module, 0);
    if (!IsSendChannelId(channelId)) {
        SetErrorMessage(kInvalidChannel, "", channelId, nullptr, -1, 0);
        return kInvalidChannel;
    }
    if (CQixAeRecordChannel* channel = SendChannelById(channelId)) {
        // Status 0 is idle. Returning here leaves the capture device and the shared record channel
        // as they are, so a repeated stop does not touch them.
        if (channel->GetStatus() == 0) {
            QIXAE_TRACE_THIS(2, "CQixAudioEngineImpl::_stopSend(), end, channel = " << channelId << "'s state == IDLE.");
            return 0;
        }
        channel->Stop();
        CQixAeRecordChannel* voice = m_pVoiceCodecChannel;
        // The status is read after the Stop above, so stopping the voice channel itself is judged
        // by its new state. With voice at 1, stopping id 21 leaves the capture device running;
        // with voice at 0 or absent, the device stops.
        const int voiceStatus = voice != nullptr ? voice->GetStatus() : 0;
        if (voiceStatus != 1 && voiceStatus != 2) _stopCaptureEngine();
    }
    if (ulmarin::AudioRecordChannelImpl* record = ulmarin::AudioChannelManagerImpl::m_pRecordChannel) {
        record->Stop();
        // The starting value is what gets stored if GetVOIPAECType does not write to type.
        AudioAECAlgorithmType type = AUDIO_AEC_TYPE_ALPHA;
        GetVOIPAECType(type);
        store->setAECType(type, true);
    }
    return 0;
}

// Loads the whole format, changes the rate alone and stores it back, so the other fields survive.
// Nothing is sent to a device here. Success is true, which is 1 as an int, unlike the 0 used by
// most methods nearby, so callers must not test for 0.
int CQixAudioEngineImpl::SetCaptureSampleRate(QIXAE_SAMPLE_RATE rate) {
    QixWaveFormat format = m_captureFormat.Load();
    format.nSamplesPerSec = static_cast<uint32_t>(rate);
    m_captureFormat.Store(format);
    return true;
}

// Same steps and same return of 1 as SetCaptureSampleRate, applied to the playback format.
int CQixAudioEngineImpl::SetPlaybackSampleRate(QIXAE_SAMPLE_RATE rate) {
    QixWaveFormat format = m_playbackFormat.Load();
    format.nSamplesPerSec = static_cast<uint32_t>(rate);
    m_playbackFormat.Store(format);
    return true;
}

// The platform call gets the engine's own device record but a local copy of the format, so changes
// it makes to the format do not reach m_captureFormat. Its outcome is not passed on; the return is
// always 0.
int CQixAudioEngineImpl::DisposeIOSAudioUnit4Capture() {
    QixWaveFormat format = m_captureFormat.Load();
    DisposeIOSAudioUnit(&m_CaptureDeviceID, &format);
    return 0;
}

int CQixAudioEngineImpl::DisposeIOSAudioUnit4Playback() {
    QixWaveFormat format = m_playbackFormat.Load();
    DisposeIOSAudioUnit(&m_PlaybackDeviceID, &format);
    return 0;
}

// Passes the platform call's result straight back, unlike the dispose methods above.
int CQixAudioEngineImpl::ForceStartOrStopIOSAudioUnit4Capture(bool start) {
    return ForceStartOrStopIOSAudioUnit(&m_CaptureDeviceID, start);
}

int CQixAudioEngineImpl::ForceStartOrStopIOSAudioUnit4Playback(bool start) {
    return ForceStartOrStopIOSAudioUnit(&m_PlaybackDeviceID, start);
}

// Hands over a copy of the stored format, so a rate set through SetCaptureSampleRate has to be in
// place before this call to be seen by it.
int CQixAudioEngineImpl::SpecialInit4Capture() {
    QIXAE_ENGINE_FUNC_TRACE("virtual int CQixAudioEngineImpl::SpecialInit4Capture()");
    QixWaveFormat format = m_captureFormat.Load();
    return SpecialInit4Platform(&m_CaptureDeviceID, &format);
}

// The playback twin of SpecialInit4Capture: it also works on a format copy and returns the
// platform result.
int CQixAudioEngineImpl::SpecialInit4Playback() {
    QixWaveFormat format = m_playbackFormat.Load();
    return SpecialInit4Platform(&m_PlaybackDeviceID, &format);
}
