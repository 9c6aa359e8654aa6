// Mode switches: echo-canceller modes, capture raw data and multi-channel
// preprocessing at the device manager, stereo content, the call id, device
// methods, the multi-microphone group, the playback channel's CSI filters,
// and the operations this platform does not implement.
#include <cstdint>

#include "channel/AudioPlaybackChannelImpl.h"
#include "channel/AudioRecordChannelImpl.h"
#include "channel/AudioShareChannelImpl.h"
#include "channel/ChangeMark.h"
#include "diagnostics/metrics/AudioMetrics.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"

using ulmarin::RaiseMark;

namespace {
constexpr int kNotImpl = static_cast<int>(TAV_E_NOTIMPL);
constexpr int kPointer = static_cast<int>(TAV_E_POINTER);

void MarkStereoGroup(ulmarin::AudioChannelInterface& channel) {
    RaiseMark(channel.Share().channel_property.config_changed);
    channel.RaiseConfigChange();
}
}  // namespace

#define QIXAE_MODE_TRACE(name, field, value) \
    QIXAE_TRACE_CID(2, m_uCallID, "[CheckPoint]" << "[Settings]" << name << ", " << field << " = " << ((value) ? 1 : 0))

// ---- Echo-canceller modes

int CQixAudioEngineImpl::SetLessEchoMode(bool enable) {
    m_bLessEchoMode = enable;
    if (ulmarin::AudioRecordChannelImpl* record = ulmarin::AudioChannelManagerImpl::m_pRecordChannel) {
        record->UpdateSwitches([enable](ulmarin::RecordSwitches& s) {
            s.less_echo_enable = enable ? 1 : 0;
            if (enable) s.pelk_nlp_enable = 0;  // the alternative NLP gives way to less echo
        });
        RaiseMark(record->Share().aec_property.config_changed);
        record->RaiseConfigChange();
    }
    QIXAE_MODE_TRACE("SetLessEchoMode", "m_bLessEchoMode", enable);
    return 0;
}

int CQixAudioEngineImpl::GetLessEchoMode(bool& enabled) {
    enabled = m_bLessEchoMode;
    QIXAE_MODE_TRACE("GetLessEchoMode", "m_bLessEchoMode", enabled);
    return 0;
}

int CQixAudioEngineImpl::SetDelayEstEx(bool enable) {
    m_bDelayEstEx = enable;
    if (ulmarin::AudioRecordChannelImpl* record = ulmarin::AudioChannelManagerImpl::m_pRecordChannel) {
        record->UpdateSwitches([enable](ulmarin::RecordSwitches& s) { s.delay_est_enable = enable ? 1 : 0; });
        record->RaiseConfigChange();
        // A reset request instead of the changed mark: the value travels with
        // the next marking of the echo-canceller group.
        RaiseMark(record->Share().aec_property.reset_request);
    }
    QIXAE_MODE_TRACE("SetDelayEstEx", "m_bDelayEstEx", enable);
    return 0;
}

int CQixAudioEngineImpl::GetDelayEstEx(bool& enabled) {
    enabled = m_bDelayEstEx;
    QIXAE_MODE_TRACE("GetDelayEstEx", "m_bDelayEstEx", enabled);
    return 0;
}

// ---- Device manager modes

int CQixAudioEngineImpl::SetCaptureRawDataStatus(bool enable) {
    m_bCaptureRawDataEnabled = enable;
    SetRawDataModeForCapture(enable);
    bool after = false;
    GetRawDataModeForCapture(after);
    QIXAE_TRACE_CID(2, m_uCallID, "[CheckPoint]" << "[Settings]" << "SetCaptureRawDataStatus" << ", "
                                                  << "m_bCaptureRawDataEnabled" << " = " << (enable ? 1 : 0)
                                                  << ", after=" << (after ? 1 : 0));
    return 0;
}

int CQixAudioEngineImpl::GetCaptureRawDataStatus(bool& enabled) {
    enabled = m_bCaptureRawDataEnabled;
    QIXAE_MODE_TRACE("GetCaptureRawDataStatus", "m_bCaptureRawDataEnabled", enabled);
    return 0;
}

int CQixAudioEngineImpl::SetMultiChannelPreprocessStatus(bool enable) {
    QIXAE_TRACE_CID(2, m_uCallID, "[CheckPoint]" << "[Settings]" << "SetMultiChannelPreprocessStatus" << ", "
                                                  << "m_bMultiChannelPreprocessEnabled" << " = " << (enable ? 1 : 0)
                                                  << ", before =" << (m_bMultiChannelPreprocessEnabled ? 1 : 0));
    m_bMultiChannelPreprocessEnabled = enable;
    // Nothing in this system sets the support value: the device manager is told false.
    if (m_nMultiChannelGate != 0) return SetMultiChannelPreprocess(enable && m_nMultiChannelGate2 == 1);
    SetMultiChannelPreprocess(false);
    return 0;
}

int CQixAudioEngineImpl::GetMultiChannelPreprocessStatus(bool& enabled) {
    enabled = m_bMultiChannelPreprocessEnabled;
    QIXAE_MODE_TRACE("GetMultiChannelPreprocessStatus", "m_bMultiChannelPreprocessEnabled", enabled);
    return 0;
}

int CQixAudioEngineImpl::EnableBypassWindowsAPOAllowList(bool enable) {
    m_bBypassWindowsAPOAllowListEnabled = enable;
    QIXAE_MODE_TRACE("EnableBypassWindowsAPOAllowList", "m_bBypassWindowsAPOAllowListEnabled", enable);
    return 0;
}

int CQixAudioEngineImpl::IsBypassWindowsAPOAllowListEnabled(bool& enabled) {
    enabled = m_bBypassWindowsAPOAllowListEnabled;
    QIXAE_MODE_TRACE("IsBypassWindowsAPOAllowListEnabled", "m_bBypassWindowsAPOAllowListEnabled", enabled);
    return 0;
}

int CQixAudioEngineImpl::UpdateEnableBypassWindowsAPOAllowListFlagOnline() {
    if (m_pAudioMetrics == nullptr) return kPointer;
    m_pAudioMetrics->SetBypassWindowsAPOAllowListFlag(m_bBypassWindowsAPOAllowListEnabled);
    return 0;
}

int CQixAudioEngineImpl::UpdateBypassWindowsAPOStatusOnline(bool status, BypassWindowsAPOMode mode) {
    if (m_pAudioMetrics == nullptr) return kPointer;
    m_pAudioMetrics->SetBypassWindowsAPOStatus(status, static_cast<int>(mode));
    return 0;
}

// ---- Call id and methods

int CQixAudioEngineImpl::SetCallID(unsigned int callId) {
    QIXAE_TRACE_CID(2, m_uCallID, " CQixAudioEngineImpl::SetCallID, m_uCallID:" << m_uCallID << ", new cid:" << callId);
    m_uCallID = callId;
    return 0;
}

int CQixAudioEngineImpl::SetAudioCaptureMethod(int method) {
    m_nAudioCaptureMethod = method;
    return 0;
}

int CQixAudioEngineImpl::GetAudioCaptureMethod(int& method) {
    method = m_nAudioCaptureMethod;
    return 0;
}

int CQixAudioEngineImpl::SetAudioPlaybackMethod(int method) {
    m_nAudioPlaybackMethod = method;
    return 0;
}

int CQixAudioEngineImpl::GetAudioPlaybackMethod(int& method) {
    method = m_nAudioPlaybackMethod;
    return 0;
}

// ---- Stereo content

int CQixAudioEngineImpl::SetStereoContentAudioStatus(bool enable) {
    m_bEnableStereoContentAudio = enable;
    // The sharing capture and render threads adopt their channels' switches whole.
    for (ulmarin::AudioShareChannelImpl* channel : {m_pShareChannel, m_pShareChannel2}) {
        if (channel == nullptr) continue;
        channel->UpdateSwitches([enable](ulmarin::ShareSwitches& s) { s.stereo_content_enable = enable ? 1 : 0; });
        MarkStereoGroup(*channel);
    }
    if (m_pPlaybackChannel != nullptr) {
        m_pPlaybackChannel->UpdateSwitches(
            [enable](ulmarin::PlaybackSwitches& s) { s.stereo_content_enable = enable ? 1 : 0; });
        MarkStereoGroup(*m_pPlaybackChannel);
    }
    QIXAE_MODE_TRACE("SetStereoContentAudioStatus", "m_bEnableStereoContentAudio", enable);
    return 0;
}

int CQixAudioEngineImpl::GetStereoContentAudioStatus(bool& enabled) {
    enabled = m_bEnableStereoContentAudio;
    QIXAE_MODE_TRACE("GetStereoContentAudioStatus", "m_bEnableStereoContentAudio", enabled);
    return 0;
}

int CQixAudioEngineImpl::SetContentAudioSubscribeStereo(bool enable) {
    for (ulmarin::AudioShareChannelImpl* channel : {m_pShareChannel, m_pShareChannel2}) {
        if (channel == nullptr) continue;
        channel->UpdateSwitches([enable](ulmarin::ShareSwitches& s) { s.stereo_subscribe = enable ? 1 : 0; });
        MarkStereoGroup(*channel);
    }
    QIXAE_MODE_TRACE("SetContentAudioSubscribeStereo", "stereo_subscribe", enable);
    return 0;
}

int CQixAudioEngineImpl::GetContentAudioSubscribeStereo(bool& enabled) {
    enabled = false;
    ulmarin::AudioShareChannelImpl* first = m_pShareChannel != nullptr ? m_pShareChannel : m_pShareChannel2;
    if (first != nullptr) enabled = first->Switches().stereo_subscribe != 0;
    QIXAE_MODE_TRACE("GetContentAudioSubscribeStereo", "stereo_subscribe", enabled);
    return 0;
}

// ---- Multi-microphone group

int CQixAudioEngineImpl::SetMultiMicProximityGroup(unsigned char groupId, bool leader) {
    if (!m_bMultiMicProcess) return 0;
    if (ulmarin::AudioRecordChannelImpl* record = ulmarin::AudioChannelManagerImpl::m_pRecordChannel)
        record->SetMultiMicProximityGroup(groupId, leader);
    if (m_pPlaybackChannel != nullptr) m_pPlaybackChannel->SetMultiMicProximityGroup(groupId, leader);
    return 0;
}

int CQixAudioEngineImpl::ProcessMultiMicRzssToken(unsigned long long token, unsigned char value) {
    if (!m_bMultiMicProcess) return 0;
    if (ulmarin::AudioRecordChannelImpl* record = ulmarin::AudioChannelManagerImpl::m_pRecordChannel)
        record->ProcessMultiMicRzssToken(token, value);
    return 0;
}

// ---- CSI filters of the playback channel

int CQixAudioEngineImpl::SetCsi4Stream(unsigned int* csi, unsigned int count, bool including,
                                       unsigned int identifyNumber) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetCsi4Stream(), nCsiArraySize = "
                                      << count << ",bIncluding = " << including << ",identifyNumber = " << identifyNumber);
    if (m_pPlaybackChannel == nullptr || !m_bCsiFilterEnabled) return kPointer;
    return static_cast<int>(m_pPlaybackChannel->SetCsi4Stream(csi, count, including, identifyNumber));
}

int CQixAudioEngineImpl::ResetCsiStatus4Stream() {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::ResetCsiStatus4Stream() with m_bCsiFilterEnabled="
                                      << m_bCsiFilterEnabled);
    if (m_pPlaybackChannel == nullptr || !m_bCsiFilterEnabled) return kPointer;
    return static_cast<int>(m_pPlaybackChannel->ResetCsiStatus4Stream());
}

int CQixAudioEngineImpl::SetCsi4Playback(unsigned int* csi, unsigned int count, bool including) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetCsi4Playback(), nCsiArraySize = " << count
                                                                                             << ",bIncluding = " << including);
    if (m_pPlaybackChannel == nullptr || !m_bCsiFilterEnabled) return kPointer;
    return static_cast<int>(m_pPlaybackChannel->SetCsi4Playback(csi, count, including));
}

int CQixAudioEngineImpl::ResetCsiStatus4Playback() {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::ResetCsiStatus4Playback() with m_bCsiFilterEnabled="
                                      << m_bCsiFilterEnabled);
    if (m_pPlaybackChannel == nullptr || !m_bCsiFilterEnabled) return kPointer;
    return static_cast<int>(m_pPlaybackChannel->ResetCsiStatus4Playback());
}

// ---- Not available on this platform (output arguments untouched)

int CQixAudioEngineImpl::SetPlaybackStreamMode(QIXAEPlaybackStreamMode) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetPlaybackStreamMode, NOT IMPLEMENT");
    return kNotImpl;
}

int CQixAudioEngineImpl::GetPlaybackStreamMode(QIXAEPlaybackStreamMode&) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetPlaybackStreamMode, NOT IMPLEMENT");
    return kNotImpl;
}

int CQixAudioEngineImpl::SetCaptureAudioResource(QIXAECaptureSourceMode) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetCaptureAudioResource, NOT IMPLEMENT");
    return kNotImpl;
}

int CQixAudioEngineImpl::GetCaptureAudioResource(QIXAECaptureSourceMode&) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetCaptureAudioResource, NOT IMPLEMENT.");
    return kNotImpl;
}

int CQixAudioEngineImpl::GetAudioMode(tagAudioMode&) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetAudioMode, NOT IMPLEMENT");
    return kNotImpl;
}

int CQixAudioEngineImpl::SetAudioMode(tagAudioMode) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetAudioMode, NOT IMPLEMENT,callID = " << m_uCallID);
    return kNotImpl;
}

int CQixAudioEngineImpl::GetSoundEffectState4Device(const QixAEdeviceID&, bool&, long) { return kNotImpl; }
int CQixAudioEngineImpl::EnableIntelSSTDriverSupport(bool) { return kNotImpl; }
int CQixAudioEngineImpl::IsIntelSSTDriverSupport(bool&) { return kNotImpl; }
int CQixAudioEngineImpl::SetBypassWindowsAPO(BypassWindowsAPOMode, unsigned int) { return kNotImpl; }
int CQixAudioEngineImpl::GetBypassWindowsAPO(BypassWindowsAPOMode&, unsigned int&) { return kNotImpl; }
int CQixAudioEngineImpl::EnableAutoAudioDucking(const bool&) { return 0; }

void CQixAudioEngineImpl::CheckBypassWindowsAPOForDevice(QixAEdeviceID&) {
    QIXAE_TRACE_CID(2, m_uCallID,
                    "CQixAudioEngineImpl::CheckBypassWindowsAPOForDevice - Feature only available on Windows desktop "
                    "platform");
}

bool CQixAudioEngineImpl::IsProcessBasedSharingSupport() { return false; }
