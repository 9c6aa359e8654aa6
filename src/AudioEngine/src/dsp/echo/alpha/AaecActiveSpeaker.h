#pragma once
// Active-speaker detector of the alpha echo canceller: from per-frame values
// the core already has (double-talk states, SNR, noise level, error power
// and its peak) it forms two likelihoods and two durations and decides, over
// many frames, whether the near end has an active talker: the state (slow,
// with two long-term conditions), the fast state and the simple state (the
// last frame was double talk).
//
// Threads: one instance per core, on the core's thread; create/destroy
// allocate and free, everything else is a few scalar operations.
// Ownership: AAEC_active_speaker_create returns an instance released with
// AAEC_active_speaker_destroy. Null instances are ignored; getters then
// return 0, false, 9999 or 9999.0.
//
//   AAEC_ACTIVE_SPEAKER* s = AAEC_active_speaker_create();
//   Set_active_speaker_is_enable(s, true);
//   AAEC_active_speaker_process(s, record);   // per frame
//   int talking = Get_active_speaker_state(s);
//
// Parameters: durations in frames (10 ms), likelihoods 0..1.
#include <cstdint>

struct AAEC_ACTIVE_SPEAKER {
    int32_t state = 0, duration = 0;
    int32_t frames = 0, nearFrames = 0;
    float quiet = 0, dtCount = 0;
    float likelihood = 0;
    int32_t fastState = 0, fastDuration = 0;
    float fastLikelihood = 0;
    bool enabled = false;
    int32_t durationThr = 500, durationGap = 200;
    float likelihoodThr = 0.5f;
    int32_t fastDurationThr = 100, fastDurationGap = 1;
    float fastLikelihoodThr = 0.5f;
    int32_t simpleState = 0;
};

struct AAEC_ActiveSpeakerFrame {
    uint8_t voiced = 0;
    int32_t nearState = 0;  // detector's near state 0..3
    int32_t echoState = 0;  // detector's echo state 0..2
    int32_t auxFlag = 0;
    int32_t auxCount = 0;
    float noiseLevel = 0;
    float snr = 0;
    float errorPower = 0;
    float smoothedErrorPower = 0;
    float errorPeak = 0;
};

AAEC_ACTIVE_SPEAKER* AAEC_active_speaker_create();
void AAEC_active_speaker_init(AAEC_ACTIVE_SPEAKER* s);
int AAEC_active_speaker_destroy(AAEC_ACTIVE_SPEAKER* s);
void AAEC_active_speaker_clear(AAEC_ACTIVE_SPEAKER* s);
void AAEC_active_speaker_clear_fast(AAEC_ACTIVE_SPEAKER* s);
int AAEC_active_speaker_process(AAEC_ACTIVE_SPEAKER* s, AAEC_ActiveSpeakerFrame rec);
void Set_active_speaker_is_enable(AAEC_ACTIVE_SPEAKER* s, bool v);
void Set_active_speaker_duration_thrsh(AAEC_ACTIVE_SPEAKER* s, int32_t v);
void Set_active_speaker_duration_gap(AAEC_ACTIVE_SPEAKER* s, int32_t v);
void Set_active_speaker_likelihood_thrsh(AAEC_ACTIVE_SPEAKER* s, float v);
void Set_active_speaker_duration_thrsh_fast(AAEC_ACTIVE_SPEAKER* s, int32_t v);
void Set_active_speaker_duration_gap_fast(AAEC_ACTIVE_SPEAKER* s, int32_t v);
void Set_active_speaker_likelihood_thrsh_fast(AAEC_ACTIVE_SPEAKER* s, float v);
int32_t Get_active_speaker_state(const AAEC_ACTIVE_SPEAKER* s);
int32_t Get_active_speaker_state_fast(const AAEC_ACTIVE_SPEAKER* s);
int32_t Get_active_speaker_state_simple(const AAEC_ACTIVE_SPEAKER* s);
float Get_active_speaker_likelihood(const AAEC_ACTIVE_SPEAKER* s);
float Get_active_speaker_likelihood_fast(const AAEC_ACTIVE_SPEAKER* s);
float Get_active_speaker_likelihood_thrsh(const AAEC_ACTIVE_SPEAKER* s);
float Get_active_speaker_likelihood_thrsh_fast(const AAEC_ACTIVE_SPEAKER* s);
int32_t Get_active_speaker_duration_thrsh(const AAEC_ACTIVE_SPEAKER* s);
int32_t Get_active_speaker_duration_gap(const AAEC_ACTIVE_SPEAKER* s);
int32_t Get_active_speaker_duration_thrsh_fast(const AAEC_ACTIVE_SPEAKER* s);
int32_t Get_active_speaker_duration_gap_fast(const AAEC_ACTIVE_SPEAKER* s);
bool Get_active_speaker_is_enable(const AAEC_ACTIVE_SPEAKER* s);
