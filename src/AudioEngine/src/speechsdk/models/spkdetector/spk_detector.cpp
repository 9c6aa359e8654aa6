/*
 * Judges from each power spectrum whether a steady tone or an alert sound is present.
 * spk_detector_decide finds the peak bin and hands it to AlertStep, if alert state was requested,
 * and to ToneStep; the first shifts one verdict per frame into a bit history, the second sets
 * tone_on and tone_bin. spk_detector_update runs the frame function picked at creation, and
 * spk_detector_hangover then merges both verdicts into the returned flag and holds it after a long
 * tone. The history sits in the detector and its alert state, so blocks must arrive in order.
 */
#include "speechsdk/models/spkdetector/spk_detector.h"

#include <cmath>
#include <cstdlib>

#include "speechsdk/models/spkdetector/spk_detector_steps.h"
#include "speechsdk/runtime/se_avx2.h"

// The 49 values mirror about entry 24, so a change on one side needs the same change on the other
// to keep the symmetry.
const float spk_detector_taps[SPK_DET_TAPS] = {
    -0.00101101375f, -5.643451e-05f, -0.000389137334f, -0.00240969541f, -0.0045167082f,  -0.0040537077f,
    -0.00106746366f, -0.000236483858f, -0.00587651692f, -0.0142983664f, -0.0153241018f, -0.00553336972f,
    0.00274081179f,  -0.0065710363f,  -0.0297241732f,  -0.0399192609f,  -0.0180422794f, 0.0149954874f,
    0.011641046f,    -0.0441766344f,  -0.0979337022f,  -0.0632037148f,  0.0864319131f,  0.26855436f,
    0.350662947f,    0.26855436f,     0.0864319131f,   -0.0632037148f,  -0.0979337022f, -0.0441766344f,
    0.011641046f,    0.0149954874f,   -0.0180422794f,  -0.0399192609f,  -0.0297241732f, -0.0065710363f,
    0.00274081179f,  -0.00553336972f, -0.0153241018f,  -0.0142983664f,  -0.00587651692f, -0.000236483858f,
    -0.00106746366f, -0.0040537077f,  -0.0045167082f,  -0.00240969541f, -0.000389137334f, -5.643451e-05f,
    -0.00101101375f};

namespace {

// ---- alert detector -------------------------------------------------------

void LevelAnalysis(spk_alert_state* a) {
    // Twenty analyses, one every four frames, span the 80 frames of the level history. Until it is
    // full its zero entries would distort the segment figures, so only the newest level and the
    // peak are followed.
    if (a->warmup >= 1) {
        a->warmup -= 1;
        a->cur_level_db = a->level_tail_sum[9] / 8.0f;
        if (a->cur_level_db > a->peak_level_db) a->peak_level_db = a->cur_level_db;
        a->low_db = -40.0f;
        return;
    }
    // Tail j sums everything from segment j to the newest, so neighbouring tails differ by one
    // segment of eight frames. Segment 0 is the oldest and 9 the newest; dividing by 7 gives the
    // sample variance.
    for (int j = 0; j < 10; ++j) {
        const float ds = a->level_tail_sum[j] - a->level_tail_sum[j + 1];
        const float dq = a->level_tail_sq[j] - a->level_tail_sq[j + 1];
        a->seg_mean[j] = ds / 8.0f;
        a->seg_var[j] = (dq - ds * a->seg_mean[j]) / 7.0f;
    }
    a->cur_level_db = a->seg_mean[9];
    float maxm = -100.0f, minm = 100.0f;
    int jmax = 0, jmin = 0;
    for (int j = 0; j < 10; ++j) {
        if (a->seg_mean[j] > maxm) {
            maxm = a->seg_mean[j];
            jmax = j;
        }
        if (a->seg_mean[j] < minm) {
            minm = a->seg_mean[j];
            jmin = j;
        }
    }
    float vmax = a->seg_var[0] > 0.0f ? a->seg_var[0] : 0.0f;
    float vearly = vmax;  // largest variance of segments 0..2
    bool late_larger = false;
    for (int j = 1; j < 10; ++j) {
        if (j >= 3 && a->seg_var[j] > vearly) late_larger = true;
        if (a->seg_var[j] > vmax) vmax = a->seg_var[j];
        if (j < 3) vearly = vmax;
    }
    if (maxm > a->peak_level_db) {
        a->peak_level_db = maxm;
    } else if (!late_larger && vmax > 60.0f && jmin < jmax && maxm >= a->high_db && maxm >= minm + 30.0f) {
        // A clear onset restarts the peak at this analysis's loudest segment.
        a->peak_level_db = maxm;
    }
    float t;
    // A steady quietest segment serves as the floor, but no lower than 40 dB under the peak: a
    // peak of -20 and a floor of -50 give low_db -40 and high_db -34.
    if (a->seg_var[jmin] < 10.0f && (vmax > 200.0f || maxm > minm + 16.0f)) {
        t = a->peak_level_db - 40.0f;
        if (minm > t) t = minm;
    } else {
        // Without a steady floor the thresholds stay, unless the newest segment lies more than 10
        // dB under low_db. With low_db at -40 and a peak of -20, a newest segment of -55 brings
        // them to -45 and -39.
        if (a->seg_mean[9] + 10.0f >= a->low_db) return;
        t = a->peak_level_db - 40.0f;
        if (a->seg_mean[9] > t) t = a->seg_mean[9];
    }
    a->low_db = t + 10.0f;
    a->high_db = t + 16.0f;
}

void AlertStep(spk_alert_state* a, const float* P, float pmax, int kpk) {
    // The tracked bin is kept while its power is within about 3 dB of the peak, so two nearly
    // equal peaks do not make the bin history jump.
    if (a->track_bin < 13 || static_cast<double>(pmax) * 0.501187233627272 > static_cast<double>(P[a->track_bin]))
        a->track_bin = kpk;
    const float pt = P[a->track_bin];
    float lf = 100.0f * log10f(pt > 1e-8f ? pt : 1e-8f);  // NaN picks the floor
    if (!(lf < 32767.0f)) lf = 32767.0f;
    // Levels are stored in tenths of a dB, so a power of 0.01 becomes -200; the clamp above keeps
    // them within int16_t.
    const int32_t level = static_cast<int32_t>(lf);  // truncated, >= -800

    const int pos = a->hist_pos;
    const int64_t ob = a->bin_hist[pos], ol = a->level_hist[pos];
    const int64_t nb = a->track_bin, nl = level;
    // Integer sums let the entry leaving the ring be taken out exactly, so they do not drift as
    // float sums would.
    a->bin_sum += nb - ob;
    a->bin_sq_sum += nb * nb - ob * ob;
    a->level_sum += nl - ol;
    a->level_sq_sum += nl * nl - ol * ol;
    a->bin_hist[pos] = static_cast<int16_t>(nb);
    a->level_hist[pos] = static_cast<int16_t>(nl);
    a->hist_pos = pos + 1 == SPK_ALERT_HIST ? 0 : pos + 1;

    const int old_phase = a->phase;
    a->phase = (a->phase + 1) & 3;
    // Runs every fourth frame and before the tails are rebuilt below, so it works on the tails of
    // the previous frame.
    if (old_phase == 3) LevelAnalysis(a);

    // Tails, oldest entry first: entry i of the tails covers ages i..79.
    int64_t s1 = a->bin_sum, s2 = a->bin_sq_sum, l1 = a->level_sum, l2 = a->level_sq_sum;
    for (int i = 0, idx = a->hist_pos; i < SPK_ALERT_HIST; ++i) {
        a->bin_tail_sum[i] = s1;
        a->bin_tail_sq[i] = s2;
        if ((i & 7) == 0) {
            a->level_tail_sum[i >> 3] = static_cast<float>(l1) * 0.1f;
            a->level_tail_sq[i >> 3] = static_cast<float>(l2) * 0.01f;
        }
        const int64_t b = a->bin_hist[idx], l = a->level_hist[idx];
        s1 -= b;
        s2 -= b * b;
        l1 -= l;
        l2 -= l * l;
        idx = idx + 1 == SPK_ALERT_HIST ? 0 : idx + 1;
    }

    const int m0 = a->mode;
    static const int kN[5] = {80, 40, 20, 10, 5};
    double var80 = 0.0;
    a->mode = 0;
    for (int t = 0; t < 5; ++t) {
        const int n = kN[t];
        // The tail at 80 - n sums the newest n bins. Windows are tried from longest to shortest,
        // so mode names the longest one with a variance below 2.25: 80 frames give 5, five frames
        // give 1, none leaves 0.
        const double S1 = static_cast<double>(a->bin_tail_sum[SPK_ALERT_HIST - n]);
        const double S2 = static_cast<double>(a->bin_tail_sq[SPK_ALERT_HIST - n]);
        const double var = (S2 - S1 * S1 / n) / (n - 1);
        if (t == 0) var80 = var;
        if (var < 2.25) {
            a->mode = 5 - t;
            break;
        }
    }

    bool quiet;
    if (a->cur_level_db > a->high_db) {
        a->loud_hold = 50;
        if (a->since_full < 101 && a->onset_left == 0) a->onset_left = 90;
        quiet = false;
    } else if (a->loud_hold >= 1) {
        // Once the level drops, the hold of 50 gives 20 frames that still count as loud and 30
        // that count as quiet. After it, each quiet frame refills the onset budget.
        quiet = a->loud_hold < 31;
        a->loud_hold -= 1;
    } else {
        a->onset_left = 90;
        quiet = true;
    }
    if (a->onset_left > 0) a->onset_left -= 1;
    a->bits <<= 1;
    bool bit = false;

    if (a->mode >= 1) {
        if (var80 >= 2.25) {
            const float g = pmax < 1e-7f ? 1.0f : 1.0f / pmax;
            const float wa = m0 == 0 ? 1.0f : 0.264692545f;
            // The onset spectrum learns only in mode 1 while at least 70 frames of the budget
            // remain. If the previous mode was 0 a weight of 1 replaces the old spectrum instead
            // of blending with it.
            const float wb = (a->mode == 1 && a->onset_left >= 70) ? (m0 == 0 ? 1.0f : 0.141078591f) : 0.0f;
            for (int k = 0; k < SPK_DET_BINS; ++k) {
                const float v = P[k] * g;
                a->spec_now[k] += (v - a->spec_now[k]) * wa;
                a->spec_onset[k] += (v - a->spec_onset[k]) * wb;
            }
        }
        if (a->cur_level_db < a->low_db || a->track_bin < 13) {
            bit = false;
        } else if (a->mode == 5) {
            bit = true;
        } else if (a->onset_left == 0) {
            bit = false;
        } else if (a->mode == 3 || a->mode == 4 || (a->mode == 2 && a->since_full < 101)) {
            double dot = 0.0, q1 = 0.0, q2 = 0.0;
            float p1 = 0.0f, p2 = 0.0f;
            for (int k = 0; k < SPK_DET_BINS; ++k) {
                dot += static_cast<double>(a->spec_now[k]) * a->spec_onset[k];
                q1 += static_cast<double>(a->spec_now[k]) * a->spec_now[k];
                q2 += static_cast<double>(a->spec_onset[k]) * a->spec_onset[k];
                p1 += a->spec_now[k];
                p2 += a->spec_onset[k];
            }
            double sim = dot;
            // The similarity is the smaller of the shape match and the ratio of total powers. A
            // tiny dot skips the divisions, which could be by zero, and fails the 0.7 test by
            // itself.
            if (dot >= 1e-7) {
                const double qmax = q1 > q2 ? q1 : q2;
                const double pmx = p1 > p2 ? p1 : p2;
                const double pmn = p1 < p2 ? p1 : p2;
                const double s_a = dot / qmax, s_b = pmn / pmx;
                sim = s_a < s_b ? s_a : s_b;
            }
            bit = sim >= 0.7;
        }
    }

    // stable_run counts up in mode 3 or more and down from -1 through a gap; -2000 means there is
    // nothing to resume. A run of 100 frames that returns within 30 gap frames continues from 120.
    if (quiet) {
        a->stable_run = -2000;
        a->saved_run = 0;
    } else if (a->mode >= 3) {
        if (a->stable_run < 0) {
            a->stable_run = a->stable_run >= -30 ? a->saved_run + 20 : 20;
            a->saved_run = 0;
        }
        if (a->stable_run < 2000) {
            if (a->stable_run >= 150) bit = true;
            a->stable_run += 1;
        } else {
            bit = true;
        }
    } else if (a->stable_run >= 1) {  // a run ends
        a->saved_run = a->stable_run >= 30 ? a->stable_run : 0;
        a->stable_run = -1;
        // A run of more than 150 frames keeps the bit set through the first 35 frames of a gap,
        // after which saved_run is dropped.
        if (a->saved_run >= 151) bit = true;
    } else if (a->stable_run >= -1999) {
        const int old = a->stable_run;
        a->stable_run -= 1;
        int v = a->saved_run;
        if (old < -34) {
            v = 0;
            a->saved_run = 0;
        }
        if (v >= 151) bit = true;
    }

    if (bit) a->bits |= 1u;
    if ((a->bits & 0xFFFFu) == 0xFFFFu)
        a->since_full = 0;
    else if (a->since_full <= 1999)
        a->since_full += 1;
}

// ---- tone rules -----------------------------------------------------------

void ReleaseTone(spk_detector* d) {
    d->tone_bin = 0;
    d->tone_on = 0;
    d->mid_frames = 0;
    // At 1e6 the power rule that holds a modulated tone in ToneStep stays out of play for peaks
    // below that value.
    d->release_power = 1e6f;
}

void ToneStep(spk_detector* d, const float* P, float pmax, int kpk) {
    int cbest = 0, bbest = 0;
    bool few_strong = true;
    if (pmax <= 1e-8f || kpk == 0) {
        for (int32_t& c : d->stable_count) c = 0;
        d->sparse_frames = 0;
        d->peaky_frames = 0;
    } else {
        int live = 0;
        float w = 1.0f, W = 0.0f;
        for (int k = 0; k < SPK_DET_BINS; ++k) {
            const float p = P[k];
            // A bin is stable while within 1 dB of ref_power and 20 dB of the peak. The reference
            // moves only when the count restarts, so slow drift adds up and ends the run too.
            if (p < pmax * 0.01f || p > d->ref_power[k] * 1.2589254f || p < d->ref_power[k] * 0.7943282f) {
                d->ref_power[k] = p;
                d->stable_count[k] = 0;
            } else {
                d->stable_count[k] += 1;
            }
            if (p > pmax * 0.0001f) {
                ++live;
                // A strong bin costs 1 and each weaker live bin 0.1 more than the one before, so
                // wide skirts weigh more. One strong and four weak bins make 1 + 1.1 + 1.2 + 1.3 +
                // 1.4 = 6, and 1 - 6/81 = 0.93 is peaky.
                w = p >= pmax * 0.1f ? 1.0f : static_cast<float>(static_cast<double>(w) + 0.1);
                W += w;
            }
        }
        if (live < 65) {
            if (d->sparse_frames != 40) d->sparse_frames += 1;
        } else {
            d->sparse_frames = 0;
        }
        const int lo = kpk - 4 > 0 ? kpk - 4 : 0;
        const int hi = kpk + 4 < SPK_DET_BINS - 1 ? kpk + 4 : SPK_DET_BINS - 1;
        for (int k = lo; k <= hi; ++k) {
            if (d->stable_count[k] > cbest) {
                cbest = d->stable_count[k];
                bbest = k;
            }
        }
        const bool peaky = 1.0f - W / 81.0f >= 0.59f;
        bool low_max = false;
        int maxima = 0, strong = 0;
        if (peaky) {
            for (int k = 1; k < SPK_DET_BINS - 1; ++k) {
                // Mixing >= and > counts a flat top once.
                const bool is_max = P[k] >= pmax * 0.01f && P[k] >= P[k - 1] && P[k] > P[k + 1];
                if (!is_max) continue;
                if (k <= 7) {
                    low_max = true;
                    break;
                }
                ++maxima;
                if (P[k] >= pmax * 0.1f) ++strong;
            }
        }
        if (peaky && !low_max) {
            d->peaky_frames = maxima <= 9 ? d->peaky_frames + 1 : 0;
            few_strong = strong < 2;
        } else {
            d->peaky_frames = 0;
        }
    }

    const int rp = d->ring_pos;
    d->peak_power_sum += pmax - d->peak_power_ring[rp];
    d->peak_power_ring[rp] = pmax;
    d->peak_bin_ring[rp] = kpk;
    d->ring_pos = rp + 1 == SPK_DET_RING ? 0 : rp + 1;

    int bmin = d->peak_bin_ring[0], bmax = d->peak_bin_ring[0];
    float pmin20 = d->peak_power_ring[0], pmax20 = d->peak_power_ring[0];
    for (int i = 1; i < SPK_DET_RING; ++i) {
        if (d->peak_bin_ring[i] < bmin) bmin = d->peak_bin_ring[i];
        if (d->peak_bin_ring[i] > bmax) bmax = d->peak_bin_ring[i];
        if (d->peak_power_ring[i] < pmin20) pmin20 = d->peak_power_ring[i];
        if (d->peak_power_ring[i] > pmax20) pmax20 = d->peak_power_ring[i];
    }
    const bool narrow = bmin >= 10 && bmax - bmin <= 3;

    if (d->tone_on) {
        // A tone stays while its bin remains the steadiest near the peak, or moves to a new bin
        // with enough support. A modulated one also holds while a peak in the ring reaches
        // release_power. A silent frame leaves bbest at 0.
        if (d->tone_bin == bbest) return;
        if (d->peaky_frames >= 9 && cbest >= 6) {
            d->tone_bin = bbest;
        } else if (narrow && pmax20 >= d->release_power) {
            if (bbest > 0) d->tone_bin = bbest;
        } else {
            ReleaseTone(d);
        }
        return;
    }

    if (kpk >= 40 && kpk <= 42) {
        const int before = d->mid_frames;
        d->mid_frames += 1;
        if (few_strong && cbest >= 10 && cbest <= 15 && before >= 8) {
            d->tone_on = 1;
            d->tone_bin = bbest;
            d->release_power = 1e6f;
            return;
        }
    } else {
        d->mid_frames = 0;
    }
    if (d->peaky_frames >= 9) {
        // A sparse spectrum needs 21 stable frames outside a hangover; otherwise 6 are enough, so
        // a tone that returns during the hangover is caught sooner.
        const int t = (d->sparse_frames >= 17 && d->hangover < 1) ? 20 : 5;
        if (cbest > t) {
            d->tone_on = 1;
            d->tone_bin = bbest;
            d->release_power = 1e6f;
            return;
        }
    }
    if (d->peaky_frames < 2) return;
    // Modulated tone: a narrow peak whose power alternates about its mean.
    const float mean = d->peak_power_sum * 0.05f;
    const float mid = (pmin20 + pmax20) * 0.5f;
    // Powers swinging between 1 and 3 have a midpoint of 2, so their mean must lie between 1.85
    // and 2.15. A flat ring is refused first, as it would divide by zero, and the negated tests
    // also reject NaN.
    if (!narrow || !(pmax20 > mid)) return;
    if (!(std::fabs((mean - mid) / (pmax20 - mid)) < 0.15f)) return;
    // ring_pos now points at the oldest entry. The search starts on the other side of the mean
    // from it, and three changes of side count as alternation.
    float s = mean > d->peak_power_ring[d->ring_pos] ? 1.0f : -1.0f;
    int crossings = 0;
    for (int i = 0, idx = d->ring_pos; i < SPK_DET_RING; ++i) {
        if ((d->peak_power_ring[idx] - mean) * s > 0.0f) {
            ++crossings;
            s = -s;
        }
        idx = idx + 1 == SPK_DET_RING ? 0 : idx + 1;
    }
    if (crossings >= 3) {
        d->tone_on = 1;
        d->tone_bin = bmax;
        d->release_power = pmax20 * 0.1f;
    }
}

}  // namespace

void spk_detector_decide(spk_detector* det, const float* power) {
    // If no bin is above zero, both stay 0 and ToneStep takes the frame as silence. Among equal
    // peaks the lowest bin wins.
    float pmax = 0.0f;
    int kpk = 0;
    for (int k = 0; k < SPK_DET_BINS; ++k) {
        if (power[k] > pmax) {
            pmax = power[k];
            kpk = k;
        }
    }
    if (det->alert) AlertStep(det->alert, power, pmax, kpk);
    ToneStep(det, power, pmax, kpk);
}

void spk_detector_power_decide(spk_detector* det) {
    // Works in place: bin k is written after 2k and 2k + 1 are read, so going upwards never
    // overwrites an unread value.
    for (int k = 0; k < SPK_DET_BINS; ++k) {
        const float re = det->spectrum[2 * k], im = det->spectrum[2 * k + 1];
        det->spectrum[k] = re * re + im * im;
    }
    spk_detector_decide(det, det->spectrum);
}

spk_detector* spk_detector_create(int flags) {
    auto* d = static_cast<spk_detector*>(std::calloc(1, sizeof(spk_detector)));
    if (!d) return nullptr;
    if (flags & SPK_DETECTOR_ALERT) {
        auto* a = static_cast<spk_alert_state*>(std::calloc(1, sizeof(spk_alert_state)));
        if (!a) {
            std::free(d);
            return nullptr;
        }
        a->peak_level_db = -90.0f;
        a->warmup = 20;
        // Starting at the limit makes the tests for a full pattern in the last 100 frames fail
        // until one has occurred.
        a->since_full = 2000;
        d->alert = a;
    }
    for (float& r : d->ref_power) r = 1e-15f;
    d->frame_fn = se_use_avx2() ? spk_detector_frame_avx2 : spk_detector_frame;
    return d;
}

void spk_detector_destroy(spk_detector* det) {
    if (!det) return;
    std::free(det->alert);
    std::free(det);
}

int spk_detector_hangover(spk_detector* det, int before, int n) {
    // A block of 160 counts one step and one of 320 two, so the 37 steps that earn a hangover take
    // 37 or 19 calls, and its 20 steps last 20 or 10.
    const int step = n == 160 ? 1 : 2;
    bool alert = false;
    if (det->alert) {
        const uint64_t b = det->alert->bits;
        // Either the newest six verdicts are set, or nine older ones are set with at least one
        // among the seven since, which bridges short gaps.
        alert = (b & 0x3Fu) == 0x3Fu || ((b & 0xFF80u) == 0xFF80u && (b & 0x7Fu) != 0);
    }
    if (alert || det->tone_on == 1) {
        det->tone_run += step;
        det->hangover = det->tone_run >= 37 ? 20 : 0;
        return 1;
    }
    det->tone_run = 0;
    if (det->hangover > 0) {
        det->hangover -= step;
        return 1;
    }
    // before is tone_on from ahead of this block, so a tone that ended inside the block is
    // reported once more.
    return before;
}

int spk_detector_update(spk_detector* det, const float* samples, int n) {
    if (!det || !samples || n < 0 || n > SPK_DET_MAX_BLOCK) return 0;
    const int before = det->tone_on;
    det->frame_fn(det, samples, n);
    return spk_detector_hangover(det, before, n);
}
