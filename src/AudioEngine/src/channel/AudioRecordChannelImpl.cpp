#include "channel/AudioRecordChannelImpl.h"

#include "channel/AudioBusService.h"
#include "channel/ChangeMark.h"
#include "channel/VarodAccess.h"
#include "foundation/TavErrorCodes.h"

namespace ulmarin {

namespace {

uint32_t FrameSizeForRate(uint32_t rate) {
    switch (rate) {
        case 8000: case 11025: case 16000: case 22050: case 24000:
        case 32000: case 44100: case 48000: case 96000:
            return rate / 100;
        default:
            return 0;
    }
}

constexpr int kSessionAudio = 0;
constexpr int kSessionThree = 3;

}  // namespace

AudioRecordChannelImpl::AudioRecordChannelImpl(uint32_t sampleRate, AudioBusService* service, Varod* varod)
    : AudioChannelImpl(sampleRate), m_busService(service), m_varod(varod) {
    SetFrameSizeInSample(FrameSizeForRate(sampleRate));
    if (varod != nullptr) {
        m_callId = static_cast<int32_t>(VarodCallId(varod));
        m_configAudio.InitTavConfig(static_cast<uint32_t>(m_callId), kSessionAudio);
        m_configSession3.InitTavConfig(static_cast<uint32_t>(m_callId), kSessionThree);
    }
    QIXAE_TRACE_THIS(2, "AudioRecordChannelImpl::AudioRecordChannelImpl() end.");
}

AudioRecordChannelImpl::~AudioRecordChannelImpl() {
    QIXAE_TRACE_THIS(2, "AudioRecordChannelImpl::~AudioRecordChannelImpl() end.");
    UnInit();
    m_varod = nullptr;
}

uint32_t AudioRecordChannelImpl::Init() {
    if (!TransitInit("AudioRecordChannelImpl::Init")) {
        QIXAE_TRACE_THIS(2, "AudioRecordChannelImpl::Init() end.");
        return TAV_E_WRONG_STATE;
    }
    m_referenceFrame.Reinit();
    // The stream adapter and the record chain attach here once they exist;
    // the chain copies the microphone switch from the channel's share.
    m_share.dagc_property.is_mic = 1;
    RaiseMark(m_share.dagc_property.config_changed);
    RaiseConfigChange();
    CheckDumpSetting();
    // Bus rings (up-stream adapter and record chain) are sized from those two
    // shares, so they are set up together with them.
    QIXAE_TRACE_THIS(2, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                       << "record_channel-reference buffer pointer = "
                                       << static_cast<const void*>(m_referenceBuffer) << ", ref_size:"
                                       << 3 * frame_size);
    return 0;
}

uint32_t AudioRecordChannelImpl::UnInit() {
    Stop();
    if (!TransitUnInit("AudioRecordChannelImpl::UnInit")) return TAV_E_WRONG_STATE;
    // Mixing chain, codec channel, stream adapter, record chain and reference
    // buffer go here in this order once they are attached.
    m_mixingChain = nullptr;
    m_codecChannel = nullptr;
    m_streamAdapter = nullptr;
    m_recordChain = nullptr;
    m_referenceBuffer = nullptr;
    return 0;
}

uint32_t AudioRecordChannelImpl::Start() {
    if (!TransitStart("AudioRecordChannelImpl::Start")) return TAV_E_WRONG_STATE;
    m_configTraceCount.Reset();
    m_beginTraceCount.Reset();
    m_endTraceCount.Reset();
    AudioChannelImpl::Start();
    return 0;
}

uint32_t AudioRecordChannelImpl::StartWithoutProcessReset() {
    if (!TransitStart("AudioRecordChannelImpl::Start")) return TAV_E_WRONG_STATE;
    m_configTraceCount.Reset();
    m_beginTraceCount.Reset();
    m_endTraceCount.Reset();
    AudioChannelImpl::StartWithoutProcessReset();
    return 0;
}

uint32_t AudioRecordChannelImpl::Stop() {
    if (!TransitStop("AudioRecordChannelImpl::Stop")) return TAV_E_WRONG_STATE;
    if (m_referenceBuffer != nullptr) m_referenceBuffer->Stop();
    return AudioChannelImpl::Stop();
}

uint32_t AudioRecordChannelImpl::Mute() {
    QIXAE_TRACE_THIS(2, "AudioRecordChannelImpl::Mute()");
    // The codec record channel's digital mute answers here once it is
    // attached; without it the call is refused.
    QIXAE_TRACE_THIS(1, "AudioRecordChannelImpl::Mute() record_channel = nullptr");
    return TAV_E_POINTER;
}

uint32_t AudioRecordChannelImpl::UnMute() {
    QIXAE_TRACE_THIS(2, "AudioRecordChannelImpl::UnMute()");
    // The codec record channel's digital mute answers here once it is
    // attached; without it the call is refused.
    QIXAE_TRACE_THIS(1, "AudioRecordChannelImpl::UnMute() record_channel = nullptr");
    return TAV_E_POINTER;
}

uint32_t AudioRecordChannelImpl::SetVolume(unsigned /*v*/) {
    // v / 65535 goes to the codec channel's gain once it is attached.
    return TAV_E_POINTER;
}

uint32_t AudioRecordChannelImpl::GetVolume(unsigned& /*v*/) { return TAV_E_POINTER; }

int AudioRecordChannelImpl::OnCaptureData(CQixAeMediaBlock* /*block*/) { return 0; }

int AudioRecordChannelImpl::OnCaptureData(short* pcm, int samples, unsigned rate) {
    QIXAE_TRACE_HOT(m_beginTraceCount, 3, "AudioRecordChannelImpl::OnCaptureData() begin.");
    if (GetState() == kAudioModuleStateRunning && pcm != nullptr && samples > 0) {
        if (m_referenceBuffer != nullptr && m_resetReference.exchange(false, std::memory_order_acq_rel)) {
            // The reference buffer's reset runs here once it is attached.
            QIXAE_TRACE(2, "AudioRecordChannelImpl::OnCaptureData() reset AEC reference buffer after capture restart");
        }
        ConfigProcessing();
        if (TakeProcessReset()) {
            // Stream adapter, record chain, reference buffer and mixing chain
            // reset here once attached.
        }
        if (TakeResetWithoutProcess()) {
            // The mixing chain resets here once attached.
        }
        // The up-stream adapter cuts the chunk into first_frames; without it
        // no frame is produced.
        (void)rate;
        AddFrames(first_frames.current_size);
        RecordProcessing();
    }
    QIXAE_TRACE_HOT(m_endTraceCount, 3, "AudioRecordChannelImpl::OnCaptureData() end.");
    return 0;
}

void AudioRecordChannelImpl::RecordProcessing() {
    // Per frame: reference frame, record chain, sharing mix, media block with
    // ConvertToPcm16, codec channel hand-over and metrics; each needs its
    // component, so with none attached the frames are only consumed.
    first_frames.current_size = 0;
}

void AudioRecordChannelImpl::ConvertToPcm16(const float* in, int16_t* out, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        float s = in[i] * 32767.0f;
        if (s > 32767.0f) {
            out[i] = 32767;
        } else if (s < -32768.0f) {
            out[i] = -32768;
        } else {
            out[i] = static_cast<int16_t>(s);  // toward zero
        }
    }
}

uint32_t AudioRecordChannelImpl::ConfigProcessing() {
    if (TakeConfigChange()) {
        QIXAE_TRACE_HOT_THIS(m_configTraceCount, 2,
                             "[N]" << "AudioRecordChannelImpl::ConfigProcessing() begin, config_change_=" << true);
        // The chain's settings (signal analysis, echo canceller, analog and
        // digital AGC, optimal AGC) are copied here once the chain is
        // attached; their marks stay raised until then.
        if (m_referenceBuffer != nullptr) m_referenceBuffer->Start();
        CheckDumpSetting();
        bool asked = false;
        uint32_t r = ApplySharingSettings(&asked);
        if (asked && r != 0) {
            QIXAE_TRACE_THIS(0, "AudioRecordChannelImpl::ConfigProcessing(),Set sharing channel sink  : cannot start "
                                "buffer or buffer has started. ");
        }
    }
    return 0;
}

uint32_t AudioRecordChannelImpl::CheckDumpSetting() {
    // Copies the echo-canceller and digital-AGC dump enables into the record
    // chain's share once the chain is attached.
    return 0;
}

void AudioRecordChannelImpl::OnCaptureRestarted() {
    m_resetReference.store(true, std::memory_order_release);
    QIXAE_TRACE(2, "AudioRecordChannelImpl::OnCaptureRestarted() set reset AEC reference flag");
}

CQixAeRecordChannel* AudioRecordChannelImpl::CreatQixAeRecordChannel(int id, unsigned /*ssrc*/) {
    ModuleState s = GetState();
    bool ready = s == kAudioModuleStateInited || s == kAudioModuleStateRunning || s == kAudioModuleStateStopped;
    if (id == kCodecChannelId && ready && m_codecChannel != nullptr) {
        m_configAudio.SetTavConfig("RecordChannelCreated", ConfigData(1));
        return m_codecChannel;
    }
    QIXAE_TRACE_THIS(2, "AudioRecordChannelImpl::CreatQixAeRecordChannel() end, return NULL.");
    return nullptr;
}

uint32_t AudioRecordChannelImpl::SetAudioMetricsDataSink(IQixAudioMetricsDataSink* sink) {
    if (sink == nullptr) {
        QIXAE_TRACE_THIS(0, " AudioRecordChannelImpl::SetAudioMetricsDataSink() failed, the audio_metrics_data_sink "
                            "is NULL ");
        return TAV_E_POINTER;
    }
    m_metricsSink = sink;  // handed to the record chain as well once attached
    return 0;
}

uint32_t AudioRecordChannelImpl::SetChannelAudioEventSink(IQixAeEventSink* /*sink*/) {
    CMrGuardRecursive g(m_lock);
    // Handed to the record chain once it is attached.
    return TAV_E_POINTER;
}

uint32_t AudioRecordChannelImpl::SetMultiMicProximityGroup(unsigned char group, bool leader) {
    QIXAE_TRACE_THIS(2, "AudioRecordChannelImpl::SetMultiMicProximityGroup() group id = "
                            << static_cast<unsigned>(group) << " leader = " << leader);
    m_groupId = group >= 128 ? static_cast<int16_t>(-1) : static_cast<int16_t>(group);
    m_leader = leader ? 1 : 0;
    return 0;
}

uint32_t AudioRecordChannelImpl::ProcessMultiMicRzssToken(unsigned long long token, unsigned char flag) {
    m_token = token;
    m_tokenFlag = flag;
    return 0;
}

bool AudioRecordChannelImpl::SetAEC_NREnable(bool enable) {
    uint8_t nr = (enable && !bnr_enable && m_share.aec_property.music_mode == 0) ? 1 : 0;
    m_share.aec_property.nr_enable = nr;
    QIXAE_TRACE_THIS(2, "AudioRecordChannelImpl::SetAEC_NREnable AEC_NR = "
                            << (nr != 0) << "; BNR = " << bnr_enable << "; BNR Talker Mode = "
                            << static_cast<unsigned>(bnr_talker_mode) << "; MusicMode = "
                            << (m_share.aec_property.music_mode != 0));
    RaiseMark(m_share.aec_property.config_changed);
    RaiseConfigChange();
    return true;
}

uint32_t AudioRecordChannelImpl::InitTavConfig(unsigned callId, int sessionType, int direction) {
    QIXAE_TRACE_THIS(2, "AudioRecordChannelImpl::InitTavConfig" << " callId=" << callId << " sessionType="
                                                               << sessionType << " dir=" << direction);
    if (sessionType != kSessionAudio && sessionType != kSessionThree) return TAV_E_UNSUPPORTED_VALUE;
    tavStore::TavConfigHelper& cfg = sessionType == kSessionAudio ? m_configAudio : m_configSession3;
    cfg.SubscribeConfig("SubscribeConfigSample", [](const tavStore::TavConfigEvent&) {});
    if (sessionType == kSessionAudio) {
        m_configAudio.SubscribeConfig("JointNlpV3Perf", [this](const tavStore::TavConfigEvent& ev) {
            bool v = ev.GetValue().ToBool();
            if (v) {
                RaiseMark(m_share.aec_property.is_joint_nlp_v3_disabled_by_perf);
            } else {
                ClearMark(m_share.aec_property.is_joint_nlp_v3_disabled_by_perf);
            }
            QIXAE_TRACE(2, " AudioRecordChannelImpl::InitTavConfig updated is_joint_nlp_v3_disabled_by_perf to " << v);
        });
    }
    return 0;
}

}  // namespace ulmarin
