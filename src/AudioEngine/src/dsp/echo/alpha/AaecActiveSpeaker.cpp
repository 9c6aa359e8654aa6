/*
 * Turns each frame record into two leaky likelihoods that drive up/down duration counters, from
 * which the slow and fast states are thresholded. Processing runs whether or not the detector is
 * enabled; the flag only makes the state getters answer 0. The long-term counts (frames,
 * nearFrames, quiet, dtCount) outlive both clear functions, and only init or a new instance zeroes
 * them.
 */
#include "dsp/echo/alpha/AaecActiveSpeaker.h"

#include <algorithm>
#include <new>

namespace {
constexpr int32_t kCountCap = 2147418112;  // 0x7FFF0000
}

AAEC_ACTIVE_SPEAKER* AAEC_active_speaker_create() { return new (std::nothrow) AAEC_ACTIVE_SPEAKER(); }

void AAEC_active_speaker_init(AAEC_ACTIVE_SPEAKER* s) {
    // Unlike the clear functions this also restores the default thresholds and leaves the detector
    // disabled.
    if (s) *s = AAEC_ACTIVE_SPEAKER{};
}

int AAEC_active_speaker_destroy(AAEC_ACTIVE_SPEAKER* s) {
    if (!s) return -1;
    delete s;
    return 0;
}

void AAEC_active_speaker_clear(AAEC_ACTIVE_SPEAKER* s) {
    if (!s) return;
    s->state = s->duration = 0;
    s->likelihood = 0;
    s->simpleState = 0;
}

void AAEC_active_speaker_clear_fast(AAEC_ACTIVE_SPEAKER* s) {
    if (!s) return;
    s->fastState = s->fastDuration = 0;
    s->fastLikelihood = 0;
}

int AAEC_active_speaker_process(AAEC_ACTIVE_SPEAKER* s, AAEC_ActiveSpeakerFrame r) {
    if (!s) return r.nearState;
    const int n = r.nearState;
    const bool echo = r.echoState != 0;
    float w = 0.f, t = 0.f;
    int m = 1;
    if (n == 2) {
        if (s->nearFrames < kCountCap) {
            s->dtCount += 1.f;
            ++s->nearFrames;
        }
        // Double talk pulls both likelihoods towards 1, more slowly while echo is present. From 0
        // the default threshold 0.5 is reached after 17 frames without echo (1 - 0.96^17 = 0.5004)
        // and after 693 with it.
        w = echo ? 0.001f : 0.04f;
        m = echo ? 50 : 100;
        t = 1.f;
    } else if (n == 1) {
        if (s->nearFrames < kCountCap) {
            ++s->nearFrames;
            if (s->dtCount > 0) s->dtCount -= 0.001f;
        }
        if (r.auxFlag == 1 || (r.snr < 5.f && r.noiseLevel > 1.0f)) {
            // These fixed steps may go below zero; with w = 0 the update further down then only
            // clamps at 0.
            s->likelihood -= 0.001f;
            s->fastLikelihood -= 0.002f;
            w = 0.f;
        } else {
            w = echo ? 0.0001f : 0.002f;
        }
        m = 1;
        t = 0.f;
    } else {
        if (s->likelihood > 0) s->likelihood -= 0.001f;
        if (s->fastLikelihood > 0) {
            if (echo) {
                s->fastLikelihood -= 0.001f;
            } else if (r.auxFlag == 1 && r.auxCount >= 100) {
                s->fastLikelihood -= 0.002f;
            } else {
                s->fastLikelihood -= 0.005f;
            }
        }
        w = 0.f;
        m = 1;
    }
    s->likelihood = std::max(0.f, s->likelihood + w * (t - s->likelihood));
    s->fastLikelihood = std::max(0.f, s->fastLikelihood + w * (t - s->fastLikelihood));
    if (s->likelihood >= s->likelihoodThr) {
        // The cap bounds the release time. With the defaults and m = 100 the slow duration stops
        // at 700, so the state holds for 200 frames after the likelihood falls below its
        // threshold.
        if (s->duration < s->durationThr + s->durationGap) s->duration += m;
    } else if (s->duration > 0) {
        --s->duration;
    }
    if (s->fastLikelihood >= s->fastLikelihoodThr) {
        if (s->fastDuration < s->fastDurationThr + s->fastDurationGap) s->fastDuration += m;
    } else if (s->fastDuration > 0) {
        --s->fastDuration;
    }
    if (s->frames < kCountCap) {
        ++s->frames;
        // Counts frames whose error power is under 1 % of the tracked peak; the slow state needs
        // at least 15 % of such frames.
        if (0.01f * r.errorPeak > r.errorPower) s->quiet += 1.f;
    }
    s->fastState = s->fastDuration > s->fastDurationThr ? 1 : 0;
    s->state = (s->quiet >= 0.15f * static_cast<float>(s->frames) &&
                s->dtCount >= 0.002f * static_cast<float>(s->nearFrames) && s->duration > s->durationThr)
                   ? 1
                   : 0;
    s->simpleState = n == 2 ? 1 : 0;
    return n;
}

void Set_active_speaker_is_enable(AAEC_ACTIVE_SPEAKER* s, bool v) {
    if (!s) return;
    AAEC_active_speaker_clear(s);
    AAEC_active_speaker_clear_fast(s);
    s->enabled = v;
}

// Each generated setter clears the matching slow or fast group before storing, so a duration
// gathered under the old value is not judged by the new one. Values are stored without a range
// check.
#define QIX_AS_SET(name, field, type, clear) \
    void name(AAEC_ACTIVE_SPEAKER* s, type v) { \
        if (!s) return;                          \
        clear(s);                                \
        s->field = v;                            \
    }
QIX_AS_SET(Set_active_speaker_duration_thrsh, durationThr, int32_t, AAEC_active_speaker_clear)
QIX_AS_SET(Set_active_speaker_duration_gap, durationGap, int32_t, AAEC_active_speaker_clear)
QIX_AS_SET(Set_active_speaker_likelihood_thrsh, likelihoodThr, float, AAEC_active_speaker_clear)
QIX_AS_SET(Set_active_speaker_duration_thrsh_fast, fastDurationThr, int32_t, AAEC_active_speaker_clear_fast)
QIX_AS_SET(Set_active_speaker_duration_gap_fast, fastDurationGap, int32_t, AAEC_active_speaker_clear_fast)
QIX_AS_SET(Set_active_speaker_likelihood_thrsh_fast, fastLikelihoodThr, float, AAEC_active_speaker_clear_fast)
#undef QIX_AS_SET

int32_t Get_active_speaker_state(const AAEC_ACTIVE_SPEAKER* s) { return s && s->enabled ? s->state : 0; }
int32_t Get_active_speaker_state_fast(const AAEC_ACTIVE_SPEAKER* s) { return s && s->enabled ? s->fastState : 0; }
int32_t Get_active_speaker_state_simple(const AAEC_ACTIVE_SPEAKER* s) { return s && s->enabled ? s->simpleState : 0; }
// Likelihoods and parameters are reported even while the detector is disabled; 9999 lies outside
// the likelihood range and so marks a null instance.
float Get_active_speaker_likelihood(const AAEC_ACTIVE_SPEAKER* s) { return s ? s->likelihood : 9999.0f; }
float Get_active_speaker_likelihood_fast(const AAEC_ACTIVE_SPEAKER* s) { return s ? s->fastLikelihood : 9999.0f; }
float Get_active_speaker_likelihood_thrsh(const AAEC_ACTIVE_SPEAKER* s) { return s ? s->likelihoodThr : 9999.0f; }
float Get_active_speaker_likelihood_thrsh_fast(const AAEC_ACTIVE_SPEAKER* s) { return s ? s->fastLikelihoodThr : 9999.0f; }
int32_t Get_active_speaker_duration_thrsh(const AAEC_ACTIVE_SPEAKER* s) { return s ? s->durationThr : 9999; }
int32_t Get_active_speaker_duration_gap(const AAEC_ACTIVE_SPEAKER* s) { return s ? s->durationGap : 9999; }
int32_t Get_active_speaker_duration_thrsh_fast(const AAEC_ACTIVE_SPEAKER* s) { return s ? s->fastDurationThr : 9999; }
int32_t Get_active_speaker_duration_gap_fast(const AAEC_ACTIVE_SPEAKER* s) { return s ? s->fastDurationGap : 9999; }
bool Get_active_speaker_is_enable(const AAEC_ACTIVE_SPEAKER* s) { return s ? s->enabled : false; }
