#include "channel/AudioChannelInterface.h"

#include <cstring>

#include "channel/ChangeMark.h"

namespace ulmarin {

AudioChannelInterface::AudioChannelInterface() {
    InitChannelShare(m_share);
    m_dagcParams.Store(ChannelDagcParams{m_share.dagc_property.gain_control, m_share.dagc_property.rtc_parameters});
}

uint32_t AudioChannelInterface::Start() {
    Reset();
    RaiseConfigChange();
    return 0;
}

uint32_t AudioChannelInterface::StartWithoutProcessReset() {
    ResetWithoutProcess();
    RaiseConfigChange();
    return 0;
}

uint32_t AudioChannelInterface::Stop() {
    RaiseConfigChange();
    return 0;
}

uint32_t AudioChannelInterface::Reset() {
    RaiseMark(m_share.dagc_property.config_changed);
    RaiseMark(m_share.aec_property.config_changed);
    RaiseMark(m_share.channel_property.config_changed);
    m_processReset.store(true, std::memory_order_release);
    return 0;
}

uint32_t AudioChannelInterface::ResetWithoutProcess() {
    RaiseMark(m_share.channel_property.config_changed);
    m_resetWithoutProcess.store(true, std::memory_order_release);
    return 0;
}

bool AudioChannelInterface::SetAEC_NREnable(bool enable) {
    m_share.aec_property.nr_enable = enable ? 1 : 0;
    RaiseMark(m_share.aec_property.config_changed);
    RaiseConfigChange();
    return true;
}

void AudioChannelInterface::SetDagc_TAVDagcControlParameters(const tag_NEWDagcPara* p) {
    if (p == nullptr) return;
    m_dagcParams.Update([&](ChannelDagcParams& r) {
        const float keep = r.gain_control.dagc_max_gain;
        r.gain_control = *p;
        r.gain_control.dagc_max_gain = keep;
        m_share.dagc_property.gain_control = r.gain_control;  // the control side's copy
    });
    RaiseMark(m_share.dagc_property.config_changed);
    RaiseConfigChange();
}

void AudioChannelInterface::SetDagc_RTCDagcControlParameters(const tag_RTCDagcPara* p) {
    if (p == nullptr) return;
    m_dagcParams.Update([&](ChannelDagcParams& r) {
        r.rtc_parameters = *p;
        m_share.dagc_property.rtc_parameters = *p;
    });
    RaiseMark(m_share.dagc_property.config_changed);
    RaiseConfigChange();
}

void AudioChannelInterface::SetMobileCurrentMicrophoneID(uint32_t type, const char* id, uint32_t length) {
    if (id == nullptr) return;
    AudioAgcOptimaParamProperty& o = m_share.agc_optimal_property;
    size_t room = sizeof o.mic_id;
    size_t n = length < room ? length : room;
    n = strnlen(id, n);  // a shorter text ends at its terminator
    o.mic_type = type;
    std::memset(o.mic_id, 0, room);
    std::memcpy(o.mic_id, id, n);
    RaiseMark(o.mic_id_set);
    RaiseMark(o.config_changed);
    RaiseConfigChange();
}

void AudioChannelInterface::SetAgcOptimalParamConfig(const UlmarinOptimalConfig_LocalAudioAgc* cfg) {
    if (cfg == nullptr || cfg->length >= sizeof cfg->data) return;
    AudioAgcOptimaParamProperty& o = m_share.agc_optimal_property;
    if (IsMarkRaised(o.config_set)) return;  // the previous one is not applied yet
    std::memcpy(o.config, cfg->data, cfg->length);
    o.config_length = cfg->length;
    RaiseMark(o.config_set);
    RaiseMark(o.config_changed);
    RaiseConfigChange();
}

void AudioChannelInterface::SetSharingSettings(IAudioReferenceBuffer* buffer, uint32_t mode, uint32_t transportMode) {
    m_sharingBuffer.store(buffer, std::memory_order_release);
    m_sharingTransportMode.store(transportMode, std::memory_order_release);
    m_sharingMode.store(mode, std::memory_order_release);
}

}  // namespace ulmarin
