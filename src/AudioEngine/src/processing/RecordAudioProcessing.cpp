/*
 * Takes one capture frame at a time through DC removal, echo cancellation, signal analysis, analog
 * and digital gain control, and writes the mono result back over the near frame. The stages
 * exchange data through m_share: Process points its buffers at the current frames, and each stage
 * leaves samples, levels and flags there for later ones. The order of steps is therefore part of
 * the contract, and it differs between the old and the new analog AGC. Init allocates the buffers
 * and components that Process relies on, and UnInit frees them and clears the pointers into them.
 * Volume supervision at the end of a frame also sets the step and lock state that the next frame
 * starts from.
 */
#include "processing/RecordAudioProcessing.h"

#include <cmath>
#include <cstring>

#include "channel/AudioBusNotifier.h"
#include "channel/AudioBusService.h"
#include "diagnostics/metrics/AudioMetricsOnlineRecords.h"
#include "dsp/routines/PrePosDcRemove.h"
#include "foundation/IQixAudioMetricsDataSink.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "processing/AudioAECStatistics.h"
#include "processing/AudioAagcComponent.h"
#include "processing/AudioAgcOptimalParamComponent.h"
#include "processing/AudioDAGCStatistics.h"
#include "processing/AudioDagcComponent.h"
#include "processing/AudioSAComponent.h"

// Both macros read m_callId, so they compile only where that name is in scope. The body is pasted
// after <<, so it may itself be a chain of << operands.
#define REC_TRACE(level, body) QIXAE_TRACE_CALLID(level, m_callId, "[CheckPoint]" << "[Audio]" << body)
#define REC_TRACE_PTR(level, body) \
    QIXAE_TRACE_CALLID(level, m_callId, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]" << body)

namespace ulmarin {

// Leaves the samples out, so the header can go back onto a frame whose samples have changed since.
// A field that RestoreFrameHeader writes must also be copied here, or the frame would get whatever
// a fresh AudioFrameHeader holds.
AudioFrameHeader SaveFrameHeader(const AudioFrame& f) {
    AudioFrameHeader h;
    h.source_index = f.source_index;
    h.timestamp = f.timestamp;
    h.samples_per_channel = f.samples_per_channel;
    h.sample_rate = f.sample_rate;
    h.channels = f.channels;
    h.rx_frame_kind = f.rx_frame_kind;
    h.rx_status = f.rx_status;
    h.rx_flag = f.rx_flag;
    h.stream_type = f.stream_type;
    h.level = f.level;
    h.reserved = f.reserved;
    h.planar = f.planar;
    h.csi = f.csi;
    h.metrics_value0 = f.metrics.value0;
    h.metrics_value1 = f.metrics.value1;
    return h;
}

// Restores the sample count but no samples; the caller has to write as many samples as the header
// announces.
void RestoreFrameHeader(AudioFrame& f, const AudioFrameHeader& h) {
    f.source_index = h.source_index;
    f.timestamp = h.timestamp;
    f.samples_per_channel = h.samples_per_channel;
    f.sample_rate = h.sample_rate;
    f.channels = h.channels;
    f.rx_frame_kind = h.rx_frame_kind;
    f.rx_status = h.rx_status;
    f.rx_flag = h.rx_flag;
    f.stream_type = h.stream_type;
    f.level = h.level;
    f.reserved = h.reserved;
    f.planar = h.planar;
    f.csi = h.csi;
    f.metrics.value0 = h.metrics_value0;
    f.metrics.value1 = h.metrics_value1;
}

namespace {

// The far frame's channel count, bounded so that channels x samples stays
// inside the frame.
inline uint32_t FarChannels(const AudioFrame& far, uint32_t samples) {
    // Integer division rounds down, so the product never exceeds the capacity. With an assumed
    // capacity of 1000 and 480 samples the bound is 2, and 3 channels become 2. Zero samples skip
    // the division and leave the count as it is.
    uint32_t channels = far.channels;
    if (samples != 0 && channels > kAudioFrameCapacity / samples) channels = kAudioFrameCapacity / samples;
    return channels;
}

// Tolerance for the dB comparisons in SuperviseVolume. Two different floats of magnitude 1 or more
// lie at least this far apart, so the "volume did not move" test there amounts to equality for
// such values.
constexpr float kEpsilon = 1.1920929e-7f;

float MeanOfFive(const float v[5]) { return (v[0] + v[1] + v[2] + v[3] + v[4]) / 5.0f; }

// The argument is a power, hence the factor 10. The added 1e-20 keeps log10 finite at zero: 0
// gives -200 dB, which is raised to -127, while 0.01 gives -20.
float LevelDb(float x) {
    const float db = 10.0f * std::log10(x + 1e-20f);
    return db < -127.0f ? -127.0f : db;
}

// Ceiling above 0, floor below 0.
float RoundAwayFromZero(float x) {
    // 2.1 becomes 3 and -2.1 becomes -3. Zero and NaN fail both comparisons and give 0.
    if (x > 0.0f) return std::ceil(x);
    if (x < 0.0f) return std::floor(x);
    return 0.0f;
}

// The caller owns the array and must free it with delete[].
float* NewZeroed(uint32_t n) {
    float* p = new float[n];
    std::memset(p, 0, n * sizeof(float));
    return p;
}

// Writes `count` samples of `src` (zeros for null) into the frame.
void WriteSamples(AudioFrame& frame, const float* src, uint32_t count) {
    // The clamp bounds the write for both branches below. memmove also copes with a source that
    // overlaps the frame's own samples.
    if (count > kAudioFrameCapacity) count = kAudioFrameCapacity;
    if (src == nullptr) {
        std::memset(frame.samples, 0, count * sizeof(float));
    } else if (src != frame.samples) {
        std::memmove(frame.samples, src, count * sizeof(float));
    }
}

}  // namespace

RecordAudioProcessing::RecordAudioProcessing(unsigned sampleRate, unsigned frameSize, AudioBusService* bus,
                                             Varod* varod)
    : AudioProcessingBase(sampleRate, frameSize), m_bus(bus), m_varod(varod) {
    // Taken before the first trace so that the creation line already carries the id; without a
    // record the member keeps its default. This record supplies the id, while Process exchanges
    // settings through m_bus->varod and CaptureMuted reads m_share.varod.
    if (m_varod != nullptr) m_callId = m_varod->m_uEngineId;
    REC_TRACE(2, "[record processing], create RecordAudioProcessing instance, fs: "
                     << sampleRate << ", frame_size_in_sample:" << frameSize);
}

RecordAudioProcessing::~RecordAudioProcessing() {
    // Frees whatever a preceding Init made. When the object is not inited, UnInit refuses and its
    // error result is deliberately ignored here.
    UnInit();
    m_varod = nullptr;
    REC_TRACE(2, "[record processing], destroy RecordAudioProcessing instance");
}

// The component pointer is null outside Init and UnInit, and a negative instance type counts as no
// instance, so both cases answer false.
bool RecordAudioProcessing::HasAnalogAgcInstance() const {
    return m_aagc != nullptr && (m_aagc->HasOldInstance() || m_aagc->NewInstanceType() >= 0);
}

// Looks at the record in the share, not the one on the bus. Without that record capture counts as
// not muted.
bool RecordAudioProcessing::CaptureMuted() const {
    return m_share.varod != nullptr && static_cast<uint8_t>(m_share.varod->m_bCaptureEngineMute) != 0;
}

uint32_t RecordAudioProcessing::Init() {
    // When the transition is refused nothing below runs, so existing buffers and component
    // pointers are not overwritten and leaked.
    if (!TransitInit("RecordAudioProcessing::Init")) return TAV_E_WRONG_STATE;
    const uint32_t rate = m_sampleRate;
    const uint32_t frame = m_frameLength;

    m_sa = new AudioSAComponent(rate, frame);
    m_sa->Init();
    REC_TRACE_PTR(2, "[record processing] create sa pointer = " << static_cast<const void*>(m_sa));

    // The last argument is 16 ms expressed in samples: 48000 * 16 / 1000 = 768. A missing creator,
    // or one that returns null, is allowed; RunEchoCanceller then falls through to its next
    // choice.
    if (m_aecFactory.create_alpha != nullptr) m_alphaAec = m_aecFactory.create_alpha(rate, frame, rate * 16 / 1000);
    if (m_alphaAec != nullptr) m_alphaAec->Init();
    REC_TRACE_PTR(2, "[record processing] create aec pointer = " << static_cast<const void*>(m_alphaAec));

    if (m_aecFactory.create_vorn != nullptr) m_vornAec = m_aecFactory.create_vorn(rate, frame);
    if (m_vornAec != nullptr) m_vornAec->Init();
    REC_TRACE_PTR(2, "[record processing] create vorn_aec pointer = " << static_cast<const void*>(m_vornAec));

    m_dagc = new AudioDagcComponent(rate, m_dagcFactory);
    m_dagc->Init();
    REC_TRACE_PTR(2, "[record processing] create dagc pointer = " << static_cast<const void*>(m_dagc));

    m_aagc = new AudioAagcComponent(rate, frame, m_aagcFactory);
    m_aagc->Init();
    REC_TRACE_PTR(2, "[record processing] create aagc pointer = " << static_cast<const void*>(m_aagc));

    m_optimal = new AudioAgcOptimalParamComponent();
    m_optimal->Reset();

    // Three frames per buffer. With 480 samples that is 1440 floats: the canceller writes from
    // index 0 of buffer A and the digital AGC normally from index 480, so the AGC's input survives
    // its output.
    m_bufferLength = 3 * frame;
    m_outBufferA = NewZeroed(m_bufferLength);
    m_outBufferB = NewZeroed(m_bufferLength);
    m_farPowerRing = NewZeroed(kFarPowerRingSize);

    AudioAECProperty& aec = m_share.aec_property;
    aec.location = 1;
    aec.location_valid = 1;
    aec.frame_count = 0;
    aec.far_power_ring = m_farPowerRing;
    aec.far_power_ring_size = kFarPowerRingSize;
    aec.far_power_index = 0;
    // These counts must not be zero, because GetAECMetricsElements returns -1 without filling the
    // record if one is. WireCanceller replaces far_samples on each frame, while the near and out
    // counts stay as set here.
    aec.near_samples = frame;
    aec.far_samples = frame;
    aec.out_samples = frame;
    aec.out_data = m_outBufferA;
    aec.linear_out_data = m_outBufferB;
    aec.pelk_nlp_enable = 1;
    aec.pitch_detection_enable = 1;
    aec.headset_enable = 1;
    aec.nlp_enable = 1;
    aec.is_joint_nlp_v3_disabled_by_perf = 1;
    aec.music_mode = 0;

    AudioSAProperty& sa = m_share.sa_property;
    sa.processed_data = m_outBufferA;
    sa.processed_samples = frame;
    // The analysis block is cleared byte by byte, so it must not gain members that need a
    // constructor.
    std::memset(static_cast<void*>(&sa.analysis), 0, sizeof(sa.analysis));

    AudioAAGCProperty& aagc = m_share.aagc_property;
    aagc.input_buffer = m_outBufferA;
    aagc.input_samples = frame;
    // -127 marks a volume that has not been read yet. RunNewAnalogAgcBeforeCanceller compares
    // against exactly this value, so both places must change together.
    aagc.current_volume_db = -127.0f;
    aagc.previous_volume_db = -127.0f;
    aagc.hold_target = 0;

    m_share.dagc_v2_value = 1.0f;
    for (float& v : m_share.dagc_v2_values) v = 1.0f;

    AudioDAGCProperty& dagc = m_share.dagc_property;
    dagc.input_buffer = m_outBufferA;
    dagc.input_samples = frame;
    dagc.output_buffer = m_outBufferA + frame;
    dagc.output_samples = frame;

    m_share.time_domain.out_data = m_outBufferA + frame;
    m_share.time_domain.out_samples = frame;

    m_outHeader = AudioFrameHeader{};
    m_stepOverride = 0.0f;
    m_lastVolumeDb = 0.0f;
    m_adjustUpSum = 0.0f;
    m_adjustDownSum = 0.0f;
    m_stallCount = 0;
    m_lockCountdown = 0;
    // The analog and digital AGCs' algorithms exist before the first frame.
    m_aagc->Prepare(m_share);
    // Runs after the share has been filled in, since Prepare receives it.
    m_dagc->Prepare(m_share, m_share.agc_config_type, false);
    REC_TRACE(2, "[record processing] Init success.");
    return 0;
}

uint32_t RecordAudioProcessing::UnInit() {
    // The transition guards against freeing twice: a second call returns before it reaches the
    // deletes.
    if (!TransitUnInit("RecordAudioProcessing::UnInit")) return TAV_E_WRONG_STATE;
    delete[] m_outBufferA;
    delete[] m_outBufferB;
    delete[] m_farPowerRing;
    m_outBufferA = nullptr;
    m_outBufferB = nullptr;
    m_farPowerRing = nullptr;
    m_bufferLength = 0;
    // The share must not keep pointers into the freed buffers.
    AudioDataShare& s = m_share;
    s.aec_property.far_power_ring = nullptr;
    s.aec_property.far_power_ring_size = 0;
    s.aec_property.out_data = nullptr;
    s.aec_property.linear_out_data = nullptr;
    s.sa_property.processed_data = nullptr;
    s.aagc_property.input_buffer = nullptr;
    s.dagc_property.input_buffer = nullptr;
    s.dagc_property.output_buffer = nullptr;
    s.time_domain.out_data = nullptr;

    // delete accepts null, so cancellers that no factory created need no test. Setting the
    // pointers to null lets HasAnalogAgcInstance and a later Init start from a clear state.
    delete m_alphaAec;
    m_alphaAec = nullptr;
    delete m_vornAec;
    m_vornAec = nullptr;
    delete m_dagc;
    m_dagc = nullptr;
    delete m_sa;
    m_sa = nullptr;
    delete m_aagc;
    m_aagc = nullptr;
    delete m_optimal;
    m_optimal = nullptr;
    REC_TRACE_PTR(2, "[record processing] Uninit success.");
    return 0;
}

uint32_t RecordAudioProcessing::Reset() {
    if (!IsInited()) return TAV_E_WRONG_STATE;
    AudioProcessingBase::Reset();
    // The cancellers are not called from here; the request is left in the share for them.
    // far_power_index may stay where it is, because a ring full of zeros reads the same from any
    // position.
    m_share.aec_property.reset_request = 1;
    m_share.sa_property.valid = 1;
    m_share.aec_property.frame_count = 0;
    std::memset(m_outBufferA, 0, m_bufferLength * sizeof(float));
    std::memset(m_outBufferB, 0, m_bufferLength * sizeof(float));
    std::memset(m_farPowerRing, 0, kFarPowerRingSize * sizeof(float));
    REC_TRACE(2, "[record processing] reset success.");
    return 0;
}

// Takes exactly one of three paths: the vorn canceller, the alpha canceller, or pass-through.
// aec.out_data afterwards tells the later steps where the result lies.
void RecordAudioProcessing::RunEchoCanceller(UlmarinAEAECMetricsOnline& aecRecord) {
    AudioAECProperty& aec = m_share.aec_property;
    aec.active_speaker_state = 0;  // only the alpha canceller decides one
    // Comes before the status and the enable fields are read, so whatever it changes in them
    // counts for this same frame.
    if (m_vornAec != nullptr) m_vornAec->CheckConfig(m_share);
    // Needs an initialised canceller, joint NLP, and either the stereo or the vorn switch. With
    // stereo_aec_enable = 1 but joint_nlp_enable = 0, for example, the frame goes to the alpha
    // canceller.
    const bool vornSelected = m_vornAec != nullptr && m_vornAec->GetInitStatus() &&
                              (aec.stereo_aec_enable != 0 || aec.vorn_aec_enable != 0) && aec.joint_nlp_enable != 0;
    if (vornSelected) {
        m_vornAec->Process(m_share);
        aecRecord.canceller_type = static_cast<uint8_t>(m_vornAec->GetType());
        m_vornAec->UpdateAECInfoForLog(m_share);
        if (m_bus != nullptr && m_bus->varod != nullptr)
            m_bus->varod->m_nVornEchoFigure = static_cast<uint32_t>(aec.echo_delay_raw);
        return;
    }
    // Type 0 makes GetAECMetricsElements take the echo value from the alpha metrics; another type
    // makes it read echo_figure_b instead.
    aecRecord.canceller_type = 0;
    if (m_alphaAec != nullptr) {
        m_alphaAec->Process(m_share);
        // Record 7's powers and the period's echo statistics come from here,
        // whichever canceller ran the frame.
        m_alphaAec->UpdateAECInfoForLog(m_share);
        return;
    }
    // No canceller: the frame passes unchanged, with the figures of a
    // canceller that is switched off.
    aec.out_data = aec.near_data;
    // Fixed figures replace those of the last cancelled frame, which would otherwise still stand
    // in the share and reach the later steps and the records.
    aec.aec_state = 0;
    aec.echo_level = 0.0f;
    aec.noise_power_db = -120.0f;
    m_share.sa_property.noise_level_db = -120.0f;
}

// Works in place: the near frame is both input and output, and the far frame serves as the echo
// reference. Wrong state and null frames are rejected before the share or a frame is touched.
uint32_t RecordAudioProcessing::Process(AudioFrame* nearFrame, AudioFrame* farFrame) {
    if (!IsInited()) return TAV_E_WRONG_STATE;
    if (nearFrame == nullptr || farFrame == nullptr) return TAV_E_POINTER;
    AudioDataShare& s = m_share;
    Varod* settings = m_bus != nullptr ? m_bus->varod : nullptr;
    // Read once, so that the steps which take it as an argument agree on one AGC sequence even if
    // the property changes during the frame.
    const bool newAgc = s.dagc_property.new_agc_enable != 0;
    float* nearSamples = nearFrame->samples;
    uint32_t nearCount = nearFrame->samples_per_channel;
    // The count comes from the frame itself, so it is bounded before any step uses it as a length.
    if (nearCount > kAudioFrameCapacity) nearCount = kAudioFrameCapacity;
    uint32_t farCount = farFrame->samples_per_channel;
    if (farCount > kAudioFrameCapacity) farCount = kAudioFrameCapacity;

    RemoveDcAndWireFrames(*nearFrame, *farFrame, nearCount, farCount);      // 1., 2.
    if (newAgc) RunNewAnalogAgcBeforeCanceller(settings, nearSamples);      // 3.
    WireCanceller(*farFrame, farCount);                                      // 4.
    if (!newAgc) m_aagc->ClipDetect(s);                                      // 5. old analog AGC: clip check
    UlmarinAEAECMetricsOnline aecRecord;
    RunEchoCanceller(aecRecord);                                             // 6., 7.
    AnalyseSignal(nearSamples, nearCount);                                   // 8.
    if (!newAgc) RunOldAnalogAgcAfterAnalysis(settings);                     // 9.
    AudioAAGCProperty& aagc = s.aagc_property;
    // The target counts as reached when it is less than one step away. With a step of 2 dB, a
    // target of -10 and a volume of -11 the distance is 1, so the flag is 1; at a distance of
    // exactly 2 it is 0. With the limit off, RunNewAnalogAgcPostStep makes the same test.
    if (aagc.min_out_level_limit_enable != 0)                                // 10.
        aagc.target_reached =
            std::fabs(aagc.volume_step_db) > std::fabs(aagc.target_volume_db - aagc.current_volume_db) ? 1 : 0;
    RunDigitalAgc(nearSamples);                                              // 11., 12.
    FeedBackToProcessors(settings, newAgc);                                  // 13.
    if (newAgc) RunNewAnalogAgcPostStep();                                   // 14.
    if (s.agc_optimal_property.enable != 0) m_optimal->Process(s);           // 15.
    SendAecRecord(aecRecord, newAgc);                                        // 16.
    // Built before the supervision, which may still set step_enlarged in it; that is why it is
    // sent only after SuperviseVolume.
    UlmarinAECaptureAGCMetricsOnline r8 = CaptureAgcRecord(settings, newAgc); // 17.
    PublishFrame(*nearFrame);                                                // 18.
    SuperviseVolume(r8);                                                     // 19.
    if (m_metricsSink != nullptr) {                                          // 20.
        const int size = static_cast<int>(sizeof(r8));
        m_metricsSink->OnMetricsDataChanged(kQixAeMetricsCaptureAgcOnline, &r8, size);
    }
    if (newAgc) TrackFirstSpeech();                                          // 21.
    UpdateProcessedAudioLevel();                                             // 22.
    // True at counts 1, 501, 1001 and so on, so the first period line comes at count 1 and not
    // after a full period.
    if (m_frameCount % 500u == 1u) RunPeriodStep();                          // 23.
    // Comes last because m_share still points at the near samples as the record signal during the
    // steps above. m_outHeader already holds the output's sample count and one channel.
    RestoreFrameHeader(*nearFrame, m_outHeader);                             // 24. write-back
    WriteSamples(*nearFrame, s.time_domain.out_data, s.time_domain.out_samples);
    return 0;
}

void RecordAudioProcessing::RemoveDcAndWireFrames(AudioFrame& nearFrame, AudioFrame& farFrame,
                                                  uint32_t nearCount, uint32_t farCount) {
    AudioDataShare& s = m_share;
    AudioAECProperty& aec = s.aec_property;
    float* nearSamples = nearFrame.samples;
    // DC removal (kept off in music mode).
    if (m_dcRemove != nullptr && aec.music_mode == 0) {
        // The filter is told this frame's length before each run, as the count may differ from
        // frame to frame. It works on the near samples themselves, so all later steps see the
        // result.
        m_dcRemove->m_nFrameLen = static_cast<int32_t>(nearCount);
        m_dcRemove->preprocess(nearSamples, nullptr);
    }
    aec.far_vad = farFrame.rx_status;
    s.time_domain.record_data = nearSamples;
    aec.near_data = nearSamples;
    s.time_domain.far_data = farFrame.samples;
    s.time_domain.far_samples = farCount;
}

// Makes the AGCs forget the previous microphone: gains, the enlarged step and the search for
// optimal parameters start again.
void RecordAudioProcessing::TakeMicDeviceChange(Varod& settings) {
    AudioDataShare& s = m_share;
    AudioAgcOptimaParamProperty& opt = s.agc_optimal_property;
    m_aagc->Reset();
    m_dagc->Reset();
    s.dagc_target_gain = 0.0f;
    s.dagc_v2_flag_1 = 0;
    m_stepOverride = 0.0f;
    if (opt.enable != 0) {
        const tagMicDeviceText id = settings.m_szMicDeviceText.Load();
        // Reads one byte less than mic_device_id holds, so id.text must be at least that long. The
        // terminator on the next line covers a text that fills the field.
        std::memcpy(opt.mic_device_id, id.text, sizeof(opt.mic_device_id) - 1);
        opt.mic_device_id[sizeof(opt.mic_device_id) - 1] = '\0';
        opt.mic_device_changed = 1;
        opt.mic_wait_frames = 3000;
        // Cleared in the settings record as well, because the caller tests it for 4 right after
        // this call and could otherwise accept the previous device's optimal gain.
        settings.m_nAgcOptimalState = 0;
        opt.dagc_optimal_state = 0;
        opt.optimal_use_state = 0;
    }
    s.mic_device_flag = static_cast<uint8_t>(settings.m_bLowGainMode);
}

void RecordAudioProcessing::RunNewAnalogAgcBeforeCanceller(Varod* settings, float* nearSamples) {
    AudioDataShare& s = m_share;
    AudioAAGCProperty& aagc = s.aagc_property;
    AudioAgcOptimaParamProperty& opt = s.agc_optimal_property;
    if (settings != nullptr) {
        // Exchange reads and clears the flag in one operation, so a change signalled while this
        // one is being handled stays set for the next frame.
        if (settings->m_bMicDeviceChanged.Exchange(0) != 0) TakeMicDeviceChange(*settings);
        const float micDb = settings->m_fMicVolumeDB;
        // Must precede the next line, which overwrites the current volume. On the first reading,
        // say -20, previous also becomes -20, so no drop appears. If the next reading is -26,
        // previous is -20 and the drop is 6 dB.
        aagc.previous_volume_db = aagc.current_volume_db == -127.0f ? micDb : aagc.current_volume_db;
        aagc.current_volume_db = micDb;
        aagc.min_volume_db = settings->m_fMicVolumeRangeDB[0];
        aagc.base_max_volume_db = settings->m_fMicVolumeRangeDB[1];
        aagc.max_volume_db = settings->m_fMicVolumeRangeDB[2];
        aagc.volume_step_db = settings->m_fMicVolumeRangeDB[3];
        // Fires once the microphone is within one step of the wanted gain: at a step of 1, -11.5
        // matches an optimum of -12. Moving the use state from 3 to 4 stops it from firing again,
        // and state 3 for the DAGC marks its optimal gain as pending for RunDigitalAgc.
        if (static_cast<uint32_t>(settings->m_nAgcOptimalState) == 4 &&
            std::fabs(micDb - opt.optimal_analog_db) < aagc.volume_step_db && opt.optimal_use_state == 3) {
            opt.optimal_use_state = 4;
            opt.dagc_optimal_state = 3;
            REC_TRACE(2, "[Record_Audio_Processing] AAGC Best Gain Be Setted: " << opt.optimal_analog_db);
        }
    }
    // The settings record supplies the step afresh on each frame, so the enlarged step has to be
    // laid over it here each time. It lasts until a device change or Init sets the override back
    // to 0.
    if (aagc.adaptive_step_enable != 0 && m_stepOverride > 0.0f) aagc.volume_step_db = m_stepOverride;
    aagc.input_buffer = nearSamples;
    m_aagc->Process(s);
}

void RecordAudioProcessing::WireCanceller(AudioFrame& farFrame, uint32_t farCount) {
    AudioAECProperty& aec = m_share.aec_property;
    aec.far_data = farFrame.samples;
    aec.far_samples = farCount;
    // The canceller reads far_channels x far_samples floats of the frame.
    aec.far_channels = FarChannels(farFrame, farCount);
    aec.far_is_content = farFrame.stream_type == 2 ? 1 : 0;
    // Set again for each frame because the pass-through path of RunEchoCanceller leaves out_data
    // pointing at the near samples of the frame it ran on.
    aec.out_data = m_outBufferA;
    aec.linear_out_data = m_outBufferB;
}

void RecordAudioProcessing::AnalyseSignal(float* nearSamples, uint32_t nearCount) {
    AudioDataShare& s = m_share;
    s.sa_property.near_data = nearSamples;
    // Follows the canceller's choice of output, so this step must run after RunEchoCanceller; on
    // the pass-through path both pointers are the same.
    s.sa_property.processed_data = s.aec_property.out_data;
    s.sa_property.near_samples = nearCount;
    s.time_domain.record_samples = nearCount;
    m_sa->Process(s);
}

void RecordAudioProcessing::RunOldAnalogAgcAfterAnalysis(Varod* settings) {
    AudioAAGCProperty& aagc = m_share.aagc_property;
    // The processor publishes 0xFFFFFFFF until it has read the device:
    // only a volume on the 0..65535 scale reaches the AGC.
    if (settings != nullptr) {
        const uint32_t micVolume = settings->m_uMicVolume;
        // A value above 65535 is skipped, and current_volume then keeps its earlier reading.
        if (micVolume <= 65535u) aagc.current_volume = micVolume;
    }
    // The old AGC works on the cancelled signal, whereas the new one is given the near samples
    // before cancellation.
    aagc.input_buffer = m_share.aec_property.out_data;
    m_aagc->Process(m_share);
}

void RecordAudioProcessing::RunDigitalAgc(float* nearSamples) {
    AudioDataShare& s = m_share;
    AudioDAGCProperty& dagc = s.dagc_property;
    AudioAgcOptimaParamProperty& opt = s.agc_optimal_property;
    float* out = s.aec_property.out_data;
    // Into the second frame of buffer A, or into buffer A when the canceller
    // passed the near samples through.
    dagc.input_buffer = out;
    // With 480-sample frames and out at the start of buffer A, the output starts at index 480. On
    // pass-through, adding the frame length would lead into the caller's frame, so index 0 of
    // buffer A is used and the near samples stay intact.
    dagc.output_buffer = out == nearSamples ? m_outBufferA : out + m_frameLength;
    // Sampled before the AGC runs, because the test below looks for the change from state 3 to
    // state 4 within this frame.
    const bool optimalGainPending = dagc.bnr_agc_enable == 0 && opt.dagc_optimal_state == 3;
    m_dagc->Process(s);
    s.time_domain.out_data = dagc.output_buffer;
    // Record 25.
    if (m_metricsSink != nullptr) {
        UlmarinAEBeforeCaptureDagcMetricsOnline r25;
        r25.input_power = dagc.input_power;
        r25.speech_flag = dagc.statistics.speech_flag;
        r25.target_level = 50.0f;
        // The optimal gain is reported just on the frame in which it was taken over; a gain of
        // 6.2, for example, is sent as 7.
        if (optimalGainPending && opt.dagc_optimal_state == 4) r25.target_level = RoundAwayFromZero(opt.dagc_optimal_gain);
        const int size = static_cast<int>(sizeof(r25));
        m_metricsSink->OnMetricsDataChanged(kQixAeMetricsBeforeCaptureDagcOnline, &r25, size);
    }
}

// Copies results from the share to the settings record. Each group is written only if its producer
// is enabled, so the record otherwise keeps its earlier values.
void RecordAudioProcessing::FeedBackToProcessors(Varod* settings, bool newAgc) {
    if (settings == nullptr) return;
    const AudioDataShare& s = m_share;
    const AudioDAGCProperty& dagc = s.dagc_property;
    if (newAgc || s.aagc_property.neural_vad_enable != 0)
        for (int i = 0; i < 5; ++i) settings->m_fVadResult[i] = s.vad_result[i];
    if (dagc.new_agc_v2_enable != 0) {
        settings->m_fDagcV2Value = s.dagc_v2_value;
        for (int i = 0; i < 5; ++i) settings->m_fDagcV2Values[i] = s.dagc_v2_values[i];
    }
    if (newAgc) {
        settings->m_nAecState = static_cast<uint32_t>(s.aec_property.aec_state);
        settings->m_fDagcLevelDB[0] = dagc.output_level_db;
        settings->m_fDagcLevelDB[1] = dagc.input_level_db;
    }
}

void RecordAudioProcessing::RunNewAnalogAgcPostStep() {
    AudioDataShare& s = m_share;
    AudioAAGCProperty& aagc = s.aagc_property;
    const float step = aagc.volume_step_db;
    // Covers the case that step 10 of Process leaves out, so with the new AGC the flag is decided
    // on each frame.
    if (aagc.min_out_level_limit_enable == 0)
        aagc.target_reached = std::fabs(step) > std::fabs(aagc.target_volume_db - aagc.current_volume_db) ? 1 : 0;
    // The guard also protects the division by step; for a step of 0 or less, volume_drop keeps its
    // last value.
    if (step > 0.0f) {
        float threshold;
        if (s.dagc_property.new_agc_v2_enable != 0) {
            // Rounds a small step up to the next multiple that reaches 0.1 dB. A step of 0.03
            // gives ceil(3.33) = 4 steps, so 0.12 and a threshold of 0.6 dB; a step of 0.5 is kept
            // and gives 2.5 dB.
            const float t = std::fabs(step) < 0.1f ? std::ceil(0.1f / step) * step : std::fabs(step);
            threshold = 5.0f * t;
        } else {
            threshold = std::fabs(step) > 1.0f ? std::fabs(step) : 1.0f;
        }
        aagc.volume_drop = (aagc.previous_volume_db - aagc.current_volume_db) > threshold ? 1 : 0;
    }
    // Runs after target_reached and volume_drop are set, so that the AGC gets this frame's values.
    m_aagc->PostProcess(s);
    // The count comes from SuperviseVolume on the previous frame. The countdown drops already on
    // the frame that starts it: a lock length of 5 yields 4, 3, 2, 1, 0, so hold_target is 1 on
    // four frames.
    if (m_stallCount == m_stallLimit) {
        m_stallCount = 0;
        m_lockCountdown = m_lockLength;
        ++m_failureCount;
    }
    if (m_lockCountdown > 0) --m_lockCountdown;
    aagc.hold_target = m_lockCountdown != 0 ? 1 : 0;
}

// GetAECMetricsElements is called even without a sink, because it also moves the far-power ring on
// by one frame.
void RecordAudioProcessing::SendAecRecord(UlmarinAEAECMetricsOnline& aecRecord, bool newAgc) {
    // Sent with its prepared values when a count is 0.
    GetAECMetricsElements(&aecRecord);
    // Five probabilities of 0.8, 0.8, 0.8, 0.7 and 0.7 average 0.76 and count as speech; exactly
    // 0.75 does not. While muted, the field keeps its initial value.
    if (newAgc && !CaptureMuted()) aecRecord.speech = MeanOfFive(m_share.vad_result) > 0.75f ? 1 : 0;
    if (m_metricsSink != nullptr) {
        const int size = static_cast<int>(sizeof(aecRecord));
        m_metricsSink->OnMetricsDataChanged(kQixAeMetricsAecOnline, &aecRecord, size);
    }
}

UlmarinAECaptureAGCMetricsOnline RecordAudioProcessing::CaptureAgcRecord(Varod* settings, bool newAgc) const {
    // The step-enlarged byte is known after the volume supervision.
    const AudioDataShare& s = m_share;
    const AudioAAGCProperty& aagc = s.aagc_property;
    const AudioAgcOptimaParamProperty& opt = s.agc_optimal_property;
    UlmarinAECaptureAGCMetricsOnline r8;
    r8.dagc_output_power = s.dagc_property.output_power;
    if (settings != nullptr) {
        r8.mic_volume = settings->m_uMicVolume;
        r8.speaker_volume = settings->m_uSpeakerVolume;
        // The new AGC states its target in dB and the old one on the device's volume scale, so
        // each pair is compared in its own unit.
        r8.volume_change_asked = newAgc ? (aagc.target_volume_db != aagc.current_volume_db ? 1 : 0)
                                        : (aagc.current_volume != aagc.target_volume ? 1 : 0);
        r8.optimal_in_use = opt.optimal_use_state == 3 ? 1 : 0;
        r8.optimal_saved = opt.optimal_save_state == 7 ? 1 : 0;
    }
    r8.volume_drop = aagc.volume_drop;
    return r8;
}

void RecordAudioProcessing::PublishFrame(const AudioFrame& nearFrame) {
    AudioDataShare& s = m_share;
    // Keeps the near frame's timestamp and other fields for the output. The sample count and the
    // single channel are those of the processed signal, so this must follow RunDigitalAgc.
    m_outHeader = SaveFrameHeader(nearFrame);
    m_outHeader.samples_per_channel = s.time_domain.out_samples;
    m_outHeader.channels = 1;
    s.time_domain.timestamp = m_outHeader.timestamp;
    if (m_bus != nullptr && m_bus->bus != nullptr) m_bus->bus->UpdateRecordChannel(s);
}

void RecordAudioProcessing::SuperviseVolume(UlmarinAECaptureAGCMetricsOnline& r8) {
    const AudioAAGCProperty& aagc = m_share.aagc_property;
    const float cur = aagc.current_volume_db;
    const float last = m_lastVolumeDb;
    const float step = aagc.volume_step_db;
    // Sums the volume changes of at least one step for the period trace. With a step of 1, going
    // from -20 to -18 adds 2 to the up sum, and from -18 to -21 adds -3 to the down sum, which is
    // thus never positive.
    if (cur - last > step - kEpsilon)
        m_adjustUpSum += cur - last;
    else if (last - cur > step - kEpsilon)
        m_adjustDownSum += cur - last;
    // A frame counts as stalled when the target is at least a step away and the volume has not
    // moved since the last frame. One frame that fails either condition restarts the count.
    if (std::fabs(aagc.target_volume_db - cur) > std::fabs(step) - kEpsilon && std::fabs(last - cur) < kEpsilon)
        ++m_stallCount;
    else
        m_stallCount = 0;
    m_lastVolumeDb = cur;
    // After 16 stalled frames in a row the step doubles, up to 4 dB: 1 becomes 2 and then 4, while
    // 3 goes straight to 4. The new step takes effect on the next frame, in
    // RunNewAnalogAgcBeforeCanceller.
    if (aagc.adaptive_step_enable != 0 && step < 4.0f && m_stallCount >= 16) {
        m_stepOverride = step > 2.0f ? 4.0f : 2.0f * step;
        m_stallCount = 0;
        r8.step_enlarged = 1;
    }
}

void RecordAudioProcessing::TrackFirstSpeech() {
    // 20 consecutive frames of speech.
    AudioDAGCProperty& dagc = m_share.dagc_property;
    // Muted frames neither extend nor break a run of speech. Once the notified flag is set,
    // tracking stops.
    if (CaptureMuted() || dagc.first_speech_notified != 0) return;
    if (MeanOfFive(m_share.vad_result) > 0.5f) {
        // The count stops at the limit, so first_speech is set again on further speech frames. A
        // mean of exactly 0.5 is not speech and clears the run.
        if (m_speechHoldCount < kFirstSpeechFrames) ++m_speechHoldCount;
        if (m_speechHoldCount == kFirstSpeechFrames) dagc.first_speech = 1;
    } else {
        m_speechHoldCount = 0;
    }
}

void RecordAudioProcessing::RunPeriodStep() {
    AudioDataShare& s = m_share;
    // The levels are powers and are converted before the trackers are cleared further down.
    const float outAvg = LevelDb(s.time_domain.out_level);
    const float outMax = LevelDb(m_outputLevel.maximum);
    const float outMin = LevelDb(m_outputLevel.minimum);
    const float inAvg = LevelDb(s.time_domain.record_level);
    const float inMax = LevelDb(m_inputLevel.maximum);
    const float inMin = LevelDb(m_inputLevel.minimum);
    // A maximum of 0 and a minimum of 1e10 let the first level of the new period replace both.
    m_inputLevel = {0.0f, 1e10f};

    AudioAECStatistics& es = s.aec_property.statistics;
    ulmarin::AudioDAGCStatistics& ds = s.dagc_property.statistics;
    // Must run before the sums and frame counts below are cleared, since the period's dB figures
    // come from them.
    CalculateDbValues(es);
    CalculateDbValues(ds);

    REC_TRACE(2, "[RecordAudioProcessing]  power avr = "
                     << outAvg << ", max = " << outMax << ", min = " << outMin << " before processing  power avr = "
                     << inAvg << ", max = " << inMax << ", min = " << inMin
                     << ", vad true per(%) = " << ds.near_talk_percentage
                     << ", max continuous vad len(s) = " << ds.longest_speech_duration_s);
    REC_TRACE(2, "[Record_Audio_Processing] Power of AEC near = "
                     << es.near_db << ", AEC far = " << es.far_db << ", linear out = " << es.linear_out_db
                     << ", NLP out = " << es.out_db << ", near feo = " << es.near_db_far_only
                     << ", linear out feo = " << es.linear_out_db_far_only << ", NLP out feo = " << es.out_db_far_only
                     << ", near dtd = " << es.near_db_double_talk << ", linear out dtd = "
                     << es.linear_out_db_double_talk << ", NLP out dtd = " << es.out_db_double_talk
                     << ". ERLE of linear out feo = " << es.erle_linear_far_only
                     << ", linear out dtd = " << es.erle_linear_double_talk << ", NLP out feo = " << es.erle_out_far_only
                     << ", NLP out dtd = " << es.erle_out_double_talk
                     << ". Frame numbers of echo = " << es.echo_frames << ", dtd = " << es.double_talk_frames
                     << ", feo = " << es.far_only_frames << ". Instant delay(ms) = " << es.delay * 10);

    if (s.aec_property.music_mode != 0) ds.instant_gain_db = 0.0f;
    if (s.dagc_property.new_agc_enable != 0 && !CaptureMuted()) {
        REC_TRACE(2, "[Record_Audio_Processing] Speech power of DAGC in = "
                         << ds.speech_input_db << ", DAGC out = " << ds.speech_output_db
                         << ". DAGC instant gain(dB) = " << ds.instant_gain_db
                         << ", near talk percentage = " << ds.near_talk_percentage
                         << ", far talk percentage = " << ds.far_talk_percentage
                         << ", max speech duration(s) = " << ds.longest_speech_duration_s
                         << ", num clips = " << s.aagc_property.clip_count);
    }

    m_outputLevel = {0.0f, 1e10f};
    // Starts the next period. Clearing any of these ahead of the traces would lose figures of the
    // period that is just ending.
    es.far_power_sum = 0.0f;
    es.near_power_sum = 0.0f;
    es.linear_out_power_sum = 0.0f;
    es.out_power_sum = 0.0f;
    es.near_sum_far_only = 0.0f;
    es.linear_out_sum_far_only = 0.0f;
    es.out_sum_far_only = 0.0f;
    es.near_sum_double_talk = 0.0f;
    es.linear_out_sum_double_talk = 0.0f;
    es.out_sum_double_talk = 0.0f;
    es.echo_frames = 0;
    es.double_talk_frames = 0;
    es.far_only_frames = 0;
    ds.speech_input_power_sum = 0.0f;
    ds.speech_output_power_sum = 0.0f;
    ds.instant_gain_db = 0.0f;
    ds.speech_frames = 0;
    ds.far_talk_frames = 0;
    ds.longest_speech_run = 0;
    s.aagc_property.clip_count = 0;

    const AudioAAGCProperty& aagc = s.aagc_property;
    // While locked, just the lock is reported and the sums are not cleared, so they carry over to
    // the next period that ends unlocked.
    if (aagc.hold_target != 0) {
        REC_TRACE(2, "[Record_Audio_Processing] Mic analog gain adjusting fails continuously, AAGC locked.");
    } else if (m_adjustUpSum > 0.0f || m_adjustDownSum < 0.0f || m_failureCount != 0) {
        REC_TRACE(2, "[Record_Audio_Processing] AAGC adjust up dB = "
                         << m_adjustUpSum << ", down dB = " << m_adjustDownSum << ", failure count = " << m_failureCount
                         << ", current volume = " << aagc.current_volume_db
                         << ", target volume = " << aagc.target_volume_db
                         << ", min out level = " << aagc.adaptive_level);
        m_adjustUpSum = 0.0f;
        m_adjustDownSum = 0.0f;
        m_failureCount = 0;
    }
}

// Besides filling the record, it advances the far-power ring, so it should run once per frame. The
// checks come first: on -1 neither the ring nor the record has been changed.
int32_t RecordAudioProcessing::GetAECMetricsElements(UlmarinAEAECMetricsOnline* record) {
    if (record == nullptr || !IsInited()) return -1;
    AudioAECProperty& aec = m_share.aec_property;
    if (aec.far_samples == 0 || aec.near_samples == 0 || aec.out_samples == 0) return -1;
    if (aec.far_power_ring == nullptr || aec.far_power_ring_size == 0) return -1;

    // Signed 64-bit values let the subtraction for the delayed index go below zero instead of
    // wrapping. With a ring of 10, index 3 and a delay of 5, -2 % 10 is -2, and adding 10 gives
    // slot 8; a delay of 25 also ends at 8.
    const int64_t size = aec.far_power_ring_size;
    const int64_t index = static_cast<int64_t>(aec.far_power_index) % size;
    // Stored before the delayed value is read, so a delay of 0 returns this frame's own far power.
    aec.far_power_ring[index] = aec.far_power;
    // Any delay figure, also one beyond the ring or negative, reads inside it.
    const int64_t delayed = ((index - static_cast<int64_t>(aec.delay_frames)) % size + size) % size;
    const float delayedFarPower = aec.far_power_ring[delayed];
    aec.far_power_index = static_cast<uint32_t>((index + 1) % size);

    record->near_power = aec.near_power;
    record->linear_out_power = aec.linear_out_power;
    std::memcpy(&record->spectrum_bits, aec.echo_figure_c, sizeof(record->spectrum_bits));
    record->spectrum_bins = aec.echo_figure_d;
    record->echo_figure_e = static_cast<uint32_t>(aec.echo_figure_e);
    record->out_power = aec.out_power;
    record->delayed_far_power = delayedFarPower;
    // The floor keeps log10 away from zero and corresponds to -150 dB. far_active is set above -55
    // dB, a power of about 3.2e-6, and is otherwise left as the record came in.
    const float farFloor = delayedFarPower > 1e-15f ? delayedFarPower : 1e-15f;
    if (10.0f * std::log10(farFloor) > -55.0f) record->far_active = 1;
    record->echo_value = record->canceller_type != 0 ? static_cast<int32_t>(aec.echo_figure_b)
                                                     : static_cast<int32_t>(aec.alpha_metrics.echo_value);
    record->speech_probability = MeanOfFive(m_share.vad_result);
    record->echo_delay = static_cast<uint32_t>(aec.echo_delay);
    record->reference_fill = aec.reference_fill;
    record->delay_confidence = aec.echo_figure_a;
    record->causal_delay = aec.causal_delay;
    record->capture_muted = CaptureMuted() ? 1 : 0;
    record->double_talk_state = aec.echo_figure_g;
    return 0;
}

}  // namespace ulmarin
