/*
 * Turns raw capture chunks into media blocks for the codec. OnCaptureData takes up pending config
 * and reset marks, lets the stream adapter append frames to first_frames, and MeterAndSend then
 * measures each frame, converts it to PCM16 and passes it to the codec record channel. The Transit
 * calls guard the lifecycle, so Init, Start, Stop and UnInit leave the adapter and the codec
 * channel alone when their transition is refused. Init makes both objects, and UnInit stops the
 * flow before it destroys them.
 */
#include "channel/AudioStreamEncodeChannelImpl.h"

#include "channel/AudioRecordChannelImpl.h"
#include "channel/VarodAccess.h"
#include "codecchannel/QixAeRecordChannel.h"
#include "foundation/QixAeMediaBlock.h"
#include "foundation/TavErrorCodes.h"
#include "processing/AudioStreamAdapter.h"

#include <algorithm>

namespace ulmarin {

namespace {
constexpr int kSessionAudio = 0;
constexpr int kSessionThree = 3;
constexpr uint32_t kSampleLimit = 32767;
}  // namespace

AudioStreamEncodeChannelImpl::AudioStreamEncodeChannelImpl(uint32_t sampleRate, AudioBusService* service,
                                                           Varod* varod)
    : AudioChannelImpl(sampleRate),
      m_busService(service),
      m_levelMeter(sampleRate, CaptureFrameSizeForRate(sampleRate)),
      m_varod(varod) {
    m_levelMeter.Reset();
    if (varod != nullptr) {
        m_callId = static_cast<int32_t>(VarodCallId(varod));
        m_configAudio.InitTavConfig(static_cast<uint32_t>(m_callId), kSessionAudio);
        m_configSession3.InitTavConfig(static_cast<uint32_t>(m_callId), kSessionThree);
    }
    SetFrameSizeInSample(CaptureFrameSizeForRate(sampleRate));
}

AudioStreamEncodeChannelImpl::~AudioStreamEncodeChannelImpl() {
    UnInit();
    m_varod = nullptr;
}

uint32_t AudioStreamEncodeChannelImpl::Init() {
    // The transition comes first because m_codecChannel is a raw owning pointer: a repeated Init
    // that got past this check would overwrite it and leak the earlier channel.
    if (!TransitInit("AudioStreamEncodeChannelImpl::Init")) {
        QIXAE_TRACE_THIS(2, "AudioStreamEncodeChannelImpl::Init() end.");
        return TAV_E_WRONG_STATE;
    }
    m_levelMeter.Reset();
    m_streamAdapter = std::make_unique<AudioStreamAdapter>(sample_rate, kSampleLimit, frame_size, m_busService,
                                                           kAudioStreamAdapterUp);
    m_streamAdapter->Init();
    CheckDumpSetting();
    // Describes 16-bit mono at 2 bytes per sample, so 48000 Hz gives 96000 bytes per second. The
    // format stamped on each block in MeterAndSend has to agree with it.
    QixWaveFormat f{};
    f.dwSize = sizeof(QixWaveFormat);
    f.nChannels = 1;
    f.nSamplesPerSec = sample_rate;
    f.nAvgBytesPerSec = sample_rate * 2;
    f.nBlockAlign = 2;
    f.wBitsPerSample = 16;
    m_codecChannel = new CQixAeRecordChannel(kCodecChannelId, f, 0, static_cast<unsigned>(m_callId), "stream");
    return 0;
}

uint32_t AudioStreamEncodeChannelImpl::UnInit() {
    // Stop may refuse because the channel is not running, which does not matter here. It has to
    // precede the deletes, since OnCaptureData uses both objects while the state is Running.
    Stop();
    if (!TransitUnInit("AudioStreamEncodeChannelImpl::UnInit")) return TAV_E_WRONG_STATE;
    delete m_codecChannel;
    m_codecChannel = nullptr;
    if (m_streamAdapter) {
        m_streamAdapter->UnInit();
        m_streamAdapter.reset();
    }
    return 0;
}

uint32_t AudioStreamEncodeChannelImpl::Start() {
    if (!TransitStart("AudioStreamEncodeChannelImpl::Start")) return TAV_E_WRONG_STATE;
    // The device's sample format is read here, never on the capture thread.
    if (m_streamAdapter) m_streamAdapter->LatchInputFormat();
    m_configTraceCount.Reset();
    m_beginTraceCount.Reset();
    m_endTraceCount.Reset();
    AudioChannelImpl::Start();
    m_levelMeter.Reset();
    if (m_codecChannel != nullptr) m_codecChannel->Start();
    return 0;
}

uint32_t AudioStreamEncodeChannelImpl::Stop() {
    if (!TransitStop("AudioStreamEncodeChannelImpl::Stop")) return TAV_E_WRONG_STATE;
    if (m_codecChannel != nullptr) m_codecChannel->Stop();
    return AudioChannelImpl::Stop();
}

uint32_t AudioStreamEncodeChannelImpl::Mute() {
    QIXAE_TRACE_THIS(2, "AudioStreamEncodeChannelImpl::Mute()");
    if (m_codecChannel == nullptr) {
        QIXAE_TRACE_THIS(1, "AudioStreamEncodeChannelImpl::Mute() record_channel = nullptr");
        return TAV_E_POINTER;
    }
    return static_cast<uint32_t>(m_codecChannel->SetDataMutingInDigtial(true));
}

uint32_t AudioStreamEncodeChannelImpl::UnMute() {
    QIXAE_TRACE_THIS(2, "AudioStreamEncodeChannelImpl::UnMute()");
    if (m_codecChannel == nullptr) {
        QIXAE_TRACE_THIS(1, "AudioStreamEncodeChannelImpl::UnMute() record_channel = nullptr");
        return TAV_E_POINTER;
    }
    return static_cast<uint32_t>(m_codecChannel->SetDataMutingInDigtial(false));
}

uint32_t AudioStreamEncodeChannelImpl::SetVolume(unsigned v) {
    if (m_codecChannel == nullptr) return TAV_E_POINTER;
    // Maps 0..65535 linearly onto a gain of 0.0..1.0.
    const float gain = static_cast<float>(v / 65535.0);
    m_codecChannel->SetLinearGain(gain);
    return 0;
}

uint32_t AudioStreamEncodeChannelImpl::GetVolume(unsigned& v) {
    if (m_codecChannel == nullptr) return TAV_E_POINTER;
    // The cast truncates, so a gain of 0.5, which is 32767.5 on this scale, reads back as 32767.
    v = static_cast<unsigned>(m_codecChannel->GetLinearGain() * 65535.0f);
    return 0;
}

int AudioStreamEncodeChannelImpl::OnCaptureData(short* pcm, int samples, unsigned rate) {
    QIXAE_TRACE_HOT_THIS(m_beginTraceCount, 3, "[N]" << "AudioStreamEncodeChannelImpl::OnCaptureData() begin.");
    if (GetState() == kAudioModuleStateRunning && m_streamAdapter) {
        ConfigProcessing();
        // The reset mark is taken up here, ahead of the new samples, so the adapter is reset on
        // the same thread that feeds it.
        if (TakeProcessReset()) m_streamAdapter->Reset();
        // ProcessUpStream appends to first_frames, so the growth of current_size is the number of
        // frames this chunk completed. It can be 0 when a chunk is shorter than a frame.
        const uint32_t before = first_frames.current_size;
        m_streamAdapter->ProcessUpStream(pcm, samples, rate, &first_frames);
        AddFrames(first_frames.current_size - before);
        MeterAndSend();
    }
    // Emptied on the not-running path too, so no frame is left over to be sent again by a later
    // call.
    first_frames.current_size = 0;
    QIXAE_TRACE_HOT_THIS(m_endTraceCount, 3, "[N]" << "AudioStreamEncodeChannelImpl::OnCaptureData() end.");
    return 0;
}

void AudioStreamEncodeChannelImpl::MeterAndSend() {
    AudioTimeDomain& td = m_levelMeter.Share().time_domain;
    for (uint32_t i = 0; i < first_frames.current_size; ++i) {
        AudioFrame& frame = first_frames.frames[i];
        td.out_data = frame.samples;
        td.out_samples = frame.samples_per_channel;
        if (m_levelMeter.Run()) {
            QIXAE_TRACE_THIS(2, "[CheckPoint]" << "[Audio]" << "[StreamAudioProcessing]  power avr = "
                                               << m_levelMeter.AverageDb() << ", max = " << m_levelMeter.MaximumDb()
                                               << ", min = " << m_levelMeter.MinimumDb());
            m_levelMeter.ResetOutputPair();
        }
        // Metering is already done at this point, so a missing codec channel or block costs just
        // this frame's audio, and the loop goes on with the next.
        if (m_codecChannel == nullptr) continue;
        CQixAeMediaBlock* block = CQixAeMediaBlock::Acquire(QIXAE_MEDIA_BLOCK_SIZE);
        if (block == nullptr) continue;
        // Space is counted in bytes and a PCM16 sample takes two, hence the halving here and the
        // doubling in AdvanceWrite: 480 samples fill 960 bytes. In a block with less room the tail
        // of the frame is cut, not written past the end.
        const uint32_t n = std::min<uint32_t>(frame_size, block->GetSpace() / 2);
        AudioRecordChannelImpl::ConvertToPcm16(frame.samples, reinterpret_cast<int16_t*>(block->GetWritePtr()), n);
        block->AdvanceWrite(n * 2);
        block->GetFormat() = MakeQixWaveFormat(static_cast<uint32_t>(sample_rate), 1, 16);
        m_codecChannel->OnCaptureData(0, block);
        block->ReleaseReference();
    }
}

uint32_t AudioStreamEncodeChannelImpl::ConfigProcessing() {
    if (TakeConfigChange()) {
        QIXAE_TRACE_HOT_THIS(m_configTraceCount, 2,
                             "[N]" << "AudioStreamEncodeChannelImpl::ConfigProcessing() begin, config_change_=" << true);
        CheckDumpSetting();
    }
    return 0;
}

// Hands out the channel that Init made and creates nothing. Ownership stays here, so the caller
// must neither delete the pointer nor use it after UnInit. An ssrc of 0 leaves the current SSRC
// unchanged.
CQixAeRecordChannel* AudioStreamEncodeChannelImpl::CreatQixAeRecordChannel(unsigned ssrc) {
    ModuleState s = GetState();
    bool ready = s == kAudioModuleStateInited || s == kAudioModuleStateRunning || s == kAudioModuleStateStopped;
    if (ready && m_codecChannel != nullptr) {
        if (ssrc != 0) m_codecChannel->UpdateSSRC(ssrc);
        return m_codecChannel;
    }
    QIXAE_TRACE_THIS(2, "AudioStreamEncodeChannelImpl::CreatQixAeRecordChannel() end, return NULL.");
    return nullptr;
}

uint32_t AudioStreamEncodeChannelImpl::InitTavConfig(unsigned /*callId*/, int sessionType, int /*direction*/) {
    if (sessionType != kSessionAudio && sessionType != kSessionThree) return TAV_E_UNSUPPORTED_VALUE;
    // The helpers get their call id in the constructor, so the session type is all that matters
    // for the choice here.
    tavStore::TavConfigHelper& cfg = sessionType == kSessionAudio ? m_configAudio : m_configSession3;
    cfg.SubscribeConfig("SubscribeConfigSample", [](const tavStore::TavConfigEvent&) {});
    return 0;
}

}  // namespace ulmarin
