#include "channel/AudioChannelManagerImpl.h"

#include "channel/AudioRecordChannelImpl.h"
#include "channel/ChangeMark.h"
#include "channel/VarodAccess.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"

namespace ulmarin {

#define MGR_TRACE(level, body) QIXAE_TRACE_CALLID(level, m_nCallId, body)

namespace {

// Echo settings of a channel: value first, marks last.
void SetChannelAecType(AudioChannelInterface& ch, AudioAECAlgorithmType type) {
    ch.Share().aec_property.aec_type = static_cast<uint32_t>(type);
    RaiseMark(ch.Share().aec_property.config_changed);
    ch.RaiseConfigChange();
}

void SetChannelEcEnable(AudioChannelInterface& ch, bool enable) {
    ch.Share().aec_property.enable = enable ? 1 : 0;
    RaiseMark(ch.Share().aec_property.config_changed);
    ch.RaiseConfigChange();
}

}  // namespace

AudioChannelManagerImpl::AudioChannelManagerImpl(Varod* varod) : m_pVarod(varod) {
    if (varod != nullptr) m_nCallId = static_cast<int32_t>(VarodCallId(varod));
    MGR_TRACE(2, "AudioChannelManagerImpl::AudioChannelManagerImpl()");
}

AudioChannelManagerImpl::~AudioChannelManagerImpl() {
    // Detaching from the share channels goes here once they are attached.
    m_pVarod = nullptr;
    m_pVoiceCodecChannel = nullptr;
    m_pSharingCodecChannel = nullptr;
    MGR_TRACE(2, "AudioChannelManagerImpl::~AudioChannelManagerImpl()");
}

void AudioChannelManagerImpl::Init() {
    MGR_TRACE(2, "AudioChannelManagerImpl::Init()");
    m_bInited = true;
    // Installs itself as the share channels' sync object once they exist.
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
    return TAV_E_POINTER;  // the share channels' start runs here once they exist
}

uint32_t AudioChannelManagerImpl::StopSharing() {
    if (!m_bInited) {
        MGR_TRACE(2, "AudioChannelManagerImpl::StopSharing()  is ont inited!!");
        return kNotInited;
    }
    uint32_t result = 0;  // the last share channel's Stop result once they exist
    m_eSharingMode = AUDIO_SHARING_MODE_NONE;
    m_eSharingTransportMode = AUDIO_SHARING_TRANSPORT_NONE;
    if (m_pRecordChannel != nullptr) {
        m_pRecordChannel->SetSharingSettings(nullptr, 0, 0);
        m_pRecordChannel->RaiseConfigChange();
    }
    MGR_TRACE(2, "AudioChannelManagerImpl::StopSharing()");
    return result;
}

uint32_t AudioChannelManagerImpl::SetAudioSharingECStatus(bool enable) {
    if (!m_bInited) {
        MGR_TRACE(2, "AudioChannelManagerImpl::SetAudioSharingECStatus() is ont inited!!");
        return kNotInited;
    }
    // First share channel: enable; second: always off (once they exist).
    if (m_pVarod != nullptr) VarodSetSharingEcEnable(*m_pVarod, enable);
    return 0;
}

bool AudioChannelManagerImpl::GetAudioSharingECStatus() { return false; }  // the first share channel's enable

uint32_t AudioChannelManagerImpl::SetAudioShairngECType(AudioAECAlgorithmType type) {
    if (!m_bInited) {
        MGR_TRACE(2, "AudioChannelManagerImpl::SetAudioShairngECType() is ont inited!!");
        return kNotInited;
    }
    if (type != AUDIO_AEC_TYPE_NONE && type != AUDIO_AEC_TYPE_ALPHA) {
        MGR_TRACE(2, "AudioChannelManagerImpl::SetAudioShairngECType() AudioSharingAEC does not support this type!!");
        return kUnsupportedSharingAec;
    }
    if (m_pVarod != nullptr) VarodSetSharingAecType(*m_pVarod, type);
    SetAudioSharingECStatus(type == AUDIO_AEC_TYPE_ALPHA);
    return 0;
}

AudioAECAlgorithmType AudioChannelManagerImpl::GetAudioShairngECType() { return AUDIO_AEC_TYPE_NONE; }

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
        if (m_pRecordChannel != nullptr) SetChannelEcEnable(*m_pRecordChannel, m_pVarod->GetECEnable());
    }
    return result;
}

uint32_t AudioChannelManagerImpl::GetVOIPAECType(AudioAECAlgorithmType& type) {
    if (m_pRecordChannel != nullptr) {
        type = static_cast<AudioAECAlgorithmType>(m_pRecordChannel->Share().aec_property.aec_type);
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

// Playback-channel operations: the channel is not attached yet.
uint32_t AudioChannelManagerImpl::SetPlaybackNREnable(bool) { return TAV_E_POINTER; }
uint32_t AudioChannelManagerImpl::GetPlaybackNREnable(bool&) { return TAV_E_POINTER; }
uint32_t AudioChannelManagerImpl::SetRxCallBNREnable(bool) { return TAV_E_POINTER; }
uint32_t AudioChannelManagerImpl::GetRxCallBNREnable(bool&) { return TAV_E_POINTER; }
uint32_t AudioChannelManagerImpl::EnableQUOM(bool) { return TAV_E_POINTER; }
uint32_t AudioChannelManagerImpl::IsQUOMEnabled(bool&) { return TAV_E_POINTER; }

// Codec channels for shared audio (21) and the second stream (22): asked of
// the share and stream-encode channels once they exist; until then null.
uint32_t AudioChannelManagerImpl::GetSharingCodecChannel(unsigned ssrc) {
    MGR_TRACE(3, "AudioChannelManagerImpl::GetSharingCodecChannel() ssrc = " << ssrc);
    m_pSharingCodecChannel = nullptr;
    return kSharingCodecChannelId;
}
uint32_t AudioChannelManagerImpl::GetAudioStreamCodecChannel(unsigned ssrc) {
    MGR_TRACE(3, "AudioChannelManagerImpl::GetAudioStreamCodecChannel() ssrc = " << ssrc);
    m_pAudioStreamCodecChannel = nullptr;
    return kAudioStreamCodecChannelId;
}
uint32_t AudioChannelManagerImpl::SetSharingCodec(const tagQixAECodecInst&) { return 0; }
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
    if (!forRecord || m_pRecordChannel == nullptr) return TAV_E_POINTER;
    m_pRecordChannel->latest_bnr_enable = enable;
    m_pRecordChannel->bnr_version = enable ? 2 : 1;
    m_pRecordChannel->RaiseConfigChange();
    return 0;
}

uint32_t AudioChannelManagerImpl::IsLatestBNRVersionEnabled(bool& enabled, bool forRecord) {
    if (!forRecord || m_pRecordChannel == nullptr) return TAV_E_POINTER;
    enabled = m_pRecordChannel->latest_bnr_enable;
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
    m_pRecordChannel->Share().aec_property.vorn_aec_opt_enable = enable ? 1 : 0;
    RaiseMark(m_pRecordChannel->Share().aec_property.config_changed);
    m_pRecordChannel->RaiseConfigChange();
    return 0;
}

uint32_t AudioChannelManagerImpl::GetVornAECOptStatus(bool& enable) {
    if (m_pRecordChannel == nullptr) return TAV_E_RECORD_CHANNEL_NOTCREATE;
    enable = m_pRecordChannel->Share().aec_property.vorn_aec_opt_enable != 0;
    return 0;
}

uint32_t AudioChannelManagerImpl::SetDesktopVornAECOptStatus(bool enable) {
    if (m_pRecordChannel == nullptr) return TAV_E_RECORD_CHANNEL_NOTCREATE;
    m_pRecordChannel->Share().aec_property.desktop_vorn_aec_opt_enable = enable ? 1 : 0;
    RaiseMark(m_pRecordChannel->Share().aec_property.config_changed);
    m_pRecordChannel->RaiseConfigChange();
    return 0;
}

uint32_t AudioChannelManagerImpl::GetDesktopVornAECOptStatus(bool& enable) {
    if (m_pRecordChannel == nullptr) return TAV_E_RECORD_CHANNEL_NOTCREATE;
    enable = m_pRecordChannel->Share().aec_property.desktop_vorn_aec_opt_enable != 0;
    return 0;
}

uint32_t AudioChannelManagerImpl::SetStereoAECStatus(bool enable) {
    if (m_pRecordChannel != nullptr) {
        AudioDataShare& s = m_pRecordChannel->Share();
        s.aec_property.stereo_aec_enable = enable ? 1 : 0;
        RaiseMark(s.aec_property.config_changed);
        RaiseMark(s.channel_property.config_changed);  // the stereo-echo mark
        m_pRecordChannel->RaiseConfigChange();
    }
    // The share channels and the playback channel get theirs once they
    // exist; until then the group is incomplete.
    return TAV_E_RECORD_CHANNEL_NOTCREATE;
}

uint32_t AudioChannelManagerImpl::GetStereoAECStatus(bool& enable) {
    if (m_pRecordChannel == nullptr) return TAV_E_RECORD_CHANNEL_NOTCREATE;
    enable = m_pRecordChannel->Share().aec_property.stereo_aec_enable != 0;
    return 0;
}

}  // namespace ulmarin
