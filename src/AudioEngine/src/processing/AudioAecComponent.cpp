/*
 * Runs the echo canceller on each capture frame and copies its status into the share. Init creates
 * the one instance, but it becomes active only when CheckConfig sees a changed configuration;
 * until then Process points the output at the near samples. Within Process the order is reset
 * request, configuration, noise-reduction freeze, then either this bypass or the canceller,
 * followed by the status copy. The share's request flags are one-shot and are cleared here once
 * handled.
 */
#include "processing/AudioAecComponent.h"

#include <cstddef>
#include <cstring>

#include "diagnostics/metrics/AudioMetricsOnlineRecords.h"
#include "dsp/echo/alpha/AlphaAec.h"
#include "foundation/AeTrace.h"

// The body is pasted behind a stream insert, so a comma outside parentheses would split the macro
// argument.
#define AEC_TRACE_PTR(level, body) QIXAE_TRACE(level, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]" << body)

namespace ulmarin {

namespace {

// The share's metrics record takes the canceller's summary as it is laid out:
// 17 four-byte figures, then the 16-bit echo value.
static_assert(sizeof(tagQixAlphaAecInfo) <= sizeof(AudioAlphaMetrics), "summary fits the share's record");
// Process copies the summary byte by byte, so a shifted echo value has to stop the build here.
static_assert(offsetof(tagQixAlphaAecInfo, execUs) == offsetof(AudioAlphaMetrics, echo_value),
              "echo value after the 17 figures");

AAEC::AECONOFF OnOff(uint8_t v) { return v != 0 ? AAEC::AEC_ON : AAEC::AEC_OFF; }

}  // namespace

// Both lengths are cast before subtracting, so a tail shorter than the frame gives a negative
// number instead of wrapping.
AudioAecComponent::AudioAecComponent(uint32_t rate, uint32_t frame, uint32_t tail)
    : m_rate(rate), m_frame(frame), m_tail(tail), m_tailMinusFrame(static_cast<int>(tail) - static_cast<int>(frame)) {}

AudioAecComponent::~AudioAecComponent() {
    AEC_TRACE_PTR(2, "[AEC component]-Destory an AEC instance, pointer = " << static_cast<const void*>(m_active));
    // m_active is only a second pointer to m_created, so it is cleared and the instance is deleted
    // once, through m_created.
    m_active = nullptr;
    if (m_created != nullptr) AAEC::DeleteIAECInst(m_created);
    m_created = nullptr;
}

uint32_t AudioAecComponent::Init() {
    // A second call returns here and so cannot overwrite, and lose, the instance already created.
    if (m_state != kAudioModuleStateCreated) return m_state;
    AAEC::AAEC_Param param{3, 0.5f, 1.0f};
    const float rate = static_cast<float>(m_rate);
    // Samples to milliseconds: 480 at 48000 Hz gives 10. A rate of zero gives 0 instead of a
    // division by zero.
    const float tailMs = rate > 0.0f ? static_cast<float>(m_tail) * 1000.0f / rate : 0.0f;
    const float frameMs = rate > 0.0f ? static_cast<float>(m_frame) * 1000.0f / rate : 0.0f;
    AAEC::IAEC* inst = AAEC::CreateIAECInst(static_cast<int>(m_rate), tailMs, frameMs, &param, 1.0f);
    // Every instance the factory makes is the facade, an IAECEx.
    m_created = static_cast<AAEC::IAECEx*>(inst);
    AEC_TRACE_PTR(2, "AEC component-create alpha_aec instance, pointer = " << static_cast<const void*>(m_created)
                                                                           << ", it's a AAEC.");
    // With a tail of 1000 and a frame of 480 the remainder is 40 and the split is 440; a tail that
    // is a whole number of frames gives the full frame length.
    m_splitPoint = m_frame > 0 ? m_frame - (m_tail % m_frame) : 0;
    m_log.SetSplitPoint(m_splitPoint);
    m_tailMinusFrame = static_cast<int>(m_tail) - static_cast<int>(m_frame);
    // Set without testing the instance; with a null one m_active stays null and Process takes the
    // bypass.
    m_state = kAudioModuleStateInited;
    return m_state;
}

// Fails until a configuration has made the canceller active. The freeze counter and the log helper
// are not touched.
uint32_t AudioAecComponent::Reset() {
    if (m_active == nullptr) return static_cast<uint32_t>(-1);
    m_active->Reset();
    m_nrDecisionCounter = 0;
    m_blockFrames = 0;
    m_blockHits = 0;
    m_nrDecision = 0;
    m_processedFrames = 0;
    AEC_TRACE_PTR(2, "[AEC component] AEC is reseted! aec pointer=" << static_cast<const void*>(m_active) << ", "
                                                                    << "this" << "=" << static_cast<const void*>(this));
    return 0;
}

void AudioAecComponent::CheckConfig(AudioDataShare& share) {
    AudioAECProperty& aec = share.aec_property;
    // Settings reach the canceller only on a frame with this mark, so changing a share field alone
    // has no effect.
    if (aec.config_changed == 0) return;
    aec.config_changed = 0;
    m_active = m_created;
    const bool alphaType = aec.aec_type == AUDIO_AEC_TYPE_ALPHA;
    if (alphaType) {
        QIXAE_TRACE(2, "[AEC component] AEC uses AAEC processing" << ", " << "this" << "="
                                                                  << static_cast<const void*>(this));
    } else {
        QIXAE_TRACE(2, "[AEC component] AEC uses default AAEC processing" << ", " << "this" << "="
                                                                          << static_cast<const void*>(this));
    }
    if (m_active == nullptr) return;
    m_active->SetNLP_OnOff(OnOff(aec.nlp_enable));
    m_active->SetNR_OnOff(OnOff(aec.nr_enable));
    // Only the alpha type sends these flags. Both types use the same instance, so a later change
    // to the other type sends nothing that alters them.
    if (alphaType) {
        m_active->SetFlags(13, aec.less_echo_enable != 0);
        m_active->SetFlags(16, aec.delay_est_enable != 0);
        m_active->SetFlags(15, aec.full_band_enable != 0);
        m_active->SetFlags(9, aec.headset_enable != 0);
        m_active->SetFlags(14, aec.joint_nlp_enable != 0);
        m_active->SetFlags(11, aec.pelk_nlp_enable != 0);
        m_active->SetFlags(12, aec.pitch_detection_enable != 0);
        // These two are switched on with each alpha configuration and have no share field behind
        // them.
        m_active->SetFlags(7, true);
        m_active->SetFlags(8, true);
    }
    QIXAE_TRACE(2, "[AEC component] AEC setting:: enable aec component ="
                       << int(aec.enable) << " enable NR=" << int(aec.nr_enable) << " enable AEC=" << int(aec.nlp_enable)
                       << ", enable AEC_headset in aec =" << int(aec.headset_enable)
                       << ", enable PelkNLP in aaec =" << int(aec.pelk_nlp_enable)
                       << ", enable Pitch Detection in aaec =" << int(aec.pitch_detection_enable)
                       << ",enable DelayEst in aaec =" << int(aec.delay_est_enable)
                       << ",enable JointNLP in aaec =" << int(aec.joint_nlp_enable) << ", " << "this" << "="
                       << static_cast<const void*>(this));
}

uint32_t AudioAecComponent::Process(AudioDataShare& share) {
    if (m_state != kAudioModuleStateInited) return static_cast<uint32_t>(-1);
    AudioAECProperty& aec = share.aec_property;
    // Handled before the configuration, so settings arriving on the same frame are applied after
    // the reset. The request is cleared even if no canceller was active.
    if (aec.reset_request != 0) {
        Reset();
        aec.reset_request = 0;
    }
    CheckConfig(share);

    // Held at 0 while the state is 4, then counts up and stops at kNrFreezeFrames. Noise reduction
    // is therefore frozen during that state and for kNrFreezeFrames - 1 frames after it.
    m_nrFreezeCounter = aec.nr_freeze_state == 4 ? 0 : (m_nrFreezeCounter < kNrFreezeFrames ? m_nrFreezeCounter + 1
                                                                                             : kNrFreezeFrames);
    if (m_active != nullptr) m_active->SetNR_Frozen(m_nrFreezeCounter < kNrFreezeFrames);
    // A reset of the active-speaker decision waits for a canceller to clear.
    if (m_active != nullptr && aec.active_speaker_reset_request != 0) {
        m_active->ResetAecSpeakerStatus();
        aec.active_speaker_reset_request = 0;
    }

    // Bypass redirects the output pointer without copying samples, so a reader has to follow
    // out_data and not a buffer it remembered. The frame is not counted.
    if (m_active == nullptr || aec.enable == 0) {
        aec.active_speaker_state = 0;  // the detector only runs with cancellation on
        aec.aec_state = 0;
        share.sa_property.noise_level_db = kNoiseOffDb;
        aec.echo_level = 0.0f;
        aec.noise_power_db = kNoiseOffDb;
        aec.out_data = aec.near_data;
        return 0;
    }

    ++m_processedFrames;
    // Set ahead of the process call so that the canceller has this frame's far-end decision when
    // it runs.
    m_active->Set_AEC_Far_playback_Vad(static_cast<int>(aec.far_vad));
    const int result = m_active->process(aec.near_data, aec.far_data, aec.out_data, static_cast<int>(aec.near_samples),
                                         static_cast<int>(aec.far_samples), aec.linear_out_data, 1, nullptr);
    if (result < 0 && aec.near_data != nullptr) {
        // The canceller refused the frame (-1: null buffer, unequal lengths):
        // the chain goes on with the unchanged near samples, not a stale output.
        aec.out_data = aec.near_data;
    }

    // The status record is read by field name; its echo flag is the echo
    // indicator, its near-talk byte the double-talk state, its echo score the
    // echo level, its far VAD the far-end state. It has no NLP state.
    const AAEC::tagAAECStatusInfo info = m_active->GetAecInfo();
    // The status is copied after a refused frame too, so the fields then show whatever the
    // canceller reports at that point.
    aec.echo_delay = info.echoDelay;
    aec.echo_figure_a = static_cast<uint32_t>(info.delayValid);
    aec.delay_frames = info.alignedFarIndex;
    aec.aec_state = info.echoFlag;
    // AudioAagcComponent smooths this same share field for its noise-dependent volume limit.
    share.sa_property.noise_level_db = info.noiseLevelDbCopy;
    aec.noise_power_db = info.noiseLevelDbCopy;
    // Any positive flag becomes 1 here, while aec_state keeps the raw value.
    aec.echo_present = info.echoFlag > 0 ? 1 : 0;
    aec.double_talk = info.nearTalk;
    aec.echo_level = info.echoScore;
    // Only a value of exactly 1 counts as far-end activity.
    aec.far_end_state = info.farVad == 1 ? 1.0f : 0.0f;
    aec.nlp_state = 0;
    aec.active_speaker_state = info.speakerState;

    if (aec.aec_type == AUDIO_AEC_TYPE_ALPHA) {
        tagQixAlphaAecInfo metrics{};
        // Non-zero means the summary was filled; on zero the share keeps its earlier metrics and
        // state.
        if (m_active->GetAecMetrics(&metrics) != 0) {
            std::memcpy(&aec.alpha_metrics, &metrics, sizeof(metrics));
            aec.alpha_metrics_state = 4;
        }
    }
    aec.frame_count = m_processedFrames;
    // A negative result turns into a large unsigned number, so the caller has to cast back to see
    // the sign.
    return static_cast<uint32_t>(result);
}

int32_t AudioAecComponent::UpdateAECInfoForLog(AudioDataShare& share) {
    return m_log.Update(share.aec_property, m_frame);
}

int32_t AudioAecComponent::GetMetricsOnline(UlmarinAEAECMetricsOnline* record) const {
    // Both failure checks come before the first write, so a record is left untouched when there is
    // no active canceller.
    if (m_active == nullptr) return -1;
    if (record == nullptr) return -1;
    AAEC::tagQixAlphaAecOnlineInfo info{};
    m_active->GetAecMetricsOnline(&info);
    record->near_power = info.power.micPwr;
    record->out_power = info.power.outPwr;
    record->delayed_far_power = info.power.alignedFarPwr;
    record->online_flag_a = info.echoState;
    record->online_flag_b = info.nearState;
    record->far_active = info.farVad;
    return 0;
}

// Switches a two-state decision with a long delay. A hit is a level that speaks for leaving the
// present state. Four frames form a block; only four hits raise the counter, and one miss sets it
// to 0. Turning on thus takes 200 full blocks in a row, 800 frames, and turning off 120 blocks,
// 480 frames.
int AudioAecComponent::MakeNRDecision(float levelDb) {
    const bool hit = m_nrDecision == 0 ? levelDb >= kNrDecisionLevelDb : levelDb < kNrDecisionLevelDb;
    m_blockHits += hit ? 1 : 0;
    ++m_blockFrames;
    if (m_blockFrames >= 4) {
        m_nrDecisionCounter = m_blockHits >= 4 ? m_nrDecisionCounter + 1 : 0;
        m_blockFrames = 0;
        m_blockHits = 0;
    }
    // Saved before the switch clears the counter, so the switching frame still returns 200 or 120.
    const int result = m_nrDecisionCounter;
    const bool turnOn = m_nrDecision == 0 && m_nrDecisionCounter >= 200;
    const bool turnOff = m_nrDecision != 0 && m_nrDecisionCounter >= 120;
    if (turnOn || turnOff) {
        m_nrDecision = turnOn ? 1 : 0;
        m_nrDecisionCounter = 0;
        m_blockFrames = 0;
        m_blockHits = 0;
    }
    return result;
}

// The caller owns the returned object and has to call Init on it, since Process returns -1 before
// that.
IAudioEchoCancellerComponent* CreateAlphaEchoCancellerComponent(uint32_t rate, uint32_t frame, uint32_t tail) {
    return new AudioAecComponent(rate, frame, tail);
}

}  // namespace ulmarin
