// AudioPlaybackChannelImpl: the settings applied at the start of every render
// call (ConfigProcessing) and the watermark set-up.
#include <cstring>

#include "channel/SwitchFieldCopy.h"
#include "channel/AudioPlaybackChannelImpl.h"
#include "channel/ChangeMark.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "processing/AECReferencBuf.h"
#include "processing/AudioStreamAdapter.h"
#include "processing/PlaybackAudioProcessing.h"

namespace ulmarin {

namespace {

constexpr uint32_t kWatermarkOff = 0;
constexpr uint32_t kWatermarkAsked = 1;
constexpr uint32_t kWatermarkSettingUp = 2;
constexpr uint32_t kWatermarkRunning = 3;
constexpr uint32_t kWatermarkNoAvx2 = 0x8000;
constexpr int kOrgBlobSize = 20;
constexpr int kIdBlobSize = 8;

// A NUL-terminated copy of a text field that may lack its terminator.
template <size_t N>
void CopyText(char (&dst)[N], const char (&src)[N]) {
    std::memcpy(dst, src, N);
    dst[N - 1] = '\0';
}

}  // namespace

uint32_t AudioPlaybackChannelImpl::ConfigProcessing() {
    if (m_mainChain == nullptr || m_rightChain == nullptr) {
        TakeConfigChange();
        return 0;
    }
    bool apply = TakeConfigChange();
    // The switches are adopted whole: while a control thread is in the
    // middle of writing them, the settings wait for the next render call.
    uint32_t version = 0;
    if (apply && !m_switches.TryLoad(m_applied, version)) {
        RaiseConfigChange();
        apply = false;
    }
    if (!apply) {
        m_share.time_domain.out_level = m_mainChain->Share().time_domain.out_level;
        PublishLevelValue(m_share.time_domain.out_level);
        return 0;
    }
    ApplyChainSettings();
    ApplyWatermarkSettings();
    CheckDumpSetting();
    ApplySharingToChains();
    ApplyStereoAndHrtf();
    ApplyCodecSwitches();
    // A write that began after the record was read may have raised marks
    // this call took with the older record: the next call applies them.
    if (m_switches.WrittenSince(version)) {
        RaiseMarks({&m_share.aec_property.config_changed, &m_share.dagc_property.config_changed,
                    &m_share.cng_property.config_changed, &m_share.watermark_property.config_changed,
                    &m_share.channel_property.config_changed});
        RaiseConfigChange();
    }
    m_share.time_domain.out_level = m_mainChain->Share().time_domain.out_level;
    PublishLevelValue(m_share.time_domain.out_level);
    return 0;
}

// The engine switches come from the record adopted for this call, the other
// settings from the share.
void AudioPlaybackChannelImpl::ApplyChainSettings() {
    AudioDataShare& ch = m_share;
    const PlaybackSwitches& sw = m_applied;
    for (PlaybackAudioProcessing* c : {m_mainChain, m_rightChain}) {
        c->Share().time_domain.sample_rate = sample_rate;
        c->Share().sa_property.enable = ch.sa_property.enable;
    }
    for (AudioStreamAdapter* a : {m_leftAdapter, m_rightAdapter}) {
        a->GetShare().resample_property.reset_request = ch.resample_property.reset_request;
    }
    const bool aecChanged = TakeMark(ch.aec_property.config_changed);
    bool dagcChanged = TakeMark(ch.dagc_property.config_changed);
    if (dagcChanged && !TryLoadDagcParams(m_appliedDagc)) {
        // A parameter write under way: the group waits for the next call.
        RaiseMark(ch.dagc_property.config_changed);
        RaiseConfigChange();
        dagcChanged = false;
    }
    const bool cngChanged = TakeMark(ch.cng_property.config_changed);
    for (PlaybackAudioProcessing* c : {m_mainChain, m_rightChain}) {
        AudioDataShare& s = c->Share();
        if (aecChanged) {
            s.aec_property.config_changed = 1;
            s.aec_property.enable = sw.aec_enable;
            s.aec_property.nr_enable = sw.nr_enable;
            s.aec_property.joint_nlp_enable = sw.joint_nlp_enable;
            s.aec_property.aec_type = sw.aec_type;
        }
        s.dagc_property.enable = sw.dagc_enable;
        if (dagcChanged) {
            s.dagc_property.new_agc_enable = sw.new_agc_enable;
            s.dagc_property.config_changed = 1;
            s.dagc_property.gain_control = m_appliedDagc.gain_control;
            s.dagc_property.rtc_parameters = m_appliedDagc.rtc_parameters;
        }
        if (cngChanged) s.cng_property.enable = sw.cng_enable;
        s.cng_property.high_level = m_highLevelCng.load(std::memory_order_acquire) ? 1 : 0;
    }
}

void AudioPlaybackChannelImpl::ApplyWatermarkSettings() {
    AudioWatermarkProperty& wm = m_share.watermark_property;
    if (TakeMark(wm.config_changed)) {
        if (m_applied.watermark_enable != 0) {
            wm.state = kWatermarkAsked;
            ICodecPlaybackSource* first = CodecSource(0);
            const bool avx2 = first != nullptr && first->IsSupportAVX2();
            if (!avx2) wm.flags |= kWatermarkNoAvx2;
        } else {
            wm.state = kWatermarkOff;
        }
    }
    const uint32_t channels = m_share.stereo_property.playback_channels;
    if (wm.state == kWatermarkAsked || (wm.state == kWatermarkRunning && wm.channel_count != channels)) {
        SetUpWatermark();
    }
}

void AudioPlaybackChannelImpl::SetUpWatermark() {
    AudioWatermarkProperty& wm = m_share.watermark_property;
    if (m_watermarkHandle != nullptr && m_watermark != nullptr) m_watermark->EncodeDestroy(m_watermarkHandle);
    m_watermarkHandle = nullptr;
    wm.state = kWatermarkSettingUp;
    wm.channel_count = m_share.stereo_property.playback_channels;
    if (m_watermark == nullptr) return;  // no embedder installed: stays in the failed state
    char orgId[sizeof wm.org_id];
    char markId[sizeof wm.watermark_id];
    CopyText(orgId, m_applied.watermark_org_id);
    CopyText(markId, m_applied.watermark_id);
    uint8_t orgBlob[kOrgBlobSize] = {};
    uint8_t idBlob[kIdBlobSize] = {};
    int size = kOrgBlobSize;
    if (m_watermark->Parse(orgId, 0, orgBlob, &size) != 0) {
        QIXAE_TRACE_THIS(1, "[CheckPoint]" << "[Audio]"
                                           << "AudioPlaybackChannelImpl::ConfigProcessing(), Watermark Org_Id Parse "
                                              "failed, org_id = "
                                           << orgId);
        return;
    }
    size = kIdBlobSize;
    if (m_watermark->Parse(markId, 1, idBlob, &size) != 0) {
        QIXAE_TRACE_THIS(1, "[CheckPoint]" << "[Audio]"
                                           << "AudioPlaybackChannelImpl::ConfigProcessing(), Watermark_Id Parse "
                                              "failed, watermark id = "
                                           << markId);
        return;
    }
    const int channels = wm.channel_count == 2 ? 2 : 1;
    m_watermarkHandle = m_watermark->EncodeInitialize(static_cast<int>(sample_rate), wm.flags, channels, orgBlob,
                                                      kOrgBlobSize);
    if (m_watermarkHandle == nullptr) return;
    if (m_watermark->EncodeSetMark(m_watermarkHandle, idBlob, kIdBlobSize, wm.extra_value) == 0) {
        wm.state = kWatermarkRunning;
        const char* version = m_watermark->EncodeVersion();
        QIXAE_TRACE_THIS(2, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                           << "AudioPlaybackChannelImpl::ConfigProcessing(), Watermark_init "
                                              "Successed, playback_channel = "
                                           << wm.channel_count << ", watermark version : "
                                           << (version != nullptr ? version : ""));
    } else {
        QIXAE_TRACE_THIS(1, "[CheckPoint]" << "[Audio]"
                                           << "AudioPlaybackChannelImpl::ConfigProcessing(), Watermark_Encode_Set_Mark "
                                              "failed");
    }
}

void AudioPlaybackChannelImpl::ApplySharingToChains() {
    const uint32_t before = AppliedSharingMode();
    bool asked = false;
    uint32_t r = ApplySharingSettings(&asked);
    if (AppliedSharingMode() == before && !asked) return;
    // The started sharing buffer is the processing subsystem's frame buffer
    // whenever the manager hands one in.
    m_sharingSource = dynamic_cast<AECReferencBuf*>(StartedReferenceBuffer());
    m_mainChain->Share().quality_model_property.sharing_mode = AppliedSharingMode();
    if (asked && r != 0) {
        QIXAE_TRACE_THIS(1, "AudioPlaybackChannelImpl::ConfigProcessing(),Set sharing channel sink : cannot start "
                            "buffer or buffer has started.");
    }
}

void AudioPlaybackChannelImpl::ApplyStereoAndHrtf() {
    if (TakeMark(m_share.channel_property.config_changed)) {
        const bool content = m_applied.stereo_content_enable != 0;
        const bool supported = StereoPlaybackSupported();
        const bool stereoAec = m_applied.stereo_aec_enable != 0;
        const bool stereo = content && supported && stereoAec;
        for (auto& c : m_codec) {
            if (ICodecPlaybackSource* src = c.load(std::memory_order_acquire)) src->SetStereoDecodeEnabled(stereo);
        }
        QIXAE_TRACE_THIS(2, "[CheckPoint]" << "[Settings]"
                                           << "AudioPlaybackChannelImpl::ConfigProcessing(), SetStereoDecodeEnabled = "
                                           << stereo << ", GetStereoContentAudioEnable = " << content
                                           << ", StereoPlaybackSupported = " << supported
                                           << ", GetStereoAECEnable = " << stereoAec);
    }
    const bool blocked = AppliedSharingMode() != 0 || m_share.stereo_property.playback_channels != 2;
    const bool want = !blocked && m_applied.hrtf_enable != 0;
    if (m_varod != nullptr) {
        m_varod->m_bPlaybackHrtfEnabled = want ? 1 : 0;
        QIXAE_TRACE_THIS(2, "[CheckPoint]" << "[Settings]"
                                           << "AudioPlaybackChannelImpl::ConfigProcessing(), PlaybackHRTFFlag = "
                                           << (want ? 1 : 0));
    }
    uint32_t r = SetPlaybackHrtfEnabled(want);
    if (r != 0) {
        QIXAE_TRACE_THIS(0, "[CheckPoint]" << "[Settings]"
                                           << "AudioPlaybackChannelImpl::ConfigProcessing, PlaybackHRTFF Set faild, "
                                              "result = "
                                           << r);
    }
    ClearMark(m_share.hrtf_property.config_changed);
    // Only the main chain and the left adapter publish on the bus; the right
    // chain applies the gain the main chain's AGC chose.
    m_mainChain->Share().dagc_property.fixed_gain_enable = 0;
    m_mainChain->Share().channel_property.no_bus = 0;
    m_rightChain->Share().dagc_property.fixed_gain_enable = 1;
    m_rightChain->Share().channel_property.no_bus = 1;
    m_leftAdapter->GetShare().channel_property.no_bus = 0;
    m_rightAdapter->GetShare().channel_property.no_bus = 1;
}

void AudioPlaybackChannelImpl::ApplyCodecSwitches() {
    const PlaybackSwitches& sw = m_applied;
    const bool tsm = sw.stereo_tsm_enable != 0;
    for (auto& c : m_codec) {
        if (ICodecPlaybackSource* src = c.load(std::memory_order_acquire)) src->EnableStereoTSM(tsm);
    }
    ICodecPlaybackSource* first = CodecSource(0);
    if (first == nullptr) return;
    first->EnableRxCallBNR(sw.receive_call_bnr_enable != 0);
    first->EnableMeasureSNR(sw.measure_snr_enable != 0);
    first->EnableLatestBNRVersion(sw.bnr_version == 2);
    first->SetRxCapabilityBNR(sw.rx_capability_bnr != 0);
    first->SetRxCapabilityBWE(sw.rx_capability_bwe != 0);
    first->EnableRxSpeechEnhancements(sw.rx_speech_enhancements_enable != 0);
}

template <class Self, class Rec, class Fn>
void AudioPlaybackChannelImpl::EachSwitchField(Self& self, Rec& s, Fn&& f) {
    f(s.hrtf_enable, self.m_share.hrtf_property.enable);
    f(s.stereo_tsm_enable, self.m_share.stereo_property.stereo_tsm_enable);
    f(s.cng_enable, self.m_share.cng_property.enable);
    f(s.dagc_enable, self.m_share.dagc_property.enable);
    f(s.new_agc_enable, self.m_share.dagc_property.new_agc_enable);
    f(s.music_mode, self.m_share.aec_property.music_mode);
    f(s.nr_enable, self.m_share.aec_property.nr_enable);
    f(s.measure_snr_enable, self.measure_snr_enable);
    f(s.receive_call_bnr_enable, self.receive_call_bnr_enable);
    f(s.rx_capability_bnr, self.rx_capability_bnr);
    f(s.rx_capability_bwe, self.rx_capability_bwe);
    f(s.rx_speech_enhancements_enable, self.rx_speech_enhancements_enable);
    f(s.watermark_enable, self.m_share.watermark_property.enable);
    f(s.watermark_org_id, self.m_share.watermark_property.org_id);
    f(s.watermark_id, self.m_share.watermark_property.watermark_id);
    f(s.stereo_content_enable, self.m_share.channel_property.stereo_content_enable);
    f(s.stereo_aec_enable, self.m_share.aec_property.stereo_aec_enable);
    f(s.latest_bnr_enable, self.latest_bnr_enable);
    f(s.bnr_version, self.bnr_version);
    f(s.aec_enable, self.m_share.aec_property.enable);
    f(s.joint_nlp_enable, self.m_share.aec_property.joint_nlp_enable);
    f(s.aec_type, self.m_share.aec_property.aec_type);
}

PlaybackSwitches AudioPlaybackChannelImpl::SwitchesFromShare() const {
    PlaybackSwitches s{};
    EachSwitchField(*this, s, SwitchToRecord{});
    return s;
}

// Inside the record's write: writers of the copy take turns with it.
void AudioPlaybackChannelImpl::MirrorSwitches(const PlaybackSwitches& s) { EachSwitchField(*this, s, SwitchToShare{}); }

}  // namespace ulmarin
