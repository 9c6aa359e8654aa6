/*
 * Splits each render block into two bands and turns the model's frame energies into level
 * estimates and a choice of render network. Run spk_analysis_process ahead of
 * spk_analysis_level_update, because the update reads the band powers that process last published.
 * Ten updates make a block; its statistics enter a 21-entry history that feeds the speech, noise
 * and input trackers, first through WarmUpStep and later through FullPass. All state lives in the
 * one spk_analysis record, and NetworkDecision returns nonzero only when bw_state moves.
 */
#include "speechsdk/models/spkanalysis/spk_analysis.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

const float spk_band_b[SPK_BAND_ORDER + 1] = {
    0.000374289055f, 0.00140672713f, 0.00389021286f, 0.00765722152f, 0.0122209629f,
    0.0159303937f,   0.0174100883f,  0.0159303937f,  0.0122209629f,  0.00765722152f,
    0.00389021286f,  0.00140672713f, 0.000374289055f};
const float spk_band_a[SPK_BAND_ORDER + 1] = {
    1.0f,        -5.34211969f, 16.4106236f, -34.978981f, 56.5911446f, -72.1206284f, 73.7817154f,
    -60.8390121f, 40.1358986f, -20.7214622f, 8.00642776f, -2.10732937f, 0.296341181f};

namespace {

// LevelDb adds 1e-9 before its logarithm, so this floor reads as 1e-7, the same -70 dB that
// spk_analysis_create gives the levels.
constexpr float kTrackerFloor = 9.9e-8f;
constexpr double kQuiet = 3.15227766017e-07;
constexpr double kRatioLow = 0.009999999;
constexpr double kRatioHigh = 0.999999999;
constexpr uint32_t kBothQuiet = SPK_LABEL_QUIET_REMOVED | SPK_LABEL_QUIET_OUTPUT;
constexpr uint32_t kSkipFlags = SPK_FLAG_TRANSITION | SPK_FLAG_TONE | SPK_FLAG_MUSIC;

// Mirror filter z -> -z: odd coefficients change sign.
struct HighBand {
    float b[SPK_BAND_ORDER + 1];
    float a[SPK_BAND_ORDER + 1];
    HighBand() {
        for (int k = 0; k <= SPK_BAND_ORDER; ++k) {
            b[k] = (k & 1) ? -spk_band_b[k] : spk_band_b[k];
            a[k] = (k & 1) ? -spk_band_a[k] : spk_band_a[k];
        }
    }
};
const HighBand kHigh;

// Direct form in the order b[0..12] x[n-k], then minus a[1..12] y[n-k].
inline float BandStep(const float* b, const float* a, const float* x, const float* y) {
    // x and y point into buffers whose twelve preceding entries must hold the previous samples and
    // outputs. y[0] is not read, as the caller stores it only after this returns.
    float acc = 0.0f;
    for (int k = 0; k <= SPK_BAND_ORDER; ++k) acc += b[k] * x[-k];
    for (int k = 1; k <= SPK_BAND_ORDER; ++k) acc -= a[k] * y[-k];
    return acc;
}

void TrackerInit(spk_level_tracker* t) {
    t->max = kTrackerFloor;
    t->min = kTrackerFloor;
    t->mean = kTrackerFloor;
}

// Widens the pass's min/max and pushes the ring value; true when the ring wrapped.
bool TrackerFeed(spk_level_tracker* t, float mn, float mx, float v) {
    // TrackerFinish clears started, so the first value of a pass replaces min and max and later
    // ones widen them.
    if (!t->started) {
        t->started = 1;
        t->min = mn;
        t->max = mx;
    } else {
        if (mn < t->min) t->min = mn;
        if (mx > t->max) t->max = mx;
    }
    t->sum += v - t->ring[t->index];
    t->ring[t->index] = v;
    t->index += 1;
    if (t->index >= 5) {
        t->index = 0;
        t->full = 1;
        return true;
    }
    return false;
}

void TrackerFinish(spk_level_tracker* t) {
    t->started = 0;
    // Repeated float additions and subtractions can leave a tiny negative sum, which could reach
    // the logarithm in LevelDb.
    if (t->sum < 0.0f) t->sum = 0.0f;
    // Before the ring has wrapped, only index slots are filled: two values summing to 6 must give
    // 3, not 1.2.
    if (t->full)
        t->mean = t->sum * 0.2f;
    else if (t->index > 0)
        t->mean = t->sum / static_cast<float>(t->index);
    else
        t->mean = t->sum;
}

float LevelDb(float mean) {
    return 10.0f * log10f(static_cast<float>(static_cast<double>(mean) + 1e-9));
}

void UpdateLevels(spk_analysis* r) {
    r->noise_level_db = LevelDb(r->noise_tracker.mean);
    r->speech_level_db = LevelDb(r->speech_tracker.mean);
    r->input_level_db = LevelDb(r->input_tracker.mean);
    r->speech_noise_db = r->speech_level_db - r->noise_level_db;
}

void LongTermContribution(spk_analysis* r, float v) {
    // About twenty means of -32 dB or more bring wide_score to the 1.0 that NetworkDecision tests.
    if (v >= -32.0f) r->wide_score = static_cast<float>(static_cast<double>(r->wide_score) + 0.05);
    r->lt_sum += v;
    r->lt_count += 1;
    r->lt_ratio_db = r->lt_sum / static_cast<float>(r->lt_count);
}

// Runs for blocks 0 to 14 but updates the levels only when the input ring wraps, at blocks 4, 9
// and 14. The labels are still the raw ones, since FullPass has not rewritten them yet.
void WarmUpStep(spk_analysis* r, int h) {
    const spk_block_stats& cur = r->block_hist[h];
    if (!TrackerFeed(&r->input_tracker, cur.in_min, cur.in_max, cur.in_key)) return;
    TrackerFinish(&r->input_tracker);
    for (int i = h - 4; i <= h; ++i) {
        if (i < 0) continue;
        const spk_block_stats& s = r->block_hist[i];
        if (s.label & kSkipFlags) continue;
        if ((s.label & kBothQuiet) == kBothQuiet) TrackerFeed(&r->noise_tracker, s.in_min, s.in_max, s.in_key);
        if (static_cast<double>(s.ratio_max) < kRatioLow)
            TrackerFeed(&r->noise_tracker, s.rem_min, s.rem_max, s.rem_key);
    }
    TrackerFinish(&r->noise_tracker);
    // Speech may not sit below the loudest input of these five blocks, nor noise above the
    // quietest, so the reset jumps there at once instead of waiting for the ring to average its
    // way.
    if (r->speech_tracker.mean < r->input_tracker.max)
        spk_level_tracker_reset(&r->speech_tracker, r->input_tracker.max);
    double y = static_cast<double>(r->input_tracker.min);
    if (y < static_cast<double>(kTrackerFloor)) y = static_cast<double>(kTrackerFloor);
    if (static_cast<double>(r->noise_tracker.mean) > y)
        spk_level_tracker_reset(&r->noise_tracker, static_cast<float>(y));
    UpdateLevels(r);
}

// Relabels the history from newest to oldest, then feeds only the five oldest blocks, which the
// caller drops afterwards. A block is thus judged with at least sixteen later blocks known.
void FullPass(spk_analysis* r) {
    int g = 0;
    int q = SPK_HIST_BLOCKS;
    float lmax = r->block_hist[0].in_max;
    float lmin = r->block_hist[0].in_min;
    for (int i = SPK_HIST_BLOCKS - 1; i >= 0; --i) {
        spk_block_stats& s = r->block_hist[i];
        if (s.in_max > lmax) lmax = s.in_max;
        if (s.in_min < lmin) lmin = s.in_min;
        const uint32_t f = s.label;
        // g counts guarded blocks backwards in time: a tone at block 10 sets it to 3 and guards
        // blocks 10, 9 and 8. Music's 21 reaches the oldest block from anywhere in the history.
        if ((f & SPK_FLAG_MUSIC) && g < 16) g = 21;
        if ((f & SPK_FLAG_TONE) && g < 3) g = 3;
        if ((f & SPK_FLAG_TRANSITION) && g < 2) g = 2;
        const bool quiet = (f & kBothQuiet) == kBothQuiet;
        if (g > 0) {
            --g;
            if (f & SPK_FLAG_TRANSITION) {
                // Labels are rewritten in place and read again by the next pass while the block
                // stays. 0x10 equals SPK_FLAG_TRANSITION and so guards again, whereas tone and
                // music bits do not survive.
                s.label = 0x10;
            } else if (quiet) {
                s.label = 0x3;
                q = i;
            } else if (f & SPK_LABEL_NOISELIKE) {
                // Within a guard, a noise-like block counts as speech only when louder than the
                // present speech mean; otherwise it feeds just the input tracker.
                s.label = s.in_mean > r->speech_tracker.mean ? 0x4 : 0x10;
            } else {
                s.label = (f & (SPK_LABEL_QUIET_REMOVED | SPK_LABEL_SPEECHLIKE)) ? 0x4 : 0x10;
            }
        } else {
            if (quiet) {
                s.label = 0x3;
                q = i;
            } else if (f & SPK_LABEL_QUIET_OUTPUT) {
                s.label = f & 0x8;
            } else if (f & SPK_LABEL_QUIET_REMOVED) {
                s.label = f & 0x4;
            } else {
                s.label = f & 0xC;
            }
        }
    }
    for (int i = 0; i < 5; ++i) {
        const spk_block_stats& s = r->block_hist[i];
        TrackerFeed(&r->input_tracker, s.in_min, s.in_max, s.in_key);
        // The loop above runs downwards, so q ends as the oldest quiet block. If that is among
        // these five, only quiet blocks set the noise level and noise-like ones are passed over.
        if (q < 5) {
            if ((s.label & kBothQuiet) == kBothQuiet)
                TrackerFeed(&r->noise_tracker, s.rem_min, s.rem_max, s.rem_key);
            else if (s.label & 0x4)
                TrackerFeed(&r->speech_tracker, s.in_min, s.in_max, s.in_key);
        } else {
            if (s.label & 0x8) TrackerFeed(&r->noise_tracker, s.rem_min, s.rem_max, s.rem_key);
            if (s.label & 0x4) TrackerFeed(&r->speech_tracker, s.in_min, s.in_max, s.in_key);
        }
    }
    TrackerFinish(&r->input_tracker);
    TrackerFinish(&r->speech_tracker);
    TrackerFinish(&r->noise_tracker);
    const float x = r->speech_tracker.max > lmax ? r->speech_tracker.max : lmax;
    if (r->speech_tracker.mean < x) spk_level_tracker_reset(&r->speech_tracker, x);
    float z = lmin < r->noise_tracker.min ? lmin : r->noise_tracker.min;
    if (z < kTrackerFloor) z = kTrackerFloor;
    if (r->noise_tracker.mean > z) spk_level_tracker_reset(&r->noise_tracker, z);
    UpdateLevels(r);
}

// Rows of state 0 (and 1) once far-end speech has been counted.
int SpeechDecision(spk_analysis* r) {
    // Without a contribution lt_ratio_db still holds its start value of -90 and would pass for
    // narrow-band speech, so the choice waits.
    if (r->lt_count <= 0) return 0;
    if (r->lt_ratio_db < -40.0f) {
        r->bw_state = 2;
        return -1;
    }
    r->bw_state = 3;
    return 1;
}

int NetworkDecision(spk_analysis* r) {
    // In states 2 and 3 the ratio must reach -44.5 dB to go up and fall below -48.5 dB to go down,
    // so -46 dB with wide_score under 1 keeps whichever network is set.
    switch (r->bw_state) {
    case 0:
        if (r->speech_activity > 6) return SpeechDecision(r);
        // A NaN noise level counts as above -50 dB.
        if (!(r->noise_level_db <= -50.0f) || r->elapsed_s >= 20.0f || r->wide_frames > 0) {
            r->bw_state = 1;
            return 1;
        }
        return 0;
    case 1:
        return r->speech_activity > 6 ? SpeechDecision(r) : 0;
    case 2:
        if (r->lt_ratio_db >= -44.5f || r->wide_score >= 1.0f) {
            r->bw_state = 3;
            return 1;
        }
        return 0;
    default:
        if (r->lt_ratio_db < -48.5f && r->wide_score < 1.0f) {
            r->bw_state = 2;
            return -1;
        }
        return 0;
    }
}

inline void StatFirst(float v, float& mx, float& mn, float& key) { mx = mn = key = v; }
inline void StatNext(float v, float& mx, float& mn, float& key) {
    if (v < mn) mn = v;
    if (v > mx) mx = v;
    key += v;
}

}  // namespace

spk_analysis* spk_analysis_create() {
    auto* r = static_cast<spk_analysis*>(std::calloc(1, sizeof(spk_analysis)));
    if (!r) return nullptr;
    r->holdoff_blocks = 2;
    r->freq_distribution = -100.0f;
    r->noise_level_db = -70.0f;
    r->speech_level_db = -70.0f;
    r->input_level_db = -70.0f;
    r->speech_noise_db = 20.0f;
    r->lt_ratio_db = -90.0f;
    TrackerInit(&r->speech_tracker);
    TrackerInit(&r->noise_tracker);
    TrackerInit(&r->input_tracker);
    return r;
}

void spk_analysis_destroy(spk_analysis* rec) { std::free(rec); }

// Leaves the tracker as if v had been fed five times, so the next value shifts the mean by a fifth
// of its distance from v. min and max are only widened here; clearing started lets the next pass
// replace them.
void spk_level_tracker_reset(spk_level_tracker* t, float v) {
    if (v < t->min) t->min = v;
    if (v > t->max) t->max = v;
    t->mean = v;
    t->sum = 5.0f * v;
    t->started = 0;
    t->full = 1;
    t->index = 0;
    for (float& s : t->ring) s = v;
}

void spk_analysis_process(spk_analysis* rec, const float* samples, int n) {
    if (!rec || !samples || n <= 0 || n > SPK_MAX_BLOCK) return;
    constexpr int K = SPK_BAND_ORDER;
    // The first twelve entries of each buffer carry the end of the previous block, so new samples
    // start at index 12 and BandStep can look back without a special case.
    std::memcpy(rec->x_buf + K, samples, sizeof(float) * static_cast<size_t>(n));
    float low_sum = 0.0f;
    float high_sum = 0.0f;
    for (int i = K; i < K + n; ++i) {
        const float lo = BandStep(spk_band_b, spk_band_a, rec->x_buf + i, rec->low_buf + i);
        const float hi = BandStep(kHigh.b, kHigh.a, rec->x_buf + i, rec->high_buf + i);
        rec->low_buf[i] = lo;
        rec->high_buf[i] = hi;
        low_sum += lo * lo;
        high_sum += hi * hi;
    }
    rec->band_acc[0] += low_sum;
    rec->band_acc[1] += high_sum;
    rec->band_samples += n;
    // Blocks of 320 publish on each call, blocks of 160 on every second one. 0.003125 is 1/320 and
    // turns the sum into a mean square.
    if (rec->band_samples >= SPK_MAX_BLOCK) {
        rec->band_high_ms = static_cast<float>(static_cast<double>(rec->band_acc[1]) * 0.003125);
        rec->band_low_ms = static_cast<float>(static_cast<double>(rec->band_acc[0]) * 0.003125);
        rec->band_samples = 0;
        rec->band_acc[0] = 0.0f;
        rec->band_acc[1] = 0.0f;
    }
    // For n below twelve the source and destination overlap, so memcpy would not do.
    std::memmove(rec->x_buf, rec->x_buf + n, sizeof(float) * K);
    std::memmove(rec->low_buf, rec->low_buf + n, sizeof(float) * K);
    std::memmove(rec->high_buf, rec->high_buf + n, sizeof(float) * K);
}

int spk_analysis_level_update(spk_analysis* rec, int transition, const float* energies) {
    if (!rec || !energies) return 0;
    spk_analysis* r = rec;
    r->elapsed_s = static_cast<float>(static_cast<double>(r->elapsed_s) + 0.02);
    if (transition > 0) r->block_flags |= SPK_FLAG_TRANSITION;
    r->low_energy = r->band_low_ms;
    r->high_energy = r->band_high_ms;

    if (static_cast<double>(r->band_low_ms) > 9.999e-06) {
        const double q = (static_cast<double>(r->band_high_ms) + 1e-9) / (static_cast<double>(r->band_low_ms) + 1e-9);
        r->fd_sum += 10.0f * log10f(static_cast<float>(q));
        r->fd_frames += 1;
        if (r->fd_frames >= 5) {
            r->freq_distribution = r->fd_sum / static_cast<float>(r->fd_frames);
            if (r->freq_distribution > -5.0f) r->wide_frames += 1;
        }
    } else {
        // The end of a run of five or more frames hands its mean to the long-term ratio unless the
        // tone flag is set. A shorter run only shows its length in freq_distribution: three frames
        // leave -97.
        if (r->fd_frames >= 5 && !(r->block_flags & SPK_FLAG_TONE))
            LongTermContribution(r, r->fd_sum / static_cast<float>(r->fd_frames));
        r->freq_distribution = r->fd_frames >= 5 ? -100.0f : -100.0f + static_cast<float>(r->fd_frames);
        r->fd_sum = 0.0f;
        r->fd_frames = 0;
    }

    const float removed = energies[2];
    const float output = energies[3];
    const float input = energies[4];
    const float ratio = energies[5];
    if (ratio >= 1.0f) r->ratio_frames += 1;

    spk_block_stats& s = r->block_hist[r->hist_count];
    if (r->block_frame == 0) {
        StatFirst(input, s.in_max, s.in_min, s.in_key);
        StatFirst(output, s.out_max, s.out_min, s.out_key);
        StatFirst(removed, s.rem_max, s.rem_min, s.rem_key);
        StatFirst(ratio, s.ratio_max, s.ratio_min, s.ratio_key);
    } else {
        StatNext(input, s.in_max, s.in_min, s.in_key);
        StatNext(output, s.out_max, s.out_min, s.out_key);
        StatNext(removed, s.rem_max, s.rem_min, s.rem_key);
        StatNext(ratio, s.ratio_max, s.ratio_min, s.ratio_key);
    }
    r->block_frame += 1;
    if (r->block_frame < 10) return NetworkDecision(r);

    // Block end: energies per sample, keys as the trackers take them.
    s.in_max *= 0.003125f;
    s.in_min *= 0.003125f;
    s.out_max *= 0.003125f;
    s.out_min *= 0.003125f;
    s.rem_max *= 0.003125f;
    s.rem_min *= 0.003125f;
    // 0.0003125 is 1/3200, for ten frames of 320 samples: ten energies of 3.2 sum to 32 and give
    // 0.01. The means must come before the key words, still holding the sums, are overwritten
    // below.
    s.in_mean = static_cast<float>(static_cast<double>(s.in_key) * 0.0003125);
    s.out_mean = static_cast<float>(static_cast<double>(s.out_key) * 0.0003125);
    s.rem_mean = static_cast<float>(static_cast<double>(s.rem_key) * 0.0003125);
    s.ratio_mean = s.ratio_key * 0.1f;
    s.in_key = s.in_max;
    s.out_key = s.out_max;
    s.rem_key = s.rem_min;
    s.ratio_key = s.ratio_mean;
    r->block_frame = 0;

    // A run that is still open contributes at each block end too, so long speech weighs more. Past
    // 1000 contributions the average restarts as a single entry, which lets new speech move it
    // again.
    if (r->fd_frames >= 5 && !(r->block_flags & SPK_FLAG_TONE)) {
        const int before = r->lt_count;
        LongTermContribution(r, r->fd_sum / static_cast<float>(r->fd_frames));
        if (before >= 1000) {
            r->lt_sum = r->lt_ratio_db;
            r->lt_count = 1;
        }
    }
    // Applied once per block, this halves the score in about 4080 blocks, some 13.6 minutes of 20
    // ms frames.
    r->wide_score *= 0.99983f;

    // The first two blocks only use up the hold-off. After that a block adds its count of frames
    // with ratio 1 or more if there are at least five, so one block of seven or two of five pass
    // the limit of 6 in NetworkDecision.
    if (r->holdoff_blocks > 0) {
        r->holdoff_blocks -= 1;
    } else if (!(r->block_flags & SPK_FLAG_TONE) && static_cast<double>(s.in_mean) > 9.999e-06 &&
               r->ratio_frames >= 5 && r->speech_activity <= 31999) {
        r->speech_activity += r->ratio_frames;
    }
    r->ratio_frames = 0;

    // A flag raised at any frame marks the whole block, and a transition block gets no quiet,
    // noise or speech bits.
    s.label = r->block_flags;
    r->block_flags = 0;
    if (!(s.label & SPK_FLAG_TRANSITION)) {
        if (static_cast<double>(s.rem_mean) < kQuiet) s.label |= SPK_LABEL_QUIET_REMOVED;
        if (static_cast<double>(s.out_mean) < kQuiet) s.label |= SPK_LABEL_QUIET_OUTPUT;
        if (static_cast<double>(s.ratio_min) < kRatioLow) s.label |= SPK_LABEL_NOISELIKE;
        if (static_cast<double>(s.ratio_max) > kRatioHigh) s.label |= SPK_LABEL_SPEECHLIKE;
    }

    const int h = r->hist_count;
    // Entries 5 to 20 move to 0 to 15, so the next full pass comes five blocks later. Blocks
    // stored at 15 to 19 leave the trackers alone.
    if (h >= SPK_HIST_BLOCKS - 1) {
        FullPass(r);
        std::memmove(r->block_hist, r->block_hist + 5, sizeof(spk_block_stats) * (SPK_HIST_BLOCKS - 5));
        r->hist_count = SPK_HIST_BLOCKS - 5;
    } else if (h >= 15) {
        r->hist_count = h + 1;
    } else {
        r->hist_count = h + 1;
        WarmUpStep(r, h);
    }
    return NetworkDecision(r);
}

float spk_analysis_freq_distribution(const spk_analysis* rec) { return rec ? rec->freq_distribution : 0.0f; }
int spk_analysis_speech_activity(const spk_analysis* rec) { return rec ? rec->speech_activity : 0; }
float spk_analysis_noise_level(const spk_analysis* rec) { return rec ? rec->noise_level_db : -70.0f; }
