// Receive-side processing switches: playback-channel settings (handed on by
// the playback channel's ConfigProcessing at its next pull), settings-record
// fields, and the switches forwarded to the 20 codec playback channels under
// the playback-channel table lock.
#include <cstdint>

#include "channel/AudioPlaybackChannelImpl.h"
#include "channel/ChangeMark.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"

using ulmarin::AudioChannelInterface;
using ulmarin::AudioPlaybackChannelImpl;
using ulmarin::PlaybackSwitches;
using ulmarin::RaiseMark;

namespace {
// Several getters return this when there is no playback channel, while others return 0. Most
// setters also hand it to ApplyChannelSwitch; SetHRTFStatus and EnablePlaybackCNG rely on that
// function's default instead.
constexpr int kNotImpl = static_cast<int>(TAV_E_NOTIMPL);

// The cast is not checked at run time. It holds because the functions using it are handed to
// ApplyChannelSwitch together with m_pPlaybackChannel; don't use it with a record channel.
AudioPlaybackChannelImpl& Playback(AudioChannelInterface& c) { return static_cast<AudioPlaybackChannelImpl&>(c); }
}  // namespace

int CQixAudioEngineImpl::SetDREDDecStatusByPerf(bool enable) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetDREDDecStatusByPerf, enable=" << enable);
    // The lock keeps the table steady during the walk. Empty slots are skipped, and the engine
    // stores no copy of the value here, so this call reaches only channels already in the table.
    CMrGuardT<CMrMutexThreadRecursive> g(m_PlaybackTableLock);
    for (CQixAePlaybackChannel* channel : m_pPlaybackChannels)
        if (channel != nullptr) channel->SetDREDDecStatusByPerf(enable);
    return 0;
}

int CQixAudioEngineImpl::SetMeasureSNRStatus(bool enable) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetMeasureSNRStatus, enable=" << enable);
    return ApplyChannelSwitch(
        m_pPlaybackChannel, [](AudioChannelInterface& c, int v) {
            // The value is only stored in the switch record; no property mark is raised, unlike
            // the stereo, HRTF and comfort-noise switches.
            Playback(c).UpdateSwitches([v](PlaybackSwitches& s) { s.measure_snr_enable = static_cast<uint8_t>(v); });
        },
        enable ? 1 : 0, "SetMeasureSNRStatus", SwitchTrace::kRet, kNotImpl);
}

int CQixAudioEngineImpl::GetMeasureSNRStatus(bool& enabled) {
    // Returns 0 and leaves enabled untouched without a playback channel, so the caller should
    // initialise it.
    if (m_pPlaybackChannel == nullptr) return 0;
    enabled = m_pPlaybackChannel->Switches().measure_snr_enable != 0;
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetMeasureSNRStatus, enable=" << enabled);
    return 0;
}

int CQixAudioEngineImpl::SetRxCallBNRStatus(bool enable) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetRxCallBNRStatus, enable=" << enable);
    return ApplyChannelSwitch(
        m_pPlaybackChannel,
        [](AudioChannelInterface& c, int v) {
            Playback(c).UpdateSwitches(
                [v](PlaybackSwitches& s) { s.receive_call_bnr_enable = static_cast<uint8_t>(v); });
            // The flag is inverted: turning this switch on turns the channel's NR off, and turning
            // it off turns NR on. SetRxSpeechEnhancementsStatus and SetBypassPlaybackNR write the
            // same setting, so the last call decides.
            c.SetAEC_NREnable(v == 0);
        },
        enable ? 1 : 0, "SetRxCallBNRStatus", SwitchTrace::kRet, kNotImpl);
}

int CQixAudioEngineImpl::GetRxCallBNRStatus(bool& enabled) {
    if (m_pPlaybackChannel == nullptr) return 0;
    enabled = m_pPlaybackChannel->Switches().receive_call_bnr_enable != 0;
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetRxCallBNRStatus, enable=" << enabled);
    return 0;
}

int CQixAudioEngineImpl::SetRxCapabilityBNRStatus(bool enable) {
    return ApplyChannelSwitch(
        m_pPlaybackChannel, [](AudioChannelInterface& c, int v) {
            Playback(c).UpdateSwitches([v](PlaybackSwitches& s) { s.rx_capability_bnr = static_cast<uint8_t>(v); });
        },
        enable ? 1 : 0, "SetRxCapabilityBNRStatus", SwitchTrace::kRet, kNotImpl);
}

int CQixAudioEngineImpl::GetRxCapabilityBNRStatus(bool& enabled) {
    // Here a missing playback channel is reported as an error, in contrast to GetRxCallBNRStatus;
    // enabled stays unwritten either way.
    if (m_pPlaybackChannel == nullptr) return kNotImpl;
    enabled = m_pPlaybackChannel->Switches().rx_capability_bnr != 0;
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetRxCapabilityBNRStatus, enable=" << enabled << ", ret=" << 0);
    return 0;
}

int CQixAudioEngineImpl::SetRxCapabilityBWEStatus(bool enable) {
    return ApplyChannelSwitch(
        m_pPlaybackChannel, [](AudioChannelInterface& c, int v) {
            // Stores the capability flag alone: no mark is raised and the channel's NR setting is
            // not touched.
            Playback(c).UpdateSwitches([v](PlaybackSwitches& s) { s.rx_capability_bwe = static_cast<uint8_t>(v); });
        },
        enable ? 1 : 0, "SetRxCapabilityBWEStatus", SwitchTrace::kRet, kNotImpl);
}

int CQixAudioEngineImpl::GetRxCapabilityBWEStatus(bool& enabled) {
    if (m_pPlaybackChannel == nullptr) return kNotImpl;
    enabled = m_pPlaybackChannel->Switches().rx_capability_bwe != 0;
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetRxCapabilityBWEStatus, enable=" << enabled << ", ret=" << 0);
    return 0;
}

int CQixAudioEngineImpl::SetRxSpeechEnhancementsStatus(bool enable) {
    return ApplyChannelSwitch(
        m_pPlaybackChannel,
        [](AudioChannelInterface& c, int v) {
            Playback(c).UpdateSwitches(
                [v](PlaybackSwitches& s) { s.rx_speech_enhancements_enable = static_cast<uint8_t>(v); });
            // Same inversion as in SetRxCallBNRStatus. The other switch is not consulted, so
            // disabling this one sets NR on even while receive_call_bnr_enable is 1.
            c.SetAEC_NREnable(v == 0);
        },
        enable ? 1 : 0, "CQixAudioEngineImpl::SetRxSpeechEnhancementsStatus", SwitchTrace::kRet, kNotImpl);
}

int CQixAudioEngineImpl::GetRxSpeechEnhancementsStatus(bool& enabled) {
    if (m_pPlaybackChannel == nullptr) return kNotImpl;
    enabled = m_pPlaybackChannel->Switches().rx_speech_enhancements_enable != 0;
    QIXAE_TRACE_CID(2, m_uCallID,
                    "CQixAudioEngineImpl::GetRxSpeechEnhancementsStatus, enable=" << enabled << ", ret=" << 0);
    return 0;
}

int CQixAudioEngineImpl::SetStereoTSMStatus(bool enable) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetStereoTSMStatus, enable=" << enable);
    return ApplyChannelSwitch(
        m_pPlaybackChannel,
        [](AudioChannelInterface& c, int v) {
            Playback(c).UpdateSwitches([v](PlaybackSwitches& s) { s.stereo_tsm_enable = static_cast<uint8_t>(v); });
            // Raised after the switch is stored, so that a reader of the mark finds the new value.
            RaiseMark(c.Share().stereo_property.config_changed);
        },
        enable ? 1 : 0, "SetStereoTSMStatus", SwitchTrace::kRet, kNotImpl);
}

int CQixAudioEngineImpl::GetStereoTSMStatus(bool& enabled) {
    if (m_pPlaybackChannel == nullptr) return 0;
    enabled = m_pPlaybackChannel->Switches().stereo_tsm_enable != 0;
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetStereoTSMStatus, enable=" << enabled);
    return 0;
}

int CQixAudioEngineImpl::SetHRTFStatus(bool enable) {
    return ApplyChannelSwitch(
        m_pPlaybackChannel,
        [](AudioChannelInterface& c, int v) {
            Playback(c).UpdateSwitches([v](PlaybackSwitches& s) { s.hrtf_enable = static_cast<uint8_t>(v); });
            // The HRTF mark is separate from the stereo one, so changing this switch does not flag
            // the stereo settings as changed.
            RaiseMark(c.Share().hrtf_property.config_changed);
        },
        enable ? 1 : 0, "SetHRTFEnable", SwitchTrace::kRet);
}

int CQixAudioEngineImpl::GetHRTFStatus(bool& enabled) {
    if (m_pPlaybackChannel == nullptr) return 0;
    enabled = m_pPlaybackChannel->Switches().hrtf_enable != 0;
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetHRTFStatus, enabled=" << enabled);
    return 0;
}

int CQixAudioEngineImpl::EnableReserveDelayForRTX(int value) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::EnableReserveDelayForRTX(), m_enableReserverDelayForRTX:" << value);
    // Stored before the walk, so the engine keeps the new value even when the walk below ends with
    // an error.
    m_enableReserverDelayForRTX = value;
    CMrGuardT<CMrMutexThreadRecursive> g(m_PlaybackTableLock);
    for (CQixAePlaybackChannel* channel : m_pPlaybackChannels) {
        // An empty slot ends the walk here instead of being skipped. If slot 3 is the first empty
        // one, channels 0 to 2 have the new value, later ones are not reached, and the caller gets
        // the error.
        if (channel == nullptr) return static_cast<int>(TAV_E_AUDIO_PLAYBACK_CHANNEL_NOTCREATE);
        channel->EnableReserveDelayForRTX(value);
    }
    return 0;
}

int CQixAudioEngineImpl::EnablePlaybackCNG(bool enable) {
    // The setting goes to three places: this engine copy, the codec channels in the table, and the
    // playback channel's switch record. The copy is written first and does not depend on any
    // channel being there.
    m_bPlaybackCNG = static_cast<uint8_t>(enable ? 1 : 0);
    {
        // The inner scope releases the table lock before ApplyChannelSwitch runs, so the lock is
        // not held during the playback channel's update.
        CMrGuardT<CMrMutexThreadRecursive> g(m_PlaybackTableLock);
        for (CQixAePlaybackChannel* channel : m_pPlaybackChannels)
            if (channel != nullptr) channel->SetPlaybackCNGFlag(enable);
    }
    return ApplyChannelSwitch(
        m_pPlaybackChannel,
        [](AudioChannelInterface& c, int v) {
            Playback(c).UpdateSwitches([v](PlaybackSwitches& s) { s.cng_enable = static_cast<uint8_t>(v); });
            RaiseMark(c.Share().cng_property.config_changed);
        },
        enable ? 1 : 0, "CQixAudioEngineImpl::EnablePlaybackCNG", SwitchTrace::kResult);
}

int CQixAudioEngineImpl::GetPlaybackCNG(bool& enabled) {
    // Reads the engine's own copy, so it gives an answer even without a playback channel.
    enabled = static_cast<uint8_t>(m_bPlaybackCNG) != 0;
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetPlaybackCNG, enable=" << enabled);
    return 0;
}

int CQixAudioEngineImpl::SetBypassPlaybackNR(bool enable) {
    m_nBypassPlaybackNR = enable ? 1 : 0;
    // Only enabling acts on the channel. Disabling clears the member but does not turn NR back on;
    // that takes another call that sets it, such as SetRxCallBNRStatus(false).
    if (enable && m_pPlaybackChannel != nullptr) m_pPlaybackChannel->SetAEC_NREnable(false);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetBypassPlaybackNR, enable=" << enable);
    return 0;
}

int CQixAudioEngineImpl::GetBypassPlaybackNR(bool& enabled) {
    // Reports the stored bypass request, not the channel's current NR state, which other switches
    // may have changed since.
    enabled = static_cast<int32_t>(m_nBypassPlaybackNR) == 1;
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetBypassPlaybackNR, enable=" << enabled);
    return 0;
}
