/*
 * Builds and tears down the objects the playback channel renders with, and carries control-side
 * settings towards the render thread. Init creates the adapters, chains, mixer and routing chain,
 * while codec sources are made later, one slot at a time, on request. Setters write the switch
 * record or an atomic first and raise a mark afterwards, so a render call that sees the mark finds
 * the new value. UnInit works in a strict order: stop, wait for render passes in progress, empty
 * the lists, then free. The binaural renderers exist either as a full set or not at all, and one
 * ready flag publishes them.
 */
#include "channel/AudioPlaybackChannelImpl.h"

#include <algorithm>
#include <new>
#include <thread>

#include "channel/AudioBusNotifier.h"
#include "channel/AudioBusService.h"
#include "channel/ChangeMark.h"
#include "channel/UnLockBigBuffer.h"
#include "channel/VarodAccess.h"
#include "channel/WatermarkEncoderDefault.h"
#include "dsp/hrtf/QixHrtf.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "processing/AECReferencBuf.h"
#include "processing/AudioMixerComponent.h"
#include "processing/AudioStreamAdapter.h"
#include "processing/MixingAndRoutingProcessing.h"
#include "processing/PlaybackAudioProcessing.h"

namespace ulmarin {

AudioPlaybackChannelImpl::AudioPlaybackChannelImpl(uint32_t sampleRate, AudioBusService* service, Varod* varod)
    : AudioChannelImpl(sampleRate), m_busService(service), m_varod(varod) {
    m_watermark = &DefaultWatermarkEncoder();
    // Before C++20 a default-constructed atomic holds no defined value, so each slot is set to
    // null before anything can load it.
    for (auto& c : m_codec) c.store(nullptr, std::memory_order_relaxed);
    for (auto& w : m_statusWord) w.store(nullptr, std::memory_order_relaxed);
    if (varod != nullptr) {
        m_callId = VarodCallId(varod);
        m_configAudio.InitTavConfig(m_callId, kSessionAudio);
        m_configSession3.InitTavConfig(m_callId, kSessionThree);
    }
    SetFrameSizeInSample(CaptureFrameSizeForRate(sampleRate));
    // Describes mono 32-bit samples: one channel of 4 bytes gives a block of 4, so 48000 Hz means
    // 192000 bytes per second.
    data_format = QixWaveFormat{};
    data_format.nChannels = 1;
    data_format.nSamplesPerSec = sample_rate;
    data_format.wBitsPerSample = 32;
    data_format.nBlockAlign = 4;
    data_format.nAvgBytesPerSec = sample_rate * 4;
    InitDefaultShare(m_streamMixShare);
    QIXAE_TRACE_THIS(2, "AudioPlaybackChannelImpl::AudioPlaybackChannelImpl()");
}

AudioPlaybackChannelImpl::~AudioPlaybackChannelImpl() {
    // A channel that was never initialised, or is already torn down, has nothing to free here. A
    // virtual call inside a destructor resolves to this class, so a further derived override of
    // UnInit would not run.
    if (GetState() != kAudioModuleStateCreated && GetState() != kAudioModuleStateUnInited) UnInit();
    m_varod = nullptr;
    QIXAE_TRACE_THIS(2, "AudioPlaybackChannelImpl::~AudioPlaybackChannelImpl()");
}

uint32_t AudioPlaybackChannelImpl::Init() {
    if (!TransitInit("AudioPlaybackChannelImpl::Init")) return TAV_E_WRONG_STATE;
    const uint32_t F = frame_size;
    if (F == 0) {
        // No 10 ms frame at this rate: nothing to render with.
        QIXAE_TRACE_THIS(0, "AudioPlaybackChannelImpl::Init() unsupported sample rate " << sample_rate);
        return TAV_E_UNSUPPORTED_VALUE;
    }
    m_leftAdapter = new AudioStreamAdapter(sample_rate, 32767, F, m_busService, kAudioStreamAdapterDown);
    m_leftAdapter->Init();
    m_rightAdapter = new AudioStreamAdapter(sample_rate, 32767, F, m_busService, kAudioStreamAdapterDown);
    m_rightAdapter->Init();
    m_mainChain = new PlaybackAudioProcessing(sample_rate, F, m_busService, m_varod);
    m_mainChain->Init();
    m_rightChain = new PlaybackAudioProcessing(sample_rate, F, m_busService, m_varod);
    m_rightChain->Init();
    // A sink set before Init could only be remembered, because no chain existed yet; it is handed
    // over now.
    if (m_metricsSink != nullptr) m_mainChain->SetAudioMetricsDataSinkInst(m_metricsSink);

    // The trailing parentheses zero the buffer. With a frame of 480 samples it holds 2400 floats,
    // while output_samples below announces only one frame of 480.
    m_streamMixOut = new float[5 * F]();
    AudioMixerProperty& mp = m_streamMixShare.mixer_property;
    std::fill(std::begin(m_streamMixInputs), std::end(m_streamMixInputs), nullptr);
    mp.inputs = m_streamMixInputs;
    mp.input_count = 0;
    mp.output = m_streamMixOut;
    mp.output_samples = F;
    m_streamMixer = new AudioMixerComponent(sample_rate, F, kMaxStreams);
    QIXAE_TRACE_THIS(2, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                       << "AudioPlaybackChannelImpl create mixer pointer = "
                                       << static_cast<const void*>(m_streamMixer));
    m_streamMixer->Init();
    // Has to come after the adapters and chains are created, because it copies the dump switches
    // only into objects that exist.
    CheckDumpSetting();
    if (m_busService != nullptr && m_busService->bus != nullptr) {
        // The bus block sizes are computed from the shares of the left adapter and the main chain,
        // so both must be built by now.
        m_busService->bus->InitStreamAdapterDownStream(AudioBusStreamAdapterBlockSize(m_leftAdapter->GetShare()));
        m_busService->bus->InitPlaybackChannel(AudioBusBlockSize(m_mainChain->Share()));
    }
    for (auto& c : m_codec) c.store(nullptr, std::memory_order_release);
    for (auto& w : m_statusWord) w.store(nullptr, std::memory_order_release);
    m_routingChain = new MixingAndRoutingProcessing(sample_rate, F, m_busService);
    m_routingChain->Init();
    // Reserves 2880 x 4 = 11520 bytes on the control thread, so that the render thread need not
    // allocate.
    m_interleave.assign(kInterleaveBytes, 0);
    m_ringtoneFrame.Reinit();
    // A failure here does not fail Init: the result is dropped, and the function itself clears the
    // binaural switch, leaving the channel to run without renderers.
    CheckAndCreateHRTFModule();
    return 0;
}

AudioPlaybackChannelImpl::RenderPass::RenderPass(std::atomic<uint32_t>& passes) : m_passes(passes) {
    // Pairs with the waiter's read-modify-write of the same counter (no
    // fence: TSan does not model them): either the waiter's comes later and
    // sees this pass, or this one reads from it and so sees the state that
    // ends rendering.
    m_passes.fetch_add(1, std::memory_order_seq_cst);
}

// The release pairs with the acquire in WaitForRenderPasses, so whatever the pass did with the
// sources and chains is finished before UnInit frees them.
AudioPlaybackChannelImpl::RenderPass::~RenderPass() { m_passes.fetch_sub(1, std::memory_order_release); }

void AudioPlaybackChannelImpl::WaitForRenderPasses() const {
    // Adding 0 makes this a read-modify-write, which reads the latest value of the counter; a
    // plain load could return an older 0 and miss a pass that has just begun. This is also why the
    // counter is mutable in a const method.
    if (m_renderPasses.fetch_add(0, std::memory_order_seq_cst) == 0) return;
    while (m_renderPasses.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

uint32_t AudioPlaybackChannelImpl::UnInit() {
    // The result is ignored on purpose of flow: a channel that is not running gets a refusal from
    // Stop, and the teardown must still go on.
    Stop();
    // A render call that began before the stop finishes with everything it
    // reached; later ones see the state and leave at once.
    WaitForRenderPasses();
    {
        CMrGuardRecursive g(m_transports.lock);
        m_transports.items.clear();
        m_streamTransports.clear();
    }
    {
        // Each list is emptied in its own scope, so this method never holds two of the list locks
        // at once.
        CMrGuardRecursive g(m_hooksBeforeAec.lock);
        m_hooksBeforeAec.items.clear();
    }
    {
        CMrGuardRecursive g(m_hooksBeforeMixing.lock);
        m_hooksBeforeMixing.items.clear();
    }
    m_sources.Clear();
    // A refusal returns here with the lists already empty but the adapters, chains and sources
    // untouched.
    if (!TransitUnInit("AudioPlaybackChannelImpl::UnInit")) return TAV_E_WRONG_STATE;
    if (m_routingChain != nullptr) m_routingChain->UnInit();
    delete m_routingChain;
    m_routingChain = nullptr;
    // The status words come from the sources themselves, so these pointers are cleared before the
    // sources are deleted.
    for (auto& w : m_statusWord) w.store(nullptr, std::memory_order_release);
    // The exchange empties the slot before the delete runs, so CodecSource cannot load a pointer
    // that is already freed.
    for (auto& c : m_codec) delete c.exchange(nullptr, std::memory_order_acq_rel);
    // The loop goes through the addresses of the members, so that setting null reaches the members
    // and not just local copies.
    for (AudioStreamAdapter** a : {&m_leftAdapter, &m_rightAdapter}) {
        if (*a != nullptr) (*a)->UnInit();
        delete *a;
        *a = nullptr;
    }
    for (PlaybackAudioProcessing** c : {&m_mainChain, &m_rightChain}) {
        if (*c != nullptr) (*c)->UnInit();
        delete *c;
        *c = nullptr;
    }
    // The handle can be destroyed only by the encoder, which belongs to the caller and must
    // therefore still be alive at this point.
    if (m_watermarkHandle != nullptr && m_watermark != nullptr) m_watermark->EncodeDestroy(m_watermarkHandle);
    m_watermarkHandle = nullptr;
    DestroyHrtf();
    delete m_streamMixer;
    m_streamMixer = nullptr;
    delete[] m_streamMixOut;
    m_streamMixOut = nullptr;
    // The share still points at the buffer just deleted and at the input table, so both pointers
    // are cleared with them.
    m_streamMixShare.mixer_property.output = nullptr;
    m_streamMixShare.mixer_property.inputs = nullptr;
    CMrGuardRecursive g(m_ringtoneLock);
    m_ringtoneFrame.Reinit();
    // Swapping with an empty vector gives the memory back, whereas clear() would keep the
    // capacity.
    std::vector<uint8_t>().swap(m_interleave);
    return 0;
}

uint32_t AudioPlaybackChannelImpl::Start() {
    // Counts attempts, refused ones included, and stays at 150 once it gets there.
    if (m_startCalls < 150) ++m_startCalls;
    if (!TransitStart("AudioPlaybackChannelImpl::Start")) return TAV_E_WRONG_STATE;
    // The buffer traces its own refusal; it does not stop the channel.
    if (IAudioReferenceBuffer* b = StartedReferenceBuffer()) b->Start();
    return AudioChannelImpl::Start();
}

uint32_t AudioPlaybackChannelImpl::Stop() {
    if (m_stopCalls < 150) ++m_stopCalls;
    if (!TransitStop("AudioPlaybackChannelImpl::Stop")) return TAV_E_WRONG_STATE;
    return AudioChannelImpl::Stop();
}

// Noise reduction is granted only if nothing else rules it out. For example, enable = true with
// music_mode = 1 stores nr_enable = 0. Only this outcome is stored, not the request. Without a
// settings record bypass is -1, which never blocks.
bool AudioPlaybackChannelImpl::SetAEC_NREnable(bool enable) {
    const int32_t bypass = m_varod != nullptr ? static_cast<int32_t>(m_varod->m_nBypassPlaybackNR) : -1;
    // Decided inside the switch record's write, so a concurrent switch it
    // depends on is either seen or writes after it.
    PlaybackSwitches now{};
    UpdateSwitches([&](PlaybackSwitches& s) {
        const bool off = bypass == 1 || s.receive_call_bnr_enable != 0 || s.rx_speech_enhancements_enable != 0 ||
                         s.music_mode != 0;
        s.nr_enable = enable && !off ? 1 : 0;
        now = s;
    });
    QIXAE_TRACE_THIS(2, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                       << "AudioPlaybackChannelImpl::SetAEC_NREnable AEC_NR = " << (now.nr_enable != 0)
                                       << "; BypassPlaybackNR = " << bypass
                                       << "; RX BNR = " << (now.receive_call_bnr_enable != 0)
                                       << "; MusicMode = " << (now.music_mode != 0)
                                       << "; RX SpeechEnhancements = " << (now.rx_speech_enhancements_enable != 0));
    // Raised after the record is written: a render call that saw the mark earlier could adopt the
    // old switches and leave the new ones waiting.
    RaiseMark(m_share.aec_property.config_changed);
    RaiseConfigChange();
    return true;
}

uint32_t AudioPlaybackChannelImpl::CheckDumpSetting() {
    for (PlaybackAudioProcessing* c : {m_mainChain, m_rightChain}) {
        if (c == nullptr) continue;
        c->Share().dagc_property.dump_enable = LoadSettingByte(m_share.dagc_property.dump_enable);
        c->Share().mixer_property.dump_enable = LoadSettingByte(m_share.mixer_property.dump_enable);
    }
    for (AudioStreamAdapter* a : {m_leftAdapter, m_rightAdapter}) {
        if (a != nullptr) a->GetShare().resample_property.dump_enable = LoadSettingByte(m_share.resample_property.dump_enable);
    }
    return 0;
}

// Null is ignored, so it cannot be used to remove a sink. The pointer is kept as well as passed
// on, which lets a sink be set before Init.
uint32_t AudioPlaybackChannelImpl::SetAudioMetricsDataSink(IQixAudioMetricsDataSink* sink) {
    if (sink == nullptr) return 0;
    m_metricsSink = sink;
    if (m_mainChain != nullptr) m_mainChain->SetAudioMetricsDataSinkInst(sink);
    return 0;
}

// Unlike the metrics sink, this one is not remembered: without a main chain, before Init or after
// UnInit, the call fails and must be repeated later.
uint32_t AudioPlaybackChannelImpl::SetChannelAudioEventSink(IQixAeEventSink* sink) {
    CMrGuardRecursive g(m_eventSinkLock);
    if (m_mainChain == nullptr) return TAV_E_POINTER;
    return m_mainChain->SetProcessingAudioEventSink(sink);
}

// The slot is filled once, so a second call for the same index returns the existing source and
// ignores its format and flag. The result is null for an index of 20, in the Stopped state, or
// when no factory is set.
ICodecPlaybackSource* AudioPlaybackChannelImpl::CreatQixAePlaybackChannel(int index, const QixWaveFormat& format,
                                                                          bool flag) {
    ModuleState s = GetState();
    if ((s != kAudioModuleStateInited && s != kAudioModuleStateRunning) || index < 0 ||
        index >= static_cast<int>(kMaxStreams)) {
        return nullptr;
    }
    std::atomic<ICodecPlaybackSource*>& slot = m_codec[index];
    if (slot.load(std::memory_order_acquire) == nullptr && m_sourceFactory) {
        ICodecPlaybackSource* made = m_sourceFactory(index, format, flag, m_callId);
        QIXAE_TRACE_THIS(3, "[playback channel] creat play channel ::" << static_cast<const void*>(made));
        // Stored before the slot itself, so a thread that loads the new source with acquire also
        // sees its status word. If the factory returns null, the slot stays empty and the next
        // call tries again.
        m_statusWord[index].store(made != nullptr ? made->StatusWord() : nullptr, std::memory_order_release);
        slot.store(made, std::memory_order_release);
    }
    return slot.load(std::memory_order_acquire);
}

ICodecPlaybackSource* AudioPlaybackChannelImpl::CodecSource(uint32_t index) const {
    return index < kMaxStreams ? m_codec[index].load(std::memory_order_acquire) : nullptr;
}

uint32_t AudioPlaybackChannelImpl::SetMultiMicProximityGroup(uint8_t group, bool leader) {
    if (leader != m_leader.load(std::memory_order_acquire)) {
        QIXAE_TRACE_THIS(2, "AudioPlaybackChannelImpl::SetMultiMicProximityGroup() group id = "
                                << static_cast<unsigned>(group) << " leader status changed, leader = " << leader);
        m_leader.store(leader, std::memory_order_release);
        // Set after the new leader value, so a thread that sees the change flag with acquire also
        // reads the matching leader.
        m_leaderChanged.store(true, std::memory_order_release);
    }
    // Group 5 is kept as 5 and 255 as 255, while 130 becomes kNoGroup (0xFFFF).
    const bool kept = group <= 127 || group == 255;
    m_group.store(kept ? group : kNoGroup, std::memory_order_release);
    // Reaches the sources that exist at the time of the call; empty slots are skipped.
    for (auto& c : m_codec) {
        if (ICodecPlaybackSource* src = c.load(std::memory_order_acquire)) {
            src->SetJitterBufferFeatureToggle(kProximityFeature, true);
        }
    }
    return 0;
}

int AudioPlaybackChannelImpl::SetRingtoneDataProvider(IPlaybackProviderInterface* provider) {
    // The render thread re-initialises the ringtone frame before every pull,
    // so a new provider never sees the previous one's samples.
    CMrGuardRecursive g(m_ringtoneLock);
    if (provider != m_ringtoneProvider) m_ringtoneProvider = provider;
    return 0;
}

bool AudioPlaybackChannelImpl::StereoPlaybackSupported() const {
    return m_varod != nullptr && static_cast<uint16_t>(m_varod->m_usStereoPlaybackCapability) == 2;
}

QixHrtf* AudioPlaybackChannelImpl::Hrtf(uint32_t i) const {
    return HrtfReady() && i < kMaxStreams ? m_hrtf[i] : nullptr;
}

// Renderer 0 answers for all 20, which works because SetPlaybackHrtfEnabled switches the whole set
// in one call.
bool AudioPlaybackChannelImpl::GetPlaybackHrtfEnabled() const {
    return m_share.stereo_property.playback_channels == 2 && HrtfReady() && m_hrtf[0] != nullptr &&
           m_hrtf[0]->get_enabled();
}

bool AudioPlaybackChannelImpl::BinauralOn() const { return GetPlaybackHrtfEnabled(); }

uint32_t AudioPlaybackChannelImpl::ResetHrtf() {
    if (!HrtfReady()) return 0;
    for (QixHrtf* h : m_hrtf) {
        if (h != nullptr) h->reset();
    }
    return 0;
}

// The switch is written first because CheckAndCreateHRTFModule reads it and returns at once while
// it is 0. If creation fails, the switch is cleared again and the marks are still raised, so the
// render thread adopts the cleared value. Switching off keeps the renderers, ready for the next
// time.
uint32_t AudioPlaybackChannelImpl::SetHrtfEnable(bool on) {
    UpdateSwitches([on](PlaybackSwitches& s) { s.hrtf_enable = on ? 1 : 0; });
    uint32_t r = on ? CheckAndCreateHRTFModule() : 0;
    RaiseMark(m_share.hrtf_property.config_changed);
    RaiseConfigChange();
    return r;
}

uint32_t AudioPlaybackChannelImpl::CheckAndCreateHRTFModule() {
    if (Switches().hrtf_enable == 0 || HrtfReady()) return 0;
    for (uint32_t i = 0; i < kMaxStreams; ++i) {
        QixHrtf* h = new (std::nothrow) QixHrtf();
        int r = h == nullptr ? static_cast<int>(TAV_E_POINTER)
                             : h->init(static_cast<int>(data_format.nSamplesPerSec));
        if (r != 0) {
            delete h;
            // All or nothing: if renderer 5 fails, it is deleted above and slots 0 to 4 are freed
            // here, so no partial set remains.
            for (uint32_t j = 0; j < i; ++j) {
                delete m_hrtf[j];
                m_hrtf[j] = nullptr;
            }
            UpdateSwitches([](PlaybackSwitches& s) { s.hrtf_enable = 0; });
            QIXAE_TRACE_THIS(0, "AudioPlaybackChannelImpl::CheckAndCreateHRTFModule() failed, result = " << r);
            return static_cast<uint32_t>(r);
        }
        h->set_angle(0);
        // Renderers start disabled; creating them does not make the output binaural until
        // SetPlaybackHrtfEnabled turns them on.
        h->set_enabled(false);
        m_hrtf[i] = h;
    }
    // Published only after all 20 pointers are stored; the release pairs with the acquire in
    // HrtfReady, so a reader that sees true finds the full set.
    m_hrtfReady.store(true, std::memory_order_release);
    return 0;
}

void AudioPlaybackChannelImpl::DestroyHrtf() {
    // Cleared before the deletes, so that accessors checking HrtfReady return early instead of
    // reaching for a renderer.
    m_hrtfReady.store(false, std::memory_order_release);
    for (QixHrtf*& h : m_hrtf) {
        delete h;  // the destructor uninitialises
        h = nullptr;
    }
    m_hrtfFadeIn.store(false, std::memory_order_release);
    m_hrtfFadeOut.store(false, std::memory_order_release);
}

uint32_t AudioPlaybackChannelImpl::SetPlaybackHrtfEnabled(bool on) {
    if (!HrtfReady()) {
        if (on) QIXAE_TRACE_HOT(m_hrtfMissingTrace, 1, "AudioPlaybackChannelImpl::SetPlaybackHrtfEnabled() no renderers");
        return 0;
    }
    // Switching off takes two calls: the first only requests the fade-out and leaves the renderers
    // enabled, the second disables them and ends the fade. The flag is read once before the loop
    // because renderer 0 sets it in the first call; read again for renderer 1, it would disable
    // that one without a fade.
    const bool fadingOut = m_hrtfFadeOut.load(std::memory_order_acquire);
    for (QixHrtf* h : m_hrtf) {
        if (h == nullptr || h->get_enabled() == on) continue;
        if (on) {
            m_hrtfFadeIn.store(true, std::memory_order_release);
            h->set_enabled(true);
        } else if (fadingOut) {
            m_hrtfFadeOut.store(false, std::memory_order_release);
            h->set_enabled(false);
            if (m_varod != nullptr) m_varod->m_bPlaybackHrtfEnabled = 0;
        } else {
            m_hrtfFadeOut.store(true, std::memory_order_release);
            if (m_varod != nullptr) m_varod->m_bPlaybackHrtfEnabled = 1;
        }
    }
    return 0;
}

// callId and direction are only traced here; the two helpers were bound to the channel's own call
// id in the constructor. Other session types are refused before anything is subscribed.
int AudioPlaybackChannelImpl::InitTavConfig(unsigned callId, int sessionType, int direction) {
    QIXAE_TRACE_THIS(2, "InitTavConfig" << " callId=" << callId << ", sessionType=" << sessionType
                                        << ", dir=" << direction);
    if (sessionType != kSessionAudio && sessionType != kSessionThree) return static_cast<int>(TAV_E_UNSUPPORTED_VALUE);
    const tavStore::TavConfigGroup group = static_cast<tavStore::TavConfigGroup>(0xFFFFFFFFu);
    tavStore::TavConfigHelper& cfg = sessionType == kSessionAudio ? m_configAudio : m_configSession3;
    cfg.SubscribeConfig("SubscribeConfigSample", [](const tavStore::TavConfigEvent&) {}, group, nullptr, true);
    if (sessionType == kSessionAudio) {
        // The callback captures this and passes the value on through an atomic, so
        // RecordChannelCreated can be read without a lock.
        cfg.SubscribeConfig(
            "RecordChannelCreated",
            [this](const tavStore::TavConfigEvent& ev) {
                bool created = ev.GetValue().ToBool();
                m_recordChannelCreated.store(created, std::memory_order_release);
                QIXAE_TRACE_THIS(2, "AudioPlaybackChannelImpl::IsRecordChannelCreated  = " << created);
            },
            group, nullptr, true);
        // The configuration store is not for the render thread: the toggle is
        // read here and the copy applied by ConfigProcessing.
        m_highLevelCng.store(m_configAudio.HaveFeatureToggle(kHighLevelCngToggle) &&
                                 m_configAudio.GetFeatureToggle(kHighLevelCngToggle).ToBool(),
                             std::memory_order_release);
        // Raised after the toggle copy is stored, so that the next configuration pass picks up the
        // new value.
        RaiseConfigChange();
    }
    return 0;
}

}  // namespace ulmarin
