/*
 * Turns the decoded streams of one step into a single playback frame: gather, mix, comfort noise,
 * equaliser, optional noise reduction, AGC, optional low-pass, metering and copy to the caller.
 * The stages work in one allocation of five frame-long regions and hand results on by moving
 * pointers in m_share, so samples are seldom copied. Per-period sums build up in the share and are
 * traced and cleared by RunStatistics. MixVoipWithShare borrows the same input table, regions and
 * mixer record, so it must not overlap a Process call.
 */
#include "processing/PlaybackAudioProcessing.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "channel/AudioBusNotifier.h"
#include "channel/VarodAccess.h"
#include "diagnostics/metrics/AudioMetricsOnlineRecords.h"
#include "dsp/routines/PrePosDcRemove.h"
#include "foundation/IQixAudioMetricsDataSink.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "processing/AudioAECStatistics.h"
#include "processing/AudioDAGCStatistics.h"
#include "processing/AudioDagcComponent.h"
#include "processing/AudioMixerComponent.h"


namespace ulmarin {

// Each row is one second-order section in the order b0, b1, b2, a0, a1, a2, with a0 already
// normalised to 1. The coefficients go with the 48 kHz rate that Process checks before filtering,
// and the gain at the same index of SOSgain belongs to the row.
const float SOSmatrix[4][6] = {
    {1.0f, -0.963478267f, 1.0f, 1.0f, -1.24277556f, 0.913901746f},
    {1.0f, -0.522673011f, 1.0f, 1.0f, -1.35546112f, 0.783265948f},
    {1.0f, 1.15441787f, 1.0f, 1.0f, -1.50438666f, 0.618697286f},
    {1.0f, -1.07584345f, 1.0f, 1.0f, -1.20535648f, 0.978644311f},
};
const float SOSgain[4] = {0.767388165f, 0.756292701f, 0.859615624f, 0.0101566045f};

namespace {

constexpr uint32_t kContentStreamType = 2;
constexpr uint32_t kNoPacketFrameKind = 4;
constexpr uint32_t kFailed = 0xFFFFFFFFu;
// Twenty consecutive frames, which is 200 ms when a frame lasts 10 ms.
constexpr uint32_t kSpeechHoldFrames = 20;
constexpr uint32_t kSharingModeLowPass = 2;
constexpr uint32_t kLowPassRate = 48000;

uint32_t ClampFrame(uint32_t frameSize) {
    return frameSize < kAudioFrameCapacity ? frameSize : kAudioFrameCapacity;
}

// max(-127, 10 x log10(x + 1e-20)); a non-number gives -127.
float PeriodDb(float x) {
    // The small addend keeps the logarithm finite at zero: 0 gives -200 dB and is raised to -127,
    // while 0.01 gives -20 dB.
    const float db = 10.0f * std::log10(x + 1e-20f);
    return db > -127.0f ? db : -127.0f;
}

}  // namespace

PlaybackAudioProcessing::PlaybackAudioProcessing(uint32_t sampleRate, uint32_t frameSize, AudioBusService* bus,
                                                 Varod* varod)
    : PlaybackAudioProcessing(sampleRate, frameSize, bus, varod, DefaultEchoCancellerFactory()) {}

// The frame size is clamped before it reaches the base class, so the regions sized from
// m_frameLength and the copies into frames share one bound.
PlaybackAudioProcessing::PlaybackAudioProcessing(uint32_t sampleRate, uint32_t frameSize, AudioBusService* bus,
                                                 Varod* varod, AudioEchoCancellerFactory noiseReducerFactory)
    : AudioProcessingBase(sampleRate, ClampFrame(frameSize)),
      m_busService(bus),
      m_varod(varod),
      m_nrFactory(noiseReducerFactory) {
    std::memset(m_lowPass, 0, sizeof m_lowPass);
    if (m_varod != nullptr) m_callId = VarodCallId(m_varod);
    m_bufferLength = 5 * m_frameLength;
    QIXAE_TRACE_CALLID(2, m_callId,
                       "[CheckPoint]" << "[Audio]"
                                      << "[playback processing], create PlaybackAudioProcessing instance, fs:"
                                      << m_sampleRate << ", frame_size_in_sample:" << m_frameLength);
}

PlaybackAudioProcessing::~PlaybackAudioProcessing() {
    UnInit();
    m_varod = nullptr;
    QIXAE_TRACE_CALLID(2, m_callId,
                       "[CheckPoint]" << "[Audio]"
                                      << "[playback processing], destroy PlaybackAudioProcessing instance");
}

uint32_t PlaybackAudioProcessing::Init() {
    if (!TransitInit("PlaybackAudioProcessing::Init")) return TAV_E_WRONG_STATE;
    const uint32_t F = m_frameLength;
    m_bufferLength = 5 * F;
    // Five regions of F floats, zeroed by the trailing parentheses. Region 0 holds the mix, 1 the
    // silent far end, 2 the noise reducer's output, 3 the AGC output and 4 padding for
    // MixVoipWithShare. With F = 480 they start at 0, 480, 960, 1440 and 1920.
    m_outBufferA = new float[m_bufferLength]();
    m_inputTable = new float*[kMaxInputs]();
    float* const buf = m_outBufferA;

    m_mixer = new AudioMixerComponent(m_sampleRate, F, kMaxInputs);
    QIXAE_TRACE_CALLID(2, m_callId,
                       "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                      << "[playback processing] create mixer pointer = "
                                      << static_cast<const void*>(m_mixer));
    m_mixer->Init();
    // A second mixer object, so that whatever a mixer carries from frame to frame is not shared
    // between the stream mix and MixVoipWithShare. Both still use the same mixer_property and
    // write to region 0.
    m_contentMixer = new AudioMixerComponent(m_sampleRate, F, kMaxInputs);
    m_contentMixer->Init();

    AudioMixerProperty& mixer = m_share.mixer_property;
    mixer.inputs = m_inputTable;
    m_share.mixer_property.input_count = 0;
    m_share.mixer_property.max_inputs = kMaxInputs;
    mixer.output = buf;
    mixer.output_samples = F;

    AudioAECProperty& aec = m_share.aec_property;
    // The near end is the mixer's own output region, so the mix reaches the noise reducer without
    // a copy.
    aec.near_data = buf;
    aec.near_samples = F;
    // This region must lie directly before the output region, because Process finds the output as
    // far_data + F.
    aec.far_data = buf + F;
    aec.far_samples = F;
    aec.out_data = buf + 2 * F;
    aec.out_samples = F;
    aec.nr_enable = 1;
    m_share.aec_property.location = 2;
    m_share.aec_property.location_aux = 2;
    m_share.aec_property.frame_count = 0;
    aec.headset_enable = 0;
    m_share.aec_property.playback_eq_enable = 1;
    m_share.aec_property.nlp_enable = 0;
    aec.music_mode = 0;
    aec.joint_nlp_enable = 0;
    aec.pitch_detection_enable = 0;

    // The canceller as a noise reducer with 160-sample blocks and a 384-sample
    // tail: an 8 ms transform at 48 kHz (the post-filter alone, a light
    // reduction), 384/160 at 16 kHz. The chain's frames reach it whole; its
    // block adapter cuts them.
    m_noiseReducer = m_nrFactory.create_alpha != nullptr ? m_nrFactory.create_alpha(m_sampleRate, 160, 384) : nullptr;
    if (m_noiseReducer != nullptr) m_noiseReducer->Init();
    QIXAE_TRACE_CALLID(2, m_callId,
                       "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                      << "[playback processing] create nr pointer = "
                                      << static_cast<const void*>(m_noiseReducer));
    QIXAE_TRACE_CALLID(2, m_callId,
                       "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                      << "[playback processing] enable playback eq ="
                                      << static_cast<int>(m_share.aec_property.playback_eq_enable));
    m_share.cng_property.enable = 0;

    m_dagc = new AudioDagcComponent(m_sampleRate);
    QIXAE_TRACE_CALLID(2, m_callId,
                       "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                      << "[playback processing] create dagc pointer = "
                                      << static_cast<const void*>(m_dagc));
    m_dagc->Init();

    AudioDAGCProperty& dagc = m_share.dagc_property;
    dagc.input_buffer = buf + 2 * F;
    dagc.input_samples = F;
    dagc.output_buffer = buf + 3 * F;
    dagc.output_samples = F;
    m_share.time_domain.out_data = buf + 3 * F;
    m_share.time_domain.out_samples = F;
    m_share.quality_model_property.out_data = buf + 3 * F;
    m_share.quality_model_property.out_samples = F;
    m_share.quality_model_property.valid = 0;

    LoadLowPass();
    ResetLowPass();
    // The whole buffer was allocated zeroed, so the far-end region is known to be silent.
    m_farRegionDirty = false;
    // The last argument is true when the new AGC is off, the same condition under which Process
    // calls ProcessForMetrics.
    m_dagc->Prepare(m_share, kPlaybackAgcConfigType, m_share.dagc_property.new_agc_enable == 0);
    QIXAE_TRACE_CALLID(2, m_callId,
                       "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]" << "[playback processing] Int success.");
    return 0;
}

uint32_t PlaybackAudioProcessing::UnInit() {
    if (!TransitUnInit("PlaybackAudioProcessing::UnInit")) return TAV_E_WRONG_STATE;
    // Deleted pointers are set to null as well: MixVoipWithShare has no state check and relies on
    // finding null to refuse the call.
    delete m_mixer;
    m_mixer = nullptr;
    delete m_contentMixer;
    m_contentMixer = nullptr;
    delete m_dagc;
    m_dagc = nullptr;
    delete m_noiseReducer;
    m_noiseReducer = nullptr;
    delete[] m_inputTable;
    m_inputTable = nullptr;
    delete[] m_outBufferA;
    m_outBufferA = nullptr;
    // No pointer into the freed buffers stays in the share.
    m_share.mixer_property.inputs = nullptr;
    m_share.mixer_property.output = nullptr;
    m_share.aec_property.near_data = m_share.aec_property.far_data = m_share.aec_property.out_data = nullptr;
    m_share.dagc_property.input_buffer = m_share.dagc_property.output_buffer = nullptr;
    m_share.time_domain.out_data = nullptr;
    m_share.quality_model_property.out_data = nullptr;
    QIXAE_TRACE_CALLID(2, m_callId,
                       "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]" << "[playback processing] Unint success.");
    return 0;
}

uint32_t PlaybackAudioProcessing::Reset() {
    if (!IsInited()) return TAV_E_WRONG_STATE;
    AudioProcessingBase::Reset();
    // The mixer and the AGC get their resets as requests in the share, while the noise reducer is
    // reset by a direct call.
    m_share.mixer_property.reset_request = 1;
    m_share.dagc_property.reset_request = 1;
    if (m_noiseReducer != nullptr) m_noiseReducer->Reset();
    m_share.aec_property.frame_count = 0;
    // Clears all five regions, the far-end one included, which is why the dirty mark can be
    // dropped on the next line.
    std::memset(m_outBufferA, 0, sizeof(float) * m_bufferLength);
    m_farRegionDirty = false;
    ResetLowPass();
    QIXAE_TRACE_CALLID(2, m_callId,
                       "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]" << "[playback processing] Reset success.");
    return 0;
}

// Fills the input table from the stream array and returns the number of inputs. Along the way it
// consumes each stream's receive marks and sums its metrics for SendMetrics. Entries from
// freshFrom on are added by pointer alone; silentFrame is the first entry the caller declares
// silent.
uint32_t PlaybackAudioProcessing::GatherInputs(AudioFrameArray* streams, uint32_t silentFrame, uint32_t freshFrom) {
    // Starts at "no packet" and drops to 0 as soon as one gathered stream shows another kind, so
    // the value survives only if no stream whose header was read brought a packet.
    m_share.aec_property.nr_freeze_state = kNoPacketFrameKind;
    m_share.aec_property.rx_status_seen = 0;
    m_share.aec_property.rx_flag_seen = 0;
    m_sums = FrameMetricsSums{};
    m_droppedInputs = 0;
    // Sums run in unsigned arithmetic (wrapping) and are read back as signed.
    uint32_t f1Sum = 0, f2Sum = 0, f3Sum = 0, f4Sum = 0, f5Sum = 0, f6Sum = 0;
    uint32_t count = 0;
    // The first table entry the caller vouches silent for the whole frame.
    const uint32_t silentFrom = m_frameLength <= kAudioFrameZeroedSamples ? silentFrame : UINT32_MAX;
    // An index into the input table, not the stream array; the two drift apart when content
    // streams are skipped. With stream 1 being content and silence declared from stream 4, streams
    // 0, 2 and 3 fill three slots and this becomes 3.
    uint32_t silentInput = UINT32_MAX;
    if (streams != nullptr && streams->frames != nullptr) {
        // Runs to max_size rather than current_size, so every slot of the array is considered,
        // filled or not.
        for (uint32_t i = 0; i < streams->max_size; ++i) {
            AudioFrame& f = streams->frames[i];
            if (i >= freshFrom) {
                // Fresh by the caller's word: a table entry with nothing to
                // add to the sums or to consume, so its header is not read
                // (the frames lie 11.5 kB apart, each read a cache miss).
                if (i >= silentFrom && silentInput == UINT32_MAX && count < kMaxInputs) silentInput = count;
                if (count == kMaxInputs) {
                    ++m_droppedInputs;
                    continue;
                }
                m_inputTable[count++] = f.samples;
                continue;
            }
            // Skipped before anything is counted or cleared, so a content stream keeps its receive
            // marks and takes no slot in the mix.
            if (f.stream_type == kContentStreamType) continue;
            if (i >= silentFrom && silentInput == UINT32_MAX && count < kMaxInputs) silentInput = count;
            // With the table full, the stream is only counted. Its marks and metrics stay as they
            // are, since the code that consumes them comes later.
            if (count == kMaxInputs) {
                ++m_droppedInputs;
                continue;
            }
            m_inputTable[count++] = f.samples;
            if (f.rx_frame_kind != kNoPacketFrameKind) m_share.aec_property.nr_freeze_state = 0;
            // Read once and then set back to "no packet", so a frame that is not refilled cannot
            // pass for a new packet in the next step. The status and flag below are consumed in
            // the same way.
            f.rx_frame_kind = kNoPacketFrameKind;
            if (f.rx_status == 1) m_share.aec_property.rx_status_seen = 1;
            f.rx_status = 0;
            if (f.rx_flag != 0) m_share.aec_property.rx_flag_seen = 1;
            f.rx_flag = 0;

            const tagAudioFrameMetrics& m = f.metrics;
            // The casts reinterpret the stored words as signed: a 16-bit 65535 becomes -1.
            // Widening through int32_t keeps the sign, so adding -1 to an unsigned sum of 5 wraps
            // to 4, as a signed sum would.
            const int16_t f1 = static_cast<int16_t>(m.value0);
            const int16_t f2 = static_cast<int16_t>(m.value1);
            const int32_t f3 = static_cast<int32_t>(m.value2);
            const int16_t f6 = static_cast<int16_t>(m.value5);
            f1Sum += static_cast<uint32_t>(static_cast<int32_t>(f1));
            if (f1 != 0) ++m_sums.field1_nonzero;
            // The second and third fields count only together: a stream with f2 = 30 and f3 = 0
            // adds to neither sum and cannot raise the maximum.
            if (f3 > 0) {
                if (f2 > m_sums.field2_max) m_sums.field2_max = f2;
                f2Sum += static_cast<uint32_t>(static_cast<int32_t>(f2));
                f3Sum += static_cast<uint32_t>(f3);
            }
            f4Sum += m.value3;
            f5Sum += m.value4;
            f6Sum += static_cast<uint32_t>(static_cast<int32_t>(f6));
            if (f6 != 0) {
                if (f6 > m_sums.field6_max) m_sums.field6_max = f6;
                ++m_sums.field6_nonzero;
            }
        }
        // Tells the caller that the array has been consumed and can be filled from the start.
        streams->current_size = 0;
    }
    m_sums.field1_sum = static_cast<int32_t>(f1Sum);
    m_sums.field2_sum = static_cast<int32_t>(f2Sum);
    m_sums.field3_sum = static_cast<int32_t>(f3Sum);
    m_sums.field4_sum = static_cast<int32_t>(f4Sum);
    m_sums.field5_sum = static_cast<int32_t>(f5Sum);
    m_sums.field6_sum = static_cast<int32_t>(f6Sum);
    m_share.mixer_property.input_count = count;
    // Given to the mixer on every call, even as UINT32_MAX for "none", so that a position from an
    // earlier step cannot linger.
    m_mixer->SetSilentFrom(silentInput);
    return count;
}

// Adds comfort noise to the mix in place and returns the power the mix had before the noise, so
// that the level statistics describe the streams and not the filler.
float PlaybackAudioProcessing::AddComfortNoise(float* mix) {
    const uint32_t F = m_frameLength;
    // The flag latches, so the scan stops for good once one sample has passed the level. Until
    // then no noise is added, which keeps playback silent before the first sound.
    if (m_signalSeen == 0) {
        for (uint32_t i = 0; i < F; ++i) {
            if (mix[i] > kSignalSeenLevel) {
                m_signalSeen = 1;
                break;
            }
        }
    }
    // A frame of exactly kMaxSamples is excluded too. Each of these cases still measures the
    // power, since the caller adds the return value to its sums.
    if (m_signalSeen == 0 || m_share.cng_property.enable == 0 ||
        F >= static_cast<uint32_t>(CComfortable_noise_generator::kMaxSamples)) {
        return GetPowerEnergy(mix, static_cast<int>(F));
    }
    m_cng.SetHighLevelComfortNoiseFlag(m_share.cng_property.high_level != 0);
    float p = 0.0f;
    // A zero return means the power is still to be measured. That has to happen here, before the
    // noise is added to mix below.
    if (m_cng.ComfortableNoiseGenerator(static_cast<int>(F), m_cngFrame.samples, mix, &p) == 0) {
        p = GetPowerEnergy(mix, static_cast<int>(F));
    }
    m_cngFrame.channels = 1;
    m_cngFrame.samples_per_channel = F;
    const float* noise = m_cngFrame.samples;
    uint32_t i = 0;
#if defined(__SSE2__)
    // Four samples at a time, with unaligned loads because a region start of F floats need not be
    // a multiple of 16 bytes.
    for (; i + 4 <= F; i += 4) _mm_storeu_ps(mix + i, _mm_add_ps(_mm_loadu_ps(mix + i), _mm_loadu_ps(noise + i)));
#endif
    // Handles the remainder, or the whole frame without SSE2: for F = 441 the vector loop covers
    // 440 samples and one is left.
    for (; i < F; ++i) mix[i] += noise[i];
    return p;
}

uint32_t PlaybackAudioProcessing::Process(AudioFrameArray* streams, AudioFrame* out) {
    // The word on silent frames holds for this call only, whatever it returns.
    const uint32_t silentFrame = m_silentFrom;
    const uint32_t freshFrame = m_freshFrom;
    m_silentFrom = UINT32_MAX;
    m_freshFrom = UINT32_MAX;
    if (!IsInited()) return TAV_E_WRONG_STATE;
    if (out == nullptr) return TAV_E_POINTER;
    const uint32_t F = m_frameLength;

    GatherInputs(streams, silentFrame, freshFrame);
    // The short-circuit calls Next() just on frames that dropped an input, so frames without a
    // drop do not advance the trace limiter.
    if (m_droppedInputs != 0 && m_dropTrace.Next()) {
        QIXAE_TRACE_CALLID(1, m_callId,
                           "[Audio]" << "[playback processing] stream frames beyond " << kMaxInputs
                                     << " inputs not mixed, count = " << m_droppedInputs);
    }
    // A failure leaves the caller's frame unwritten, but the streams' marks have already been
    // consumed by GatherInputs.
    if (m_mixer->Process(m_share) == kFailed) return kFailed;

    float* const mix = m_share.mixer_property.output;
    const float p = mix != nullptr ? AddComfortNoise(mix) : 0.0f;
    // Collected over the period; RunStatistics divides it by the period length and sets it back to
    // zero.
    m_share.mixer_property.power_sum += p;

    AudioAECProperty& aec = m_share.aec_property;
    // The equaliser runs only in a step where a gathered stream carried a receive flag, as
    // recorded by GatherInputs.
    if (m_dcRemove != nullptr && mix != nullptr && m_share.aec_property.rx_flag_seen != 0 &&
        m_share.aec_property.playback_eq_enable != 0) {
        m_dcRemove->m_nFrameLen = static_cast<int32_t>(aec.near_samples < F ? aec.near_samples : F);
        m_dcRemove->PostEQForOpus(mix);
    }

    if (m_noiseReducer != nullptr && aec.nr_enable != 0) {
        // The noise reducer has no far end: its far-end input stays silent
        // even after the digital AGC used the region while it was off.
        if (m_farRegionDirty) {
            std::memset(aec.far_data, 0, sizeof(float) * F);
            m_farRegionDirty = false;
        }
        aec.out_data = aec.far_data + F;
        m_noiseReducer->Process(m_share);
    } else {
        // With the noise reducer off, the mix itself becomes the stage's output, without a copy.
        aec.out_data = aec.near_data;
    }

    AudioDAGCProperty& dagc = m_share.dagc_property;
    // The AGC reads the previous stage's region and writes to the one after it. With the noise
    // reducer on that is region 2 to 3; with it off, region 0 to 1, which overwrites the far-end
    // region.
    dagc.input_buffer = aec.out_data;
    dagc.output_buffer = aec.out_data + F;
    if (dagc.new_agc_enable != 0) {
        m_share.agc_config_type = kPlaybackAgcConfigType;
    } else {
        // Used only while the new AGC is off, and ahead of the regular Process, which runs in both
        // cases.
        m_dagc->ProcessForMetrics(m_share);
    }
    m_dagc->Process(m_share);
    // If no output pointer is left after the AGC, its input stands in, so the filter, the bus and
    // the final copy work on the unchanged samples.
    if (dagc.output_buffer == nullptr) dagc.output_buffer = dagc.input_buffer;
    // True when the AGC wrote to region 1. The mark makes the noise reducer clear the region
    // before using it again as a silent far end.
    if (dagc.output_buffer == aec.far_data) m_farRegionDirty = true;

    if (Varod* v = SettingsForExchange()) {
        v->m_fPlaybackDagcLevelDB[0] = dagc.output_level_db;
        v->m_fPlaybackDagcLevelDB[1] = dagc.input_level_db;
    }
    // Adds the same power on speech frames alone; RunStatistics divides this sum by the number of
    // speech frames, not by the period.
    if (dagc.statistics.speech_flag != 0) m_share.mixer_property.speech_power_sum += p;

    float vadSum = 0.0f;
    for (float v : m_share.vad_result) vadSum += v;
    // Fixed divisor of five: results adding up to 3 give 0.6 and count as speech, while a sum of
    // 2.5 gives exactly 0.5 and does not.
    const float meanVad = vadSum / 5.0f;
    if (dagc.first_speech_notified == 0) {
        // The run must be unbroken: after 19 frames above the limit, one frame at 0.4 sets the
        // count back to zero and the next twenty start over.
        if (meanVad > 0.5f) {
            // The count stops at 20 (the notice is raised once per run).
            if (m_speechHoldCount < static_cast<int>(kSpeechHoldFrames) &&
                ++m_speechHoldCount == static_cast<int>(kSpeechHoldFrames)) {
                dagc.first_speech = 1;
            }
        } else {
            m_speechHoldCount = 0;
        }
    }

    SendMetrics(meanVad);
    m_share.time_domain.timestamp = out->timestamp;

    if (m_share.quality_model_property.sharing_mode == kSharingModeLowPass && m_sampleRate == kLowPassRate) {
        // Filters in place ahead of the bus, the level meter and the copy to the caller, so all
        // three see the filtered samples.
        LowPassFilter(dagc.output_buffer, static_cast<int>(F));
    } else if (m_lowPassHold > 0) {
        // Sharing mode or rate no longer fits while the filter was still active. Its delays are
        // cleared so that a later start does not replay old signal; the hold is then 0, so this
        // happens once.
        ResetLowPass();
    }

    m_share.time_domain.out_data = dagc.output_buffer;
    m_share.quality_model_property.out_data = dagc.output_buffer;

    if (m_busService != nullptr && m_busService->bus != nullptr && m_share.channel_property.no_bus == 0) {
        m_busService->bus->UpdatePlaybackChannel(m_share);
    }
    UpdateProcessedAudioLevel();
    // Comes after this frame's sums and level are in, so the frame that closes a period is still
    // part of it.
    if (IsStatisticsPeriodFrame(m_frameCount)) RunStatistics();

    const AudioTimeDomain& td = m_share.time_domain;
    // The first write to the caller's frame, so every earlier return leaves it untouched. The
    // frame's own timestamp is passed back in, and the sample count is limited to F.
    UpdateFrame(*out, 0, out->timestamp, td.out_data, td.out_samples < F ? td.out_samples : F, m_sampleRate, 0, 1, 1,
                -1);
    return 0;
}

void PlaybackAudioProcessing::SendMetrics(float meanVad) {
    // Without a sink the record is not even built. The sums it would carry are restarted by the
    // next GatherInputs either way.
    if (m_metricsSink == nullptr) return;
    UlmarinAEPlaybackAGCMetricsOnline rec;
    const AudioDAGCProperty& dagc = m_share.dagc_property;
    rec.output_power = dagc.output_power;
    rec.output_power_copy = dagc.output_power;
    rec.input_power = dagc.input_power;
    rec.speech_probability = meanVad;
    rec.field1_sum = m_sums.field1_sum;
    rec.field1_nonzero_frames = m_sums.field1_nonzero;
    rec.field2_max = m_sums.field2_max;
    rec.field2_sum = m_sums.field2_sum;
    rec.field3_sum = m_sums.field3_sum;
    rec.field4_sum = m_sums.field4_sum;
    rec.field5_sum = m_sums.field5_sum;
    rec.field6_sum = m_sums.field6_sum;
    rec.field6_max = m_sums.field6_max;
    rec.field6_nonzero_frames = m_sums.field6_nonzero;
    const int size = static_cast<int>(sizeof rec);
    // The record lives on the stack, so the pointer is valid only for the duration of this call.
    m_metricsSink->OnMetricsDataChanged(kQixAeMetricsPlaybackAgcOnline, &rec, size);
}

// Converts the period's levels and powers to decibels, traces them and restarts the accumulators.
// Each value has to be read before its accumulator is cleared, so the clearing lines are spread
// between the traces.
void PlaybackAudioProcessing::RunStatistics() {
    const float outDb = PeriodDb(m_share.time_domain.out_level);
    const float outMaxDb = PeriodDb(m_outputLevel.maximum);
    const float outMinDb = PeriodDb(m_outputLevel.minimum);
    // The maximum restarts at 0 and the minimum at 1e10, so the first ordinary level replaces
    // both. A period without an update would show a minimum of 100 dB.
    m_outputLevel = {0.0f, 1e10f};
    const float mixDb = PeriodDb(m_share.mixer_property.out_level);
    const float mixMaxDb = PeriodDb(m_mixerLevel.maximum);
    const float mixMinDb = PeriodDb(m_mixerLevel.minimum);

    AudioDAGCStatistics& stats = m_share.dagc_property.statistics;
    // Derives the decibel figures from the sums of the period, so it has to precede the traces
    // that print them and ClearPeriodSums at the end.
    CalculateDbValues(stats);

    QIXAE_TRACE_CALLID(2, m_callId,
                       "[CheckPoint]" << "[Audio]" << "[PlaybackAudioProcessing]  power avr = " << outDb
                                      << ", max = " << outMaxDb << ", min = " << outMinDb
                                      << ", playback low pass filter enabled = " << (m_lowPassHold >= 3 ? 1 : 0)
                                      << ", playback NR enable=" << static_cast<int>(m_share.aec_property.nr_enable)
                                      << ", noise level(dB) =" << m_share.aec_property.noise_power_db
                                      << "after mix and before DSP power avr = " << mixDb << ", max = " << mixMaxDb
                                      << ", min = " << mixMinDb);
    m_mixerLevel = {0.0f, 1e10f};

    const float mixPowerDb = PeriodDb(m_share.mixer_property.power_sum / static_cast<float>(kStatisticsPeriod));
    // Averages over speech frames: a sum of 2.0 over 200 frames is 0.01, or -20 dB. A period
    // without speech takes a fixed value and avoids dividing by zero.
    const float speechPowerDb =
        stats.speech_frames == 0
            ? kStatisticsNoFramesDb
            : PeriodDb(m_share.mixer_property.speech_power_sum / static_cast<float>(stats.speech_frames));
    QIXAE_TRACE_CALLID(2, m_callId,
                       "[CheckPoint]" << "[Audio]" << "[Playback_Audio_Processing] Mixer out power = " << mixPowerDb
                                      << ", mixer out speech power = " << speechPowerDb
                                      << ", max active channel num = "
                                      << m_share.mixer_property.max_active_streams);

    const AudioDAGCProperty& dagc = m_share.dagc_property;
    if (dagc.enable != 0 && dagc.new_agc_enable != 0) {
        QIXAE_TRACE_CALLID(2, m_callId,
                           "[CheckPoint]" << "[Audio]" << "[Playback_Audio_Processing] Speech power of DAGC in = "
                                          << stats.speech_input_db << ", DAGC out = " << stats.speech_output_db
                                          << ". DAGC instant gain(dB) = " << dagc.applied_gain
                                          << ", speech percentage = " << stats.near_talk_percentage
                                          << ", max speech duration(s) = " << stats.longest_speech_duration_s);
    } else {
        QIXAE_TRACE_CALLID(2, m_callId,
                           "[CheckPoint]" << "[Audio]" << "[Playback_Audio_Processing] Speech percentage = "
                                          << stats.near_talk_percentage << ", max speech duration(s) = "
                                          << stats.longest_speech_duration_s);
    }

    // Cleared after the last trace that reads them; the next frame opens a new period.
    m_share.mixer_property.max_active_streams = 0;
    m_share.mixer_property.power_sum = 0.0f;
    m_share.mixer_property.speech_power_sum = 0.0f;
    ClearPeriodSums(stats);
}

// Mixes share into voip and leaves the result in voip. It goes through region 0 and the table that
// Process fills, so whatever Process left there is overwritten. Returns kFailed on a null buffer,
// outside Init to UnInit, or when the mixer fails.
uint32_t PlaybackAudioProcessing::MixVoipWithShare(float* voip, float* share, int n) {
    if (voip == nullptr || share == nullptr || m_inputTable == nullptr || m_contentMixer == nullptr) return kFailed;
    const uint32_t F = m_frameLength;
    if (n > 0 && static_cast<uint32_t>(n) < F) {
        // The mixer reads whole frames: shorter inputs are padded with zeros
        // in the free work regions (the far-end one is cleared again before
        // the noise reducer next uses it).
        float* const padVoip = m_outBufferA + F;
        float* const padShare = m_outBufferA + 4 * F;
        // For n = 160 and F = 480, 160 samples are copied and 320 zeros follow. Regions 1 and 4
        // serve as padding because region 0 receives the mix.
        std::memcpy(padVoip, voip, sizeof(float) * static_cast<uint32_t>(n));
        std::memset(padVoip + n, 0, sizeof(float) * (F - static_cast<uint32_t>(n)));
        std::memcpy(padShare, share, sizeof(float) * static_cast<uint32_t>(n));
        std::memset(padShare + n, 0, sizeof(float) * (F - static_cast<uint32_t>(n)));
        m_farRegionDirty = true;
        m_inputTable[0] = padVoip;
        m_inputTable[1] = padShare;
    } else {
        m_inputTable[0] = voip;
        m_inputTable[1] = share;
    }
    // Overrides the count of the last stream mix; GatherInputs sets its own again before the next
    // one.
    m_share.mixer_property.input_count = 2;
    if (m_contentMixer->Process(m_share) == kFailed) return kFailed;
    const float* mix = m_share.mixer_property.output;
    if (mix == nullptr || n <= 0) return 0;
    // At most one frame is mixed: with n = 960 and F = 480 the first 480 samples of voip are
    // replaced and the rest stay as they were.
    const uint32_t count = static_cast<uint32_t>(n) < F ? static_cast<uint32_t>(n) : F;
    std::memcpy(voip, mix, sizeof(float) * count);
    return 0;
}

// Gives the settings record only when a bus service exists too; otherwise callers get null and
// skip the exchange of levels.
Varod* PlaybackAudioProcessing::SettingsForExchange() const {
    return m_busService != nullptr ? m_varod : nullptr;
}

// Switches the low-pass with a hold, so that a level hovering around the trigger does not toggle
// it from frame to frame. A level above the trigger restarts the hold and filters at once; below
// it the filter runs on while the hold counts down.
void PlaybackAudioProcessing::LowPassFilter(float* samples, int n) {
    if (Varod* v = SettingsForExchange()) {
        m_lowPassTrigger = v->m_fPlaybackLowPassLevel;
        if (m_lowPassTrigger > kLowPassTrigger) {
            m_lowPassHold = kLowPassHoldFrames;
            FilterLowPass(samples, n);
            return;
        }
    } else {
        m_lowPassTrigger = 0.0f;
    }
    // With a hold of 5, the next three quiet frames (4, 3, 2) are still filtered, and the fourth
    // reaches 1, clears the filter and passes unfiltered.
    --m_lowPassHold;
    if (m_lowPassHold == 1) {
        ResetLowPass();
    } else if (m_lowPassHold <= 0) {
        // An idle filter is decremented from 0 to -1 on every quiet frame, so the count is pinned
        // at 0 and cannot run away downwards.
        m_lowPassHold = 0;
    } else {
        FilterLowPass(samples, n);
    }
}

void PlaybackAudioProcessing::FilterLowPass(float* samples, int n) {
    if (samples == nullptr || n <= 0) return;
    // The sections one after another, interleaved (the same bits).
    SOSFileterCascade(m_lowPass, static_cast<int>(kLowPassSections), samples, n, samples);
}

// Copies the coefficients by column and leaves the delays z1 and z2 alone, which is why Init calls
// ResetLowPass right after it.
void PlaybackAudioProcessing::LoadLowPass() {
    for (uint32_t i = 0; i < kLowPassSections; ++i) {
        tagSOSSection& s = m_lowPass[i];
        s.b0 = SOSmatrix[i][0];
        s.b1 = SOSmatrix[i][1];
        s.b2 = SOSmatrix[i][2];
        s.a0 = SOSmatrix[i][3];
        s.a1 = SOSmatrix[i][4];
        s.a2 = SOSmatrix[i][5];
        s.g = SOSgain[i];
    }
}

void PlaybackAudioProcessing::ResetLowPass() {
    // A hold of 0 means the filter is off, the value Process tests before it resets again.
    m_lowPassHold = 0;
    m_lowPassTrigger = 0.0f;
    // Only the delay memory is cleared; the coefficients stay loaded, so filtering can restart
    // without LoadLowPass.
    for (tagSOSSection& s : m_lowPass) s.z1 = s.z2 = 0.0f;
}

}  // namespace ulmarin
