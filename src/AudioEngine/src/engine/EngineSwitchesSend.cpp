// The switch mechanism and the send-side processing switches. A switch
// writes into the processing channel's settings (value, group mark, then the
// channel's configuration-changed flag) and returns; the channel's
// ConfigProcessing applies it on its device thread before the next buffer.
#include <cstdint>

#include "channel/AudioPlaybackChannelImpl.h"
#include "channel/AudioRecordChannelImpl.h"
#include "channel/ChangeMark.h"
#include "codecchannel/QixAeRecordChannel.h"
#include "diagnostics/metrics/AudioMetrics.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"

using ulmarin::AudioChannelInterface;
using ulmarin::AudioRecordChannelImpl;
using ulmarin::RaiseMark;
using ulmarin::RecordSwitches;

namespace {
// Ids 20 to 22 pass the range check below, and the codec record helpers then act on
// kRecordChannelId alone.
constexpr unsigned kFirstRecordId = 20;
constexpr unsigned kRecordIdCount = 3;  // 20, 21, 22
// Given to the metrics store in place of a talker mode while music mode is being switched on; it
// is too large for the one-byte talker mode kept by the channel, so it cannot collide with a
// stored one.
constexpr int kMusicModeTalkerStatus = 65534;

// ApplyChannelSwitch hands the record channel as its base.
AudioRecordChannelImpl& Record(AudioChannelInterface& c) { return static_cast<AudioRecordChannelImpl&>(c); }
}  // namespace

// ---- The common sequence

int CQixAudioEngineImpl::RejectSwitch(int code) {
    // Records the code as the engine's error message and hands the same code back, so a caller can
    // reject a request in one return statement.
    SetErrorMessage(code, "", -1, nullptr, -1, 0);
    return code;
}

int CQixAudioEngineImpl::CheckRecordChannelIdReported(int channelId) {
    // One unsigned comparison covers both ends of the range: 22 - 20 gives 2 and passes, 23 gives
    // 3 and fails, while 19 wraps round to 4294967295 and fails too. Negative ids fail the same
    // way.
    if (static_cast<unsigned>(channelId) - kFirstRecordId >= kRecordIdCount)
        return RejectSwitch(static_cast<int>(TAV_E_INVALID_CHANNELID));
    return 0;
}

// The form selects the wording of the log line: kNone stays silent, kResult writes "result = ",
// and the remaining branch writes "ret=". Log searches that depend on either wording need the form
// kept as each switch has it.
void CQixAudioEngineImpl::TraceSwitch(const char* label, int value, SwitchTrace form, int result) {
    if (form == SwitchTrace::kNone) return;
    if (form == SwitchTrace::kResult) {
        QIXAE_TRACE_CID(2, m_uCallID, "[CheckPoint]" << "[Settings]" << label << ", " << "enable" << "=" << value
                                                      << ", result = " << result);
    } else {
        QIXAE_TRACE_CID(2, m_uCallID, "[CheckPoint]" << "[Settings]" << label << ", " << "enable" << "=" << value
                                                      << ", " << "ret" << "=" << result);
    }
}

// Shared path for switches held by a processing channel. The write callback stores the value and
// raises the group mark, and this method then raises the flag and traces. Callers in this file
// leave missingResult to its declared default.
int CQixAudioEngineImpl::ApplyChannelSwitch(AudioChannelInterface* channel, ChannelWrite write, int value,
                                            const char* label, SwitchTrace form, int missingResult) {
    // Without a channel the request is dropped: nothing is stored for later and nothing is traced.
    if (channel == nullptr) return missingResult;
    // The value and mark must be in place before the flag goes up. Raised earlier, the flag could
    // be consumed by the device thread while the old value is still there, and the new one would
    // wait for another change.
    write(*channel, value);
    channel->RaiseConfigChange();
    TraceSwitch(label, value, form, 0);
    return 0;
}

// Shared path for switches that the codec channel applies itself, so there is no mark or flag here
// and the callee's own result is traced and returned. Ids 21 and 22, or id 20 before its codec
// channel exists, return 0 with nothing applied, kept or traced.
int CQixAudioEngineImpl::ApplyCodecRecordSwitch(int channelId, CodecRecordCall call, int value, const char* label) {
    const int check = CheckRecordChannelIdReported(channelId);
    if (check != 0) return check;
    // Only id 20 ever has a codec record channel.
    if (channelId != kRecordChannelId || m_pCodecRecordChannel == nullptr) return 0;
    const int result = call(*m_pCodecRecordChannel, value);
    TraceSwitch(label, value, SwitchTrace::kResult, result);
    return result;
}

// ---- Codec record channel switches

int CQixAudioEngineImpl::SetVADStatus(int channelId, bool enable, int level) {
    // The steps of ApplyCodecRecordSwitch are repeated here because that helper carries one int,
    // and this switch needs both enable and level.
    const int check = CheckRecordChannelIdReported(channelId);
    if (check != 0) return check;
    if (channelId != kRecordChannelId || m_pCodecRecordChannel == nullptr) return 0;
    const int result = m_pCodecRecordChannel->SetVadStatus(enable, level);
    TraceSwitch("SetVADStatus", enable ? 1 : 0, SwitchTrace::kResult, result);
    return result;
}

int CQixAudioEngineImpl::GetVADStatus(int channelId, bool& enabled, int& level) {
    const int check = CheckRecordChannelIdReported(channelId);
    if (check != 0) return check;
    // Returning 0 here leaves enabled and level as the caller passed them, so a caller has to
    // initialise both before the call.
    if (channelId != kRecordChannelId || m_pCodecRecordChannel == nullptr) return 0;
    m_pCodecRecordChannel->GetVadStatus(enabled, level);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetVADStatus,channel = " << channelId << ", enabled=" << enabled);
    return 0;
}

// The bool travels through the helper as 0 or 1 and the lambda turns it back with v != 0; the
// other codec switches below use the same pattern.
int CQixAudioEngineImpl::EnableOpusVBR(int channelId, bool enable) {
    return ApplyCodecRecordSwitch(
        channelId, [](CQixAeRecordChannel& c, int v) { return c.EnableOpusVBR(v != 0); }, enable ? 1 : 0,
        "EnableOpusVBR");
}

int CQixAudioEngineImpl::SetDREDEncStatusByPerf(int channelId, bool enable) {
    return ApplyCodecRecordSwitch(
        channelId, [](CQixAeRecordChannel& c, int v) { return c.SetDREDEncStatusByPerf(v != 0); }, enable ? 1 : 0,
        "SetDREDEncStatusByPerf");
}

// Reaches the codec channel and nothing else. The music mode of the processing channels, with its
// noise-suppression change, is set by SetMusicModeStatus.
int CQixAudioEngineImpl::SetMusicModeConfig(int channelId, bool enable) {
    return ApplyCodecRecordSwitch(
        channelId, [](CQixAeRecordChannel& c, int v) { return c.SetMusicModeConfig(v != 0); }, enable ? 1 : 0,
        "SetMusicModeConfig");
}

int CQixAudioEngineImpl::SetFullbandVoipStatus(int channelId, bool enable) {
    return ApplyCodecRecordSwitch(
        channelId, [](CQixAeRecordChannel& c, int v) { return c.SetFullbandVoipStatus(v != 0); }, enable ? 1 : 0,
        "SetFullbandVoipStatus");
}

// A foreign module and an absent codec channel give the same TAV_E_NOTIMPL, so the caller cannot
// tell the two apart from the result.
int CQixAudioEngineImpl::UpdateAudioDPC(tav::NEW_DPC_AUDIO_MODULE module, bool enable) {
    // Module 0 is the send-side noise removal of the microphone send channel.
    if (module != tav::NEW_DPC_AUDIO_MODULE_BNR || m_pCodecRecordChannel == nullptr)
        return static_cast<int>(TAV_E_NOTIMPL);
    return static_cast<int>(m_pCodecRecordChannel->UpdateAudioDPC_BNR(enable));
}

// ---- Noise suppression and noise removal

int CQixAudioEngineImpl::SetNSStatus(bool enable, QIX_NSLevel level) {
    // The cast makes a negative level a huge number, so one test accepts exactly 0 to 3. It comes
    // before the channel test, so a bad level is rejected even when there is no record channel.
    if (static_cast<unsigned>(level) > 3u) return RejectSwitch(static_cast<int>(TAV_E_INVALIDARG));
    ulmarin::AudioRecordChannelImpl* record = m_pRecordChannel;
    if (record == nullptr) return 0;
    record->SetAEC_NREnable(enable);  // value, echo-canceller mark, flag (BNR and music mode override)
    // The trace prints the stored nr_enable next to the request, because an override can make them
    // differ: enable=1 with result = 0 means the request did not take effect.
    QIXAE_TRACE_CID(2, m_uCallID, "[CheckPoint]" << "[Settings]" << "SetNSStatus" << ", " << "enable" << "="
                                                  << (enable ? 1 : 0) << ";result = "
                                                  << static_cast<int>(record->Switches().nr_enable));
    return 0;
}

int CQixAudioEngineImpl::GetNSStatus(bool& enabled, QIX_NSLevel& level) {
    ulmarin::AudioRecordChannelImpl* record = m_pRecordChannel;
    if (record == nullptr) return 0;
    // Reports the value held by the channel after any override, not what was last requested. The
    // level is given as 0 because SetNSStatus checks its level without storing it.
    enabled = record->Switches().nr_enable != 0;
    level = static_cast<QIX_NSLevel>(0);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetNSStatus, enabled=" << enabled);
    return 0;
}

int CQixAudioEngineImpl::SetBNRStatus(bool enable) {
    ulmarin::AudioRecordChannelImpl* record = m_pRecordChannel;
    if (record == nullptr) return 0;
    // The BNR enable first, so the noise-suppression override sees it.
    record->UpdateSwitches([enable](RecordSwitches& s) { s.bnr_enable = enable ? 1 : 0; });
    // Noise suppression gets the opposite request: switching BNR on asks for it off, and switching
    // BNR off asks for it on, whatever an earlier SetNSStatus call wanted.
    record->SetAEC_NREnable(!enable);
    // Raised after both writes, so a configuration pass that follows this flag finds the new BNR
    // value and the matching noise-suppression value together.
    record->RaiseConfigChange();
    TraceSwitch("SetBNRStatus", enable ? 1 : 0, SwitchTrace::kRet, 0);
    return 0;
}

int CQixAudioEngineImpl::GetBNRStatus(bool& enabled) {
    ulmarin::AudioRecordChannelImpl* record = m_pRecordChannel;
    if (record == nullptr) return 0;
    enabled = record->Switches().bnr_enable != 0;
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetBNRStatus, enabled=" << enabled);
    return 0;
}

// Without a record channel the mode is dropped, yet the call is still traced and returns 0, unlike
// the talker mode setter, which returns TAV_E_NOTIMPL.
int CQixAudioEngineImpl::SetBNRProfileModeStatus(int mode) {
    ulmarin::AudioRecordChannelImpl* record = m_pRecordChannel;
    if (record != nullptr) {
        record->UpdateSwitches([mode](RecordSwitches& s) { s.bnr_profile_mode = static_cast<uint32_t>(mode); });
        record->RaiseConfigChange();
    }
    QIXAE_TRACE_CID(2, m_uCallID, "[CheckPoint]" << "[Settings]" << "SetBNRProfileModeStatus, requested mode = " << mode
                                                  << ", ignored = " << 0 << ", " << "ret" << "=" << 0);
    return 0;
}

int CQixAudioEngineImpl::GetBNRProfileModeStatus(int& mode) {
    // Preset so that -1 is the answer when there is no record channel; the return value is 0 in
    // both cases.
    mode = -1;
    ulmarin::AudioRecordChannelImpl* record = m_pRecordChannel;
    if (record != nullptr) mode = static_cast<int>(record->Switches().bnr_profile_mode);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetBNRProfileModeStatus, mode=" << mode);
    return 0;
}

// The mode is cut to its low byte without a range check: 300 is stored as 300 - 256 = 44, and
// GetBNRTalkerModeStatus then reports 44, while the trace below shows the requested 300.
int CQixAudioEngineImpl::SetBNRTalkerModeStatus(int mode) {
    ulmarin::AudioRecordChannelImpl* record = m_pRecordChannel;
    if (record == nullptr) return static_cast<int>(TAV_E_NOTIMPL);
    // The channel keeps the talker mode in one byte.
    record->UpdateSwitches([mode](RecordSwitches& s) { s.bnr_talker_mode = static_cast<uint8_t>(mode); });
    record->RaiseConfigChange();
    QIXAE_TRACE_CID(2, m_uCallID, "[CheckPoint]" << "[Settings]" << "SetBNRTalkerModeStatus, mode = " << mode << ", "
                                                  << "ret" << "=" << 0);
    return 0;
}

int CQixAudioEngineImpl::GetBNRTalkerModeStatus(int& mode) {
    mode = -1;
    ulmarin::AudioRecordChannelImpl* record = m_pRecordChannel;
    // Here mode is already -1, so the caller gets a defined value along with the error.
    if (record == nullptr) return static_cast<int>(TAV_E_NOTIMPL);
    mode = record->Switches().bnr_talker_mode;
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetBNRTalkerModeStatus, mode=" << mode);
    return 0;
}

int CQixAudioEngineImpl::SetBnrAgcStatus(bool enable) {
    // No setting is touched; the request is logged and refused, and GetBnrAgcStatus matches it by
    // giving false with the same code.
    const int result = static_cast<int>(TAV_E_NOTIMPL);
    QIXAE_TRACE_CID(2, m_uCallID, "[CheckPoint]" << "[Settings]" << "SetBnrAgcStatus" << ", " << "enable" << "="
                                                  << (enable ? 1 : 0) << ", result=" << result);
    return result;
}

int CQixAudioEngineImpl::GetBnrAgcStatus(bool& enabled) {
    enabled = false;
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetBnrAgcStatus, enabled=" << enabled);
    return static_cast<int>(TAV_E_NOTIMPL);
}

int CQixAudioEngineImpl::SetZVdev(bool) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetZVdev(), not iOS platform!");
    return 0;
}

// ---- Echo canceller, mute detection, music mode

int CQixAudioEngineImpl::SetECStatus(bool enable, QIX_ECmode) {
    // The unnamed mode argument has no effect. The trace label is "SetAECStatus", so log searches
    // must use that name and not the method's.
    return ApplyChannelSwitch(
        m_pRecordChannel,
        [](AudioChannelInterface& c, int v) {
            Record(c).UpdateSwitches([v](RecordSwitches& s) { s.ec_enable = static_cast<uint8_t>(v); });
            // The group mark tells the channel which settings changed; the joint NLP and Vorn
            // switches below raise this same mark, so they are picked up with the echo canceller's
            // group.
            RaiseMark(c.Share().aec_property.config_changed);
        },
        enable ? 1 : 0, "SetAECStatus", SwitchTrace::kResult);
}

int CQixAudioEngineImpl::GetECStatus(bool& enabled, QIX_ECmode&) {
    ulmarin::AudioRecordChannelImpl* record = m_pRecordChannel;
    if (record == nullptr) return 0;
    // The mode reference is left untouched, so a caller sees the value it passed in.
    enabled = record->Switches().ec_enable != 0;
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetECStatus, enable=" << enabled);
    return 0;
}

int CQixAudioEngineImpl::SetMuteDetectionStatus(bool enable) {
    return ApplyChannelSwitch(
        m_pRecordChannel,
        [](AudioChannelInterface& c, int v) {
            Record(c).UpdateSwitches([v](RecordSwitches& s) { s.mute_detection_enable = static_cast<uint8_t>(v); });
            // Mute detection belongs to the sa_property group, so the echo canceller's mark stays
            // as it was.
            RaiseMark(c.Share().sa_property.config_changed);
        },
        enable ? 1 : 0, "SetMuteDetectionStatus", SwitchTrace::kResult);
}

int CQixAudioEngineImpl::GetMuteDetectionStatus(bool& enabled) {
    ulmarin::AudioRecordChannelImpl* record = m_pRecordChannel;
    if (record == nullptr) return 0;
    enabled = record->Switches().mute_detection_enable != 0;
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetMuteDetectionStatus, enable=" << enabled);
    return 0;
}

int CQixAudioEngineImpl::SetMusicModeStatus(bool enable) {
    // Kept on the engine even when neither channel exists, whereas the channel copies below are
    // written just for channels present now.
    m_bMusicMode = enable;
    const uint8_t v = enable ? 1 : 0;
    ulmarin::AudioRecordChannelImpl* record = m_pRecordChannel;
    if (record != nullptr) {
        record->UpdateSwitches([v](RecordSwitches& s) { s.music_mode = v; });
        RaiseMark(record->Share().aec_property.config_changed);
        // Must follow the music_mode write, because the override inside SetAEC_NREnable looks at
        // it. Leaving music mode asks for noise suppression on again.
        record->SetAEC_NREnable(!enable);
        record->RaiseConfigChange();
        SetMusicModeForMultiChannelPreprocess(enable);
    }
    ulmarin::AudioPlaybackChannelImpl* playback = m_pPlaybackChannel;
    if (playback != nullptr) {
        // Playback runs the same sequence on its own switches and its own mark, independently of
        // whether a record channel was found.
        playback->UpdateSwitches([v](ulmarin::PlaybackSwitches& s) { s.music_mode = v; });
        RaiseMark(playback->Share().aec_property.config_changed);
        playback->SetAEC_NREnable(!enable);
        playback->RaiseConfigChange();
    }
    // Done when music mode goes on; switching it off leaves the metrics value alone here.
    if (enable && m_pAudioMetrics != nullptr) m_pAudioMetrics->SetMQEBNRTalkerModeStatus(kMusicModeTalkerStatus);
    TraceSwitch("SetMusicModeStatus", enable ? 1 : 0, SwitchTrace::kResult, 0);
    return 0;
}

int CQixAudioEngineImpl::GetMusicModeStatus(bool& enabled) {
    ulmarin::AudioRecordChannelImpl* record = m_pRecordChannel;
    if (record == nullptr) return 0;
    // Read from the record channel and not from m_bMusicMode, so without that channel enabled
    // stays unchanged even if music mode was requested.
    enabled = record->Switches().music_mode != 0;
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetMusicModeStatus, enable=" << enabled);
    return 0;
}

int CQixAudioEngineImpl::SetJointNLPStatus(bool enable) {
    return ApplyChannelSwitch(
        m_pRecordChannel,
        [](AudioChannelInterface& c, int v) {
            Record(c).UpdateSwitches([v](RecordSwitches& s) { s.joint_nlp_enable = static_cast<uint8_t>(v); });
            RaiseMark(c.Share().aec_property.config_changed);
        },
        enable ? 1 : 0, "SetJointNLPStatus", SwitchTrace::kRet);
}

int CQixAudioEngineImpl::GetJointNLPStatus(bool& enabled) {
    ulmarin::AudioRecordChannelImpl* record = m_pRecordChannel;
    if (record == nullptr) return 0;
    enabled = record->Switches().joint_nlp_enable != 0;
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetJointNLPStatus, enabled=" << enabled);
    return 0;
}

int CQixAudioEngineImpl::SetVornAECStatus(bool enable) {
    return ApplyChannelSwitch(
        m_pRecordChannel,
        [](AudioChannelInterface& c, int v) {
            Record(c).UpdateSwitches([v](RecordSwitches& s) { s.vorn_aec_enable = static_cast<uint8_t>(v); });
            RaiseMark(c.Share().aec_property.config_changed);
        },
        enable ? 1 : 0, "SetVornAECStatus", SwitchTrace::kRet);
}

int CQixAudioEngineImpl::GetVornAECStatus(bool& enabled) {
    ulmarin::AudioRecordChannelImpl* record = m_pRecordChannel;
    if (record == nullptr) return 0;
    enabled = record->Switches().vorn_aec_enable != 0;
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetVornAECStatus, enabled=" << enabled);
    return 0;
}

// ---- Engine-level switches

int CQixAudioEngineImpl::EnableFixedAudioProcessingArch(bool) {
    // The argument is ignored and no state changes, in line with GetFixedAudioProcessingArchFlag,
    // which answers true unconditionally.
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::EnableFixedAudioProcessingArch() had expired from tav 8.5.0!!");
    return 0;
}

bool CQixAudioEngineImpl::GetFixedAudioProcessingArchFlag() { return true; }

int CQixAudioEngineImpl::SetAdaptiveAudioBandwidthConfig(const AdaptiveAudioBWConfig& config) {
    {
        // The lock covers just the copy. The trace that follows reads the caller's config, so it
        // needs no lock and does not hold up a reader while text is formatted.
        CMrGuardT<CMrMutexThreadRecursive> g(m_AdaptiveBWLock);
        m_AdaptiveBWConfig = config;
    }
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetAdaptiveAudioBandwidth(), enable:"
                                      << config.enable << ", minBW:" << config.minBandwidth
                                      << ", maxBW:" << config.maxBandwidth << ", opusDREDEnabled:"
                                      << config.opusDREDEnabled << ", opusDREDBandwidth:" << config.opusDREDBandwidth);
    return 0;
}

int CQixAudioEngineImpl::GetAdaptiveAudioBandwidthConfig(AdaptiveAudioBWConfig& config) {
    // Held until the return, so the caller gets a whole configuration and not a mix of two when a
    // setter runs at the same time.
    CMrGuardT<CMrMutexThreadRecursive> g(m_AdaptiveBWLock);
    config = m_AdaptiveBWConfig;
    return 0;
}
