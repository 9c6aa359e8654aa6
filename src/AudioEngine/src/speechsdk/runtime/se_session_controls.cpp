// Denoise session: controls, getters and the SNR history. Each runs between
// two block calls on the session's thread (the three noted below also on
// another thread); none allocates except Tessarine_Enable_SNR and
// Tessarine_Reset_FT_Detection.
#include <cmath>

#include "speechsdk/models/spkanalysis/spk_analysis.h"
#include "speechsdk/runtime/Tessarine.h"
#include "speechsdk/runtime/se_agc.h"
#include "speechsdk/runtime/se_ftd.h"
#include "speechsdk/runtime/se_pipeline.h"
#include "speechsdk/runtime/se_session.h"

// Makes a ring of count rows of five floats. se_snr_update sums every row from the first frame on,
// so rows not yet written must read as zero.
se_snr_history* se_snr_create(int32_t frame_len, int32_t count) {
    if (frame_len < 1 || count < 1) return nullptr;
    auto* h = static_cast<se_snr_history*>(se_session_alloc(1, sizeof(se_snr_history)));
    if (h == nullptr) return nullptr;
    h->entries = static_cast<float*>(se_session_alloc(static_cast<size_t>(count) * 5, sizeof(float)));
    if (h->entries == nullptr) {
        se_session_release(h);
        return nullptr;
    }
    h->count = count;
    h->frame_len = frame_len;
    return h;
}

void se_snr_free(se_snr_history* h) {
    if (h == nullptr) return;
    se_session_release(h->entries);
    se_session_release(h);
}

void se_snr_update(se_snr_history* h, const float* e) {
    // The divisor is the full window, 50 x 320 = 16000 samples as Tessarine_Enable_SNR sets it up,
    // even while the ring still fills, so the magnitudes build up over the first 50 frames.
    const double inv = 1.0 / (static_cast<double>(h->count) * static_cast<double>(h->frame_len));
    float* row = h->entries + 5 * h->index;
    for (int k = 0; k < 5; ++k) row[k] = e[k];
    // Wraps from count - 1 to 0, so the next row to be overwritten is the oldest.
    h->index = h->index + 1 == h->count ? 0 : h->index + 1;
    double s0 = 0.0, s1 = 0.0, q2 = 0.0, q3 = 0.0, q4 = 0.0;
    for (int32_t i = 0; i < h->count; ++i) {
        const float* r = h->entries + 5 * i;
        s0 += r[0];
        s1 += r[1];
        q2 += r[2];
        q3 += r[3];
        q4 += r[4];
    }
    h->speech_mag = static_cast<float>(std::sqrt(q3 * inv));
    h->noise_mag = static_cast<float>(std::sqrt(q2 * inv));
    h->signal_mag = static_cast<float>(std::sqrt(q4 * inv));
    const double m1 = s1 * inv;
    const double x = q3 + (m1 - 2.0 * s1) * m1;
    // A term of zero or below has no logarithm; an all-zero history ends in the other branch with
    // 0 dB.
    if (x > 0.0) {
        const double m0 = s0 * inv;
        double y = q2 + (m0 - 2.0 * s0) * m0;
        // The floor keeps the ratio finite when the noise term is zero or below.
        if (y < 2.2204e-16) y = 2.2204e-16;
        h->snr_db = static_cast<float>(10.0 * std::log10(x / y));
    } else {
        h->snr_db = 0.0f;
    }
}

const char* Tessarine_Version(void) { return "TN Version_3_7_8-0-g535c6171:_x86:Darwin floating point"; }

const char* Tessarine_DenoiseVersion(se_session* s) {
    if (s == nullptr || s->active == nullptr) return nullptr;
    return s->active->descriptor;
}

// SelectQuality, SelectAudioPath and Current_Network may run on another
// thread than the blocks: they touch the shared fields only through
// se_shared_load / se_shared_store (se_session.h).
void Tessarine_SelectQuality(se_session* s, int q) {
    if (s == nullptr || s->small == nullptr || s->large == nullptr) return;
    if ((s->features & (kSeFeatRender | kSeFeatBnr)) != 0) return;
    const uint32_t u = static_cast<uint32_t>(q);
    // Bit 2 turns the load rule on and posts no request. Without it, 1 and 2 ask for that network,
    // 3 just turns the load rule off, and 0 also drops a request still pending, since 0 stands for
    // none.
    se_shared_store(s->auto_switch, u & 4u);
    if ((u & 3u) != 3u && (u & 4u) == 0) se_shared_store(s->request, u & 3u);
}

void Tessarine_SelectAudioPath(se_session* s, int path) {
    if (s == nullptr || (s->features & kSeFeatAudioPath) == 0) return;
    const uint32_t u = static_cast<uint32_t>(path);
    // Path 8 leaves the network choice alone: the block thread skips analysis and processing while
    // the flag is set, and the next call with another path clears it.
    if (path == 8) {
        se_shared_store(s->bypass_request, 1u);
        return;
    }
    se_shared_store(s->bypass_request, 0u);
    if ((s->features & kSeFeatRender) != 0 && s->small != nullptr && s->large != nullptr) {
        const uint32_t automatic = u & 4u;
        se_shared_store(s->render_auto, automatic);
        // With bit 2 the render analysis chooses from now on, starting from its latest
        // recommendation; if that is still 0, no request is posted.
        se_shared_store(s->request, automatic != 0 ? se_shared_load(s->recommended) : (u & 3u));
    } else if ((u & 3u) == 3u) {
        se_shared_store(s->request, 3u);
    } else {
        const nn_model* active = se_shared_load(s->active);
        // Asks for the network whose model is already active: TakeRequest then finds next equal to
        // old, clears the pass-through bit and starts no fade.
        se_shared_store(s->request, active == s->large && s->large != nullptr ? 2u : 1u);
    }
}

int Tessarine_Current_Network(se_session* s) {
    if (s == nullptr) return 0;
    // The request first: the block thread stores the new network before it
    // clears the request it took.
    const uint32_t request = se_shared_load(s->request);
    // A pending request is reported as if it were already in force.
    const uint32_t n = request != 0 ? request : se_shared_load(s->network);
    if (n == 3) return 3;
    return (n & 2u) != 0 ? 2 : 1;
}

int Tessarine_Current_Mode(se_session* s) { return s != nullptr ? static_cast<int>(s->mode) : 0; }
uint32_t Tessarine_Current_Features(se_session* s) { return s != nullptr ? s->features : 0u; }

// t holds two values, lower then upper, in the unit of the load: seconds of work per kSeLoadWindow
// frames, with network 1's time scaled up.
void Tessarine_Set_Switching_Thresholds(se_session* s, const float* t) {
    if (s == nullptr || t == nullptr) return;
    s->lower = t[0];
    s->upper = t[1];
}

void Tessarine_Enable_AGC(se_session* s) {
    if (s != nullptr && s->agc != nullptr) s->agc->mode = 0;
}
void Tessarine_Enable_AGC2(se_session* s, uint32_t v) {
    // With a value other than 0 the AGC goes on analysing, but its gains do not reach the
    // pipeline.
    if (s != nullptr && s->agc != nullptr) s->agc->mode = static_cast<int32_t>(v);
}
void Tessarine_Disable_AGC(se_session* s) {
    if (s != nullptr && s->agc != nullptr) s->agc->mode = 1;
}

void Tessarine_Enable_SNR(se_session* s) {
    // Holds one second, 50 frames of 320 samples at 16 kHz. A repeated call keeps the existing
    // history. If the allocation fails, snr stays null and the getters return 0.
    if (s != nullptr && s->snr == nullptr) s->snr = se_snr_create(320, 50);
}
void Tessarine_Disable_SNR(se_session* s) {
    if (s == nullptr) return;
    se_snr_free(s->snr);
    s->snr = nullptr;
}

double Tessarine_SNR(se_session* s) { return s != nullptr && s->snr != nullptr ? s->snr->snr_db : 0.0; }
double Tessarine_Speech_Magnitude(se_session* s) {
    return s != nullptr && s->snr != nullptr ? s->snr->speech_mag : 0.0;
}
double Tessarine_Noise_Magnitude(se_session* s) {
    return s != nullptr && s->snr != nullptr ? s->snr->noise_mag : 0.0;
}
double Tessarine_Signal_Magnitude(se_session* s) {
    return s != nullptr && s->snr != nullptr ? s->snr->signal_mag : 0.0;
}

float Tessarine_Frame_SNR(se_session* s) { return s != nullptr ? s->frame_snr : 0.0f; }
// This and the next two getters read the active model's energies after energy_scale, so their
// source changes when a switch swaps the model.
float Tessarine_Frame_OutputSq(se_session* s) {
    return s != nullptr && s->active != nullptr ? s->active->out_energy : 0.0f;
}
float Tessarine_Frame_NoiseSq(se_session* s) {
    return s != nullptr && s->active != nullptr ? s->active->removed_energy : 0.0f;
}
float Tessarine_Frame_SignalSq(se_session* s) {
    return s != nullptr && s->active != nullptr ? s->active->in_energy : 0.0f;
}

float Tessarine_GetFrequencyDistribution(se_session* s) {
    return s != nullptr && s->analysis != nullptr ? s->analysis->freq_distribution : 0.0f;
}
int Tessarine_GetSpeakerSpeechActivity(se_session* s) {
    return s != nullptr && s->analysis != nullptr ? s->analysis->speech_activity : 0;
}
float Tessarine_GetSpeakerNoiseLevel(se_session* s) {
    if (s == nullptr) return 0.0f;
    return s->analysis != nullptr ? s->analysis->noise_level_db : -70.0f;
}

uint32_t Tessarine_BypassState(se_session* s) {
    return s != nullptr && s->pipeline != nullptr ? static_cast<uint32_t>(s->pipeline->bypass) : 0u;
}

// Counts the values strictly above the caller's threshold, independent of vad_count and its 0.499.
// When the caller supplies the VAD values in the 10 ms mode, vad5[0..2] may already belong to the
// next frame.
int Tessarine_VadState(se_session* s, float thr) {
    if (s == nullptr) return 0;
    int c = 0;
    for (float v : s->vad5) c += v > thr ? 1 : 0;
    return c;
}

int Tessarine_Get_Latency(se_session* s) {
    if (s == nullptr || s->pipeline == nullptr) return 0;
    // In the 10 ms mode a sample leaves two calls of 160 samples after it came in, hence the 320
    // more.
    const int32_t d = static_cast<int32_t>(s->delay) + (s->ten_ms != 0 ? 320 : 0);
    return se_pipeline_latency(s->pipeline, d);
}

void Tessarine_Reset_FT_Detection(se_session* s) {
    if (s == nullptr || s->ftd == nullptr) return;
    // Cleared too, so that the getter does not repeat the old detector's verdict. Should the new
    // detector come back null, later frames skip the detection.
    s->far_talker = 0;
    se_ftd_free(s->ftd);
    s->ftd = se_ftd_create(16000, 320, 0);
}

int Tessarine_FarTalker_Detection(se_session* s) { return s != nullptr ? s->far_talker : 0; }
float Tessarine_PowerAdjustment(se_session* s) { return s != nullptr ? s->speech_snr : 0.0f; }

void Tessarine_ShockBnrEna(se_session* s, int on) {
    if (s != nullptr && s->active != nullptr) s->active->shock_enable = on != 0 ? 1 : 0;
}
