/*
 * Brings speech to a target level around a noise-removal network, adapting gain only on frames
 * judged to be speech or a clipped onset. For each frame se_agc_analyze decides whether to adapt
 * and scales the network's input; se_agc_apply then reads the network's energies, updates the SNR
 * estimates and either undoes the input gain or levels the output with a second tracker. The SNR
 * found in one frame steers the decisions of the next, so the calls must alternate in that order.
 * A meter record has no gain histories and uses se_agc_process followed by
 * se_agc_update_noise_state instead.
 */
#include "speechsdk/runtime/se_agc.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// Keeps the logarithm of a zero power finite, at about -157 dB.
constexpr float kEps = 2.2204e-16f;

// Null means malloc. Blocks are released with std::free, so a test allocator must return memory
// that free accepts.
std::atomic<void* (*)(size_t)> g_alloc{nullptr};

void* Alloc(size_t bytes) {
    void* (*a)(size_t) = g_alloc.load(std::memory_order_relaxed);
    return a != nullptr ? a(bytes) : std::malloc(bytes);
}

void BitClear(se_bit_window* w) {
    std::memset(w->bits, 0, sizeof(w->bits));
    w->pos = 0;
    w->count = 0;
}

void BitInit(se_bit_window* w, int32_t len) {
    BitClear(w);
    w->len = len;
}

// The bit about to be overwritten leaves the count before the new one enters, so count equals the
// set bits among the last len pushes without a rescan. Position 37, for example, is bit 5 of word
// 1.
void BitPush(se_bit_window* w, bool value) {
    uint32_t& word = w->bits[w->pos >> 5];
    const uint32_t bit = 1u << (w->pos & 31);
    if ((word & bit) != 0) --w->count;
    if (value) {
        word |= bit;
        ++w->count;
    } else {
        word &= ~bit;
    }
    w->pos = w->pos + 1 >= w->len ? 0 : w->pos + 1;
}

// top is the index of the oldest bit still counted, so the window covers top + 1 frames: 9 gives
// ten frames and 12 gives thirteen.
void ShiftInit(se_shift_window* w, int32_t top) {
    w->reg = 0;
    w->count = 0;
    w->top = top;
}

void ShiftPush(se_shift_window* w, bool value) {
    // The oldest bit leaves the count before the shift moves it past top. Older bits stay in the
    // register but are no longer counted.
    if ((w->reg >> w->top) & 1u) --w->count;
    w->reg <<= 1;
    if (value) {
        w->reg |= 1u;
        ++w->count;
    }
}

float Db10(float x) { return 10.0f * std::log10(x); }

// The input tracker may raise the level by up to 40 dB and adapts ten times faster than the output
// tracker, which is limited to 6 dB.
void TrackerInit(se_agc_tracker* t, bool input, bool extended, float target_db) {
    std::memset(t, 0, sizeof(*t));
    t->classify = input ? 1 : 0;
    t->base_rate = input ? 1.1e-4f : 1.1e-5f;
    t->rate = 1.0f;
    t->level_class = 1;
    t->var_coef = 1.5e-4f;
    t->max_gain = input ? 100.0f : 1.9952623f;          // 40 dB / 6 dB
    // Must stay the natural logarithm of max_gain: se_agc_track_level limits the gain in the log
    // domain, se_agc_process in the linear one.
    t->max_log_gain = input ? 4.6051702f : 0.6907756f;
    t->target_pow = std::pow(10.0f, target_db / 10.0f);
    t->log_target = std::log(t->target_pow);
    t->gain = 1.0f;
    t->pow_state = 1e-5f;
    t->hold_mult = input ? 100.0f : 10.0f;
    t->long_pow = 0.0025f;
    t->hold_div = input && extended ? 100.0f : 10.0f;
    t->lim_pow = input ? 0.025f : 0.0025f;
    t->lim_gain = input ? 1.0f : 0.0f;  // the output tracker's first ramp starts from 0
    t->restore_on = input ? 1 : 0;
    t->low_factor = 1.0f;
    t->floor_gate = input ? 1 : (extended ? 1 : 0);
}

// Class and rate from the amount of adaptation among the last 250 frames.
float ClassRate(se_agc* agc, se_agc_tracker* t) {
    float rate = t->base_rate;
    if (t->classify) {
        // A frame counts as 0.02 s, so r is the seconds of adaptation in the last five. With 60
        // adapting frames r is 1.2, which is class 3 and 22 times the base rate before warm-up,
        // but class 5 at the base rate once warm.
        const float r = static_cast<float>(agc->w4.count) * 0.02f;
        int32_t cls;
        if (r <= 0.5f) {
            cls = 1;
            rate = 0.1f * t->base_rate;
        } else if (r <= 1.0f) {
            cls = 2;
        } else if (agc->warm || r > 2.5f) {
            cls = 5;
        } else if (r <= 1.5f) {
            cls = 3;
            rate = 22.0f * t->base_rate;
        } else {
            cls = 4;
            rate = 32.0f * t->base_rate;
        }
        t->level_class = cls;
    }
    return rate;
}

// The rate after the owner's hold flag and the tracker's own hold.
float HoldRate(se_agc_tracker* t, float rate, bool hold) {
    t->rate = rate;
    // The caller's flag speeds adaptation up, to 1.1e-4 * 100 = 0.011 for the input tracker, and
    // takes priority over the tracker's own hold, which slows it by 10, or by 100 for the extended
    // input tracker.
    if (hold) return t->base_rate * t->hold_mult;
    if (t->hold) return rate / t->hold_div;
    return rate;
}

// Long-term output power and the target-window hold (-28.5..-22.5 dB).
void HoldWindow(se_agc_tracker* t, float power) {
    t->long_pow += 0.01196f * (power - t->long_pow);
    const float ld = Db10(t->long_pow);
    if (t->long_pow > 1e-9f && ld >= -28.5f && ld <= -22.5f) {
        t->hold_out = 0.0f;
        t->hold_in += 0.02f;
        // Two seconds in a row inside the window, about 100 frames, set the hold. A single frame
        // outside restarts the count while the hold is not yet set.
        if (t->hold_in >= 2.0f) {
            t->hold = 1;
            t->hold_in = 2.0f;
        }
    } else if (t->hold) {
        // Once set, the hold survives short excursions: it takes half a second in a row outside
        // the window to release it.
        t->hold_out += 0.02f;
        if (t->hold_out >= 0.5f) {
            t->hold_in = 0.0f;
            t->hold_out = 0.0f;
            t->hold = 0;
        }
    } else {
        t->hold_in = 0.0f;
    }
}

// After 1500 quiet frames a gain above 1 fades to unity over 150 frames.
float QuietGain(const se_agc* agc, float g) {
    const se_agc_tracker& in = agc->in_trk;
    if (in.speech_recent == 0 && g > 1.0f) {
        // quiet_excess runs from 1 to 150. A gain of 4 is still 4 at 1, is 4 * 75 / 150 = 2 at 76,
        // and reaches the lower limit of 1 at 114. Only the returned value fades; the stored gain
        // is kept for when speech returns.
        return std::max(1.0f, g * static_cast<float>(151 - in.quiet_excess) / 150.0f);
    }
    return g;
}

// Moves the newest lookahead values to the front, leaving the tail free for the next frame. The
// ranges overlap when lookahead exceeds the frame, hence memmove.
void ShiftHistory(float* hist, int32_t frame, int32_t lookahead) {
    if (lookahead > 0) std::memmove(hist, hist + frame, static_cast<size_t>(lookahead) * sizeof(float));
}

}  // namespace

void se_agc_init(se_agc* agc, int32_t frame, float target_db) {
    // Zero stands for the default target, so a target of exactly 0 dB cannot be requested.
    if (target_db == 0.0f) target_db = -26.0f;
    // mode, extended and the buffer pointers are read or kept here, not set, so the creator must
    // fill them in first.
    const bool ext = agc->extended != 0;
    agc->frame = frame;
    agc->inv_frame = 1.0f / static_cast<float>(frame);
    if (agc->in_gain_hist != nullptr) {
        std::fill(agc->in_gain_hist, agc->in_gain_hist + agc->span, 1.0f);
        std::fill(agc->pregain_hist, agc->pregain_hist + agc->span, 1.0f);
    }
    TrackerInit(&agc->in_trk, true, ext, target_db);
    TrackerInit(&agc->out_trk, false, ext, target_db);
    agc->clip_onset = 0;
    agc->level_stats_on = 1;
    agc->onset = 0;
    agc->onset_frames = 0;
    agc->clip_frames = 0;
    agc->in_level_db = 0.0f;
    std::fill(std::begin(agc->level_ring), std::end(agc->level_ring), 0.0f);
    agc->level_pos = 0;
    // Starting at 20 dB keeps snr_min above the onset test's 10 dB limit until a lower SNR has
    // been recorded.
    std::fill(std::begin(agc->snr_ring), std::end(agc->snr_ring), 20.0f);
    agc->snr_ring_pos = 0;
    agc->snr_min = 20.0f;
    ShiftInit(&agc->low_window, 9);
    agc->mostly_low = 0;
    agc->speech_run = 0;
    BitInit(&agc->candidate_window, 100);
    agc->speech = 0;
    agc->speech_frames = 0;
    agc->warm = 0;
    agc->above_floor = 0;
    agc->pregain_active = 0;
    agc->pregain = 1.0f;
    BitInit(&agc->hold_window, 50);
    agc->snr_warmup = 0;
    agc->snr_floor_db = 2.0f;
    agc->fast_pow[0] = agc->fast_pow[1] = 0.0f;
    agc->snr_fast_db = -1.0f;
    agc->fast_coef = ext ? 0.97238284f : 0.36658952f;
    agc->fast_floor_db = -20.0f;
    agc->slow_pow[0] = agc->slow_pow[1] = 0.0f;
    agc->snr_slow_db = -1.0f;
    agc->slow_coef = 0.019901009f;
    agc->slow_floor_db = ext ? 0.0f : -10.0f;
    agc->low_snr = 0;
    agc->degraded = 0;
    agc->boost = 0;
    agc->drop = 0;
    // Pairs of smoothing coefficient and starting mean: the VAD probability first, then two means
    // of the frame power with different speeds.
    const float means[6] = {0.00040034385f, 0.5f, 0.29297116f, 0.0025f, 0.25613f, 0.0025f};
    std::copy(means, means + 6, agc->long_means);
    std::fill(std::begin(agc->snr_hist), std::end(agc->snr_hist), 0.0f);
    agc->snr_hist_pos = 0;
    agc->snr_hist_cur = 0.0f;
    std::fill(std::begin(agc->level_hist), std::end(agc->level_hist), 0.0f);
    agc->level_hist_pos = 0;
    agc->level_hist_cur = 0.0f;
    BitInit(&agc->w1, 250);
    BitInit(&agc->w3, 250);
    BitInit(&agc->w4, 250);
    ShiftInit(&agc->degradation_window, 12);
    agc->speech_out = 0;
    agc->vad_p0 = 0.0f;
    agc->prev_adapt = 0;
    agc->prev_snr_fast_db = 0.0f;
}

se_agc* se_agc_create(se_agc* existing, int32_t frame, int32_t lookahead, int32_t mode, uint8_t extended,
                      float target_db) {
    // The upper limits keep the int32 offsets into the shared buffer from overflowing.
    if (frame < 1 || lookahead < 0 || frame > (1 << 20) || lookahead > (1 << 20)) return nullptr;
    // Everything is allocated before the existing record is touched, so a
    // failure leaves the caller's record (and its pointer) valid.
    const int64_t floats = (2 * static_cast<int64_t>(frame) + lookahead) * 2;
    // One block holds four arrays: two histories of frame + lookahead and two of frame. For frame
    // 320 and lookahead 160 that is 1600 floats, with the arrays starting at 0, 480, 960 and 1280.
    auto* buffer = static_cast<float*>(Alloc(static_cast<size_t>(floats) * sizeof(float)));
    if (buffer == nullptr) return nullptr;
    se_agc* agc = existing;
    if (agc == nullptr) {
        agc = static_cast<se_agc*>(Alloc(sizeof(se_agc)));
        if (agc == nullptr) {
            std::free(buffer);
            return nullptr;
        }
    } else {
        std::free(existing->in_gain_hist);
    }
    std::memset(agc, 0, sizeof(*agc));
    agc->mode = mode;
    agc->extended = extended;
    agc->lookahead = lookahead;
    agc->span = frame + lookahead;
    agc->buf_bytes = floats * static_cast<int64_t>(sizeof(float));
    agc->in_gain_hist = buffer;
    agc->pregain_hist = buffer + agc->span;
    agc->out_gains = buffer + 2 * agc->span;
    agc->variance = agc->out_gains + frame;
    // cur_gains is the newest frame at the tail of in_gain_hist, not an array of its own, so gains
    // written there enter the history directly.
    agc->cur_gains = agc->in_gain_hist + lookahead;
    se_agc_init(agc, frame, target_db);
    return agc;
}

// A meter leaves in_gain_hist null, which is how init, analyze and apply recognise it.
se_agc* se_agc_create_meter(int32_t frame) {
    if (frame < 1) return nullptr;
    auto* agc = static_cast<se_agc*>(Alloc(sizeof(se_agc)));
    if (agc == nullptr) return nullptr;
    std::memset(agc, 0, sizeof(*agc));
    se_agc_init(agc, frame, -26.0f);
    return agc;
}

void se_agc_set_allocator_for_test(void* (*alloc)(size_t bytes)) { g_alloc.store(alloc, std::memory_order_relaxed); }

void se_agc_free(se_agc* agc) {
    if (agc == nullptr) return;
    // in_gain_hist is the start of the shared block, so this releases all four arrays.
    std::free(agc->in_gain_hist);
    std::free(agc);
}

void se_agc_update_vad_stats(se_agc* agc, const float* vad, bool hold, bool suppress, float power) {
    se_agc_tracker& in = agc->in_trk;
    // 1-3: VAD counts, the low and hold windows.
    agc->vad_p0 = vad[0];
    int high = 0;
    int lows = 0;
    for (int i = 0; i < 5; ++i) {
        high += vad[i] > 0.7f ? 1 : 0;
        lows += vad[i] <= 0.35f ? 1 : 0;
    }
    // A frame counts as low when at least two of its five probabilities are 0.35 or less; six such
    // frames out of ten set mostly_low.
    ShiftPush(&agc->low_window, lows >= 2);
    agc->mostly_low = agc->low_window.count >= 6 ? 1 : 0;
    BitPush(&agc->hold_window, hold);
    const int32_t h = agc->hold_window.count;

    // 4-5: speech candidate and decision.
    const float level = Db10(power + 1e-16f);
    // All five probabilities must exceed 0.7. A hold flag within the last 50 frames raises the
    // level needed from -70 to -60 dB.
    const bool candidate = high == 5 && level > (h >= 1 ? -60.0f : -70.0f);
    agc->speech_run = candidate ? agc->speech_run + 1 : 0;
    const bool quiet = agc->level_stats_on == 0 || level < -60.0f || h > 0;
    BitPush(&agc->candidate_window, candidate);
    // In quiet or recently held conditions one candidate is not enough: it takes 20 in the last
    // 100 frames or 13 in a row. Otherwise a single candidate frame counts as speech at once.
    if (agc->candidate_window.count < 20 && agc->speech_run < 13 && quiet) {
        agc->speech = 0;
    } else {
        agc->speech = candidate && !suppress ? 1 : 0;
    }

    // 6: warm-up over 251 speech frames.
    bool w = false;
    if (agc->warm) {
        w = true;
    } else if (agc->speech && agc->speech_frames < 251) {
        ++agc->speech_frames;
        agc->warm = agc->speech_frames == 251 ? 1 : 0;
        w = agc->warm != 0;
    }

    if (!agc->extended) {
        agc->speech_out = agc->speech;
    } else {
        // 8: long-term statistics and degradation.
        bool lowflag = agc->low_snr && w;
        agc->snr_hist[agc->snr_hist_pos] = agc->snr_slow_db;
        agc->snr_hist_cur = agc->snr_slow_db;
        agc->snr_hist_pos = agc->snr_hist_pos + 1 >= 500 ? 0 : agc->snr_hist_pos + 1;
        // After the advance, the position points at the oldest entry, written 499 frames ago, or
        // at a starting zero while the ring fills. The level history below works the same way.
        const float old_snr = agc->snr_hist[agc->snr_hist_pos];
        float* m = agc->long_means;
        // The means learn only from voiced frames that are not flagged, so poor frames do not pull
        // the reference down.
        if (vad[0] > 0.7f && !lowflag) {
            m[1] += m[0] * (vad[0] - m[1]);
            m[3] += m[2] * (power - m[3]);
            m[5] += m[4] * (power - m[5]);
            agc->level_hist_cur = m[3] < 1e-17f ? -17.0f : Db10(m[3]);
        }
        agc->level_hist[agc->level_hist_pos] = agc->level_hist_cur;
        agc->level_hist_pos = agc->level_hist_pos + 1 >= 500 ? 0 : agc->level_hist_pos + 1;
        const float old_level = agc->level_hist[agc->level_hist_pos];
        if (w) {
            // Level and slow SNR must both have fallen by 3 dB over the span of the ring; a drop
            // in one alone does not count.
            agc->drop = (old_level - agc->level_hist_cur >= 3.0f && old_snr - agc->snr_hist_cur >= 3.0f) ? 1 : 0;
            if (agc->drop) lowflag = true;
            // Catches voiced frames well below the usual confidence: with a mean of 0.9, a
            // probability of 0.6 is flagged.
            if (vad[0] > 0.4f && m[1] - 0.2f > vad[0]) lowflag = true;
        }
        ShiftPush(&agc->degradation_window, lowflag);
        agc->degraded = agc->degradation_window.count >= 11 ? 1 : 0;
        // Clearing speech here also stops adaptation below and lets the time since speech run on.
        if (agc->degraded) agc->speech = 0;
        agc->speech_out = agc->speech;
        if (w) {
            BitPush(&agc->w1, vad[0] > 0.5f && agc->degraded);
            // Boost starts after 30 voiced degraded frames among the last 250 and ends after 100
            // adapting frames. Clearing the opposite window at each switch makes the next change
            // gather its evidence afresh.
            if (agc->boost == 0) {
                agc->boost = agc->w1.count >= 30 ? 1 : 0;
                if (agc->boost) BitClear(&agc->w3);
            } else if (agc->w3.count >= 100) {
                agc->boost = 0;
                BitClear(&agc->w1);
            }
        }
    }

    // 9: level statistics and onset detection.
    if (agc->level_stats_on) {
        // pow_state dates from an earlier frame, since tracking runs after this function. The ring
        // has three slots, so rise compares against the level two frames back.
        agc->in_level_db = in.pow_state > 1e-6f ? Db10(in.pow_state) : -60.0f;
        agc->level_ring[agc->level_pos] = agc->in_level_db;
        agc->level_pos = agc->level_pos + 1 >= 3 ? 0 : agc->level_pos + 1;
        const float rise = agc->in_level_db - agc->level_ring[agc->level_pos];
        agc->snr_ring[agc->snr_ring_pos] = agc->snr_fast_db;
        agc->snr_ring_pos = agc->snr_ring_pos + 1 >= 10 ? 0 : agc->snr_ring_pos + 1;
        agc->snr_min = *std::min_element(std::begin(agc->snr_ring), std::end(agc->snr_ring));
        if (rise > 5.0f && agc->onset == 0 && agc->snr_fast_db - agc->snr_min > 4.0f && agc->snr_fast_db > -1.0f &&
            agc->snr_min < 10.0f) {
            agc->onset = 1;
        }
        if (agc->onset) {
            if (++agc->onset_frames >= 100) {
                agc->onset = 0;
                agc->onset_frames = 0;
            }
        }
    }

    // 10: clip timing.
    bool b = false;
    // The level step sets clipped when a peak exceeds 0.9. The flag then counts as a clip for 99
    // frames and is cleared on the next one.
    if (in.clipped) {
        if (agc->clip_frames < 99) {
            b = true;
            ++agc->clip_frames;
        } else {
            in.clipped = 0;
            agc->clip_frames = 0;
        }
    }

    // 11: SNR gate.
    agc->above_floor = (w && in.floor_gate) ? (agc->snr_fast_db > std::min(0.0f, agc->snr_floor_db) ? 1 : 0) : 1;

    // 12: class-1 gain restore.
    if (in.classify && in.restore_on) {
        // The gain is saved on entering class 1, where adaptation is sparse, and put back after
        // 250 further frames in it, which undoes any drift in between. Leaving the class discards
        // the saved gain.
        if (in.level_class != 1) {
            in.saving = 0;
            in.saving_frames = 0;
        } else if (in.saving) {
            if (++in.saving_frames >= 250) {
                in.gain = in.saved_gain;
                in.saving = 0;
                in.saving_frames = 0;
            }
        } else {
            in.saved_gain = in.gain;
            in.saving = 1;
        }
    }

    // 13: time since speech.
    if (agc->speech) {
        in.quiet_frames = 0;
        in.quiet_excess = 0;
        in.speech_recent = 1;
    } else if (++in.quiet_frames >= 1500) {
        in.speech_recent = 0;
        // Pinning the counter at 1500 keeps it from overflowing and makes each further quiet frame
        // advance quiet_excess, up to 150.
        in.quiet_frames = 1500;
        in.quiet_excess = std::min(in.quiet_excess, 149) + 1;
    }

    // 14: a clip during an onset holds the input tracker.
    if (agc->onset) {
        agc->clip_onset = b ? 1 : 0;
        if (b && agc->extended) {
            agc->boost = 1;
            BitClear(&agc->w3);
        }
    } else {
        agc->clip_onset = 0;
        // A clip outside an onset is dropped here, so on its own it cannot start adaptation.
        b = false;
    }

    // 15: adaptation decision.
    const bool adapt = (agc->speech_out && agc->above_floor) || b;
    // Saved before it is overwritten: se_agc_apply lets the output tracker adapt on the input
    // decision of the frame before.
    agc->prev_adapt = in.adapt;
    in.adapt = adapt ? 1 : 0;
    BitPush(&agc->w4, adapt);
    if (agc->extended) BitPush(&agc->w3, adapt);
}

void se_agc_level_step(se_agc_tracker* trk, float* x, float* gains, int32_t n, uint32_t off) {
    float pf = 0.0f;
    if (n >= 1) {
        float peak = 0.0f;
        for (int32_t i = 0; i < n; ++i) {
            pf += x[i] * x[i];
            peak = std::max(peak, std::fabs(x[i]));
        }
        pf /= static_cast<float>(n);
        // The peak test and the power smoothing run even with the limiter off, because clip timing
        // depends on them.
        if (peak > 0.9f) trk->clipped = 1;
    }
    trk->lim_pow = std::max(1e-10f, trk->lim_pow + 0.53046f * (pf - trk->lim_pow));
    if (off != 0) {
        trk->lim_gain = 1.0f;
        return;
    }
    const float e_db = Db10(trk->lim_pow) + 17.0f;
    if (!(e_db > 0.0f)) {
        trk->lim_gain = 1.0f;
        return;
    }
    // -17..-9 dB is brought to -17 dB, a level above -9 dB to -20 dB.
    const float e = e_db <= 8.0f ? e_db : Db10(trk->lim_pow) + 20.0f;
    const float target = std::pow(10.0f, -e / 20.0f);
    // The gain ramps from the last frame's value across the frame to avoid a step. The next frame
    // starts exactly at target.
    const float step = n > 0 ? (target - trk->lim_gain) / static_cast<float>(n) : 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        const float f = trk->lim_gain + static_cast<float>(i) * step;
        // With a gains array the limiter's factor is recorded as well, so se_agc_apply can divide
        // out the full gain. Without one, samples are clamped to 0.9 instead.
        if (gains != nullptr) {
            x[i] *= f;
            gains[i] *= f;
        } else {
            x[i] = std::min(0.9f, std::max(-0.9f, x[i] * f));
        }
    }
    trk->lim_gain = target;
}

void se_agc_track_level(se_agc* agc, se_agc_tracker* trk, float* x, float* gains, bool hold) {
    const int32_t n = agc->frame;
    if (trk->adapt == 1) {
        const float rate = HoldRate(trk, ClassRate(agc, trk), hold);
        float v = trk->pow_state;
        for (int32_t i = 0; i < n; ++i) {
            v += trk->var_coef * (x[i] * x[i] - v);
            agc->variance[i] = v;
        }
        trk->pow_state = v;
        // The gain moves so that g^2 times the local power meets the target;
        // there is no lower bound.
        float lg = std::log(trk->gain);
        float p = 0.0f;
        for (int32_t i = 0; i < n; ++i) {
            const float g = std::exp(lg);
            gains[i] = g;
            x[i] *= g;
            p += x[i] * x[i];
            // The bracket is zero when g^2 times the variance equals the target: for target 0.0025
            // and variance 0.000025 that is g = 10. Each sample closes a fraction 2 * rate of the
            // gap in log gain.
            lg = std::min(lg + rate * (trk->log_target - 2.0f * lg - std::log(agc->variance[i])), trk->max_log_gain);
        }
        trk->gain = std::exp(lg);
        p *= agc->inv_frame;
        if (hold) {
            trk->hold = 0;
            trk->hold_in = 0.0f;
        }
        // Uses the power after the gain but before the limiter, so the hold judges what the
        // tracker itself achieved.
        HoldWindow(trk, p);
        trk->low_ramp = 0.0f;
        trk->low_factor = 1.0f;
    } else {
        // Read before the update below, so this frame uses the factor left by the previous one.
        const float f = trk->low_factor;
        if (agc->low_snr) {
            trk->low_ramp += 0.02f;
            if (trk->low_ramp <= 4.0f) {
                trk->low_factor = 1.0f;
            } else {
                // After four seconds of low SNR the ramp is parked just above the threshold, and
                // the factor falls by 0.02 a frame, reaching 0.7 after about 15 frames.
                trk->low_ramp = 4.1f;
                trk->low_factor = std::max(0.7f, trk->low_factor - 0.02f);
            }
        } else {
            trk->low_ramp = 0.0f;
            trk->low_factor = 1.0f;
        }
        float g = trk->gain;
        // A local value carries the fade, so the stored gain is unchanged. The low factor reaches
        // the signal only when no recent speech is noted and the product is above 1.
        if (agc->in_trk.speech_recent == 0 && f * trk->gain > 1.0f) g = QuietGain(agc, f * trk->gain);
        for (int32_t i = 0; i < n; ++i) {
            gains[i] = g;
            x[i] *= g;
        }
    }
    se_agc_level_step(trk, x, gains, n, trk == &agc->in_trk ? agc->limiter_off : 0u);
}

void se_agc_analyze(se_agc* agc, float* x, const float* vad) {
    if (agc->in_gain_hist == nullptr) return;  // a meter serves only the one-call form
    const int32_t n = agc->frame;
    float p = 0.0f;
    for (int32_t i = 0; i < n; ++i) p += x[i] * x[i];
    p *= agc->inv_frame;
    // Must come before the tracking call, which reads the adapt flag and clip_onset set here.
    se_agc_update_vad_stats(agc, vad, (agc->flags & 2u) != 0, (agc->flags & 1u) != 0, p);
    se_agc_track_level(agc, &agc->in_trk, x, agc->cur_gains, agc->clip_onset != 0);

    float g;
    if (agc->degraded && agc->boost == 1) {
        // The pregain divides the network's input and is multiplied back after it, so a value
        // above 1 feeds the network a weaker signal and a value below 1 a stronger one.
        const float limit = 1.7782794f / agc->in_trk.low_factor;  // +5 dB
        if (agc->mostly_low == 0) {
            g = agc->w1.count < 125 ? std::min(agc->pregain_hist[0] + 0.02f, limit) : limit;
        } else {
            g = std::min(1.0f, limit);
        }
    } else if (!agc->extended || agc->in_level_db > -15.0f) {
        g = 1.0f;
    } else if (agc->in_level_db <= -20.0f) {
        g = 0.56234133f;
    } else {
        // Joins the two fixed values without a jump: -15 dB gives 1, -17.5 dB gives 0.75 and -20
        // dB gives 0.56.
        g = std::pow(10.0f, (agc->in_level_db + 15.0f) / 20.0f);
    }
    agc->pregain = g;
    agc->pregain_active = g != 1.0f ? 1 : 0;
    ShiftHistory(agc->pregain_hist, n, agc->lookahead);
    std::fill(agc->pregain_hist + agc->lookahead, agc->pregain_hist + agc->span, g);
    if (agc->pregain_active) {
        const float inv = 1.0f / g;
        for (int32_t i = 0; i < n; ++i) {
            // Scaling the recorded gains too keeps them equal to the total gain on the samples
            // handed on.
            agc->cur_gains[i] *= inv;
            x[i] *= inv;
        }
    }
}

void se_agc_update_snr(se_agc* agc, float noise_e, float speech_e, float ratio_db) {
    agc->prev_snr_fast_db = agc->snr_fast_db;
    if (agc->snr_warmup < 50) {
        ++agc->snr_warmup;
    } else {
        const float s = speech_e * agc->inv_frame;
        const float z = noise_e * agc->inv_frame;
        // When both powers are below -80 dB the smoothers freeze, so silence does not change the
        // SNR estimates.
        if (Db10(s + kEps) > -80.0f || Db10(z + kEps) > -80.0f) {
            auto snr_of = [](float sp, float no) {
                const float r = sp / std::max(no, 1e-10f);
                return r <= 1e-9f ? -90.0f : Db10(r);
            };
            // The slow estimate skips frames where the network removed far more than it kept; the
            // fast one follows them as well.
            if (ratio_db > -10.0f) {
                agc->slow_pow[0] += agc->slow_coef * (s - agc->slow_pow[0]);
                agc->slow_pow[1] += agc->slow_coef * (z - agc->slow_pow[1]);
                agc->snr_slow_db = std::max(snr_of(agc->slow_pow[0], agc->slow_pow[1]), agc->slow_floor_db);
            }
            agc->fast_pow[0] += agc->fast_coef * (s - agc->fast_pow[0]);
            agc->fast_pow[1] += agc->fast_coef * (z - agc->fast_pow[1]);
            agc->snr_fast_db = std::max(snr_of(agc->fast_pow[0], agc->fast_pow[1]), agc->fast_floor_db);
        } else if (agc->snr_warmup < INT32_MAX) {
            ++agc->snr_warmup;
        }
    }
    // The floor sits 15 dB under the slow SNR, limited to -10..0 dB: a slow SNR of 12 dB gives -3
    // dB.
    agc->snr_floor_db = std::min(0.0f, std::max(-10.0f, agc->snr_slow_db - 15.0f));
    if (agc->vad_p0 > 0.3f) {
        // A less certain voice lowers the estimate on either side of zero: at probability 0.5, 10
        // dB becomes 5 dB and -5 dB becomes -10 dB.
        agc->snr_fast_db = agc->snr_fast_db > 0.0f ? agc->snr_fast_db * agc->vad_p0
                                                   : std::max(agc->snr_fast_db / agc->vad_p0, -20.0f);
    }
    if (agc->extended) agc->low_snr = agc->snr_fast_db < agc->snr_floor_db ? 1 : 0;
}

void se_agc_apply(se_agc* agc, float* x, const float* e) {
    if (agc->in_gain_hist == nullptr) return;
    const int32_t n = agc->frame;
    // The energies follow the order of the nn_model block: e[2] removed, e[3] output, e[5] their
    // ratio. The small offset keeps the logarithm finite at zero.
    se_agc_update_snr(agc, e[2], e[3], Db10(e[5] + 1e-9f));
    bool out_adapt = agc->prev_adapt == 1 && agc->warm;
    if (agc->extended) out_adapt = out_adapt && agc->prev_snr_fast_db > 0.0f;
    agc->out_trk.adapt = out_adapt ? 1 : 0;
    if (agc->mode != 0) {
        // The input gains of lookahead samples earlier match the network's latency.
        for (int32_t i = 0; i < n; ++i) x[i] /= agc->in_gain_hist[i];
        ShiftHistory(agc->in_gain_hist, n, agc->lookahead);
    } else {
        // Puts back the pregain that was in force lookahead samples earlier, before the output
        // tracker measures the level.
        for (int32_t i = 0; i < n; ++i) x[i] *= agc->pregain_hist[i];
        se_agc_track_level(agc, &agc->out_trk, x, agc->out_gains, false);
        for (int32_t i = 0; i < n; ++i) {
            // The newest pregain cancels the 1/g that se_agc_analyze put into cur_gains, leaving
            // the input level gain times the output gain.
            agc->cur_gains[i] = agc->out_gains[i] * agc->pregain_hist[agc->lookahead + i] * agc->cur_gains[i];
        }
    }
}

float se_agc_process(se_agc* agc, uint32_t code, const float* vad, const float* in, float* out, float power) {
    se_agc_tracker& t = agc->in_trk;
    const int32_t n = agc->frame;
    se_agc_update_vad_stats(agc, vad, false, false, power);
    // This code clears the hold, warm-up and saved-gain state but keeps the current gain and
    // power. It runs after the statistics, so this frame's adapt decision stands.
    if ((code & 0xffu) == 252u) {
        t.hold_in = 0.0f;
        t.hold = 0;
        agc->warm = 0;
        t.saving_frames = 0;
        t.saving = 0;
        t.level_class = -1;
    }
    if (t.adapt != 1) {
        const float g = QuietGain(agc, t.gain);
        for (int32_t i = 0; i < n; ++i) out[i] = in[i] * g;
    } else {
        const float rate = HoldRate(&t, ClassRate(agc, &t), agc->clip_onset != 0);
        // One step per frame replaces the per-sample smoothing of se_agc_track_level: 320 samples
        // at 1.5e-4 add up to 0.048.
        t.pow_state += 0.048f * (power - t.pow_state);
        const float k = std::pow(t.target_pow / std::max(t.pow_state, 1e-12f), rate);
        const float expo = 1.0f - 2.0f * rate;
        float g = t.gain;
        for (int32_t i = 0; i < n; ++i) {
            out[i] = in[i] * g;
            // The same rule as the log form in se_agc_track_level, written as powers: g^(1 - 2 *
            // rate) * (target / power)^rate.
            g = std::min(std::pow(g, expo) * k, t.max_gain);
        }
        t.gain = g;
    }
    se_agc_level_step(&t, out, nullptr, n, 0u);
    // The result is the tracker's stored gain, without the quiet fade or the limiter.
    return t.gain;
}

// Completes a meter's frame once the network's energies are known, and relies on the adapt flag
// and clip_onset that se_agc_process left. The hold window is fed here because se_agc_process does
// not do it.
void se_agc_update_noise_state(se_agc* agc, const float* e) {
    se_agc_tracker& t = agc->in_trk;
    if (t.adapt == 1) {
        const float p = e[4] / static_cast<float>(agc->frame);
        if (agc->clip_onset == 1) {
            t.hold = 0;
            t.hold_in = 0.0f;
        }
        HoldWindow(&t, p);
        t.low_ramp = 0.0f;
        t.low_factor = 1.0f;
    }
    se_agc_update_snr(agc, e[2], e[3], e[6]);
}
