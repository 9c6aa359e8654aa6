#include "channel/AudioChannelManagerImpl.h"

#include "channel/AudioPlaybackChannelImpl.h"
#include "channel/AudioRecordChannelImpl.h"
#include "channel/AudioShareChannelImpl.h"
#include "channel/AudioStreamEncodeChannelImpl.h"
#include "channel/ChangeMark.h"
#include "channel/IQixAeLoopbackRecordChannel.h"
#include "channel/VarodAccess.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "processing/AECReferencBuf.h"

namespace ulmarin {

#define MGR_TRACE(level, body) QIXAE_TRACE_CALLID(level, m_nCallId, body)

namespace {

// Echo settings of the record, playback and share channels: each takes its
// switches as one record that its I/O thread adopts whole; marks last.
template <class SwitchChannel>
void SetChannelAecType(SwitchChannel& ch, AudioAECAlgorithmType type) {
    ch.UpdateSwitches([type](auto& s) { s.aec_type = static_cast<uint32_t>(type); });
    RaiseMark(ch.Share().aec_property.config_changed);
    ch.RaiseConfigChange();
}

void SetChannelEcEnable(AudioShareChannelImpl& ch, bool enable) {
    ch.UpdateSwitches([enable](ShareSwitches& s) { s.ec_enable = enable ? 1 : 0; });
    RaiseMark(ch.Share().aec_property.config_changed);
    ch.RaiseConfigChange();
}

template <class SwitchChannel>
void SetChannelStereoAec(SwitchChannel& ch, bool enable) {
    ch.UpdateSwitches([enable](auto& s) { s.stereo_aec_enable = enable ? 1 : 0; });
    RaiseMark(ch.Share().aec_property.config_changed);
    RaiseMark(ch.Share().channel_property.config_changed);  // the stereo-echo mark
    ch.RaiseConfigChange();
}

void SetChannelSharing(AudioChannelInterface& ch, AECReferencBuf* buffer, uint32_t mode, uint32_t transport) {
    ch.SetSharingSettings(buffer, mode, transport);
    ch.RaiseConfigChange();
}

// The record or the playback channel.
template <class SwitchChannel>
void SetChannelLatestBnr(SwitchChannel& ch, bool enable) {
    ch.UpdateSwitches([enable](auto& s) {
        s.latest_bnr_enable = enable ? 1 : 0;
        s.bnr_version = enable ? 2 : 1;
    });
    ch.RaiseConfigChange();
}

}  // namespace

AudioChannelManagerImpl::AudioChannelManagerImpl(Varod* varod) : m_pVarod(varod) {
    if (varod != nullptr) m_nCallId = static_cast<int32_t>(VarodCallId(varod));
    MGR_TRACE(2, "AudioChannelManagerImpl::AudioChannelManagerImpl()");
}

AudioChannelManagerImpl::~AudioChannelManagerImpl() {
    if (m_pShareChannel != nullptr) m_pShareChannel->SetAudioSharingSync(nullptr);
    if (m_pShareChannel2 != nullptr) m_pShareChannel2->SetAudioSharingSync(nullptr);
    m_pVarod = nullptr;
    m_pVoiceCodecChannel = nullptr;
    m_pSharingCodecChannel = nullptr;
    MGR_TRACE(2, "AudioChannelManagerImpl::~AudioChannelManagerImpl()");
}

void AudioChannelManagerImpl::Init() {
    MGR_TRACE(2, "AudioChannelManagerImpl::Init()");
    m_bInited = true;
    if (m_pShareChannel != nullptr) m_pShareChannel->SetAudioSharingSync(this);
    if (m_pShareChannel2 != nullptr) m_pShareChannel2->SetAudioSharingSync(this);
    SetAudioSharingECStatus(false);
}

void AudioChannelManagerImpl::UnInit() {
    MGR_TRACE(2, "AudioChannelManagerImpl::UnInit()");
    SetAudioSharingSync(nullptr);
    m_bInited = false;
}

uint32_t AudioChannelManagerImpl::OnAudioSync(uint32_t value, uint64_t value64) {
    CMrGuardRecursive g(m_SyncLock);
    if (m_pAudioSharingSync == nullptr) return TAV_E_POINTER;
    return m_pAudioSharingSync->OnAudioSync(value, value64);
}

void AudioChannelManagerImpl::SetAudioSharingSync(AudioSyncInterface* sync) {
    if (!m_bInited) {
        MGR_TRACE(2, "AudioChannelManagerImpl::SetAudioSharingSync()  is ont inited!!");
        return;
    }
    CMrGuardRecursive g(m_SyncLock);
    m_pAudioSharingSync = sync;
    MGR_TRACE(2, "AudioChannelManagerImpl::SetAudioSharingSync() sync = " << static_cast<const void*>(sync));
}

uint32_t AudioChannelManagerImpl::SetAudioSharingMode(AudioSharingMode mode) {
    if (mode == m_eSharingMode) {
        MGR_TRACE(2, "AudioChannelManagerImpl::SetAudioSharingMode()  AudioSharingMode is not changed.");
        return 0;
    }
    if (!m_bInited) {
        MGR_TRACE(2, "AudioChannelManagerImpl::SetAudioSharingMode() is ont inited!!");
        return kNotInited;
    }
    m_eSharingMode = mode;
    return 0;
}

uint32_t AudioChannelManagerImpl::SetAudioSharingTransportMode(AudioSharingTransportMode mode) {
    if (mode == m_eSharingTransportMode) {
        MGR_TRACE(2, "AudioChannelManagerImpl::SetAudioSharingTransportMode()  AudioSharingTransportMode is not "
                     "changed.");
        return 0;
    }
    if (!m_bInited) {
        MGR_TRACE(2, "AudioChannelManagerImpl::SetAudioSharingTransportMode() is ont inited!!");
        return kNotInited;
    }
    m_eSharingTransportMode = mode;
    return 0;
}

uint32_t AudioChannelManagerImpl::GetAudioSharingMode(AudioSharingMode& mode) {
    if (!m_bInited) return kNotInited;
    mode = m_eSharingMode;
    return 0;
}

uint32_t AudioChannelManagerImpl::GetAudioSharingTransportMode(AudioSharingTransportMode& mode) {
    if (!m_bInited) return kNotInited;
    mode = m_eSharingTransportMode;
    return 0;
}

uint32_t AudioChannelManagerImpl::StartSharing() {
    if (!m_bInited) {
        MGR_TRACE(2, "AudioChannelManagerImpl::StartSharing()  is ont inited!!");
        return kNotInited;
    }
    if (m_eSharingMode == AUDIO_SHARING_MODE_NONE) {
        MGR_TRACE(2, "AudioChannelManagerImpl::StartSharing() not start! AudioSharingMode = "
                         << static_cast<int>(m_eSharingMode)
                         << " AudioSharingTransportMode =" << static_cast<int>(m_eSharingTransportMode));
        return kNotInited;
    }
    if (m_pShareChannel == nullptr) {
        // Without the first share channel there is no reference buffer to
        // hand out and nothing to start: no channel is touched.
        MGR_TRACE(0, "AudioChannelManagerImpl::StartSharing() there is no share channel!");
        return TAV_E_POINTER;
    }
    const uint32_t mode = static_cast<uint32_t>(m_eSharingMode);
    const uint32_t transport = static_cast<uint32_t>(m_eSharingTransportMode);
    // The record channel mixes the shared audio in only in transport mode 1;
    // it reads the share channel's first buffer, the playback channel its second.
    if (m_eSharingTransportMode == AUDIO_SHARING_TRANSPORT_MIX && m_pRecordChannel != nullptr) {
        SetChannelSharing(*m_pRecordChannel, m_pShareChannel->SharingToRecordBuffer(), mode, transport);
    }
    if (m_pPlaybackChannel != nullptr) {
        SetChannelSharing(*m_pPlaybackChannel, m_pShareChannel->SharingToPlaybackBuffer(), mode, transport);
    }
    SetChannelSharing(*m_pShareChannel, m_pShareChannel->SharingToPlaybackBuffer(), mode, transport);
    if (m_pShareChannel2 != nullptr) {
        SetChannelSharing(*m_pShareChannel2, m_pShareChannel2->SharingToPlaybackBuffer(), mode, transport);
    }
    const bool captureStarted = m_pVarod != nullptr && VarodCaptureStarted(*m_pVarod);
    if (m_pRecordChannel != nullptr) m_pRecordChannel->Stop();
    uint32_t result = m_pShareChannel->Start();
    if (m_pShareChannel2 != nullptr) result = m_pShareChannel2->Start();
    // The record channel resumes with its processing state kept.
    if (captureStarted && m_pRecordChannel != nullptr) m_pRecordChannel->StartWithoutProcessReset();
    MGR_TRACE(2, "AudioChannelManagerImpl::StartSharing() started!  AudioSharingMode = "
                     << static_cast<int>(m_eSharingMode)
                     << " AudioSharingTransportMode =" << static_cast<int>(m_eSharingTransportMode));
    return result;
}

uint32_t AudioChannelManagerImpl::StopSharing() {
    if (!m_bInited) {
        MGR_TRACE(2, "AudioChannelManagerImpl::StopSharing()  is ont inited!!");
        return kNotInited;
    }
    uint32_t result = 0;
    if (m_pShareChannel != nullptr) result = m_pShareChannel->Stop();
    if (m_pShareChannel2 != nullptr) result = m_pShareChannel2->Stop();
    m_eSharingMode = AUDIO_SHARING_MODE_NONE;
    m_eSharingTransportMode = AUDIO_SHARING_TRANSPORT_NONE;
    AudioChannelInterface* group[] = {m_pRecordChannel, m_pPlaybackChannel, m_pShareChannel, m_pShareChannel2};
    for (AudioChannelInterface* ch : group) {
        if (ch != nullptr) SetChannelSharing(*ch, nullptr, 0, 0);
    }
    MGR_TRACE(2, "AudioChannelManagerImpl::StopSharing()");
    return result;
}

uint32_t AudioChannelManagerImpl::SetAudioSharingECStatus(bool enable) {
    if (!m_bInited) {
        MGR_TRACE(2, "AudioChannelManagerImpl::SetAudioSharingECStatus() is ont inited!!");
        return kNotInited;
    }
    // The second share channel never cancels echo.
    if (m_pShareChannel != nullptr) SetChannelEcEnable(*m_pShareChannel, enable);
    if (m_pShareChannel2 != nullptr) SetChannelEcEnable(*m_pShareChannel2, false);
    if (m_pVarod != nullptr) VarodSetSharingEcEnable(*m_pVarod, enable);
    return 0;
}

bool AudioChannelManagerImpl::GetAudioSharingECStatus() {
    if (!m_bInited || m_pShareChannel == nullptr) return false;
    return m_pShareChannel->Switches().ec_enable != 0;
}

uint32_t AudioChannelManagerImpl::SetAudioShairngECType(AudioAECAlgorithmType type) {
    if (!m_bInited) {
        MGR_TRACE(2, "AudioChannelManagerImpl::SetAudioShairngECType() is ont inited!!");
        return kNotInited;
    }
    if (type != AUDIO_AEC_TYPE_NONE && type != AUDIO_AEC_TYPE_ALPHA) {
        MGR_TRACE(2, "AudioChannelManagerImpl::SetAudioShairngECType() AudioSharingAEC does not support this type!!");
        return kUnsupportedSharingAec;
    }
    if (m_pShareChannel != nullptr) SetChannelAecType(*m_pShareChannel, type);
    if (m_pVarod != nullptr) VarodSetSharingAecType(*m_pVarod, type);
    SetAudioSharingECStatus(type == AUDIO_AEC_TYPE_ALPHA);
    return 0;
}

AudioAECAlgorithmType AudioChannelManagerImpl::GetAudioShairngECType() {
    if (!m_bInited || m_pShareChannel == nullptr) return AUDIO_AEC_TYPE_NONE;
    return static_cast<AudioAECAlgorithmType>(m_pShareChannel->Switches().aec_type);
}

uint32_t AudioChannelManagerImpl::SetVOIPAECType(AudioAECAlgorithmType type, bool apply) {
    if (m_pVarod == nullptr) return TAV_E_AUDIO_FAIL;
    uint32_t result = 0;
    if (type != AUDIO_AEC_TYPE_NONE && type != AUDIO_AEC_TYPE_ALPHA) {
        type = AUDIO_AEC_TYPE_ALPHA;
        result = TAV_E_NOTIMPL;
    }
    VarodSetVoipAecType(*m_pVarod, type);
    // Gated by the mask like every line: a negative engine trace level writes none.
    MGR_TRACE(2, "SetAudioEngineOption, set AEC type(0-none, 1 build-in, 2 webrtc, 3- zv, 4 alpha,5-pelk):"
                     << static_cast<int>(type) << ", res:" << result);
    if (m_pRecordChannel != nullptr) {
        SetChannelAecType(*m_pRecordChannel, type);
        m_pRecordChannel->RequestProcessReset();
    }
    if (apply) {
        SetConfigFromAEC(type);
        if (m_pRecordChannel != nullptr) m_pRecordChannel->SetEcEnable(m_pVarod->GetECEnable());
    }
    return result;
}

uint32_t AudioChannelManagerImpl::GetVOIPAECType(AudioAECAlgorithmType& type) {
    if (m_pRecordChannel != nullptr) {
        type = static_cast<AudioAECAlgorithmType>(m_pRecordChannel->Switches().aec_type);
    } else if (m_pVarod != nullptr) {
        type = VarodVoipAecType(*m_pVarod);
    }
    return 0;
}

uint32_t AudioChannelManagerImpl::SetConfigFromAEC(AudioAECAlgorithmType type) {
    if (m_pVarod == nullptr) return TAV_E_POINTER;
    Varod& v = *m_pVarod;
    v.SetRawDataModeForMic(false);
    v.SetRawDataModeForSpk(false);
    tagDagcTypeSettings* pair = v.GetDAGCTypeParameters();
    if (pair != nullptr) pair->speakerAgcType = pair->micAgcType = 0;
    v.SetECEnable(true);
    switch (type) {
        case AUDIO_AEC_TYPE_NONE:
            v.SetECEnable(false);
            break;
        case AUDIO_AEC_TYPE_BUILTIN:
            v.SetNSType(NS_TYPE_NONE);
            v.SetECEnable(false);
            break;
        case AUDIO_AEC_TYPE_WEBRTC:
            v.SetNSType(NS_TYPE_WEBRTC);
            if (pair != nullptr) pair->speakerAgcType = pair->micAgcType = 4;
            break;
        case AUDIO_AEC_TYPE_ZV:
            v.SetNSType(NS_TYPE_ZV);
            v.SetVPIOFlag(false);
            if (pair != nullptr) pair->speakerAgcType = pair->micAgcType = 3;
            break;
        case AUDIO_AEC_TYPE_ALPHA:
            v.SetNSType(NS_TYPE_ALPHA);
            break;
        default:
            break;
    }
    return 0;
}

uint32_t AudioChannelManagerImpl::ConfigAECType(AudioAECAlgorithmType& type, OS os) {
    auto keep = [&](std::initializer_list<AudioAECAlgorithmType> kept, AudioAECAlgorithmType replacement) {
        for (AudioAECAlgorithmType k : kept) {
            if (k == type) return 0u;
        }
        type = replacement;
        return TAV_E_NOTIMPL;
    };
    switch (os) {
        case kOsMac:
            if (m_pVarod != nullptr && m_pVarod->GetVPIOFlag()) return keep({AUDIO_AEC_TYPE_BUILTIN}, AUDIO_AEC_TYPE_BUILTIN);
            return keep({AUDIO_AEC_TYPE_NONE, AUDIO_AEC_TYPE_WEBRTC, AUDIO_AEC_TYPE_ZV, AUDIO_AEC_TYPE_ALPHA},
                        AUDIO_AEC_TYPE_ALPHA);
        case kOsWindows:
        case kOsIos:
        case kOsLinux:
            return keep({AUDIO_AEC_TYPE_NONE, AUDIO_AEC_TYPE_ALPHA}, AUDIO_AEC_TYPE_ALPHA);
        case kOsAndroid:
            return keep({AUDIO_AEC_TYPE_NONE, AUDIO_AEC_TYPE_WEBRTC, AUDIO_AEC_TYPE_ALPHA}, AUDIO_AEC_TYPE_WEBRTC);
    }
    return TAV_E_NOTIMPL;
}

uint32_t AudioChannelManagerImpl::SetPlaybackNREnable(bool enable) {
    if (m_pPlaybackChannel == nullptr) return TAV_E_POINTER;
    m_pPlaybackChannel->SetAEC_NREnable(enable);
    MGR_TRACE(2, "AudioChannelManagerImpl::SetPlaybackNREnable() Setting [ "
                     << enable << "]; Actual [" << static_cast<int>(m_pPlaybackChannel->Share().aec_property.nr_enable)
                     << "]");
    return 0;
}

uint32_t AudioChannelManagerImpl::GetPlaybackNREnable(bool& enable) {
    if (m_pPlaybackChannel == nullptr) return TAV_E_POINTER;
    enable = m_pPlaybackChannel->Share().aec_property.nr_enable != 0;
    return 0;
}

uint32_t AudioChannelManagerImpl::SetRxCallBNREnable(bool enable) {
    if (m_pPlaybackChannel == nullptr) return TAV_E_POINTER;
    // Receive-call BNR and playback NR exclude each other.
    m_pPlaybackChannel->UpdateSwitches(
        [enable](PlaybackSwitches& s) { s.receive_call_bnr_enable = enable ? 1 : 0; });
    m_pPlaybackChannel->SetAEC_NREnable(!enable);
    m_pPlaybackChannel->RaiseConfigChange();
    return 0;
}

uint32_t AudioChannelManagerImpl::GetRxCallBNREnable(bool& enable) {
    if (m_pPlaybackChannel == nullptr) return TAV_E_POINTER;
    enable = m_pPlaybackChannel->receive_call_bnr_enable;
    return 0;
}

uint32_t AudioChannelManagerImpl::EnableQUOM(bool enable) {
    if (m_pPlaybackChannel == nullptr) return TAV_E_POINTER;
    AudioDataShare& s = m_pPlaybackChannel->Share();
    s.quality_model_property.enable = enable ? 1 : 0;
    RaiseMark(s.quality_model_property.config_changed);
    m_pPlaybackChannel->RaiseConfigChange();
    return 0;
}

uint32_t AudioChannelManagerImpl::IsQUOMEnabled(bool& enabled) {
    if (m_pPlaybackChannel == nullptr) return TAV_E_POINTER;
    enabled = m_pPlaybackChannel->Share().quality_model_property.enable != 0;
    return 0;
}

// With process-based sharing the second share channel carries the shared audio.
AudioShareChannelImpl* AudioChannelManagerImpl::SharingCodecSource() const {
    if (m_pShareChannel2 != nullptr && m_pVarod != nullptr && VarodProcessSharing(*m_pVarod)) return m_pShareChannel2;
    return m_pShareChannel;
}

uint32_t AudioChannelManagerImpl::GetSharingCodecChannel(unsigned ssrc) {
    MGR_TRACE(3, "AudioChannelManagerImpl::GetSharingCodecChannel() ssrc = " << ssrc);
    AudioShareChannelImpl* src = SharingCodecSource();
    m_pSharingCodecChannel = src != nullptr ? src->CreatQixAeRecordChannel(ssrc) : nullptr;
    return kSharingCodecChannelId;
}

uint32_t AudioChannelManagerImpl::GetAudioStreamCodecChannel(unsigned ssrc) {
    MGR_TRACE(3, "AudioChannelManagerImpl::GetAudioStreamCodecChannel() ssrc = " << ssrc);
    m_pAudioStreamCodecChannel =
        m_pStreamEncodeChannel != nullptr ? m_pStreamEncodeChannel->CreatQixAeRecordChannel(ssrc) : nullptr;
    return kAudioStreamCodecChannelId;
}

uint32_t AudioChannelManagerImpl::SetSharingCodec(const tagQixAECodecInst& codec) {
    // The loopback face has no FEC switch; the share channel's encoder runs
    // without in-band FEC by its own set-up.
    if (m_pSharingCodecChannel != nullptr) m_pSharingCodecChannel->SetSendCodec(codec, false);
    return 0;
}

// The audio-stream codec channel's face is still to come: nothing to call.
uint32_t AudioChannelManagerImpl::SetAudioStreamCodec(const tagQixAECodecInst&) { return 0; }
uint32_t AudioChannelManagerImpl::GetShareEnCoderStatisticInfo(tagQixAECodecStatistics&) { return 0; }
uint32_t AudioChannelManagerImpl::getEncodeDropFrameInMSForStovara() { return 0; }

uint32_t AudioChannelManagerImpl::SetSharingMuteStatus(bool muted) {
    if (m_pVarod != nullptr) VarodSetSharingMute(*m_pVarod, muted);
    return 0;
}
uint32_t AudioChannelManagerImpl::GetSharingMuteStatus(bool& muted) {
    if (m_pVarod != nullptr) muted = VarodSharingMute(*m_pVarod);
    return 0;
}
uint32_t AudioChannelManagerImpl::SetAudioStreamMuteStatus(bool muted) {
    if (m_pVarod != nullptr) VarodSetAudioStreamMute(*m_pVarod, muted);
    return 0;
}
uint32_t AudioChannelManagerImpl::GetAudioStreamMuteStatus(bool& muted) {
    if (m_pVarod != nullptr) muted = VarodAudioStreamMute(*m_pVarod);
    return 0;
}

uint32_t AudioChannelManagerImpl::EnableLatestBNRVersion(bool enable, bool forRecord) {
    if (forRecord) {
        if (m_pRecordChannel == nullptr) return TAV_E_POINTER;
        SetChannelLatestBnr(*m_pRecordChannel, enable);
    } else {
        if (m_pPlaybackChannel == nullptr) return TAV_E_POINTER;
        SetChannelLatestBnr(*m_pPlaybackChannel, enable);
    }
    return 0;
}

uint32_t AudioChannelManagerImpl::IsLatestBNRVersionEnabled(bool& enabled, bool forRecord) {
    // The switch records, not the share copies other writers change meanwhile.
    if (forRecord) {
        if (m_pRecordChannel == nullptr) return TAV_E_POINTER;
        enabled = m_pRecordChannel->Switches().latest_bnr_enable != 0;
    } else {
        if (m_pPlaybackChannel == nullptr) return TAV_E_POINTER;
        enabled = m_pPlaybackChannel->Switches().latest_bnr_enable != 0;
    }
    return 0;
}

uint32_t AudioChannelManagerImpl::EnableMobileLatestSTVersion(bool enable) {
    MGR_TRACE(2, "AudioChannelManagerImpl::EnableMobileLatestSTVersion() enable = " << enable);
    return m_pRecordChannel != nullptr ? 0 : TAV_E_POINTER;
}

uint32_t AudioChannelManagerImpl::IsMobileLatestSTVersionEnabled(bool&) {
    return m_pRecordChannel != nullptr ? 0 : TAV_E_POINTER;
}

uint32_t AudioChannelManagerImpl::SetAgcOptimalParamConfig(const UlmarinOptimalConfig_LocalAudioAgc* config) {
    if (config == nullptr) return TAV_E_OBJECT_NOT_EXIST;
    if (m_pRecordChannel == nullptr) {
        MGR_TRACE(0, "AudioChannelManagerImpl::SetAgcOptimalParamConfig, there is no record audio processing channel!");
        return TAV_E_OBJECT_NOT_EXIST;
    }
    m_pRecordChannel->SetAgcOptimalParamConfig(config);
    return 0;
}

uint32_t AudioChannelManagerImpl::SetVornAECOptStatus(bool enable) {
    if (m_pRecordChannel == nullptr) return TAV_E_RECORD_CHANNEL_NOTCREATE;
    StoreSettingByte(m_pRecordChannel->Share().aec_property.vorn_aec_opt_enable, enable);
    RaiseMark(m_pRecordChannel->Share().aec_property.config_changed);
    m_pRecordChannel->RaiseConfigChange();
    return 0;
}

uint32_t AudioChannelManagerImpl::GetVornAECOptStatus(bool& enable) {
    if (m_pRecordChannel == nullptr) return TAV_E_RECORD_CHANNEL_NOTCREATE;
    enable = LoadSettingByte(m_pRecordChannel->Share().aec_property.vorn_aec_opt_enable) != 0;
    return 0;
}

uint32_t AudioChannelManagerImpl::SetDesktopVornAECOptStatus(bool enable) {
    if (m_pRecordChannel == nullptr) return TAV_E_RECORD_CHANNEL_NOTCREATE;
    StoreSettingByte(m_pRecordChannel->Share().aec_property.desktop_vorn_aec_opt_enable, enable);
    RaiseMark(m_pRecordChannel->Share().aec_property.config_changed);
    m_pRecordChannel->RaiseConfigChange();
    return 0;
}

uint32_t AudioChannelManagerImpl::GetDesktopVornAECOptStatus(bool& enable) {
    if (m_pRecordChannel == nullptr) return TAV_E_RECORD_CHANNEL_NOTCREATE;
    enable = LoadSettingByte(m_pRecordChannel->Share().aec_property.desktop_vorn_aec_opt_enable) != 0;
    return 0;
}

uint32_t AudioChannelManagerImpl::SetStereoAECStatus(bool enable) {
    if (m_pRecordChannel != nullptr) SetChannelStereoAec(*m_pRecordChannel, enable);
    if (m_pShareChannel != nullptr) SetChannelStereoAec(*m_pShareChannel, enable);
    if (m_pShareChannel2 != nullptr) SetChannelStereoAec(*m_pShareChannel2, false);
    if (m_pPlaybackChannel != nullptr) SetChannelStereoAec(*m_pPlaybackChannel, enable);
    const bool processSharing = m_pVarod != nullptr && VarodProcessSharing(*m_pVarod);
    const bool complete = m_pRecordChannel != nullptr && m_pShareChannel != nullptr && m_pPlaybackChannel != nullptr &&
                          (m_pShareChannel2 != nullptr || !processSharing);
    return complete ? 0 : TAV_E_RECORD_CHANNEL_NOTCREATE;
}

uint32_t AudioChannelManagerImpl::GetStereoAECStatus(bool& enable) {
    if (m_pRecordChannel == nullptr) return TAV_E_RECORD_CHANNEL_NOTCREATE;
    enable = m_pRecordChannel->Switches().stereo_aec_enable != 0;
    return 0;
}

// Local data taps and external processing hooks: the manager only routes.

uint32_t AudioChannelManagerImpl::AddDataTransportAudioContentBeforEncode(IQixAeAudioDataExternalTransport* t) {
    // The loopback codec channel's face carries no local taps.
    const uint32_t result = m_pSharingCodecChannel != nullptr ? TAV_E_NOTIMPL : 0;
    MGR_TRACE(2, "AudioChannelManagerImpl::AddDataTransportAudioContentBeforEncode " << static_cast<const void*>(t));
    return result;
}

uint32_t AudioChannelManagerImpl::RemoveDataTransportAudioContentBeforEncode(IQixAeAudioDataExternalTransport* t) {
    const uint32_t result = m_pSharingCodecChannel != nullptr ? TAV_E_NOTIMPL : 0;
    MGR_TRACE(2,
              "AudioChannelManagerImpl::RemoveDataTransportAudioContentBeforEncode " << static_cast<const void*>(t));
    return result;
}

uint32_t AudioChannelManagerImpl::AddDataTransportPlaybackAfterAGC(IQixAeAudioDataExternalTransport* t) {
    uint32_t result = 0;
    if (m_pPlaybackChannel != nullptr) result = m_pPlaybackChannel->AddLocalDataTransport(t, kDataTransportAfterChain);
    MGR_TRACE(2, "AudioChannelManagerImpl::AddDataTransportPlaybackAfterAGC " << static_cast<const void*>(t));
    return result;
}

uint32_t AudioChannelManagerImpl::RemoveDataTransportPlaybackAfterAGC(IQixAeAudioDataExternalTransport* t) {
    uint32_t result = 0;
    if (m_pPlaybackChannel != nullptr) {
        result = m_pPlaybackChannel->RemoveLocalDataTransport(t, kDataTransportAfterChain);
    }
    MGR_TRACE(2, "AudioChannelManagerImpl::RemoveDataTransportPlaybackAfterAGC " << static_cast<const void*>(t));
    return result;
}

uint32_t AudioChannelManagerImpl::AddDataTransportPlaybacktBeforeMixing(IQixAeAudioDataExternalTransport* t) {
    uint32_t result = 0;
    if (m_pPlaybackChannel != nullptr) {
        result = m_pPlaybackChannel->AddLocalDataTransport(t, kDataTransportBeforeMixing);
    }
    MGR_TRACE(2, "AudioChannelManagerImpl::AddDataTransportPlaybacktBeforeMixing " << static_cast<const void*>(t));
    return result;
}

uint32_t AudioChannelManagerImpl::RemoveDataTransportPlaybacktBeforeMixing(IQixAeAudioDataExternalTransport* t) {
    uint32_t result = 0;
    if (m_pPlaybackChannel != nullptr) {
        result = m_pPlaybackChannel->RemoveLocalDataTransport(t, kDataTransportBeforeMixing);
    }
    MGR_TRACE(2, "AudioChannelManagerImpl::RemoveDataTransportPlaybacktBeforeMixing " << static_cast<const void*>(t));
    return result;
}

uint32_t AudioChannelManagerImpl::AddAudioContentExternalProcessingBeforEncode(IQixAeMediaExternalProcessing* hook) {
    MGR_TRACE(2, "AudioChannelManagerImpl::AddAudioContentExternalProcessingBeforEncode "
                     << static_cast<const void*>(hook));
    if (m_pSharingCodecChannel == nullptr) {
        MGR_TRACE(0, "AudioChannelManagerImpl::AddAudioContentExternalProcessingBeforEncode, there is no sharing audio "
                     "channel!");
        return TAV_E_OBJECT_NOT_EXIST;
    }
    return TAV_E_NOTIMPL;  // the loopback codec channel's face carries no hooks
}

uint32_t AudioChannelManagerImpl::RemoveAudioContentExternalProcessingBeforEncode(
    IQixAeMediaExternalProcessing* hook) {
    MGR_TRACE(2, "AudioChannelManagerImpl::RemoveAudioContentExternalProcessingBeforEncode "
                     << static_cast<const void*>(hook));
    if (m_pSharingCodecChannel == nullptr) {
        MGR_TRACE(0, "AudioChannelManagerImpl::RemoveAudioContentExternalProcessingBeforEncode, there is no sharing "
                     "audio channel!");
        return TAV_E_OBJECT_NOT_EXIST;
    }
    return TAV_E_NOTIMPL;
}

uint32_t AudioChannelManagerImpl::AddDataExternalProcessingPlaybackBeforeAEC(IQixAeMediaExternalProcessing* hook) {
    MGR_TRACE(2, "AudioChannelManagerImpl::AddDataExternalProcessingPlaybackBeforeAEC "
                     << static_cast<const void*>(hook));
    if (m_pPlaybackChannel == nullptr) {
        MGR_TRACE(2, "AudioChannelManagerImpl::AddDataExternalProcessingPlaybackBeforeAEC,  there is no playback "
                     "channel");
        return TAV_E_OBJECT_NOT_EXIST;
    }
    return m_pPlaybackChannel->AddDataExternalProcessing(hook, kMediaProcessingPlaybackBeforeAec, 0);
}

uint32_t AudioChannelManagerImpl::RemoveDataExternalProcessingPlaybackBeforeAEC(IQixAeMediaExternalProcessing* hook) {
    MGR_TRACE(2, "AudioChannelManagerImpl::RemoveDataExternalProcessingPlaybackBeforeAEC "
                     << static_cast<const void*>(hook));
    if (m_pPlaybackChannel == nullptr) {
        MGR_TRACE(2, "AudioChannelManagerImpl::RemoveDataExternalProcessingPlaybackBeforeAEC, there is no playback "
                     "channel");
        return TAV_E_OBJECT_NOT_EXIST;
    }
    return m_pPlaybackChannel->RemoveDataExternalProcessing(hook, kMediaProcessingPlaybackBeforeAec, 0);
}

uint32_t AudioChannelManagerImpl::AddDataExternalProcessingPlaybackBeforeMixing(IQixAeMediaExternalProcessing* hook) {
    MGR_TRACE(2, "AudioChannelManagerImpl::AddDataExternalProcessingPlaybackBeforeMixing "
                     << static_cast<const void*>(hook));
    if (m_pPlaybackChannel == nullptr) {
        MGR_TRACE(2, "AudioChannelManagerImpl::AddDataExternalProcessingPlaybackBeforeMixing,  there is no playback "
                     "channel");
        return TAV_E_OBJECT_NOT_EXIST;
    }
    return m_pPlaybackChannel->AddDataExternalProcessing(hook, kMediaProcessingPlaybackBeforeMixing, 0);
}

uint32_t AudioChannelManagerImpl::RemoveDataExternalProcessingPlaybackBeforeMixing(
    IQixAeMediaExternalProcessing* hook) {
    MGR_TRACE(2, "AudioChannelManagerImpl::RemoveDataExternalProcessingPlaybackBeforeMixing "
                     << static_cast<const void*>(hook));
    if (m_pPlaybackChannel == nullptr) {
        MGR_TRACE(2, "AudioChannelManagerImpl::RemoveDataExternalProcessingPlaybackBeforeMixing, there is no "
                     "playback channel");
        return TAV_E_OBJECT_NOT_EXIST;
    }
    return m_pPlaybackChannel->RemoveDataExternalProcessing(hook, kMediaProcessingPlaybackBeforeMixing, 0);
}

}  // namespace ulmarin
