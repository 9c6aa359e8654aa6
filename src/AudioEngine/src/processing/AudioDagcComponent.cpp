/*
 * Runs each frame through one of two algorithm generations, held in m_oldInst and m_newInst, while
 * m_metricsInst only measures speech. Process serves a pending reset, then bypasses, copies, or
 * calls ProcessNew or ProcessOld, and finishes in UpdateStatistics, which reads the powers and
 * flags left in the share. Instances are made on first need or ahead of time by Prepare, and
 * processing with one generation destroys the other's instance. Init has to succeed before Process
 * accepts a frame; ProcessForMetrics does not check the state.
 */
#include "processing/AudioDagcComponent.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/Varod.h"

namespace ulmarin {

namespace {

constexpr float kScale16 = 32767.0f;
constexpr uint32_t kFail = static_cast<uint32_t>(-1);
constexpr uint32_t kCountMask = 0x3FFFFFFFu;  // output_samples keeps its count in the low 30 bits

// A share without a varod record counts as not muted.
bool CaptureMuted(const AudioDataShare& share) {
    return share.varod != nullptr && static_cast<uint8_t>(share.varod->m_bCaptureEngineMute) != 0;
}

float MeanOfFive(const float v[5]) { return (v[0] + v[1] + v[2] + v[3] + v[4]) / 5.0f; }

// The small offset keeps the logarithm finite: a power of 0 gives -150 dB instead of minus
// infinity.
float LevelDb(float power) { return 10.0f * std::log10(power + 1e-15f); }

}  // namespace

DagcInstanceFactory DefaultDagcInstanceFactory() { return {&CreateIClientJorvaAgc, &DestroyIClientJorvaAgc}; }

AudioDagcComponent::AudioDagcComponent(uint32_t sampleRate)
    : AudioDagcComponent(sampleRate, DefaultDagcInstanceFactory()) {}

// The frame length for 10 ms is computed from the argument, 480 at 48000. It must not use
// m_sampleRate, because m_params is declared earlier and is therefore initialised before it.
AudioDagcComponent::AudioDagcComponent(uint32_t sampleRate, DagcInstanceFactory factory)
    : m_factory(factory),
      m_params{static_cast<int32_t>(sampleRate), 10, static_cast<int32_t>(sampleRate * 10 / 1000)},
      m_sampleRate(sampleRate) {
    // These starting values are what ControlParameters reports until ProcessNew handles its first
    // unmuted frame and replaces the whole structure.
    m_control.fastSnr = -10.0f;
    m_control.slowSnr = -10.0f;
    m_control.residualLevel = 0.0f;
    const float one = 1.0f;
    // memcpy stores the bit pattern of 1.0f unchanged, whatever the type of the field.
    std::memcpy(&m_control.reserved, &one, sizeof one);
}

AudioDagcComponent::~AudioDagcComponent() {
    if (m_oldInst != nullptr) {
        QIXAE_TRACE_THIS(2, "[DAGC component] destroy old dagc instance.");
        Destroy(m_oldInst);
    }
    if (m_newInst != nullptr) {
        QIXAE_TRACE_THIS(2, "[DAGC component] destroy new dagc instance.");
        Destroy(m_newInst);
    }
    if (m_metricsInst != nullptr) {
        QIXAE_TRACE_THIS(2, "[DAGC component] destroy vad dagc instance.");
        Destroy(m_metricsInst);
    }
}

uint32_t AudioDagcComponent::Init() {
    if (m_state != kAudioModuleStateCreated) return kFail;
    m_state = kAudioModuleStateInited;
    return 0;
}

uint32_t AudioDagcComponent::Reset() {
    if (m_oldInst != nullptr) m_oldInst->ResetAgc();
    if (m_newInst != nullptr) m_newInst->ResetAgc();
    if (m_metricsInst != nullptr) m_metricsInst->ResetAgc();
    QIXAE_TRACE_THIS(2, "[DAGC component] DAGC is reseted!");
    return 0;
}

int AudioDagcComponent::NewInstanceType() const { return m_newInst != nullptr ? m_newInst->GetAgcType() : -1; }

IClientJorvaAgc* AudioDagcComponent::Create(int type) {
    // Starting from null means that a create call which leaves the pointer alone yields null, the
    // value the callers test for.
    IClientJorvaAgc* inst = nullptr;
    m_factory.create(&inst, m_params, type);  // the pointer tells, not the result
    return inst;
}

// Takes the pointer by reference and nulls it, so a second call does nothing and the null checks
// elsewhere see that the instance is gone. Instances go back to the factory that made them and
// must not be deleted directly.
void AudioDagcComponent::Destroy(IClientJorvaAgc*& inst) {
    if (inst != nullptr) m_factory.destroy(inst);
    inst = nullptr;
}

float AudioDagcComponent::ComputeAudioPower(const float* samples, int count) {
    // A mean square cannot be negative, so this value marks "nothing measured" and cannot be
    // confused with silence, which gives 0.
    if (samples == nullptr || count < 1) return -12800.0f;
    // Summing in double keeps small squares from being lost against a large running total. The
    // samples 0.5 and -0.5 give 0.25.
    double sum = 0.0;
    for (int i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return static_cast<float>(sum / count);
}

tag_NewDagcControlParameters AudioDagcComponent::BuildControlParameters(const AudioDataShare& share) {
    const AudioAAGCProperty& a = share.aagc_property;
    tag_NewDagcControlParameters c;
    c.mode = static_cast<int32_t>(share.agc_config_type);
    c.echoIndicator = share.aec_property.aec_state;
    c.farTalkerFlag = share.post_agc_talk_flag;
    // post_agc_parameters holds the first 28 bytes of the codec channel's
    // post-AGC record: the talk flag in word 2, the three levels in 3..5.
    c.fastSnr = share.post_agc_parameters[3];
    c.slowSnr = share.post_agc_parameters[4];
    c.residualLevel = share.post_agc_parameters[5];

    // Only a volume move the analog AGC itself could have made (one step, or
    // at most 1 dB) is passed on; jumps are the user's or the system's.
    const float d = a.current_volume_db - a.previous_volume_db;
    float change = 0.0f;
    // The first test drops a rise larger than the whole volume range, the second keeps moves
    // within one step or 1 dB. With a range of 30 dB and a step of 1.5 dB, moves of -1.5 and 0.8
    // pass unchanged, while 3 leaves the change at 0.
    if (!(d > a.max_volume_db - a.min_volume_db) &&
        (std::fabs(d) <= a.volume_step_db || std::fabs(d) <= 1.0f))
        change = d;
    c.gainOffset = change;

    // Set when the volume is less than one step from its maximum. With a maximum of 0 and a step
    // of 1.5, -1 gives 1 and -1.5 gives 0. The comparison is strict, so a step of 0 gives 0 even
    // at the maximum.
    const uint8_t atMax = std::fabs(a.max_volume_db - a.current_volume_db) < std::fabs(a.volume_step_db) ? 1 : 0;
    c.option[0] = atMax;
    c.option[1] = atMax;
    // The same distance test, taken against the adaptive level instead of the maximum.
    c.option[2] = std::fabs(a.adaptive_level - a.current_volume_db) < std::fabs(a.volume_step_db) ? 1 : 0;
    c.option[3] = a.target_reached;
    c.lowTarget = share.mic_device_flag;
    c.processingDelay = static_cast<int32_t>(share.bnr_latency);
    const float one = 1.0f;
    std::memcpy(&c.reserved, &one, sizeof one);
    return c;
}

void AudioDagcComponent::CheckConfig(AudioDataShare& share) {
    AudioDAGCProperty& d = share.dagc_property;
    if (!d.config_changed) return;
    // The request is consumed even when there is no type-2 instance to receive it, which is why
    // ProcessOld creates the instance before it calls this method.
    d.config_changed = 0;
    // The share carries no gain-curve set (its digital-AGC set is the new
    // AGC's); the type-2 algorithm ignores the curve, so it gets the defaults.
    const tagAGCGainControlParameters curve{};
    QIXAE_TRACE_THIS(2, "[DAGC component] Set AGC parameters,lowValue:"
                            << curve.lowLevel << " ,midValue:" << curve.middleLevel << " ,maxValue:" << curve.maxLevel
                            << " ,maxGain:" << curve.maxGain << " ,adaptive:" << static_cast<int>(curve.adaptive));
    if (m_oldInst != nullptr) m_oldInst->SetAGCGainControlParamters(curve);
    const tag_RTCDagcPara& r = d.rtc_parameters;
    QIXAE_TRACE_THIS(2, "[DAGC component]Set RTC AGC parameters, digCompGaindB:"
                            << static_cast<int>(r.digCompGaindB) << ",targetLevelDbfs:"
                            << static_cast<int>(r.targetLevelDbfs) << ",limiterEnable:" << static_cast<int>(r.limiterEnable)
                            << ",dagc_mode:" << r.dagc_mode);
    if (m_oldInst != nullptr) {
        tag_RTCDagcControlParameters rtc;
        rtc.gainAboveTarget = static_cast<uint16_t>(r.digCompGaindB);
        rtc.targetLevel = static_cast<uint16_t>(r.targetLevelDbfs);
        rtc.limiterEnable = r.limiterEnable ? 1u : 0u;
        rtc.reserved = r.dagc_mode;
        m_oldInst->SetRtcDagcParameters(rtc);
    }
}

uint32_t AudioDagcComponent::Process(AudioDataShare& share) {
    if (m_state != kAudioModuleStateInited) return kFail;
    AudioDAGCProperty& d = share.dagc_property;
    // Served before the buffers are checked, so a reset takes effect even on a frame that is then
    // rejected.
    if (d.reset_request) {
        Reset();
        d.reset_request = 0;
    }
    if (d.input_buffer == nullptr) return kFail;

    uint32_t result = kFail;
    if (d.output_buffer != nullptr) {
        if (!d.enable) {
            // Bypass redirects the pointer and copies nothing, so the caller must read the frame
            // through d.output_buffer after the call. The result stays kFail, yet the statistics
            // below are still updated.
            d.output_buffer = d.input_buffer;
        } else if (d.bnr_agc_enable) {
            // The count must be masked before use: 0x400001E0 stands for 480 samples. The smaller
            // of both counts bounds the copy, and memmove allows the buffers to overlap.
            const size_t room = static_cast<size_t>(d.output_samples & kCountMask);
            const size_t n = std::min(room, static_cast<size_t>(d.input_samples));
            if (d.output_buffer != d.input_buffer) std::memmove(d.output_buffer, d.input_buffer, n * sizeof(float));
            result = 0;
        } else {
            const bool ran = d.new_agc_enable ? ProcessNew(share) == 0 : ProcessOld(share) == 0;
            if (!ran) return 0;  // no algorithm: frame untouched, no statistics
            result = 0;
        }
        UpdateStatistics(share);
    }

    // Traced once per component, on the first frame that gets this far; frames that returned
    // earlier do not use it up.
    if (!m_firstCallTraced) {
        m_firstCallTraced = true;
        QIXAE_TRACE_THIS(2, "[DAGC component] DAGC  enable = " << static_cast<int>(d.enable) << ", is_mic:"
                                                               << static_cast<int>(d.is_mic) << ", bnr-agc:"
                                                               << static_cast<int>(d.bnr_agc_enable));
    }
    return result;
}

// Works purely from the share. On the bypass and copy paths Process computes neither the powers
// nor the speech flag, so the values used are those already there, for example from
// ProcessForMetrics.
void AudioDagcComponent::UpdateStatistics(AudioDataShare& share) {
    AudioDAGCProperty& d = share.dagc_property;
    AudioDAGCStatistics& s = d.statistics;
    if (s.speech_flag) {
        s.speech_input_power_sum += d.input_power;
        s.speech_output_power_sum += d.output_power;
        ++s.speech_frames;
        ++s.speech_run;
    } else {
        // A run is compared with the longest only when a frame without speech ends it: three
        // speech frames followed by a silent one give 3, and a run still in progress is not yet
        // included.
        s.longest_speech_run = std::max(s.longest_speech_run, s.speech_run);
        s.speech_run = 0;
    }
    if (share.dagc_property.far_talk_flag) ++s.far_talk_frames;
    d.applied_gain = share.dagc_applied_gain;
}

// Returns 0 when the frame went through the algorithm, 1 without one.
uint32_t AudioDagcComponent::ProcessOld(AudioDataShare& share) {
    // The new-generation instance is dropped below even if this create fails, so its adapted state
    // is lost and switching back starts with a fresh instance.
    if (m_oldInst == nullptr) m_oldInst = Create(kOldType);
    if (m_newInst != nullptr) {
        Destroy(m_newInst);
        QIXAE_TRACE_THIS(2, "[DAGC component] agc mode changed, delete new agc instance.");
    }
    if (m_oldInst == nullptr) return 1;
    CheckConfig(share);

    AudioDAGCProperty& d = share.dagc_property;
    const int n = static_cast<int>(d.input_samples);
    const int outN = static_cast<int>(d.output_samples & kCountMask);
    float* in = d.input_buffer;
    float* out = d.output_buffer;
    // The caller's input buffer itself is scaled, so each path below has to bring it back to the
    // float range before returning.
    for (int i = 0; i < n; ++i) in[i] *= kScale16;
    m_oldInst->DoAgcProcess(in, out, n, share.aec_property.aec_state);
    // In place the output is the input: scale it back once.
    if (out != in) {
        for (int i = 0; i < n; ++i) in[i] /= kScale16;
    }
    for (int i = 0; i < outN; ++i) out[i] /= kScale16;
    if (out == in) {
        // In place with a shorter output count, the tail is still on the 16-bit scale. With n =
        // 480 and outN = 160 the loop above restores samples 0 to 159 and this one 160 to 479,
        // each exactly once.
        for (int i = outN; i < n; ++i) in[i] /= kScale16;
    }

    // Only the output is measured here; input_power is used as the share holds it.
    d.output_power = ComputeAudioPower(out, outN);
    QIXAE_TRACE_HOT_THIS(m_levelTrace, 2,
                         "[N]" << "DAGC_in audio level = " << 10.0f * std::log10(d.input_power + 1e-15f)
                               << ", DAGC_out audio level= " << 10.0f * std::log10(d.output_power + 1e-15f));
    return 0;
}

// forMetrics matters only on the type-2 path, where ProcessOld does not set the speech flag
// itself.
void AudioDagcComponent::Prepare(const AudioDataShare& share, uint32_t newAgcMode, bool forMetrics) {
    if (share.dagc_property.new_agc_enable) {
        SelectNewInstance(newAgcMode, share.dagc_property.new_agc_v2_enable != 0);
    } else {
        if (m_oldInst == nullptr) m_oldInst = Create(kOldType);
        if (forMetrics && m_metricsInst == nullptr) m_metricsInst = Create(kNewTypeV2);
    }
}

// Makes m_newInst fit the mode and drops the type-2 instance. The pointer may afterwards refer to
// another object or be null, so callers must test it again.
void AudioDagcComponent::SelectNewInstance(uint32_t mode, bool v2) {
    const char* recreateText;
    const char* changedText;
    int wanted;
    bool exactType;  // the mode needs exactly the wanted type
    if (mode == kMultiTalkMode) {
        wanted = kNewType;
        exactType = true;
        recreateText = "[DAGC component] newagc v2 not supported for multi-talk mode, re-create agc instance.";
        changedText = "[DAGC component] newagc version changed to v1 for multi-talk mode.";
    } else if (mode == kPlaybackMode) {
        wanted = kNewTypeV2;
        exactType = true;
        recreateText = "[DAGC component] only newagc v2 supported for playback, re-create agc instance.";
        changedText = "[DAGC component] newagc version changed to v2 for playback.";
    } else {
        wanted = v2 ? kNewTypeV2 : kNewType;
        exactType = false;
        recreateText = "[DAGC component] newagc version changed, re-create agc instance.";
        changedText = nullptr;
    }
    if (m_newInst == nullptr) m_newInst = Create(wanted);
    if (m_oldInst != nullptr) {
        Destroy(m_oldInst);
        QIXAE_TRACE_THIS(2, "[DAGC component] agc mode changed, delete old agc instance.");
    }
    if (m_newInst == nullptr) return;
    const int type = m_newInst->GetAgcType();
    // Outside the two exact modes only "type 7 or not" counts: an instance of type 4 satisfies a
    // wanted 3 and is kept, whereas multi-talk mode would replace it.
    const bool mismatch = exactType ? type != wanted : (type == kNewTypeV2) != (wanted == kNewTypeV2);
    if (!mismatch) return;
    QIXAE_TRACE_THIS(2, recreateText);
    // Destroying first leaves the pointer null if the create fails. The replacement starts without
    // the adapted state of the old instance.
    Destroy(m_newInst);
    m_newInst = Create(wanted);
    if (m_newInst == nullptr) return;
    if (changedText != nullptr)
        QIXAE_TRACE_THIS(2, changedText);
    else
        QIXAE_TRACE_THIS(2, "[DAGC component] newagc version changed to " << m_newInst->GetAgcType());
}

uint32_t AudioDagcComponent::ProcessNew(AudioDataShare& share) {
    SelectNewInstance(share.agc_config_type, share.dagc_property.new_agc_v2_enable != 0);
    if (m_newInst == nullptr) return 1;

    AudioDAGCProperty& d = share.dagc_property;
    const int n = static_cast<int>(d.input_samples);
    if (CaptureMuted(share)) {
        // Muted capture skips the algorithm, so the gains, the control parameters and the speech
        // flag keep their previous values. The powers and levels below are still computed.
        d.output_buffer = d.input_buffer;
    } else {
        m_control = BuildControlParameters(share);
        const int type = m_newInst->GetAgcType();
        if (d.fixed_gain_enable) {
            const float gain = share.dagc_property.fixed_gain;
            // The call gets the previous gain together with the current one; storing the current
            // one afterwards keeps the pair right for the next frame. This path leaves the speech
            // flag alone.
            m_newInst->ApplyGain(d.input_buffer, d.output_buffer, n, share.dagc_property.fixed_gain_previous, gain);
            share.dagc_property.fixed_gain_previous = gain;
        } else if (type == 7) {
            AudioAgcOptimaParamProperty& o = share.agc_optimal_property;
            if (o.enable && share.agc_optimal_property.dagc_optimal_state == 3) {
                // Moving the state on makes this a single hand-over: the gain is not set again
                // until the state returns to 3.
                share.agc_optimal_property.dagc_optimal_state = 4;
                const float best = share.agc_optimal_property.dagc_optimal_gain;
                QIXAE_TRACE_THIS(2, "[DAGC component] Dagc Best Gain Be Setted: " << best);
                m_newInst->SetOptimalGain(best);
            }
            // Local copies carry the flags and gains into the call, and the results are written
            // back after it. UpdateStatistics later takes applied_gain from the value stored here.
            bool flag1 = share.dagc_v2_flag_1 != 0;
            bool flag2 = share.dagc_v2_flag_2 != 0;
            float target = share.dagc_target_gain;
            float applied = share.dagc_applied_gain;
            m_newInst->DoNewAgcProcessV2(d.input_buffer, d.output_buffer, n, m_control, share.vad_result, target,
                                         applied, flag1, flag2, share.dagc_v2_value, share.dagc_v2_values);
            share.dagc_target_gain = target;
            share.dagc_applied_gain = applied;
            share.dagc_v2_flag_1 = flag1 ? 1 : 0;
            share.dagc_v2_flag_2 = flag2 ? 1 : 0;
            if (o.enable) share.dagc_adaption_flag = m_newInst->GetAdaptionFlag() ? 1 : 0;
            d.statistics.speech_flag = m_newInst->GetNearTalkFlag() ? 1 : 0;
            share.dagc_property.far_talk_flag = m_newInst->GetFarTalkFlag() ? 1 : 0;
        } else if (type == 3 || type == 4) {
            float target = share.dagc_target_gain;
            float applied = share.dagc_applied_gain;
            m_newInst->DoNewAgcProcess(d.input_buffer, d.output_buffer, n, m_control, share.vad_result, target,
                                       applied);
            share.dagc_target_gain = target;
            share.dagc_applied_gain = applied;
            // Types 3 and 4 derive the flag from the mean of five VAD values: four ones and a zero
            // give 0.8 and count as speech, three ones and two zeros give 0.6 and do not.
            d.statistics.speech_flag = MeanOfFive(share.vad_result) > 0.75f ? 1 : 0;
        }
        // Works in place on the finished output, also after a fixed gain, and comes before the
        // measurement so that output_power includes its effect.
        if (!d.is_mic && type == 3) m_newInst->Compressor(d.output_buffer, d.output_buffer, n);
    }
    d.input_power = ComputeAudioPower(d.input_buffer, n);
    // An output that is the input (muted) holds the input's samples only.
    const int outN = d.output_buffer == d.input_buffer ? n : static_cast<int>(d.output_samples & kCountMask);
    d.output_power = ComputeAudioPower(d.output_buffer, outN);
    d.input_level_db = LevelDb(d.input_power);
    d.output_level_db = LevelDb(d.output_power);
    return 0;
}

uint32_t AudioDagcComponent::ProcessForMetrics(AudioDataShare& share) {
    AudioDAGCProperty& d = share.dagc_property;
    if (d.input_buffer == nullptr) return kFail;
    if (m_metricsInst == nullptr) m_metricsInst = Create(kNewTypeV2);
    // Without a metrics instance the decision below rests on the power and VAD values already in
    // the share.
    float p = d.input_power;
    if (m_metricsInst != nullptr) {
        m_metricsInst->GetVadForMetrics(d.input_buffer, static_cast<int>(d.input_samples), share.vad_result);
        p = ComputeAudioPower(d.input_buffer, static_cast<int>(d.input_samples));
        d.input_power = p;
        d.output_power = p;
    }
    // The test for p > 0 comes first and keeps the -12800 marker out of the logarithm. With a VAD
    // mean of 0.8, a power of 1e-6 is -60 dB and counts as speech, while 1e-8 is -80 dB and does
    // not.
    d.statistics.speech_flag =
        (p > 0.0f && 10.0f * std::log10(p + 1e-20f) > -70.0f && MeanOfFive(share.vad_result) > 0.7f) ? 1 : 0;
    return 0;
}

}  // namespace ulmarin
