#include "channel/AudioShareChannelImpl.h"

#include <algorithm>

#include "channel/AudioBusService.h"
#include "channel/AudioLevelUpdate.h"
#include "channel/AudioShareChannelMetrics.h"
#include "channel/ChangeMark.h"
#include "channel/SwitchFieldCopy.h"
#include "channel/VarodAccess.h"
#include "foundation/IQixAudioMetricsDataSink.h"
#include "foundation/TavErrorCodes.h"
#include "processing/AECReferencBuf.h"
#include "processing/AudioStreamAdapter.h"
#include "processing/FarendVoiceCancellProcessing.h"

namespace ulmarin {

namespace {

constexpr int kSessionAudio = 0;
constexpr int kSessionThree = 3;
constexpr uint32_t kSampleLimit = 32767;
constexpr uint32_t kNoStereoResultValue = 10000;
// Two planar channels of one frame must fit an AudioFrame.
constexpr uint32_t kMaxFrameSize = kAudioFrameCapacity / 2;

QixWaveFormat InitialFormat() {
    QixWaveFormat f{};
    f.nChannels = 1;
    f.dwAudioCsi = QIXAE_AUDIO_CSI_NONE;
    f.bNonInterleaved = 1;
    return f;
}

QixWaveFormat SharingFormatOf(const Varod& v, bool processBased) {
    return processBased ? v.m_processSharingFormat.Load() : v.m_sharingFormat.Load();
}

}  // namespace

AudioShareChannelImpl::AudioShareChannelImpl(unsigned sampleRate, AudioBusService* bus, Varod* varod,
                                             bool isProcessBasedSharing)
    : AudioChannelImpl(sampleRate),
      m_bus(bus),
      m_format(InitialFormat()),
      m_processBased(isProcessBasedSharing),
      m_varod(varod) {
    if (varod != nullptr) {
        m_callId = VarodCallId(varod);
        m_configAudio.InitTavConfig(m_callId, kSessionAudio);
        m_configSession3.InitTavConfig(m_callId, kSessionThree);
    }
    QIXAE_TRACE_THIS(2, "AudioShareChannelImpl audio_varod_ = " << static_cast<const void*>(varod));
    const uint32_t fs = CaptureFrameSizeForRate(sampleRate);
    if (fs != 0) SetFrameSizeInSample(fs);
    QIXAE_TRACE_THIS(2, "AudioShareChannelImpl::AudioShareChannelImpl() end.fs=" << sampleRate);
}

AudioShareChannelImpl::~AudioShareChannelImpl() {
    UnInit();
    m_varod = nullptr;
    QIXAE_TRACE_THIS(2, "AudioShareChannelImpl::~AudioShareChannelImpl() end");
}

void AudioShareChannelImpl::SetLoopbackRecordChannelFactory(LoopbackRecordChannelFactory factory,
                                                            QixAeCodecEnumeration codecs) {
    m_codecFactory = std::move(factory);
    m_codecs = codecs;
}

void AudioShareChannelImpl::AppendChain() {
    auto* chain = new FarendVoiceCancellProcessing(sample_rate, frame_size, m_bus);
    chain->Init();
    m_chains.push_back(chain);
}

void AudioShareChannelImpl::AppendAdapterMeterFrame() {
    if (m_meters.size() < m_chains.size()) {
        auto* meter = new AudioLevelUpdate(sample_rate, frame_size);
        meter->Reset();
        meter->Init();
        m_meters.push_back(meter);
    }
    if (m_adapters.size() < m_chains.size()) {
        auto* adapter = new AudioStreamAdapter(sample_rate, kSampleLimit, frame_size, m_bus,
                                               m_processBased ? kAudioStreamAdapterProcessContent
                                                              : kAudioStreamAdapterContent);
        adapter->Init();
        m_adapters.push_back(adapter);
    }
    if (m_workFrames.size() < m_chains.size()) m_workFrames.emplace_back();
}

uint32_t AudioShareChannelImpl::Init() {
    if (!TransitInit("AudioShareChannelImpl::Init")) return TAV_E_WRONG_STATE;
    // The frame size is settled before anything is built on it, so adapters,
    // chains and buffers agree with the frames the channel cuts.
    if (m_varod != nullptr) {
        const uint64_t fs = static_cast<uint64_t>(sample_rate) * m_varod->m_uFrameDurationMs / 1000;
        if (fs >= 1 && fs <= kMaxFrameSize) {
            SetFrameSizeInSample(static_cast<uint32_t>(fs));
        } else {
            QIXAE_TRACE_THIS(0, "AudioShareChannelImpl::Init(), frame duration out of range, frame size kept = "
                                    << frame_size);
        }
    }
    const size_t n = static_cast<size_t>(m_channelCount);
    m_chains.reserve(2);
    m_adapters.reserve(2);
    m_meters.reserve(2);
    m_workFrames.reserve(2);
    while (m_chains.size() < n) {
        AppendChain();
        AppendAdapterMeterFrame();
    }

    SetAEC_NREnable(false);
    m_applied = m_switches.Load();  // no capture call runs before Start

    m_toRecord = new AECReferencBuf(kRecordBufferFrames, frame_size);
    m_toRecord->Init();
    m_toPlayback = new AECReferencBuf(kPlaybackBufferFrames, frame_size);
    m_toPlayback->Init();
    m_farReference = new AECReferencBuf(kReferenceBufferFrames, frame_size);
    QIXAE_TRACE_THIS(2, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                       << "sharing_channel-reference buffer pointer = "
                                       << static_cast<const void*>(m_farReference));
    m_farReference->Init();

    if (m_codecFactory) {
        QixWaveFormat f{};
        f.dwSize = sizeof(QixWaveFormat);
        f.formattag = 0;
        f.nChannels = static_cast<uint16_t>(m_channelCount);
        f.nSamplesPerSec = sample_rate;
        f.nAvgBytesPerSec = 2u * static_cast<uint32_t>(m_channelCount) * sample_rate;
        f.nBlockAlign = static_cast<uint16_t>(2 * m_channelCount);
        f.wBitsPerSample = 16;
        f.dwAudioCsi = QIXAE_AUDIO_CSI_NONE;
        f.bNonInterleaved = 1;
        m_codec = m_codecFactory(kCodecChannelId, f, 0, m_callId, "share");
    }
    CheckDumpSetting();
    ApplySendCodec();

    m_scratch.assign(2 * static_cast<size_t>(frame_size), 0.0f);
    return 0;
}

void AudioShareChannelImpl::ApplySendCodec() {
    if (m_codec == nullptr) return;
    int count = 0;
    if (m_codecs.count == nullptr || m_codecs.enumerate == nullptr || m_codecs.count(&count) != 0) count = 0;
    tagQixAECodecInst codec;
    for (int i = 0; i < count; ++i) {
        if (m_codecs.enumerate(&codec, i) != 0) continue;
        if (codec.pltype == kSendPayloadType) {
            codec.rate = kSendBitRate;
            m_codec->SetSendCodec(codec, false);
            return;
        }
    }
    // No Opus: the codec channel keeps its own default rather than whatever
    // descriptor happened to come last.
    QIXAE_TRACE_THIS(0, "AudioShareChannelImpl::Init(), no codec with payload type " << kSendPayloadType
                                                                                     << ", codec count = " << count
                                                                                     << ", send codec not set");
}

uint32_t AudioShareChannelImpl::UnInit() {
    {
        CMrGuardRecursive guard(m_channelLock);
        m_sync = nullptr;
    }
    Stop();
    if (!TransitUnInit("AudioShareChannelImpl::UnInit")) {
        QIXAE_TRACE_THIS(2, "AudioShareChannelImpl::UnInit() end.");
        return TAV_E_WRONG_STATE;
    }
    for (auto*& a : m_adapters) {
        a->UnInit();
        delete a;
        a = nullptr;
    }
    for (auto*& c : m_chains) {
        c->UnInit();
        delete c;
        c = nullptr;
    }
    for (auto*& m : m_meters) {
        delete m;
        m = nullptr;
    }
    m_adapters.clear();
    m_chains.clear();
    m_meters.clear();
    delete m_codec;
    m_codec = nullptr;
    for (AECReferencBuf** b : {&m_toRecord, &m_toPlayback, &m_farReference}) {
        if (*b != nullptr) {
            (*b)->UnInit();
            delete *b;
            *b = nullptr;
        }
    }
    return 0;
}

uint32_t AudioShareChannelImpl::Start() {
    const ModuleState s = GetState();
    if (s != kAudioModuleStateInited && s != kAudioModuleStateStopped) {
        QIXAE_TRACE_THIS(1, "AudioShareChannelImpl::Start() refused, state = " << static_cast<int>(s));
        return TAV_E_WRONG_STATE;
    }
    if (m_varod != nullptr) {
        m_format = SharingFormatOf(*m_varod, m_processBased);
        QIXAE_TRACE_THIS(2, "AudioShareChannelImpl::Start(), nChannels:"
                                << m_format.nChannels << ", nSamplesPerSec:" << m_format.nSamplesPerSec
                                << ", wBitsPerSample:" << m_format.wBitsPerSample
                                << ", nBlockAlign:" << m_format.nBlockAlign);
    }
    // Room for the largest chunk the adapters can take (two channels of
    // their whole input area), so no chunk they would accept is refused here.
    const size_t want = std::max<size_t>((m_format.nSamplesPerSec / 50) & ~1u,
                                         2 * static_cast<size_t>(AudioStreamAdapter::kInputCapacity));
    if (want > m_scratch.size()) m_scratch.resize(want, 0.0f);
    m_sampleBits = m_format.wBitsPerSample == 32 ? 32 : 16;

    AudioChannelImpl::Start();
    for (AudioLevelUpdate* m : m_meters) m->Reset();
    if (m_codec != nullptr) m_codec->Start();

    m_stopConfigTrace.Reset();
    m_configEndTrace.Reset();
    m_shareBeginTrace.Reset();
    m_shareEndTrace.Reset();
    m_captureBeginTrace.Reset();
    m_captureEndTrace.Reset();
    m_rmsTrace.Reset();
    m_frameCountAtStart = FrameCount();
    // The record channel's reference silent frame would be marked as content
    // here; the reference buffer offers no way to mark it yet.

    if (!TransitStart("AudioShareChannelImpl::Start")) return TAV_E_WRONG_STATE;
    return 0;
}

void AudioShareChannelImpl::SendStartShareResult() {
    if (m_metricsSink == nullptr) return;
    QixAEShareEngineMetrics m;
    InitShareEngineMetrics(m, kShareMetricsStartShareResult);
    m.value = 0;
    m.second_value_valid = 1;
    m.second_value = kNoStereoResultValue;
    const int size = sizeof m;
    m_metricsSink->OnMetricsDataChanged(kQixAeMetricsShareEngine, &m, size);
}

uint32_t AudioShareChannelImpl::Stop() {
    if (!TransitStop("AudioShareChannelImpl::Stop")) return TAV_E_WRONG_STATE;
    for (AECReferencBuf* b : {m_toRecord, m_toPlayback, m_farReference}) {
        if (b != nullptr && b->GetState() == kAudioModuleStateRunning) b->Stop();
    }
    if (m_codec != nullptr) m_codec->Stop();
    QIXAE_TRACE_HOT_THIS(m_stopConfigTrace, 2,
                         "[N]" << "AudioShareChannelImpl::Stop(), sending_nopowerflag_=" << SendingNoPowerFlag());
    if (SendingNoPowerFlag()) SendStartShareResult();
    m_sendingNoPower.store(true, std::memory_order_relaxed);
    return AudioChannelImpl::Stop();
}

// The dump switches of the adopted record (I/O thread; Init on the control
// thread before the first capture call).
uint32_t AudioShareChannelImpl::CheckDumpSetting() {
    const ShareSwitches& sw = m_applied;
    const size_t n = static_cast<size_t>(m_channelCount);
    for (size_t i = 0; i < n && i < m_chains.size(); ++i) {
        m_chains[i]->Share().aec_property.dump_enable = sw.aec_dump_enable;
    }
    for (size_t i = 0; i < n && i < m_adapters.size(); ++i) {
        m_adapters[i]->GetShare().resample_property.dump_enable = sw.resample_dump_enable;
    }
    if (m_codec != nullptr) m_codec->SetDumpEnable(sw.aec_dump_enable != 0);
    return 0;
}

bool AudioShareChannelImpl::SetAEC_NREnable(bool enable) {
    UpdateSwitches([enable](ShareSwitches& s) { s.nr_enable = enable ? 1 : 0; });
    RaiseMark(m_share.aec_property.config_changed);
    RaiseConfigChange();
    return true;
}

template <class Self, class Rec, class Fn>
void AudioShareChannelImpl::EachSwitchField(Self& self, Rec& s, Fn&& f) {
    f(s.ec_enable, self.m_share.aec_property.enable);
    f(s.nr_enable, self.m_share.aec_property.nr_enable);
    f(s.joint_nlp_enable, self.m_share.aec_property.joint_nlp_enable);
    f(s.stereo_aec_enable, self.m_share.aec_property.stereo_aec_enable);
    f(s.aec_type, self.m_share.aec_property.aec_type);
    f(s.new_agc_enable, self.m_share.dagc_property.new_agc_enable);
    f(s.stereo_content_enable, self.m_share.channel_property.stereo_content_enable);
    f(s.stereo_subscribe, self.m_share.channel_property.stereo_subscribe);
    f(s.aec_dump_enable, self.m_share.aec_property.dump_enable);
    f(s.resample_dump_enable, self.m_share.resample_property.dump_enable);
}

ShareSwitches AudioShareChannelImpl::SwitchesFromShare() const {
    ShareSwitches s{};
    EachSwitchField(*this, s, SwitchToRecord{});
    return s;
}

// Inside the record's write: writers of the copy take turns with it.
void AudioShareChannelImpl::MirrorSwitches(const ShareSwitches& s) { EachSwitchField(*this, s, SwitchToShare{}); }

uint32_t AudioShareChannelImpl::InitTavConfig(unsigned callId, int sessionType, int direction) {
    QIXAE_TRACE_THIS(2, "AudioShareChannelImpl::InitTavConfig(), callId = " << callId << ", sessionType = "
                                                                          << sessionType << ", dir = " << direction);
    if (sessionType != kSessionAudio && sessionType != kSessionThree) return TAV_E_UNSUPPORTED_VALUE;
    tavStore::TavConfigHelper& cfg = sessionType == kSessionAudio ? m_configAudio : m_configSession3;
    cfg.SubscribeConfig("SubscribeConfigSample", [](const tavStore::TavConfigEvent&) {},
                        static_cast<tavStore::TavConfigGroup>(0xFFFFFFFF), nullptr, true);
    if (sessionType == kSessionAudio) {
        m_configAudio.SubscribeFeatureToggle(
            kFeatureAdaptiveNonCausal,
            [this](const tavStore::TavConfigEvent& ev) {
                const bool on = ev.GetValue().ToBool();
                m_adaptiveNonCausal.store(on, std::memory_order_relaxed);
                QIXAE_TRACE_THIS(2, "AudioShareChannelImpl::InitTavConfig(), adaptive_non_causal_process_enabled_ = "
                                        << on);
            },
            nullptr, true);
    }
    return 0;
}

void AudioShareChannelImpl::SetAudioSharingSync(AudioSyncInterface* sync) {
    CMrGuardRecursive guard(m_channelLock);
    m_sync = sync;
}

uint32_t AudioShareChannelImpl::SetAudioMetricsDataSink(IQixAudioMetricsDataSink* sink) {
    m_metricsSink = sink;
    return 0;
}

IQixAeLoopbackRecordChannel* AudioShareChannelImpl::CreatQixAeRecordChannel(unsigned ssrc) {
    const ModuleState s = GetState();
    if (s == kAudioModuleStateInited || s == kAudioModuleStateRunning || s == kAudioModuleStateStopped) {
        if (ssrc != 0 && m_codec != nullptr) m_codec->UpdateSSRC(ssrc);
        return m_codec;
    }
    QIXAE_TRACE_THIS(2, "AudioShareChannelImpl::CreatQixAeRecordChannel() end, return NULL.");
    return nullptr;
}

bool AudioShareChannelImpl::IsShareStereoSupported() {
    if (m_varod == nullptr) {
        QIXAE_TRACE_THIS(0, "AudioShareChannelImpl::IsShareStereoSupported(): audio_cpuid is null.");
        return false;
    }
    return SharingFormatOf(*m_varod, m_processBased).nChannels == 2;
}

uint32_t AudioShareChannelImpl::ConfigProcessing() {
    if (m_farReference == nullptr) return 0;  // nothing built outside Init..UnInit
    // The switches are adopted whole: while a control thread is in the
    // middle of writing them, the settings wait for the next capture call.
    bool apply = TakeConfigChange();
    uint32_t version = 0;
    if (apply && !m_switches.TryLoad(m_applied, version)) {
        RaiseConfigChange();
        apply = false;
    }
    if (apply) {
        QIXAE_TRACE_HOT_THIS(m_stopConfigTrace, 2,
                             "[N]" << "AudioShareChannelImpl::ConfigFarendVoiceCancellProcessing() begin, config_change_="
                                   << true);
        AudioDataShare& s = m_share;
        const ShareSwitches& sw = m_applied;
        if (TakeMark(s.channel_property.config_changed)) {
            const bool supported = IsShareStereoSupported();
            const bool content = sw.stereo_content_enable != 0;
            const bool subscribe = sw.stereo_subscribe != 0;
            const bool stereoAec = sw.stereo_aec_enable != 0;
            m_channelCount = supported && content && subscribe && (m_processBased || stereoAec) ? 2 : 1;
            QIXAE_TRACE_THIS(2, "AudioShareChannelImpl channel changed = "
                                    << m_channelCount << ", IsShareStereoSupported = " << supported
                                    << ", GetStereoContentAudioEnable = " << content
                                    << ", GetContentAudioSubscirbeStereo = " << subscribe
                                    << ", GetStereoAECEnable = " << stereoAec
                                    << ", is_process_based_sharing_ = " << m_processBased);
        }
        // Growth only: a second channel's objects stay when the count falls
        // back to 1. Building them allocates, once per channel life.
        const size_t n = static_cast<size_t>(m_channelCount);
        while (m_chains.size() < n) {
            AppendChain();
            FarendVoiceCancellProcessing* c = m_chains.back();
            AudioAECProperty& a = c->Share().aec_property;
            a.enable = sw.ec_enable;
            a.nr_enable = sw.nr_enable;
            a.joint_nlp_enable = sw.joint_nlp_enable;
            a.aec_type = sw.aec_type;
            a.config_changed = IsMarkRaised(s.aec_property.config_changed) ? 1 : 0;
            c->Share().dagc_property.new_agc_enable = sw.new_agc_enable;
        }
        while (m_meters.size() < n || m_adapters.size() < n || m_workFrames.size() < n) AppendAdapterMeterFrame();

        for (size_t i = 0; i < n; ++i) m_chains[i]->Share().time_domain.sample_rate = sample_rate;
        m_chains[0]->Share().channel_property.no_bus = 0;
        if (m_chains.size() == 2) m_chains[1]->Share().channel_property.no_bus = 1;
        m_adapters[0]->GetShare().channel_property.no_bus = 0;
        if (m_adapters.size() == 2) m_adapters[1]->GetShare().channel_property.no_bus = 1;

        m_sharingMode = GetSharingMode();
        m_transportMode = GetSharingTransportMode();
        if (m_bus != nullptr) {
            for (size_t i = 0; i < n; ++i) m_chains[i]->Share().varod = m_bus->varod;
        }

        if (TakeMark(s.aec_property.config_changed)) {
            for (size_t i = 0; i < n; ++i) {
                AudioAECProperty& a = m_chains[i]->Share().aec_property;
                a.enable = sw.ec_enable;
                a.nr_enable = sw.nr_enable;
                a.joint_nlp_enable = sw.joint_nlp_enable;
                a.aec_type = sw.aec_type;
                RaiseMark(a.config_changed);
            }
        }
        if (IsMarkRaised(s.dagc_property.config_changed)) {
            for (size_t i = 0; i < n; ++i) {
                m_chains[i]->Share().dagc_property.new_agc_enable = sw.new_agc_enable;
            }
        }

        if (m_farReference != nullptr && m_farReference->GetState() != kAudioModuleStateRunning) {
            m_farReference->Start();
        }
        bool asked = false;
        const uint32_t r = ApplySharingSettings(&asked);
        if (asked && r != 0) {
            QIXAE_TRACE_THIS(2, "AudioShareChannelImpl::ConfigProcessing(),Set sharing channel sink  : cannot start "
                                "buffer or buffer has started.");
        }
        if (m_transportMode != 1 && m_codec != nullptr) m_codec->Start();
        CheckDumpSetting();
        // A write that began after the record was read may have raised marks
        // this call took with the older record: the next call applies them.
        if (m_switches.WrittenSince(version)) {
            RaiseMarks({&s.channel_property.config_changed, &s.aec_property.config_changed});
            RaiseConfigChange();
        }
    }
    if (!m_chains.empty()) {
        const AudioDataShare& c = m_chains[0]->Share();
        m_share.time_domain.out_level = c.time_domain.out_level;
        m_share.aec_property.echo_level = c.aec_property.echo_level;
        m_share.aec_property.noise_power_db = c.aec_property.noise_power_db;
        // Process-based sharing cancels no far-end voices, so chain 0 never
        // runs: the level is that of the frames as the first meter measured
        // them (the same smoothed output power the chain would report).
        if (m_processBased && !m_meters.empty()) m_share.time_domain.out_level = m_meters[0]->Share().time_domain.out_level;
        PublishLevelValue(m_share.time_domain.out_level);
    }
    QIXAE_TRACE_HOT_THIS(m_configEndTrace, 2, "[N]" << "AudioShareChannelImpl::ConfigProcessing() end.");
    return 0;
}

}  // namespace ulmarin
