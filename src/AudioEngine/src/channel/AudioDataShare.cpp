/*
 * Fills a processing record with one of two sets of starting values. Both initialisers wipe the
 * whole record first and then write only what differs from zero, apart from a few zeros spelled
 * out for the reader. They are alternatives, not stages: calling one after the other discards what
 * the first one set.
 */
#include "channel/AudioDataShare.h"

#include <cstring>
#include <type_traits>

namespace ulmarin {

// The byte-wise memset below relies on this as well: a member with its own constructor or virtual
// functions would be broken by it.
static_assert(std::is_trivially_copyable<AudioDataShare>::value, "the bus copies the share whole");

// The share is trivially copyable; its members with initialisers are all zero too.
void ZeroShare(AudioDataShare& share) { std::memset(static_cast<void*>(&share), 0, sizeof share); }

// Array pointers become null too, so a holder must attach its buffers after this call.
void InitDefaultShare(AudioDataShare& s) {
    ZeroShare(s);
    s.sa_property.config_changed = 1;
    s.resample_property.config_changed = 1;
    s.aagc_property.config_changed = 1;
    s.agc_optimal_property.config_changed = 1;
    s.dagc_property.config_changed = 1;
    s.aec_property.config_changed = 1;
    s.playback_aec_property.config_changed = 1;
    s.watermark_property.config_changed = 1;
    s.cng_property.config_changed = 1;
    s.stereo_property.config_changed = 1;
    s.hrtf_property.config_changed = 1;
    s.mixer_property.config_changed = 1;
    s.quality_model_property.config_changed = 1;
    s.channel_property.config_changed = 1;

    s.aec_property.is_joint_nlp_v3_disabled_by_perf = 1;
    s.aagc_property.clip_check_enable = 1;
    s.aagc_property.neural_vad_enable = 1;
    s.aagc_property.min_out_level_limit_enable = 1;

    // Zero would read as a real 0 dB level, and a measured power cannot be negative, so these
    // values stand apart from measurements.
    s.dagc_property.input_level_db = -128.0f;
    s.dagc_property.output_level_db = -128.0f;
    s.dagc_property.input_power = -1.0f;
    s.dagc_property.output_power = -1.0f;
    s.dagc_property.gain_control.dagc_max_gain = 1.0f;
    s.dagc_property.rtc_parameters.digCompGaindB = 3;   // first word 0x20003
    s.dagc_property.rtc_parameters.targetLevelDbfs = 2;

    s.post_agc_level_db[0] = -10.0f;
    s.post_agc_level_db[1] = -10.0f;
    for (float& v : s.post_agc_parameters) v = 1.0f;

    AudioAECStatistics& st = s.aec_property.statistics;
    // The other four far-only and double-talk levels and the erle figures keep their zero.
    st.near_db = st.linear_out_db = st.out_db = st.far_db = -128.0f;
    st.near_db_far_only = st.near_db_double_talk = -128.0f;
}

// Starts from zero and not from InitDefaultShare, so the -128 dB levels, the -1 powers and the
// post-AGC values are not set here, and stages not named below keep their changed mark down.
void InitChannelShare(AudioDataShare& s) {
    ZeroShare(s);
    s.sa_property.enable = 1;
    s.sa_property.config_changed = 1;

    s.aec_property.enable = 1;
    s.aec_property.aec_type = AUDIO_AEC_TYPE_ALPHA;
    s.aec_property.nr_enable = 1;
    s.aec_property.joint_nlp_enable = 0;
    s.aec_property.is_joint_nlp_v3_disabled_by_perf = 1;
    s.aec_property.config_changed = 1;

    s.aagc_property.enable = 1;
    s.aagc_property.config_changed = 1;

    s.dagc_property.enable = 1;
    s.dagc_property.config_changed = 1;
    tag_NEWDagcPara& g = s.dagc_property.gain_control;
    g.init_db = 26;
    g.target_db = 26;
    g.thrshold_db = 60;
    g.dagc_mode = 1;
    g.limiter_thr_db = 6;
    g.low_volume_env = 200;
    g.noise_gate_factor = 0;
    g.echo_sup_thr = 500;
    g.fast_tracking_num = 200;
    g.dagc_max_gain = 3.0f;
    s.dagc_property.rtc_parameters.digCompGaindB = 3;  // words 0x20003, 0, 0
    s.dagc_property.rtc_parameters.targetLevelDbfs = 2;

    // Enabled without raising the changed mark, unlike the four stages above.
    s.agc_optimal_property.enable = 1;

    // The stage is off, yet the mark is raised, so whoever applies the settings also acts on the
    // disabled state.
    s.hrtf_property.enable = 0;
    s.hrtf_property.config_changed = 1;
    s.quality_model_property.enable = 0;
    s.quality_model_property.config_changed = 0;
    s.channel_property.stereo_content_enable = 0;
    s.channel_property.config_changed = 1;
}

}  // namespace ulmarin
