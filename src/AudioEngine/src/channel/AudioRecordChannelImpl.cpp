/*
 * Carries captured audio from the device to the codec channel. OnCaptureData adopts pending
 * settings, then turns the device chunk into frames through the stream adapter; RecordProcessing
 * gives each frame a reference frame, runs the record chain, mixes shared audio in when that mode
 * is set, and hands on a 16-bit media block. Setters write the switch record or the channel's own
 * share, then raise a group mark and last the config-change flag; ConfigProcessing takes these on
 * the capture path and fills the chain's share. The working parts exist between Init and UnInit.
 */
#include "channel/SwitchFieldCopy.h"
#include "channel/AudioRecordChannelImpl.h"

#include "channel/AudioBusNotifier.h"
#include "channel/AudioBusService.h"
#include "channel/UnLockBigBuffer.h"
#include "channel/ChangeMark.h"
#include "channel/UlmarinOptimalConfig.h"
#include "channel/VarodAccess.h"
#include "codecchannel/QixAeRecordChannel.h"
#include "codecchannel/SendPostAgc.h"
#include "diagnostics/metrics/AudioMetricsOnlineRecords.h"
#include "foundation/IQixAudioMetricsDataSink.h"
#include "foundation/QixAeMediaBlock.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrSampleConvert.h"
#include "processing/AECReferencBuf.h"
#include "processing/AudioStreamAdapter.h"
#include "processing/MixingAndRoutingProcessing.h"
#include "processing/RecordAudioProcessing.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace ulmarin {

namespace {

constexpr int kSessionAudio = 0;
constexpr int kSessionThree = 3;
constexpr uint32_t kSampleLimit = 32767;
constexpr uint32_t kReferenceFrames = 3;

}  // namespace

AudioRecordChannelImpl::AudioRecordChannelImpl(uint32_t sampleRate, AudioBusService* service, Varod* varod)
    : AudioChannelImpl(sampleRate), m_busService(service), m_varod(varod) {
    SetFrameSizeInSample(CaptureFrameSizeForRate(sampleRate));
    // The canceller's NLP is on unless a switch turns it off (the chain's own
    // default); the engine's start-up writes it again.
    m_share.aec_property.nlp_enable = 1;
    // Must follow the NLP default above: ApplyChainSettings takes nlp_enable from this record and
    // not from the share, so an earlier snapshot would carry the old value.
    m_switches.Store(SwitchesFromShare());
    if (varod != nullptr) {
        m_callId = static_cast<int32_t>(VarodCallId(varod));
        m_configAudio.InitTavConfig(static_cast<uint32_t>(m_callId), kSessionAudio);
        m_configSession3.InitTavConfig(static_cast<uint32_t>(m_callId), kSessionThree);
    }
    // Comes after the configuration helpers got their call id, since the toggles are looked up
    // through m_configAudio.
    ReadFeatureToggles();
    QIXAE_TRACE_THIS(2, "AudioRecordChannelImpl::AudioRecordChannelImpl() end.");
}

AudioRecordChannelImpl::~AudioRecordChannelImpl() {
    QIXAE_TRACE_THIS(2, "AudioRecordChannelImpl::~AudioRecordChannelImpl() end.");
    // Releases whatever is still built when the owner did not call UnInit; after an earlier UnInit
    // the parts are already gone.
    UnInit();
    m_varod = nullptr;
}

uint32_t AudioRecordChannelImpl::Init() {
    // A refused transition returns before anything is built, so a second Init cannot replace parts
    // that are in use.
    if (!TransitInit("AudioRecordChannelImpl::Init")) {
        QIXAE_TRACE_THIS(2, "AudioRecordChannelImpl::Init() end.");
        return TAV_E_WRONG_STATE;
    }
    m_referenceFrame.Reinit();
    m_streamAdapter = std::make_unique<AudioStreamAdapter>(sample_rate, kSampleLimit, frame_size, m_busService,
                                                           kAudioStreamAdapterUp);
    m_streamAdapter->Init();
    m_recordChain = std::make_unique<RecordAudioProcessing>(sample_rate, frame_size, m_busService, m_varod);
    // The chain copies the microphone switch from the channel's share.
    m_share.dagc_property.is_mic = 1;
    // Without this mark the first ApplyChainSettings would skip the digital-AGC group, and is_mic
    // would stay unset in the chain until some later change raised the mark.
    RaiseMark(m_share.dagc_property.config_changed);
    RaiseConfigChange();
    m_recordChain->Init();
    // A sink given before Init could only be remembered; here it reaches the new chain. One given
    // later is passed on by SetAudioMetricsDataSink directly.
    if (m_metricsSink != nullptr) m_recordChain->SetAudioMetricsDataSinkInst(m_metricsSink);
    CheckDumpSetting();
    if (m_busService != nullptr && m_busService->bus != nullptr) {
        // The block sizes are computed from the shares of the adapter and the chain, so both must
        // exist and be initialised before the bus is told.
        m_busService->bus->InitStreamAdapterUpStream(AudioBusStreamAdapterBlockSize(m_streamAdapter->GetShare()));
        m_busService->bus->InitRecordChannel(AudioBusBlockSize(m_recordChain->Share()));
    }
    m_referenceBuffer = std::make_unique<AECReferencBuf>(kReferenceFrames, frame_size);
    QIXAE_TRACE_THIS(2, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                       << "record_channel-reference buffer pointer = "
                                       << static_cast<const void*>(m_referenceBuffer.get()) << ", ref_size:"
                                       << kReferenceFrames * frame_size);
    m_referenceBuffer->Init();
    {
        QixWaveFormat f{};
        f.dwSize = sizeof(QixWaveFormat);
        f.formattag = 0;
        f.nChannels = 1;
        f.nSamplesPerSec = sample_rate;
        // One 16-bit channel takes two bytes per sample, so 48000 Hz gives 96000 bytes per second.
        f.nAvgBytesPerSec = sample_rate * 2;
        f.nBlockAlign = 2;
        f.wBitsPerSample = 16;
        // Owned here through a raw pointer and deleted in UnInit. CreatQixAeRecordChannel lends
        // the same pointer out.
        m_codecChannel = new CQixAeRecordChannel(kCodecChannelId, f, 0, static_cast<unsigned>(m_callId), "record");
    }
    m_mixingChain = std::make_unique<MixingAndRoutingProcessing>(sample_rate, frame_size, m_busService);
    m_mixingChain->Init();
    return 0;
}

uint32_t AudioRecordChannelImpl::UnInit() {
    // The result is ignored on purpose: a channel that is not running refuses to stop, and the
    // teardown goes on.
    Stop();
    if (!TransitUnInit("AudioRecordChannelImpl::UnInit")) return TAV_E_WRONG_STATE;
    if (m_mixingChain) {
        m_mixingChain->UnInit();
        m_mixingChain.reset();
    }
    // Pointers obtained from CreatQixAeRecordChannel dangle after this line, so their holders must
    // let go before UnInit.
    delete m_codecChannel;
    m_codecChannel = nullptr;
    if (m_streamAdapter) {
        m_streamAdapter->UnInit();
        m_streamAdapter.reset();
    }
    if (m_recordChain) {
        m_recordChain->UnInit();
        m_recordChain.reset();
    }
    if (m_referenceBuffer) {
        m_referenceBuffer->UnInit();
        m_referenceBuffer.reset();
    }
    return 0;
}

uint32_t AudioRecordChannelImpl::Start() {
    if (!TransitStart("AudioRecordChannelImpl::Start")) return TAV_E_WRONG_STATE;
    // Read again with every chunk (OnCaptureData): the device may publish
    // its format only after this start.
    if (m_streamAdapter) m_streamAdapter->LatchInputFormat();
    m_configTraceCount.Reset();
    m_beginTraceCount.Reset();
    m_endTraceCount.Reset();
    AudioChannelImpl::Start();
    return 0;
}

// Does not latch the input format as Start does; the first chunk in OnCaptureData latches it
// before any sample is read.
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
    // The buffer is started again by the next configuration pass that ConfigProcessing applies.
    if (m_referenceBuffer) m_referenceBuffer->Stop();
    return AudioChannelImpl::Stop();
}

uint32_t AudioRecordChannelImpl::Mute() {
    QIXAE_TRACE_THIS(2, "AudioRecordChannelImpl::Mute()");
    if (m_codecChannel == nullptr) {
        QIXAE_TRACE_THIS(1, "AudioRecordChannelImpl::Mute() record_channel = nullptr");
        return TAV_E_POINTER;
    }
    return static_cast<uint32_t>(m_codecChannel->SetDataMutingInDigtial(true));
}

uint32_t AudioRecordChannelImpl::UnMute() {
    QIXAE_TRACE_THIS(2, "AudioRecordChannelImpl::UnMute()");
    if (m_codecChannel == nullptr) {
        QIXAE_TRACE_THIS(1, "AudioRecordChannelImpl::UnMute() record_channel = nullptr");
        return TAV_E_POINTER;
    }
    return static_cast<uint32_t>(m_codecChannel->SetDataMutingInDigtial(false));
}

uint32_t AudioRecordChannelImpl::SetVolume(unsigned v) {
    if (m_codecChannel == nullptr) return TAV_E_POINTER;
    // Maps 0..65535 onto a gain of 0.0..1.0; 32768 becomes about 0.500008. Values above 65535 are
    // not clamped here and give a gain above 1.
    const float gain = static_cast<float>(v / 65535.0);
    m_codecChannel->SetLinearGain(gain);
    return 0;
}

uint32_t AudioRecordChannelImpl::GetVolume(unsigned& v) {
    if (m_codecChannel == nullptr) return TAV_E_POINTER;
    // The cast truncates: a gain of 0.5 gives 32767.5 and is read back as 32767.
    v = static_cast<unsigned>(m_codecChannel->GetLinearGain() * 65535.0f);
    return 0;
}

// This overload ignores its block; audio enters through the PCM overload below.
int AudioRecordChannelImpl::OnCaptureData(CQixAeMediaBlock* /*block*/) { return 0; }

// Handles one device chunk in a fixed order: pending resets and settings first, then framing, then
// processing, so all frames cut from this chunk see the settings adopted at its start.
int AudioRecordChannelImpl::OnCaptureData(short* pcm, int samples, unsigned rate) {
    QIXAE_TRACE_HOT(m_beginTraceCount, 3, "AudioRecordChannelImpl::OnCaptureData() begin.");
    // Chunks that arrive in any other state are dropped, and the caller still gets 0.
    if (GetState() == kAudioModuleStateRunning && m_streamAdapter && m_recordChain) {
        // OnCaptureRestarted only sets this flag; the reset itself happens here, between chunks,
        // so the buffer is not cleared while a frame is being read from it. The exchange makes one
        // request cause one reset, however many restarts came in between.
        if (m_referenceBuffer && m_resetReference.exchange(false, std::memory_order_acq_rel)) {
            m_referenceBuffer->Reset();
            QIXAE_TRACE(2, "AudioRecordChannelImpl::OnCaptureData() reset AEC reference buffer after capture restart");
        }
        ConfigProcessing();
        // A full reset clears every stage that carries history, so old samples in one stage do not
        // meet fresh ones in another. The second request further down touches the mixing chain
        // alone.
        if (TakeProcessReset()) {
            m_streamAdapter->Reset();
            m_recordChain->Reset();
            m_referenceBuffer->Reset();
            m_mixingChain->Reset();
        }
        if (TakeResetWithoutProcess()) m_mixingChain->Reset();
        // The capture engine publishes the device's sample format when its
        // (asynchronous) start opens the device, which is after this channel
        // started; each chunk is read in the format published for it. The
        // record is sequence-counted: the read takes no lock.
        m_streamAdapter->LatchInputFormat();
        // The adapter adds to first_frames, so the difference is the number of frames this chunk
        // completed. A chunk too short to complete one leaves the count unchanged and
        // RecordProcessing has nothing to do.
        const uint32_t before = first_frames.current_size;
        m_streamAdapter->ProcessUpStream(pcm, samples, rate, &first_frames);
        AddFrames(first_frames.current_size - before);
        RecordProcessing();
    }
    QIXAE_TRACE_HOT(m_endTraceCount, 3, "AudioRecordChannelImpl::OnCaptureData() end.");
    return 0;
}

// Runs every frame collected in first_frames through the chain and on to the codec channel. It
// relies on the buffers built by Init and is called from OnCaptureData after the state check.
void AudioRecordChannelImpl::RecordProcessing() {
    AudioDataShare& chain = m_recordChain->Share();
    for (uint32_t i = 0; i < first_frames.current_size; ++i) {
        AudioFrame& frame = first_frames.frames[i];
        UlmarinAECaptureNodeMetricsOnline times{};
        times.start = std::chrono::steady_clock::now();
        // One reference frame is taken for each captured frame, so the two sides advance in step.
        // Skipping this for a frame would shift the reference against the microphone.
        m_referenceBuffer->GetOneFrame(&m_referenceFrame);
        // Read after the frame was taken, so it describes what is left in the buffer. This and the
        // input rate must be in the share before Process, which gets no other word of them.
        chain.aec_property.reference_fill = m_referenceBuffer->Fill();
        chain.resample_property.input_rate = m_streamAdapter->GetShare().resample_property.input_rate;
        m_recordChain->Process(&frame, &m_referenceFrame);
        m_lastAecFlag.store(chain.aec_property.echo_present != 0, std::memory_order_relaxed);
        float vad = 0.0f;
        for (float v : chain.vad_result) vad += v;
        // The mean of the activity values: 1, 1, 0, 0, 0 gives 2 / 5 = 0.4. The divisor must
        // follow the length of vad_result.
        m_lastVadAverage.store(vad / 5.0f, std::memory_order_relaxed);
        if (AppliedTransportMode() == 1) {
            // The cast is unchecked, so whoever sets the sharing buffer must supply an
            // AECReferencBuf. Without a buffer the mixing chain still runs, with a null second
            // input.
            AECReferencBuf* sharing = static_cast<AECReferencBuf*>(AppliedSharingBuffer());
            if (sharing != nullptr) sharing->GetOneFrame(&m_sharingFrame);
            m_mixingChain->Process(&frame, sharing != nullptr ? &m_sharingFrame : nullptr, nullptr,
                                   kMixingRouteRingtone);
        }
        // Follows the mixing step, so the block carries the shared audio too, while the echo flag
        // and activity average stored above were taken before it was mixed in.
        HandFrameToCodecChannel(frame);
        if (m_metricsSink != nullptr) {
            // The measured span runs from before the reference fetch to after the hand-over to the
            // codec channel. The sink is given a pointer to a local, so it must copy what it wants
            // to keep.
            times.end = std::chrono::steady_clock::now();
            const int size = static_cast<int>(sizeof times);
            m_metricsSink->OnMetricsDataChanged(kQixAeMetricsCaptureNodeOnline, &times, size);
        }
    }
    // The frames are used up; without this the next chunk would be added behind them and they
    // would be processed a second time.
    first_frames.current_size = 0;
}

void AudioRecordChannelImpl::HandFrameToCodecChannel(const AudioFrame& frame) {
    if (m_codecChannel == nullptr) return;
    // The block is held until ReleaseReference at the end of this method. When none can be had the
    // frame is dropped without a trace.
    CQixAeMediaBlock* block = CQixAeMediaBlock::Acquire(QIXAE_MEDIA_BLOCK_SIZE);
    if (block == nullptr) return;
    // Limits the copy to the space in the block, at two bytes per sample: 480 samples need 960
    // bytes. Samples beyond the limit are left out.
    const uint32_t n = std::min<uint32_t>(frame_size, block->GetSpace() / 2);
    ConvertToPcm16(frame.samples, reinterpret_cast<int16_t*>(block->GetWritePtr()), n);
    block->AdvanceWrite(n * 2);
    const AudioDataShare& adapter = m_streamAdapter->GetShare();
    QixWaveFormat& f = block->GetFormat();
    f.nChannels = 1;
    f.wBitsPerSample = 16;
    // An output rate of 0 means the adapter has not set one, and the channel's own rate stands in;
    // all later rate fields follow from this value.
    f.nSamplesPerSec = adapter.resample_property.output_rate != 0 ? adapter.resample_property.output_rate
                                                                  : static_cast<uint32_t>(sample_rate);
    f.nBlockAlign = 2;
    f.nAvgBytesPerSec = f.nSamplesPerSec * 2;
    block->GetProperty()->dwOutputSampleRate = f.nSamplesPerSec;
    block->GetProperty()->dwInputSampleRate = adapter.resample_property.input_rate;
    block->GetProperty()->dwCaptureSampleRate = adapter.resample_property.input_rate;
    // Must happen before OnCaptureData below, since the codec channel reads these inputs from the
    // block it is given.
    StampSendBlock(block);
    AudioDataShare& chain = m_recordChain->Share();
    AudioAgcOptimaParamProperty& optimal = chain.agc_optimal_property;
    // The state moves from 7 to 8 after the text is sent, so it goes out once. While the feature
    // is off the state stays at 7, and the text is sent with the first frame after it is switched
    // on.
    if (optimal.optimal_save_state == 7 && m_applied.agc_optimal_enable != 0) {
        // The length is capped at the size of the text field, so a length beyond it cannot make
        // the codec channel read past the array.
        const uint32_t n = std::min<uint32_t>(optimal.optimal_param_length, sizeof optimal.optimal_param_text);
        m_codecChannel->UpdateAgcOptimalParam(optimal.optimal_param_text, n);
        optimal.optimal_save_state = 8;
    }
    // The second flag makes this a single notification; it is repeated only if something clears
    // first_speech_notified.
    if (chain.dagc_property.first_speech_notified == 0 && chain.dagc_property.first_speech != 0) {
        m_codecChannel->NotifyFirstSpeech(kQixAeEventFirstSpeechRecord);
        chain.dagc_property.first_speech_notified = 1;
    }
    m_codecChannel->OnCaptureData(0, block);
    block->ReleaseReference();
}

// The send channel's per-block inputs of the capture side. The digital-AGC
// values are the ones the chain has just published to the settings record
// (same frame, same thread), taken from the chain's share.
void AudioRecordChannelImpl::StampSendBlock(CQixAeMediaBlock* block) {
    const AudioDataShare& chain = m_recordChain->Share();
    const AudioDataShare& own = m_share;
    const bool busSettings = m_busService != nullptr && m_busService->varod != nullptr;
    // Needs the bus settings and either the new AGC or the neural activity detector; otherwise the
    // block keeps the AGC fields it was acquired with.
    if (busSettings && (m_applied.new_agc_enable != 0 || own.aagc_property.neural_vad_enable != 0)) {
        constexpr int kActivityValues = 5;
        // The short form carries the activity values alone. It is used while version 2 is off and
        // also, with version 2 on, in talker mode 2; other modes add the chain's version 2 values.
        if (m_applied.new_agc_v2_enable == 0 || m_applied.bnr_talker_mode == 2) {
            SendPostAgc::SetDAGCParameters(chain.vad_result, kActivityValues, block);
        } else {
            SendPostAgc::SetDAGCV2Parameters(chain.vad_result, kActivityValues, chain.dagc_v2_value,
                                             chain.dagc_v2_values, block);
        }
    }
    if (m_multiMicToggle.load(std::memory_order_relaxed) && chain.aec_property.stereo_aec_enable != 0) {
        // The block's record in its field order: echo flag, group present,
        // group id, leader, token time, token tag.
        tagQixAeMultiMicInfo& mm = block->GetMultiMicInfo();
        // The group is -1 when none is set. Group 5 gives bLeader 1 and id 5, while -1 gives
        // bLeader 0 and an id of 0xFFFFFFFF through the sign extension below.
        const int16_t group = m_groupId.load(std::memory_order_relaxed);
        mm.bValid = chain.aec_property.echo_delay_raw != 0 ? 1 : 0;
        mm.bLeader = group != -1 ? 1 : 0;
        mm.uProximityGroup = static_cast<uint32_t>(static_cast<int32_t>(group));
        mm.uSecondValue = m_leader.load(std::memory_order_relaxed);
        mm.uTokenTimeMs = m_token.load(std::memory_order_relaxed);
        mm.uTokenTag = m_tokenFlag.load(std::memory_order_relaxed);
    }
}

void AudioRecordChannelImpl::ConvertToPcm16(const float* in, int16_t* out, uint32_t n) {
    // Full scale is 32767 and fractions are cut toward zero: 0.5 becomes 16383 and -0.5 becomes
    // -16383.
    mr_sample::FloatToS16(in, out, n, 32767.0f, mr_sample::Rounding::kTowardZero);
}

uint32_t AudioRecordChannelImpl::ConfigProcessing() {
    if (!m_recordChain) return 0;
    // The switches are adopted whole: while a control thread is in the
    // middle of writing them, the pass waits for the next frame.
    bool apply = TakeConfigChange();
    uint32_t version = 0;
    // Nothing has been taken but the config flag at this point, so raising it again is enough: the
    // group marks are still up for the next chunk.
    if (apply && !m_switches.TryLoad(m_applied, version)) {
        RaiseConfigChange();
        apply = false;
    }
    if (apply) {
        QIXAE_TRACE_HOT_THIS(m_configTraceCount, 2,
                             "[N]" << "AudioRecordChannelImpl::ConfigProcessing() begin, config_change_=" << true);
        ApplyChainSettings();
        // A write that began after the record was read may have raised marks
        // this pass took with the older record: the next pass applies them.
        if (m_switches.WrittenSince(version)) {
            // Example: the pass reads the record with echo cancelling on, then SetEcEnable(false)
            // writes and raises the echo mark, and the pass takes that mark with the old value.
            // Without raising it again the switch-off would be lost. Which group was hit is
            // unknown, so all five are raised.
            RaiseMarks({&m_share.sa_property.config_changed, &m_share.aec_property.config_changed,
                        &m_share.aagc_property.config_changed, &m_share.dagc_property.config_changed,
                        &m_share.agc_optimal_property.config_changed});
            RaiseConfigChange();
        }
        // Taken inside an applied pass, which is why RequestActiveSpeakerReset also raises the
        // config flag.
        if (m_resetActiveSpeaker.exchange(false, std::memory_order_acq_rel)) {
            // The alpha canceller clears its detector at its next frame.
            m_recordChain->Share().aec_property.active_speaker_reset_request = 1;
        }
        // Repeated with every applied pass; this is what brings the buffer back after Stop has
        // stopped it.
        if (m_referenceBuffer) m_referenceBuffer->Start();
        CheckDumpSetting();
        bool asked = false;
        uint32_t r = ApplySharingSettings(&asked);
        // Asked tells a real attempt from a pass in which sharing had nothing to do, so the trace
        // is kept for failed attempts.
        if (asked && r != 0) {
            QIXAE_TRACE_THIS(0, "AudioRecordChannelImpl::ConfigProcessing(),Set sharing channel sink  : cannot start "
                                "buffer or buffer has started. ");
        }
        ApplyCodecChannelNoiseRemoval();
    }
    // Every callback: the in-house canceller builds its second generation
    // for the AVX2 kernels when the codec channel reports them.
    CopyFromCodecChannel();
    // Runs ahead of this chunk's frames, so the values read back belong to frames of earlier
    // chunks.
    CopyBackFromChain();
    return 0;
}

// Settings whose changed mark is raised go from the channel's share into the
// chain's. Each group's mark is taken (cleared) before its values are read,
// so a write that lands while the group is applied raises it again for the
// next pass instead of being cleared with the older values; the echo, analog-AGC, digital-AGC and optimal-AGC groups with the
// control thread's copies of their feature toggles. The engine switches come
// from the record adopted for this pass, never from the share the control
// threads write.
void AudioRecordChannelImpl::ApplyChainSettings() {
    AudioDataShare& c = m_recordChain->Share();
    AudioDataShare& m = m_share;
    const RecordSwitches& sw = m_applied;
    c.time_domain.sample_rate = sample_rate;
    // The bus's settings record is preferred; the one given to the constructor serves when there
    // is no bus.
    c.varod = m_busService != nullptr ? m_busService->varod : m_varod;
    // Copied with every applied pass, unlike the rest of this group, which waits for its mark.
    c.sa_property.enable = m.sa_property.enable;
    // The mark in the channel's share is taken here and the one in the chain's share is raised
    // below: the first is the control side's request, the second tells the chain that its copy
    // changed.
    if (TakeMark(m.sa_property.config_changed)) {
        c.sa_property.mute_detection_enable = sw.mute_detection_enable;
        c.sa_property.mute_detection_option = m.sa_property.mute_detection_option;
        RaiseMark(c.sa_property.config_changed);
    }
    if (TakeMark(m.aec_property.config_changed)) {
        AudioAECProperty& d = c.aec_property;
        const AudioAECProperty& a = m.aec_property;
        d.enable = sw.ec_enable;
        d.headset_enable = a.headset_enable;
        d.pelk_nlp_enable = sw.pelk_nlp_enable;
        d.pitch_detection_enable = sw.pitch_detection_enable;
        d.aec_type = sw.aec_type;
        d.full_band_enable = a.full_band_enable;
        d.nr_enable = sw.nr_enable;
        d.music_mode = sw.music_mode;
        // The rest of the group: the cancellers read these from the chain's
        // share (the in-house one is chosen by its enables and joint NLP).
        d.nlp_enable = sw.nlp_enable;
        d.joint_nlp_enable = sw.joint_nlp_enable;
        d.vorn_aec_enable = sw.vorn_aec_enable;
        d.stereo_aec_enable = sw.stereo_aec_enable;
        d.less_echo_enable = sw.less_echo_enable;
        d.delay_est_enable = sw.delay_est_enable;
        // The fields written after this mark are not late: the chain runs on this same path, once
        // ConfigProcessing has returned.
        RaiseMark(d.config_changed);
        d.delay_valid_threshold = m_delayValidThreshold.load(std::memory_order_relaxed);
        d.delay_param_after_threshold = m_delayParam.load(std::memory_order_relaxed);
        d.non_causal_enable = static_cast<uint8_t>(m_nonCausal.load(std::memory_order_relaxed));
        const int8_t adaptive = m_adaptiveNonCausal.load(std::memory_order_relaxed);
        // A toggle value of -1 means it is not published; the chain then keeps what it has instead
        // of being forced to 0.
        if (adaptive >= 0) d.adaptive_non_causal_enable = static_cast<uint8_t>(adaptive);
        d.is_joint_nlp_v3_disabled_by_perf = a.is_joint_nlp_v3_disabled_by_perf;
        const int8_t mode2 = m_vornNlpMode2.load(std::memory_order_relaxed);
        if (mode2 >= 0) d.vorn_nlp_mode2 = static_cast<uint8_t>(mode2);
    }
    if (TakeMark(m.aagc_property.config_changed)) {
        AudioAAGCProperty& d = c.aagc_property;
        const AudioAAGCProperty& a = m.aagc_property;
        d.enable = sw.aagc_enable;
        d.clip_check_enable = a.clip_check_enable;
        d.neural_vad_enable = a.neural_vad_enable;
        d.adaptive_step_enable = a.adaptive_step_enable;
        d.min_out_level_limit_enable = a.min_out_level_limit_enable;
        // A published toggle wins over the share: with 1 in the share, toggle 0 gives 0, and
        // toggle -1 leaves the 1 copied above.
        const int8_t adaptiveStep = m_aagcAdaptiveStep.load(std::memory_order_relaxed);
        if (adaptiveStep >= 0) d.adaptive_step_enable = static_cast<uint8_t>(adaptiveStep);
        const int8_t minOutLimit = m_aagcMinOutLevelLimit.load(std::memory_order_relaxed);
        if (minOutLimit >= 0) d.min_out_level_limit_enable = static_cast<uint8_t>(minOutLimit);
        RaiseMark(d.config_changed);
    }
    const bool dagcMarked = TakeMark(m.dagc_property.config_changed);
    // The record is loaded only when the mark was up. On failure the mark goes back up before the
    // config flag, so the pass that sees the flag also finds the mark.
    if (dagcMarked && !TryLoadDagcParams(m_appliedDagc)) {
        // A parameter write under way: the group waits for the next frame.
        RaiseMark(m.dagc_property.config_changed);
        RaiseConfigChange();
    } else if (dagcMarked) {
        AudioDAGCProperty& d = c.dagc_property;
        const AudioDAGCProperty& a = m.dagc_property;
        d.is_mic = a.is_mic;
        d.enable = sw.dagc_enable;
        d.bnr_agc_enable = a.bnr_agc_enable;
        d.new_agc_enable = sw.new_agc_enable;
        d.new_agc_v2_enable = sw.new_agc_v2_enable;
        // These two come from the record loaded above, so gain control and its parameters belong
        // to the same write.
        d.gain_control = m_appliedDagc.gain_control;
        d.rtc_parameters = m_appliedDagc.rtc_parameters;
        d.prefer_config = a.prefer_config;
        RaiseMark(d.config_changed);
        // Done in the same pass as the chain's half, so both sides switch AGC generation before
        // the same frame.
        ApplyCodecChannelAgc();
    }
    if (TakeMark(m.agc_optimal_property.config_changed)) {
        // Set when either the configuration text or the microphone identifier is being written
        // just now; the mark is then raised again once, at the end of the group.
        bool micPending = false;
        AudioAgcOptimaParamProperty& d = c.agc_optimal_property;
        d.enable = sw.agc_optimal_enable;
        // While the feature is off neither record is read, so their new generations stay
        // unapplied. SetAgcOptimalEnable raises this group's mark, and the pass after it picks
        // them up.
        if (sw.agc_optimal_enable != 0) {
            // The configuration text is adopted whole, once per write; the
            // control side's share is left alone.
            if (!m_agcConfig.TryLoad(m_agcConfigScratch)) {
                micPending = true;
            } else if (m_agcConfigScratch.generation != m_appliedAgcConfigGeneration.load(std::memory_order_relaxed)) {
                // Reached when the generation differs from the applied one, so a mark raised for
                // another reason does not copy the same text again. The length is cut to the
                // chain's field.
                const uint32_t n = m_agcConfigScratch.length < sizeof d.config ? m_agcConfigScratch.length
                                                                               : static_cast<uint32_t>(sizeof d.config);
                std::memcpy(d.config, m_agcConfigScratch.data, n);
                d.config_length = n;
                // Stored after the copy with release order: a thread that reads this generation
                // with acquire order also sees the copy as finished.
                m_appliedAgcConfigGeneration.store(m_agcConfigScratch.generation, std::memory_order_release);
            }
            // The identifier is adopted whole, once per write; a write under
            // way leaves the group marked for the next frame.
            if (!m_microphoneId.TryLoad(m_microphoneScratch)) {
                micPending = true;
            } else if (m_microphoneScratch.generation != m_appliedMicrophoneGeneration) {
                // Remembered before the comparison, so a repeated identifier is settled after one
                // look.
                m_appliedMicrophoneGeneration = m_microphoneScratch.generation;
                // Setting the same identifier again is not a device change: the wait count and the
                // codec channel's change status stay untouched.
                if (std::strncmp(m_microphoneScratch.id, d.mic_id, sizeof d.mic_id) != 0) {
                    std::memcpy(d.mic_id, m_microphoneScratch.id, sizeof d.mic_id);
                    // An identifier that fills the field arrives without a terminator, and the
                    // strlen in the trace below needs one.
                    d.mic_id[sizeof d.mic_id - 1] = '\0';
                    d.mic_device_changed = 1;
                    d.mic_wait_frames = 3000;
                    // The identifier stays out of the trace (only its length).
                    QIXAE_TRACE_THIS(2, "[Configprocessing:GetMicrophoneDeviceId = <"
                                            << std::strlen(d.mic_id) << " bytes>");
                    if (m_codecChannel != nullptr) m_codecChannel->SetMobileMicDeviceChangeStatus();
                }
            }
        }
        // The toggle is passed on whenever this group is marked, whether or not the optimal AGC is
        // enabled.
        if (m_codecChannel != nullptr)
            m_codecChannel->SetDisableMobileBestGainRefactor(m_disableBestGainRefactor.load(std::memory_order_relaxed));
        if (micPending) {
            RaiseMark(m.agc_optimal_property.config_changed);
            RaiseConfigChange();
        }
    }
}

// The digital-AGC group's send-side half (its changed mark is raised).
void AudioRecordChannelImpl::ApplyCodecChannelAgc() {
    // Without a codec channel the send side is skipped; the chain's half has been applied by then.
    if (m_codecChannel == nullptr) return;
    const AudioDAGCProperty& a = m_share.dagc_property;
    m_codecChannel->EnableBnrAgc(a.bnr_agc_enable != 0);
    m_codecChannel->EnableNewAgc(m_applied.new_agc_enable != 0);
    m_codecChannel->EnableSTModeV2(m_applied.new_agc_v2_enable != 0);
    m_codecChannel->SetBnrDagcPreferPara(&a.prefer_config);
    m_codecChannel->PostAgc().SetDisableRvnAgcFadeOut(m_disableAgcFadeOut.load(std::memory_order_relaxed));
    m_codecChannel->SetMobileLowVolFix(m_mobileLowVolFix.load(std::memory_order_relaxed));
}

// Every configuration pass. The channel base's fields are written by the
// control thread before it raises the settings-changed mark.
void AudioRecordChannelImpl::ApplyCodecChannelNoiseRemoval() {
    if (m_codecChannel == nullptr) return;
    // The noise-removal switches come from the adopted record, so enable, profile and talker mode
    // belong to one write; they go out again with every applied pass, changed or not.
    m_codecChannel->EnableBNR(m_applied.bnr_enable != 0);
    m_codecChannel->SetBNRProfileMode(static_cast<TavBNRProfileMode>(m_applied.bnr_profile_mode));
    m_codecChannel->SetBNRTalkerMode(static_cast<TavBNRTalkerMode>(m_applied.bnr_talker_mode));
    m_codecChannel->EnableLatestBNRVersion(m_applied.latest_bnr_enable != 0);
    m_codecChannel->EnableMobileLatestSTVersion(mobile_latest_st_version);
    m_codecChannel->EnableNarrowBandDetectionMetrics(m_narrowBandMetrics.load(std::memory_order_relaxed));
}

// Brings the codec channel's findings into the chain's share before this chunk's frames run, so
// the chain works with what the send side learned from earlier blocks.
void AudioRecordChannelImpl::CopyFromCodecChannel() {
    if (m_codecChannel == nullptr) return;
    AudioDataShare& c = m_recordChain->Share();
    c.aec_property.opt_config_flag = m_codecChannel->IsSupportAVX2() ? 1 : 0;
    c.bnr_latency = m_codecChannel->GetBNRLatency();
    const AudioDataShare& own = m_share;
    // The same condition as in StampSendBlock: activity values flow to the send side and post-AGC
    // values flow back under one pair of switches. Change both together.
    if (m_applied.new_agc_enable != 0 || own.aagc_property.neural_vad_enable != 0) {
        // The chain's seven words are the head of the post-AGC record: the
        // talk flag in word 2, the three levels in words 3..5.
        tag_NewDagcControlParameters p;
        const bool talk = m_codecChannel->GetPostDagcParas(p);
        // Keeps the copy inside p: the chain's field may be shorter than the record but not
        // longer.
        static_assert(sizeof c.post_agc_parameters <= sizeof p, "post-AGC head");
        std::memcpy(c.post_agc_parameters, &p, sizeof c.post_agc_parameters);
        c.post_agc_talk_flag = talk ? 1 : 0;
        const uint8_t talker = m_applied.bnr_talker_mode;
        // Talker modes 1 and 2 keep their number and every other mode becomes 0.
        c.agc_config_type = talker == 2 ? 2u : (talker == 1 ? 1u : 0u);
    }
}

// Every data callback: what the control thread reads back from the chain.
void AudioRecordChannelImpl::CopyBackFromChain() {
    AudioDataShare& c = m_recordChain->Share();
    m_share.time_domain.out_level = c.time_domain.out_level;
    m_share.aec_property.echo_level = c.aec_property.echo_level;
    m_share.sa_property.muted_speech = c.sa_property.muted_speech;
    // The chain's share starts zeroed: its noise level means something only
    // once a frame ran through it.
    if (m_recordChain->FrameCount() > 0) m_share.sa_property.noise_level_db = c.sa_property.noise_level_db;
    // This request goes the other way, from the channel's share to the chain. It is raised there
    // before it is cleared here, so it is at no time absent from both.
    if (IsMarkRaised(m_share.sa_property.reset_request)) {
        RaiseMark(c.sa_property.reset_request);
        ClearMark(m_share.sa_property.reset_request);
    }
    PublishLevelValue(m_share.time_domain.out_level);
    m_echoReturnLoss.store(m_share.aec_property.echo_level, std::memory_order_relaxed);
    // While a reset waits for the canceller, its last decision is void.
    const AudioAECProperty& aec = c.aec_property;
    // Reports 0 until the canceller has lowered the request, so a reader does not get a decision
    // made before the reset was asked for.
    m_activeSpeakerState.store(aec.active_speaker_reset_request != 0 ? 0 : aec.active_speaker_state,
                               std::memory_order_relaxed);
    // Before the first frame the atomic keeps its starting value instead of the zero in the
    // chain's share.
    if (m_recordChain->FrameCount() > 0) {
        m_inputNoiseLevelDb.store(m_share.sa_property.noise_level_db, std::memory_order_relaxed);
    }
}

void AudioRecordChannelImpl::RequestActiveSpeakerReset() {
    // The request is stored before the config flag is raised; in the other order a pass could take
    // the flag, miss the request and leave it waiting for some later change.
    m_resetActiveSpeaker.store(true, std::memory_order_release);
    RaiseConfigChange();
}

// Copies the dump switches to the adapter and the chain. Init calls it once and each applied pass
// repeats it, so a change needs the config flag to take effect.
uint32_t AudioRecordChannelImpl::CheckDumpSetting() {
    if (m_streamAdapter)
        m_streamAdapter->GetShare().resample_property.dump_enable = LoadSettingByte(m_share.resample_property.dump_enable);
    if (m_recordChain) {
        m_recordChain->Share().aec_property.dump_enable = LoadSettingByte(m_share.aec_property.dump_enable);
        m_recordChain->Share().dagc_property.dump_enable = LoadSettingByte(m_share.dagc_property.dump_enable);
    }
    return 0;
}

void AudioRecordChannelImpl::OnCaptureRestarted() {
    // Only a request: the reference buffer is in use on the capture path, so OnCaptureData carries
    // out the reset with its next chunk.
    m_resetReference.store(true, std::memory_order_release);
    QIXAE_TRACE(2, "AudioRecordChannelImpl::OnCaptureRestarted() set reset AEC reference flag");
}

CQixAeRecordChannel* AudioRecordChannelImpl::CreatQixAeRecordChannel(int id, unsigned ssrc) {
    ModuleState s = GetState();
    // The three states in which Init has run and UnInit has not, so the codec channel is built.
    bool ready = s == kAudioModuleStateInited || s == kAudioModuleStateRunning || s == kAudioModuleStateStopped;
    if (id == kCodecChannelId && ready && m_codecChannel != nullptr) {
        // A zero ssrc means "keep the present one", so a caller can fetch the channel without
        // changing it.
        if (ssrc != 0) m_codecChannel->UpdateSSRC(ssrc);
        m_configAudio.SetTavConfig("RecordChannelCreated", ConfigData(1));
        // The channel hands out its one codec channel each time; nothing is created here, and the
        // caller must not delete it.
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
    // Kept even when there is no chain yet, so Init can pass it on. As null is refused, a sink can
    // be replaced through this call but not removed.
    m_metricsSink = sink;
    if (m_recordChain) m_recordChain->SetAudioMetricsDataSinkInst(sink);
    return 0;
}

uint32_t AudioRecordChannelImpl::SetChannelAudioEventSink(IQixAeEventSink* sink) {
    CMrGuardRecursive g(m_lock);
    // Unlike the metrics sink, this one is not remembered: before Init the call fails and has to
    // be made again afterwards.
    if (!m_recordChain) return TAV_E_POINTER;
    return m_recordChain->SetProcessingAudioEventSink(sink);
}

uint32_t AudioRecordChannelImpl::SetMultiMicProximityGroup(unsigned char group, bool leader) {
    QIXAE_TRACE_THIS(2, "AudioRecordChannelImpl::SetMultiMicProximityGroup() group id = "
                            << static_cast<unsigned>(group) << " leader = " << leader);
    // Ids from 128 up mean "no group" and are stored as -1: 127 stays 127, 128 becomes -1.
    m_groupId.store(group >= 128 ? static_cast<int16_t>(-1) : static_cast<int16_t>(group), std::memory_order_relaxed);
    m_leader.store(leader ? 1 : 0, std::memory_order_relaxed);
    return 0;
}

uint32_t AudioRecordChannelImpl::ProcessMultiMicRzssToken(unsigned long long token, unsigned char flag) {
    m_token.store(token, std::memory_order_relaxed);
    m_tokenFlag.store(flag, std::memory_order_relaxed);
    return 0;
}

bool AudioRecordChannelImpl::SetAEC_NREnable(bool enable) {
    // Decided inside the write, so a concurrent BNR or music-mode switch is
    // either seen or writes after it.
    RecordSwitches now{};
    UpdateSwitches([enable, &now](RecordSwitches& s) {
        // Echo-side noise reduction gives way to BNR and to music mode. With BNR on, a request to
        // enable stores 0, and the method still returns true.
        s.nr_enable = (enable && s.bnr_enable == 0 && s.music_mode == 0) ? 1 : 0;
        now = s;
    });
    QIXAE_TRACE_THIS(2, "AudioRecordChannelImpl::SetAEC_NREnable AEC_NR = "
                            << (now.nr_enable != 0) << "; BNR = " << (now.bnr_enable != 0) << "; BNR Talker Mode = "
                            << static_cast<unsigned>(now.bnr_talker_mode) << "; MusicMode = "
                            << (now.music_mode != 0));
    RaiseMark(m_share.aec_property.config_changed);
    RaiseConfigChange();
    return true;
}

void AudioRecordChannelImpl::SetMobileCurrentMicrophoneID(uint32_t type, const char* id, uint32_t length) {
    if (id == nullptr) return;
    // Bounded by both the caller's length and the field, so an identifier without a terminator is
    // not read past its end.
    const size_t n = strnlen(id, std::min<size_t>(length, sizeof RecordMicrophoneId::id));
    m_microphoneId.Update([&](RecordMicrophoneId& m) {
        // The generation skips 0 when it wraps: 0xFFFFFFFF is followed by 1, so 0 is not given to
        // a written identifier.
        m.generation = m.generation + 1 != 0 ? m.generation + 1 : 1;
        m.type = type;
        // Clearing the whole field first keeps the tail of a longer, older identifier from staying
        // behind a shorter one.
        std::memset(m.id, 0, sizeof m.id);
        std::memcpy(m.id, id, n);
        // The control side's copy (the capture thread reads only the record).
        AudioAgcOptimaParamProperty& o = m_share.agc_optimal_property;
        o.mic_type = type;
        std::memcpy(o.mic_id, m.id, sizeof o.mic_id);
    });
    RaiseMark(m_share.agc_optimal_property.config_changed);
    RaiseConfigChange();
}

void AudioRecordChannelImpl::SetAgcOptimalParamConfig(const UlmarinOptimalConfig_LocalAudioAgc* cfg) {
    // A length equal to the field size is refused too, so at least one byte of the field stays
    // unused.
    if (cfg == nullptr || cfg->length >= sizeof cfg->data) return;
    {
        // Makes the pending test and the store one step; otherwise two control threads could both
        // find nothing pending and the second would replace the first one's text.
        CMrGuardT<CMrMutexThreadRecursive> g(m_agcConfigLock);
        // The new text is dropped without a result or a trace, so the caller cannot tell from this
        // call that it was refused.
        if (AgcConfigPending()) return;  // the previous one is not applied yet
        RecordAgcConfig next{};
        next.generation = m_agcConfig.Load().generation + 1;
        // The same wrap rule as for the microphone identifier: 0 is skipped.
        if (next.generation == 0) next.generation = 1;
        next.length = cfg->length;
        std::memcpy(next.data, cfg->data, cfg->length);
        m_agcConfig.Store(next);
        AudioAgcOptimaParamProperty& o = m_share.agc_optimal_property;
        std::memcpy(o.config, cfg->data, cfg->length);
        o.config_length = cfg->length;
    }
    RaiseMark(m_share.agc_optimal_property.config_changed);
    RaiseConfigChange();
}

void AudioRecordChannelImpl::SetEcEnable(bool enable) {
    // The order matters in all these setters: the switch first, then the group mark, then the
    // config flag. A pass that sees the flag then finds the mark, and a pass that takes the mark
    // finds the new switch.
    UpdateSwitches([enable](RecordSwitches& s) { s.ec_enable = enable ? 1 : 0; });
    RaiseMark(m_share.aec_property.config_changed);
    RaiseConfigChange();
}

void AudioRecordChannelImpl::SetAgcOptimalEnable(bool enable) {
    UpdateSwitches([enable](RecordSwitches& s) { s.agc_optimal_enable = enable ? 1 : 0; });
    RaiseMark(m_share.agc_optimal_property.config_changed);
    RaiseConfigChange();
}

// The single list that pairs each switch in the record with its home in the channel.
// SwitchesFromShare and MirrorSwitches walk it in opposite directions, with f deciding which side
// is written, so a new switch needs one line here to travel both ways. Self is const when the
// channel is only read.
template <class Self, class Rec, class Fn>
void AudioRecordChannelImpl::EachSwitchField(Self& self, Rec& s, Fn&& f) {
    f(s.ec_enable, self.m_share.aec_property.enable);
    f(s.nr_enable, self.m_share.aec_property.nr_enable);
    f(s.music_mode, self.m_share.aec_property.music_mode);
    f(s.joint_nlp_enable, self.m_share.aec_property.joint_nlp_enable);
    f(s.vorn_aec_enable, self.m_share.aec_property.vorn_aec_enable);
    f(s.mute_detection_enable, self.m_share.sa_property.mute_detection_enable);
    f(s.aagc_enable, self.m_share.aagc_property.enable);
    f(s.dagc_enable, self.m_share.dagc_property.enable);
    f(s.new_agc_enable, self.m_share.dagc_property.new_agc_enable);
    f(s.new_agc_v2_enable, self.m_share.dagc_property.new_agc_v2_enable);
    f(s.bnr_enable, self.bnr_enable);
    f(s.bnr_talker_mode, self.bnr_talker_mode);
    f(s.bnr_profile_mode, self.bnr_profile_mode);
    f(s.aec_type, self.m_share.aec_property.aec_type);
    f(s.stereo_aec_enable, self.m_share.aec_property.stereo_aec_enable);
    f(s.less_echo_enable, self.m_share.aec_property.less_echo_enable);
    f(s.pelk_nlp_enable, self.m_share.aec_property.pelk_nlp_enable);
    f(s.delay_est_enable, self.m_share.aec_property.delay_est_enable);
    f(s.latest_bnr_enable, self.latest_bnr_enable);
    f(s.bnr_version, self.bnr_version);
    f(s.agc_optimal_enable, self.m_share.agc_optimal_property.enable);
    f(s.nlp_enable, self.m_share.aec_property.nlp_enable);
    f(s.pitch_detection_enable, self.m_share.aec_property.pitch_detection_enable);
}

RecordSwitches AudioRecordChannelImpl::SwitchesFromShare() const {
    RecordSwitches s{};
    // Starts from a zeroed record; a switch without a line in EachSwitchField would stay 0 in it.
    EachSwitchField(*this, s, SwitchToRecord{});
    return s;
}

// Inside the record's write: writers of the copy take turns with it.
void AudioRecordChannelImpl::MirrorSwitches(const RecordSwitches& s) { EachSwitchField(*this, s, SwitchToShare{}); }

uint32_t AudioRecordChannelImpl::InitTavConfig(unsigned callId, int sessionType, int direction) {
    QIXAE_TRACE_THIS(2, "AudioRecordChannelImpl::InitTavConfig" << " callId=" << callId << " sessionType="
                                                               << sessionType << " dir=" << direction);
    // Session types 0 and 3 are accepted, each with its own helper; the feature toggles and their
    // subscriptions belong to type 0.
    if (sessionType != kSessionAudio && sessionType != kSessionThree) return TAV_E_UNSUPPORTED_VALUE;
    tavStore::TavConfigHelper& cfg = sessionType == kSessionAudio ? m_configAudio : m_configSession3;
    cfg.SubscribeConfig("SubscribeConfigSample", [](const tavStore::TavConfigEvent&) {});
    if (sessionType == kSessionAudio) {
        m_configAudio.SubscribeConfig("JointNlpV3Perf", [this](const tavStore::TavConfigEvent& ev) {
            bool v = ev.GetValue().ToBool();
            if (v) {
                // Written to the channel's share only; it reaches the chain with the next pass
                // that takes the echo group's mark.
                RaiseMark(m_share.aec_property.is_joint_nlp_v3_disabled_by_perf);
            } else {
                ClearMark(m_share.aec_property.is_joint_nlp_v3_disabled_by_perf);
            }
            QIXAE_TRACE(2, " AudioRecordChannelImpl::InitTavConfig updated is_joint_nlp_v3_disabled_by_perf to " << v);
        });
        ReadFeatureToggles();
        // InitTavConfig may be called more than once; the flag keeps the toggle handlers from
        // being registered again.
        if (!m_togglesSubscribed) {
            // A toggle published later is read again and reaches the chain
            // with the groups that take it.
            auto subscribe = [this](std::initializer_list<int> ids, std::initializer_list<uint8_t*> marks) {
                for (int id : ids) {
                    // The marks are copied into a vector inside the handler because the array
                    // behind an initializer_list ends with the call to subscribe, while the
                    // handler runs later.
                    m_configAudio.SubscribeFeatureToggle(
                        id,
                        [this, marks = std::vector<uint8_t*>(marks)](const tavStore::TavConfigEvent&) {
                            // All toggles are read again, not just the one that changed. The
                            // values must be stored before the marks go up, and the config flag
                            // comes last.
                            ReadFeatureToggles();
                            for (uint8_t* m : marks) RaiseMark(*m);
                            RaiseConfigChange();
                        },
                        nullptr, false);
                }
            };
            subscribe({kToggleDelayValidThreshold, kToggleDelayParam, kToggleMultiMic, kToggleVornNlpMode2,
                       kToggleNonCausal, kToggleAdaptiveNonCausal},
                      {&m_share.aec_property.config_changed});
            // The send channel's toggles go with the digital-AGC and
            // optimal-AGC groups; 137 with every configuration pass.
            subscribe({kToggleDisableBestGainRefactor, kToggleNarrowBandMetrics, kToggleDisableAgcFadeOut,
                       kToggleMobileLowVolFix},
                      {&m_share.dagc_property.config_changed, &m_share.agc_optimal_property.config_changed});
            subscribe({kToggleAagcAdaptiveStep, kToggleAagcMinOutLevelLimit}, {&m_share.aagc_property.config_changed});
            m_togglesSubscribed = true;
        }
        // Brings the toggles read above to the chain even if none of them is published again
        // later.
        RaiseMark(m_share.aec_property.config_changed);
        RaiseMark(m_share.aagc_property.config_changed);
        RaiseConfigChange();
    }
    return 0;
}

void AudioRecordChannelImpl::ReadFeatureToggles() {
    const tavStore::TavConfigHelper& cfg = m_configAudio;
    // Three answers: -1 when the toggle is not published, 0 for off, 1 for on.
    auto flag = [&cfg](int id) -> int8_t {
        return cfg.HaveFeatureToggle(id) ? static_cast<int8_t>(cfg.GetFeatureToggle(id).ToBool() ? 1 : 0) : -1;
    };
    // An integer toggle has no spare value for "absent", so a missing one takes its default here,
    // and the chain gets a usable number either way.
    m_delayValidThreshold.store(cfg.HaveFeatureToggle(kToggleDelayValidThreshold)
                                    ? static_cast<int32_t>(cfg.GetFeatureToggle(kToggleDelayValidThreshold).ToInt())
                                    : kDefaultDelayValidThreshold,
                                std::memory_order_relaxed);
    m_delayParam.store(cfg.HaveFeatureToggle(kToggleDelayParam)
                           ? static_cast<int32_t>(cfg.GetFeatureToggle(kToggleDelayParam).ToInt())
                           : kDefaultDelayParam,
                       std::memory_order_relaxed);
    // Comparing with 1 folds "absent" into "off".
    m_nonCausal.store(flag(kToggleNonCausal) == 1 ? 1 : 0, std::memory_order_relaxed);
    // Stored with its -1, as are the next three, so ApplyChainSettings can tell "not published"
    // from "off" and leave the existing value alone.
    m_adaptiveNonCausal.store(flag(kToggleAdaptiveNonCausal), std::memory_order_relaxed);
    m_vornNlpMode2.store(flag(kToggleVornNlpMode2), std::memory_order_relaxed);
    m_aagcAdaptiveStep.store(flag(kToggleAagcAdaptiveStep), std::memory_order_relaxed);
    m_aagcMinOutLevelLimit.store(flag(kToggleAagcMinOutLevelLimit), std::memory_order_relaxed);
    m_multiMicToggle.store(flag(kToggleMultiMic) == 1, std::memory_order_relaxed);
    m_disableBestGainRefactor.store(flag(kToggleDisableBestGainRefactor) == 1, std::memory_order_relaxed);
    m_narrowBandMetrics.store(flag(kToggleNarrowBandMetrics) == 1, std::memory_order_relaxed);
    m_disableAgcFadeOut.store(flag(kToggleDisableAgcFadeOut) == 1, std::memory_order_relaxed);
    m_mobileLowVolFix.store(flag(kToggleMobileLowVolFix) == 1, std::memory_order_relaxed);
}

}  // namespace ulmarin
