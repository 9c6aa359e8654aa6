/*
 * Runs one analog gain algorithm over each capture frame and turns its answer into a microphone
 * volume target in the share. Process picks the old or new path from the share on each call; the
 * path creates its instance on demand and deletes the other generation's. On the old path
 * ClipDetect leaves a flag that the following Process hands to the algorithm. On the new path
 * Process only feeds the frame, and PostProcess later asks the same instance for the target, so it
 * needs an instance made by Prepare or Process.
 */
#include "processing/AudioAagcComponent.h"

#include <algorithm>
#include <cmath>

#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"

namespace ulmarin {

namespace {

// Maps samples of -1..1 to the 16-bit range the old path hands to its algorithm; 0.5 becomes
// 16383.5.
constexpr float kScale16 = 32767.0f;
// Unsigned, so a caller has to compare for equality or cast back; a test for below zero cannot
// hit.
constexpr uint32_t kFail = static_cast<uint32_t>(-1);

// A share without varod counts as not muted.
bool CaptureMuted(const AudioDataShare& share) {
    return share.varod != nullptr && static_cast<uint8_t>(share.varod->m_bCaptureEngineMute) != 0;
}

// 65535 gives 100 and the lower clamp 3276 gives about 5.
float Percent(float volume) { return volume / 65535.0f * 100.0f; }

}  // namespace

AagcInstanceFactory DefaultAagcInstanceFactory() { return {&CreateIAnalogAGCInst, &DeleteIAnalogAGCInst}; }

AudioAagcComponent::AudioAagcComponent(uint32_t sampleRate, uint32_t frameSize)
    : AudioAagcComponent(sampleRate, frameSize, DefaultAagcInstanceFactory()) {}

AudioAagcComponent::AudioAagcComponent(uint32_t sampleRate, uint32_t frameSize, AagcInstanceFactory factory)
    : m_factory(factory), m_sampleRate(sampleRate), m_frameSize(frameSize) {
    // Both instance pointers are still null here, so this only sets the limit state and the
    // optimal-parameter mark.
    Reset();
}

AudioAagcComponent::~AudioAagcComponent() {
    if (m_oldInst != nullptr) {
        QIXAE_TRACE_THIS(2, "[AAGC component] destroy old aagc instance.");
        DeleteOld();
    }
    if (m_newInst != nullptr) {
        QIXAE_TRACE_THIS(2, "[AAGC component] destroy new aagc instance.");
        DeleteNew();
    }
    m_state = kAudioModuleStateDead;
}

uint32_t AudioAagcComponent::Init() {
    // A repeated call changes nothing and just reports the state.
    if (m_state == kAudioModuleStateCreated) m_state = kAudioModuleStateInited;
    return m_state;
}

void AudioAagcComponent::Prepare(const AudioDataShare& share) {
    if (share.dagc_property.new_agc_enable) {
        SelectNewInstance(share);
    } else if (m_oldInst == nullptr) {
        // Before the first enabled old-path frame m_lastVolume is still 65536, a value off the
        // scale, so that frame sees a change and hands over the real volume.
        m_oldInst = m_factory.create(m_lastVolume, static_cast<int>(m_sampleRate), 0);
    }
}

// The smoothed noise and audio levels, the last volume and the clip flag are kept, so the
// estimates go on from where they were.
uint32_t AudioAagcComponent::Reset() {
    m_limitCountdown = 0;
    m_upperLimit = kUpperAdjustLimit;
    m_optimalApplied = false;
    if (m_oldInst != nullptr) m_oldInst->Reset();
    if (m_newInst != nullptr) m_newInst->Reset();
    return 0;
}

int AudioAagcComponent::NewInstanceType() const { return m_newInst != nullptr ? m_newInst->GetAgcType() : -1; }

// The pointer is nulled after the destroy call because the create-on-demand tests and the
// destructor rely on null meaning no instance.
void AudioAagcComponent::DeleteOld() {
    if (m_oldInst != nullptr) m_factory.destroy(m_oldInst);
    m_oldInst = nullptr;
}

void AudioAagcComponent::DeleteNew() {
    if (m_newInst != nullptr) m_factory.destroy(m_newInst);
    m_newInst = nullptr;
}

// Slides the limit down as noise rises. At -50 dB x is 0.5 and the limit is 3.15 - 1.075 = 2.075;
// below -55 dB x is negative and the full limit holds, and above -45 dB x is capped at 1, giving
// 1.0.
float AudioAagcComponent::UpperLimitForNoise(float noiseDb) {
    const float x = std::min(1.0f, (noiseDb + 55.0f) / 10.0f);
    return x < 0.0f ? kUpperAdjustLimit : kUpperAdjustLimit - 2.15f * x;
}

// Both paths call this only after their enable test, so a disabled component reports no error for
// a missing buffer.
bool AudioAagcComponent::FrameUsable(const AudioAAGCProperty& p) {
    if (p.input_buffer == nullptr) {
        QIXAE_TRACE_HOT_THIS(m_nullBufferTrace, 0,
                             "[N]" << "AudioAagcComponent::Process(), aShareData.aagc_property.input_buffe == NULL.");
        return false;
    }
    if (p.input_samples != m_frameSize) {
        QIXAE_TRACE_HOT_THIS(m_sizeTrace, 0,
                             "AudioAagcComponent::Process(), aagc_property.input_samples = "
                                 << p.input_samples << ", frame_size_in_sample_ = " << m_frameSize);
        return false;
    }
    return true;
}

uint32_t AudioAagcComponent::Process(AudioDataShare& share) {
    if (m_state != kAudioModuleStateInited) return TAV_E_WRONG_STATE;
    return share.dagc_property.new_agc_enable ? ProcessNew(share) : ProcessOld(share);
}

uint32_t AudioAagcComponent::ProcessOld(AudioDataShare& share) {
    AudioAAGCProperty& p = share.aagc_property;
    if (m_oldInst == nullptr) m_oldInst = m_factory.create(m_lastVolume, static_cast<int>(m_sampleRate), 0);
    if (m_newInst != nullptr) {
        DeleteNew();
        QIXAE_TRACE_THIS(2, "[AAGC component] agc mode changed, delete new aagc instance.");
    }
    // Without an instance the frame ends before any share field is written, so gain and target
    // keep their earlier values.
    if (m_oldInst == nullptr) return 0;

    // Unity is the value left behind when the frame is disabled, rejected or muted, since the
    // algorithm call below does not run then.
    p.gain = 1.0f;
    if (!p.enable) {
        p.target_volume = p.current_volume;
        QIXAE_TRACE_HOT_THIS(m_infoTrace, 2,
                             "[N]" << "AudioAagcComponent::Process(), aagc enable =" << static_cast<int>(p.enable)
                                   << " , current micvolume = " << p.current_volume
                                   << " , current noise level est(dB) = " << m_noiseLevelDb
                                   << ", current audio level = " << m_audioLevelDb);
        return 0;
    }
    if (!FrameUsable(p)) return kFail;

    // The volume differs from the one last seen, so the target restarts from the real value and
    // the algorithm is told. Otherwise later steps would add to an outdated target.
    if (p.current_volume != m_lastVolume) {
        m_lastVolume = p.current_volume;
        p.target_volume = p.current_volume;
        m_oldInst->SetCurtMicLev(p.current_volume);
    }

    float* buf = p.input_buffer;
    const uint32_t n = p.input_samples;
    // Scales the chain's own buffer in place. Each way out from here has to pass the division
    // further down, so no early return may be put in between.
    for (uint32_t i = 0; i < n; ++i) buf[i] *= kScale16;

    // The noise estimate moves slowly and the level estimate quickly: from -90 dB an input of -50
    // gives -88, while from -20 dB the same input gives -48.5.
    m_noiseLevelDb = 0.95f * m_noiseLevelDb + 0.05f * share.sa_property.noise_level_db;
    m_audioLevelDb = 0.05f * m_audioLevelDb + 0.95f * share.sa_property.audio_level_db;

    // The adjust limit changes at most once per hold period, and only by more
    // than 0.05, so the algorithm's volume range does not chatter with noise.
    const float limit = UpperLimitForNoise(m_noiseLevelDb);
    // After a change the next 100 frames only count down, so the limit can move again on the
    // 101st, about a second later at 10 ms a frame.
    if (m_limitCountdown == 0 && std::fabs(limit - m_upperLimit) > 0.05f) {
        m_oldInst->SetAdjustLimits(kLowerAdjustLimit, limit);
        m_upperLimit = limit;
        m_limitCountdown = kLimitHoldFrames;
    } else if (m_limitCountdown > 0) {
        --m_limitCountdown;
    }

    // With the check switched off, a flag left by ClipDetect is dropped before the algorithm sees
    // it.
    if (!p.clip_check_enable) m_clipFlag = 0;

    uint32_t result = kFail;
    // A muted frame skips the algorithm and keeps the target and the -1 result, yet the samples
    // are still scaled back below.
    if (!CaptureMuted(share)) {
        int step = 0;
        result = static_cast<uint32_t>(m_oldInst->AnalogAGC(
            &share.sa_property.analysis, &step, &p.gain, static_cast<uint16_t>(n), buf, m_clipFlag,
            p.neural_vad_enable != 0, static_cast<AGC_CONFIG_TYPE>(share.agc_config_type),
            share.post_agc_talk_flag != 0, share.vad_result, nullptr));
        // Signed 64-bit keeps a negative sum from wrapping: target 1000 with step -2000 gives
        // -1000 and clamps to 3276, where unsigned arithmetic would end at 65535.
        const int64_t target = static_cast<int64_t>(p.target_volume) + step;
        p.target_volume = static_cast<uint32_t>(
            std::max<int64_t>(kVolumeMin, std::min<int64_t>(kVolumeMax, target)));
    }

    for (uint32_t i = 0; i < n; ++i) buf[i] /= kScale16;

    // Next is called first, so the counter advances on each frame that gets here whatever the
    // trace mask; the thresholds are fetched only when the line may be written.
    if (m_infoTrace.Next() && get_external_trace_mask() >= 2) {
        float up = 0.0f;
        float down = 0.0f;
        m_oldInst->GetThresholds(&up, &down);
        QIXAE_TRACE_THIS(2, "[N]" << "AudioAagcComponent::Process(), aagc enable =" << static_cast<int>(p.enable)
                                  << " , current micvolume (%)= " << Percent(static_cast<float>(p.current_volume))
                                  << " , target micvolume (%)=" << Percent(static_cast<float>(p.target_volume))
                                  << ", Noise_max_volume_limit (%)= " << Percent(up)
                                  << ", Echo_max_volume_limit (%)= " << Percent(down)
                                  << " , current noise level est(dB) = " << m_noiseLevelDb
                                  << ", current audio level est(dB)= " << m_audioLevelDb);
    }
    return result;
}

// Creates a missing instance, drops the old generation, then replaces an instance whose version no
// longer matches. One that was just created with the wanted type normally passes the last test
// untouched.
void AudioAagcComponent::SelectNewInstance(const AudioDataShare& share) {
    const int rate = static_cast<int>(m_sampleRate);
    // This mode asks for type 1 whatever new_agc_v2_enable says.
    if (share.agc_config_type == 2) {
        if (m_newInst == nullptr) m_newInst = m_factory.create(m_lastVolume, rate, 1);
        if (m_oldInst != nullptr) {
            DeleteOld();
            QIXAE_TRACE_THIS(2, "[AAGC component] agc mode changed, delete old aagc instance.");
        }
        if (m_newInst != nullptr && m_newInst->GetAgcType() != 1) {
            QIXAE_TRACE_THIS(2, "[AAGC component] newaagc v2 not supported for multi-talk mode, re-create aagc instance.");
            DeleteNew();
            m_newInst = m_factory.create(m_lastVolume, rate, 1);
            if (m_newInst != nullptr)
                QIXAE_TRACE_THIS(2, "[AAGC component] newaagc version changed to v1 for multi-talk mode.");
        }
        return;
    }
    const bool wantV2 = share.dagc_property.new_agc_v2_enable != 0;
    const int wanted = wantV2 ? 2 : 1;
    if (m_newInst == nullptr) m_newInst = m_factory.create(m_lastVolume, rate, wanted);
    if (m_oldInst != nullptr) {
        DeleteOld();
        QIXAE_TRACE_THIS(2, "[AAGC component] agc mode changed, delete old aagc instance.");
    }
    // Only "is it type 2" is compared, so any other type serves as the first version.
    if (m_newInst != nullptr && (m_newInst->GetAgcType() == 2) != wantV2) {
        QIXAE_TRACE_THIS(2, "[AAGC component] newaagc version changed, re-create aagc instance.");
        // Deleting comes before creating, so a failed create leaves null, which ProcessNew answers
        // with 0. The replacement is given only volume, rate and type.
        DeleteNew();
        m_newInst = m_factory.create(m_lastVolume, rate, wanted);
        if (m_newInst != nullptr)
            QIXAE_TRACE_THIS(2, "[AAGC component] newaagc version changed to " << m_newInst->GetAgcType());
    }
}

uint32_t AudioAagcComponent::ProcessNew(AudioDataShare& share) {
    AudioAAGCProperty& p = share.aagc_property;
    // The target follows the current volume, so no change is asked for. A pending change of
    // generation or version waits for the first enabled, unmuted frame.
    if (!p.enable || CaptureMuted(share)) {
        p.target_volume_db = p.current_volume_db;
        return 0;
    }
    SelectNewInstance(share);
    if (m_newInst == nullptr) return 0;
    if (!FrameUsable(p)) return kFail;

    int result;
    if (m_newInst->GetAgcType() == 2) {
        m_newInst->SetMinOutLevelUpperLimitEnable(p.min_out_level_limit_enable != 0);
        // The level travels through a local and back into the share, so whatever the call leaves
        // there is what the share holds afterwards.
        float level = p.adaptive_level;
        result = m_newInst->NewAnalogAGCV2(p.current_volume_db, p.min_volume_db, p.base_max_volume_db,
                                           p.max_volume_db, p.volume_step_db, p.input_buffer, p.input_samples,
                                           level);
        p.adaptive_level = level;
    } else {
        result = m_newInst->NewAnalogAGC(p.current_volume_db, p.min_volume_db, p.base_max_volume_db,
                                         p.max_volume_db, p.volume_step_db, p.input_buffer, p.input_samples);
    }
    // Grows by at most one per frame and is not cleared in this class.
    if (m_newInst->GetClipFlag()) ++p.clip_count;
    return static_cast<uint32_t>(result);
}

uint32_t AudioAagcComponent::PostProcess(AudioDataShare& share) {
    // A missing instance is reported before the mode is looked at, so after the old path has
    // deleted it the answer is the wrong-state code, not -1.
    if (m_state != kAudioModuleStateInited || m_newInst == nullptr) return TAV_E_WRONG_STATE;
    if (!share.dagc_property.new_agc_enable) return kFail;
    AudioAAGCProperty& p = share.aagc_property;
    if (!p.enable || CaptureMuted(share)) {
        p.target_volume_db = p.current_volume_db;
        return 0;
    }
    // Starts at the current volume, so a call that leaves it unwritten means no change.
    float target = p.current_volume_db;
    if (m_newInst->GetAgcType() == 2) {
        m_newInst->PostAnalogAGCV2(&target, p.current_volume_db, p.min_volume_db, p.max_volume_db,
                                   p.volume_step_db, share.dagc_target_gain, share.aec_property.aec_state != 0,
                                   share.dagc_v2_flag_2 != 0, share.dagc_v2_flag_1 != 0);
    } else {
        m_newInst->PostAnalogAGC(&target, p.current_volume_db, p.min_volume_db, p.max_volume_db,
                                 p.volume_step_db, share.dagc_target_gain, share.aec_property.aec_state,
                                 share.post_agc_talk_flag != 0);
    }
    // Tested after the algorithm call, so the algorithm still gets its frame while the output is
    // held. Optimal parameters not yet applied wait until the hold ends.
    if (p.hold_target) {
        p.target_volume_db = p.current_volume_db;
        return 0;
    }
    p.target_volume_db = target;
    AudioAgcOptimaParamProperty& o = share.agc_optimal_property;
    // The mark is cleared only by Reset. The preset replaces this frame's computed target and is
    // also given to the algorithm as its last gain.
    if (o.optimal_use_state == 4 && !m_optimalApplied) {
        m_optimalApplied = true;
        m_newInst->SetOptimalMinOutLevel(share.agc_optimal_property.optimal_min_out_level);
        m_newInst->SetLastGain(o.optimal_analog_db);
        p.target_volume_db = o.optimal_analog_db;
    }
    return 0;
}

uint32_t AudioAagcComponent::ClipDetect(AudioDataShare& share) {
    // Cleared before the null check, so a missing buffer cannot leave an earlier frame's flag
    // standing.
    m_clipFlag = 0;
    const float* data = share.time_domain.record_data;
    if (data == nullptr) {
        QIXAE_TRACE_HOT_THIS(m_nullDataTrace, 0,
                             "[N]" << "AudioAagcComponent::ClipDetect(), aShareData.time_domain.record_data == NULL.");
        return kFail;
    }
    const uint32_t n = share.time_domain.record_samples;
    // Branch-free counts in blocks of eight (vector compares), then the tail.
    uint32_t lanes[8] = {};
    // Shared by both loops: 480 samples make 60 blocks and no tail, 441 make 55 blocks and one
    // tail sample.
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const float* block = data + i;
        for (int k = 0; k < 8; ++k) lanes[k] += std::fabs(block[k]) > 0.95f ? 1u : 0u;
    }
    // For a frame of 480, 48 clipped samples give 480 > 480 and no flag; 49 set it.
    uint32_t clipped = 0;
    for (int k = 0; k < 8; ++k) clipped += lanes[k];
    for (; i < n; ++i) clipped += std::fabs(data[i]) > 0.95f ? 1u : 0u;
    // Counted in whole samples: more than 10 % of the frame.
    if (n > 0 && static_cast<uint64_t>(clipped) * 10u > n) m_clipFlag = 1;
    return 0;
}

}  // namespace ulmarin
