// The noise-removal wrapper: record, constructor, bind, destroy, the shared
// frame step, the portable bin loops, the engagement stage and the status
// formatter.
#include "speechsdk/models/bnr/bnr.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dsp/stft/se_stft_160.h"
#include "speechsdk/models/bnr/bnr_steps.h"
#include "speechsdk/models/se200/se200.h"
#include "speechsdk/runtime/se_agc.h"
#include "speechsdk/runtime/se_avx2.h"
#include "speechsdk/runtime/se_model.h"

const float bnr_loudness_weights[kBnrBands] = {
    4.7637495e-14f, 0.012302687f, 0.083176374f, 0.19838031f, 0.33113113f, 0.4786301f,  0.61049771f,
    0.72561055f,    0.83176374f,  0.92299169f,  1.0f,        1.0667537f,  1.1235907f,  1.170163f,
    1.2071048f,     1.2360086f,   1.2589254f,   1.2778761f,  1.2936968f,  1.3069531f,  1.3182567f,
    1.3280982f,     1.3363601f,   1.3427702f,   1.347059f,   1.3489629f,  1.3483446f,  1.3455415f,
    1.3410153f,     1.3352295f,   1.3286442f,   1.3217127f,  1.3148686f,  1.3082676f,  1.3017955f,
    1.2953286f,     1.2887459f,   1.2819288f,   1.2747611f,  1.2671299f,
};

namespace {

constexpr int32_t kFrame = kNnModelFrame;  // 320
constexpr int32_t kSpec = 162;             // floats per 81-bin spectrum

// Relies on base being the first member of bnr_model, so that the header and the record share one
// address; base must stay first.
bnr_model* Bnr(nn_model* m) { return reinterpret_cast<bnr_model*>(m); }

// Truncation toward zero into an int that the ring sum cannot overflow: a
// non-finite or absurd loudness (NaN or infinite input audio) must not reach
// an out-of-range conversion.
int32_t Truncate(float x, float limit) {
    // Only NaN differs from itself. Both limit tests below are false for NaN, so without this line
    // it would reach the cast.
    if (!(x == x)) return 0;
    if (x > limit) x = limit;
    if (x < -limit) x = -limit;
    return static_cast<int32_t>(x);
}

// Status value: v s limited to -1024..1023, truncated, times 32.
int16_t Q(float v, float s) {
    // With v = -26.04 and s = 10, x is -260.4, the cast drops the fraction and the result is -260
    // * 32 = -8320. The limits keep the product inside int16_t: 1023 * 32 = 32736 and -1024 * 32 =
    // -32768.
    float x = v * s;
    if (!(x == x)) return 0;
    if (x > 1023.0f) x = 1023.0f;
    if (x < -1024.0f) x = -1024.0f;
    return static_cast<int16_t>(static_cast<int32_t>(x) * 32);
}

// 10 log10(v) when v > t (in double), else d; the logarithm in single.
float Db(float v, double t, float d) { return static_cast<double>(v) > t ? 10.0f * std::log10(v) : d; }

// Bins 0 and 80 are summed apart from bins 1..79 because, in the half spectrum of a real signal,
// each inner bin also stands for its mirror image. The caller doubles the inner sum to account for
// that.
void FramePowerSums(const float* X, float* edges, float* inner) {
    float s = 0.0f;
    for (int32_t i = 2; i < 160; ++i) s += X[i] * X[i];
    *inner = s;
    *edges = X[0] * X[0] + X[1] * X[1] + X[160] * X[160] + X[161] * X[161];
}

// Per spectrum frame, gathers the energy before the gains (ex), after them (ey) and of the
// difference X - M X (en). The product is formed only for measuring and lev_spec is left as it
// was, so this has to run before the gains are applied in place.
void EnergiesPortable(bnr_model* b) {
    float ex[4], ey[4], en[4];
    for (int32_t f = 0; f < 4; ++f) {
        const float* X = b->lev_spec + kSpec * f;
        const float* M = b->mask_buf + kSpec * (f + 1);
        float sx[2] = {0.0f, 0.0f}, sy[2] = {0.0f, 0.0f}, sn[2] = {0.0f, 0.0f};  // [edges, inner]
        for (int32_t k = 0; k < 81; ++k) {
            const float xr = X[2 * k], xi = X[2 * k + 1], mr = M[2 * k], mi = M[2 * k + 1];
            const float yr = mr * xr - mi * xi;
            const float yi = mr * xi + mi * xr;
            const float dr = xr - yr, di = xi - yi;
            const int32_t at = (k == 0 || k == 80) ? 0 : 1;
            sx[at] += xr * xr + xi * xi;
            sy[at] += yr * yr + yi * yi;
            sn[at] += dr * dr + di * di;
        }
        ex[f] = sx[0] + 2.0f * sx[1];
        ey[f] = sy[0] + 2.0f * sy[1];
        en[f] = sn[0] + 2.0f * sn[1];
    }
    bnr_store_energies(b, ex, ey, en);
}

// Writes G * M * X + a * X over X for all four spectra in one flat loop. Both parts of a bin are
// read before either is written, which is what allows working in place.
void ApplyPortable(float* spectrum, const float* gains, float G, float a) {
    for (int32_t i = 0; i < kBnrSpectra; i += 2) {
        const float xr = spectrum[i], xi = spectrum[i + 1], mr = gains[i], mi = gains[i + 1];
        const float yr = mr * xr - mi * xi;
        const float yi = mr * xi + mi * xr;
        spectrum[i] = G * yr + a * xr;
        spectrum[i + 1] = G * yi + a * xi;
    }
}

const bnr_form kPortable = {se_stft_analyze_160_x4, se_stft_synthesize_160_x4, bnr_frame_power, EnergiesPortable,
                            ApplyPortable};

}  // namespace

bnr_model* bnr_create(uint32_t flags, const float* vad, int32_t delay) {
    int32_t d = delay;
    // Only an exact delay of 0 lets flag bit 0 pick the long history; a delay of 40 with the bit
    // set stays 40 and ends up with the default of 80.
    if ((flags & kNnModelLongDelay) != 0 && delay == 0) d = kBnrLongDelay;
    // raw_buf holds history_len + 320 samples: refuse before allocating.
    if (d > kBnrMaxHistory) return nullptr;
    const bool wide = se_use_avx2() != 0;
    auto* b = static_cast<bnr_model*>(std::calloc(1, sizeof(bnr_model)));
    if (b == nullptr) return nullptr;
    b->denoiser = se200_create(0, 0);
    if (b->denoiser != nullptr) {
        se_model_reset(b->denoiser);
        nn_model& m = b->base;
        m.flags = flags;
        m.descriptor = b->denoiser->descriptor;
        m.delay = m.history_len = kBnrDelay;
        m.frame_len = kBnrDelay;
        if (d >= 81) m.delay = m.history_len = m.frame_len = d;
        m.destroy = bnr_destroy;
        m.bind = bnr_bind;
        m.status = bnr_status_format;
        m.process = m.passthrough = wide ? bnr_process_avx2 : bnr_process;
        b->vad = vad;
        b->meter = se_agc_create_meter(kFrame);
        if (b->meter != nullptr) {
            // Unity is needed because calloc left zeros: the smoothing in bnr_decide would
            // otherwise climb from silence, and the status figures take the logarithm of both
            // gains.
            b->agc_gain = b->agc_gain_smooth = 1.0f;
            return b;
        }
    }
    // Reached when the denoiser or the meter could not be created. Thanks to calloc, a part that
    // was never made is a null pointer here, not garbage.
    se_agc_free(b->meter);
    se_model_destroy(b->denoiser);
    std::free(b);
    return nullptr;
}

void bnr_destroy(nn_model* model) {
    if (model == nullptr) return;
    bnr_model* b = Bnr(model);
    se_agc_free(b->meter);
    se_model_destroy(b->denoiser);
    std::free(b);
}

// Clearing the time-domain buffers keeps samples from before the rebind out of the next analyses
// and out of the next overlap-add.
void bnr_bind(nn_model* model, uint32_t flags, int32_t fade_samples) {
    bnr_model* b = Bnr(model);
    if (b->denoiser != nullptr && b->denoiser->bind != nullptr) b->denoiser->bind(b->denoiser, flags, fade_samples);
    std::memset(b->raw_buf, 0, sizeof(b->raw_buf));
    std::memset(b->lev_buf, 0, sizeof(b->lev_buf));
    std::memset(b->synth_overlap, 0, sizeof(b->synth_overlap));
}

// The first half (mode bit 0) leaves its results in the record, namely raw_spec, lev_spec,
// in_power and agc_gain, and the second half (bit 1) works from those alone. The input is read
// only in the first half and out is written only by the synthesis, so one buffer can serve as
// both.
void bnr_frame_step(bnr_model* b, const float* in, float* out, int32_t mode, const bnr_form& form) {
    const int32_t L = b->base.history_len;
    if ((mode & 1) != 0) {
        // New raw samples follow L old ones, while new levelled samples follow 80. Both analyses
        // start at element 0, so with L = 160 the raw spectra and in_power lag the levelled ones
        // by 80 samples.
        std::memcpy(b->raw_buf + L, in, kFrame * sizeof(float));
        form.analyze(b->raw_buf, b->raw_spec, b->stft_work);
        const float p = form.frame_power(b->raw_spec);
        // Written as p >= 1e-9f so that a NaN power also falls to the floor.
        b->in_power = p >= 1e-9f ? p : 1e-9f;
        // The meter sees the decision word as it was before this frame.
        b->agc_gain = se_agc_process(b->meter, b->decision_bits, b->vad, in, b->lev_buf + 80, b->in_power);
        form.analyze(b->lev_buf, b->lev_spec, b->stft_work);
    }
    se_model_forward(b->denoiser, b->lev_spec, b->mask_buf, mode);
    if ((mode & 2) == 0) return;
    // Must come before bnr_decide, which reads the snr_db and frame_gain stored here, and before
    // form.apply, which overwrites the lev_spec being measured.
    form.energies(b);
    se_agc_update_noise_state(b->meter, &b->base.removed_sum);
    float G = 0.0f, a = 0.0f;
    // When bnr_decide returns false, lev_spec keeps the levelled spectra and the synthesis below
    // outputs them without the denoiser's gains.
    if (bnr_decide(b, &G, &a)) form.apply(b->lev_spec, b->mask_buf + kSpec, G, a);
    // Brings in_power to the scale of in_energy: frame power is the spectral sum / 51200, times
    // 320 gives / 160, which is the 0.00625 used in bnr_store_energies. The ratio is therefore
    // levelled power over raw power.
    const float denom = b->in_power * 320.0f;
    const double ratio = static_cast<double>(b->base.in_energy) / (denom > 1e-10f ? static_cast<double>(denom) : 1e-10);
    b->level_ratio = ratio > 1e-9 ? static_cast<float>(ratio) : 1e-9f;
    b->out_power = form.frame_power(b->lev_spec);
    form.synthesize(b->lev_spec, out, b->synth_overlap);
    // The histories move on only in the second half. A mode 1 call has to be followed by a mode 2
    // call before the next frame comes in, or that frame overwrites this one without its tail ever
    // becoming history.
    if (L > 0) std::memmove(b->raw_buf, b->raw_buf + kFrame, static_cast<size_t>(L) * sizeof(float));
    std::memmove(b->lev_buf, b->lev_buf + kFrame, 80 * sizeof(float));
}

void bnr_process(nn_model* model, const float* in, float* out, int32_t mode) {
    bnr_frame_step(Bnr(model), in, out, mode, kPortable);
}

float bnr_frame_power(const float* spectra) {
    float e = 0.0f;
    for (int32_t f = 0; f < 4; ++f) {
        float edges, inner;
        FramePowerSums(spectra + kSpec * f, &edges, &inner);
        e += edges + 2.0f * inner;
    }
    return e * 1.953125e-5f;
}

void bnr_frame_energies(bnr_model* b) { EnergiesPortable(b); }

void bnr_store_energies(bnr_model* b, const float* ex, const float* ey, const float* en) {
    float sx = 0.0f, sy = 0.0f, sn = 0.0f;
    for (int32_t f = 0; f < 4; ++f) {
        // The tiny divisor floor makes a silent frame 0 / 2.2204e-16 = 0, which the next line
        // lifts to 1e-9. That floor also protects bnr_decide: the product of four such gains is
        // 1e-36, still a normal float, so its logarithm stays finite.
        const double q = static_cast<double>(ey[f]) / std::fmax(static_cast<double>(ex[f]), 2.2204e-16);
        b->frame_gain[f] = q > 1e-9 ? static_cast<float>(q) : 1e-9f;
        sx += ex[f];
        sy += ey[f];
        sn += en[f];
    }
    nn_model& m = b->base;
    m.removed_energy = 0.00625f * sn;
    m.out_energy = 0.00625f * sy;
    m.in_energy = 0.00625f * sx;
    // Ratio of the energy kept to the energy removed. If nothing is removed, the divisor floor
    // gives a very large finite value; a silent frame gives 0 and hence -90 dB below.
    m.snr = static_cast<float>(static_cast<double>(sy) / std::fmax(static_cast<double>(sn), 2.2204e-16));
    m.snr_db = m.snr > 1e-9f ? 10.0f * std::log10(m.snr) : -90.0f;
}

// Returns true when the denoiser's gains are to be applied, scaled by *G, with *a_out of the
// unprocessed spectrum added; *G is written only in that case. Each call advances the band
// smoothing, the loudness ring, the hold and the engagement counter, so it must run exactly once
// per frame.
bool bnr_decide(bnr_model* b, float* G, float* a_out) {
    // Band power and loudness of the raw spectra (hold of the last frame).
    const float alpha = b->hold == 0 ? 0.0951625854f : 0.0246900879f;
    float lmax = 0.0f;
    for (int32_t f = 0; f < 4; ++f) {
        const float* X = b->raw_spec + kSpec * f;
        float l = 0.0f;
        for (int32_t k = 0; k < kBnrBands; ++k) {
            const float p = X[2 * k] * X[2 * k] + X[2 * k + 1] * X[2 * k + 1];
            l += bnr_loudness_weights[k] * p;
            // Runs once per spectrum, so four times a frame. After a step in level the smoothed
            // power covers about 33% of the distance in one frame when idle, but only about 10%
            // while the hold is active, so the noise floor moves much more slowly during
            // engagement.
            b->band_power[k] += alpha * (p - b->band_power[k]);
        }
        if (l > lmax) lmax = l;
    }
    const float prod = lmax * 0.0003125f;
    const double floored = static_cast<double>(prod) > 1e-9 ? static_cast<double>(prod) : 1e-9;
    const float lg = std::log10(static_cast<float>(floored));
    b->loudness_db = 10.0f * lg;
    float peak = b->band_power[5], low = b->band_power[5];
    for (int32_t k = 6; k <= 34; ++k) {
        if (b->band_power[k] > peak) peak = b->band_power[k];
        if (b->band_power[k] < low) low = b->band_power[k];
    }
    b->peak_band_power = peak;
    b->floor_db = 10.0f * std::log10(low > 1e-12f ? low : 1e-12f);
    // The ring holds tenths of a dB, so 0.02 is 1 / (5 * 10): five entries of -250 sum to -1250
    // and give a mean of -25 dB. It has to be taken before the update below, which would mix the
    // current frame in.
    const float Lm = 0.02f * static_cast<float>(b->loud_sum);  // the five previous frames
    const int32_t v = Truncate(lg * 100.0f, 1e6f);
    // Replaces the oldest entry in the running sum. Integer entries keep the sum exact however
    // long the stream runs, where floats would gather rounding error.
    b->loud_sum += v - b->loud_ring[b->loud_pos];
    b->loud_ring[b->loud_pos] = v;
    b->loud_pos = b->loud_pos == 4 ? 0 : b->loud_pos + 1;

    // Decision: the first row whose condition holds.
    const float L = b->loudness_db, N = b->floor_db, S = b->base.snr_db;
    uint32_t bit = 0;
    int32_t code;
    bool trigger = true;  // a row that sets the hold to 3
    // Staying engaged takes less than engaging. With Lm = -15, L = -11 and N = -30, a running hold
    // matches code 3 and is renewed, while the idle rows further down yield -1.
    if (b->hold != 0) {
        if (Lm > -10.0f || L > -12.0f) {
            // The bit is set when at least as much energy was removed as kept. It enters
            // decision_bits, which the meter reads on the next frame.
            code = 3;
            bit = S <= 0.0f ? 1u : 0u;
        } else if (L > -20.0f && N > -7.0f) {
            code = 4;
            bit = S <= 0.0f ? 1u : 0u;
        } else if (L > -14.0f && S <= -2.0f) {
            code = 5;
            bit = 1u;
        } else {
            code = 0;
            trigger = false;  // the hold runs down
        }
    } else if (Lm < -12.0f && L > -10.0f) {
        // A sudden onset: the five previous frames average below -12 dB and the current one
        // exceeds -10 dB.
        code = 1;
    } else if (L > -20.0f && N > -5.0f) {
        code = 2;
    } else {
        code = -1;
        trigger = false;
        b->agc_gain_smooth += 0.1f * (b->agc_gain - b->agc_gain_smooth);
    }
    b->decision = code;
    if (trigger) b->hold = 3;
    // Uses the hold before it is counted down. A trigger frame runs with e = 3 and leaves 2; two
    // frames without a trigger then run with e = 2 and e = 1, so the gains last two frames beyond
    // the trigger.
    const int32_t e = b->hold;
    b->decision_bits = (b->decision_bits << 1) | bit;

    // Gains.
    b->shock_gain = 1.0f;
    b->held = 0;
    if (e + b->base.shock_enable == 0) {
        b->engaged_frames = 0;
    } else if (b->engaged_frames < kBnrEngagedMax) {
        ++b->engaged_frames;
    }
    // Up to 25 engaged frames nothing leaks back; at 50 frames a is 0.025, and at the cap of 75 it
    // stops at 0.05, with G lowered to 0.95 to match.
    const float a = b->engaged_frames >= 25 ? static_cast<float>(b->engaged_frames - 25) * 0.001f : 0.0f;
    *a_out = a;
    if (e >= 1) {
        b->hold = e - 1;
        float g = 1.0f;
        if (L > -1.0f) {
            const float lp = std::log10(b->frame_gain[0] * b->frame_gain[1] * b->frame_gain[2] * b->frame_gain[3]);
            // 2.5 * lp is the mean power gain of the four spectra in dB, so the rule acts only
            // when the denoiser took off less than 10 dB. The factor g then adds -2.5 * lp - 20
            // dB, which makes the total -20 dB. With four gains of 0.5, lp is -1.204, the mean is
            // -3 dB and g is 0.141, or -17 dB.
            if (2.5f * lp > -10.0f) {
                g = std::pow(10.0f, -0.125f * lp - 1.0f);
                b->shock_gain = g;
                b->decision = -3;
            }
        }
        *G = (1.0f - a) * g;
        // Set only on this path. Gains applied because of shock_enable alone leave held at 0, and
        // the status then reports the frame as not engaged.
        b->held = 1;
        return true;
    }
    // With the switch on, the gains are applied even without a hold, and the leak grows with the
    // same counter.
    if (b->base.shock_enable != 0) {
        *G = 1.0f - a;
        return true;
    }
    return false;
}

void bnr_engage(bnr_model* b) {
    float G = 0.0f, a = 0.0f;
    if (bnr_decide(b, &G, &a)) ApplyPortable(b->lev_spec, b->mask_buf + kSpec, G, a);
}

int16_t bnr_status_format(nn_model* model, FILE* stream, int32_t selector) {
    // The unsigned cast lets one comparison reject negative selectors too, since -1 becomes
    // 4294967295.
    if (static_cast<uint32_t>(selector) > 8u) return 0;
    const bnr_model* b = reinterpret_cast<const bnr_model*>(model);
    const nn_model& m = b->base;
    switch (selector) {
        case 0: {
            const float P = Db(b->in_power, 1e-9, -90.0f);
            if (stream != nullptr) std::fprintf(stream, "InPwr=[%0.2f] ", static_cast<double>(P));
            return Q(P, 10.0f);
        }
        case 1:
            if (stream != nullptr) {
                const float K = Db(b->peak_band_power, 1e-11, -110.0f);
                std::fprintf(stream, "%cLoudness=[%0.2f :(%0.2f %0.2f)]", b->held == 1 ? '*' : ' ',
                             static_cast<double>(b->loudness_db), static_cast<double>(K),
                             static_cast<double>(b->floor_db));
            }
            return Q(b->loudness_db, 10.0f);
        case 2: {
            // The meter gains are amplitude factors and take 20 log10, while level_ratio is a
            // power ratio and takes 10 log10. The scale of 50 gives steps of 0.02 dB and saturates
            // near +/-20.5 dB. Without a stream the returned figure is A, with one it is R.
            const float A = 20.0f * std::log10(b->agc_gain);
            if (stream == nullptr) return Q(A, 50.0f);
            const float R = 10.0f * std::log10(b->level_ratio);
            const float B = 20.0f * std::log10(b->agc_gain_smooth);
            std::fprintf(stream, "Gain=[%0.2f,%0.2f:%0.2f] ", static_cast<double>(A), static_cast<double>(R),
                         static_cast<double>(B));
            return Q(R, 50.0f);
        }
        case 3: {
            const float O = Db(b->out_power, 1e-12, -120.0f);
            if (stream != nullptr) std::fprintf(stream, "OutPwr=[%0.2f] ", static_cast<double>(O));
            return Q(O, 10.0f);
        }
        case 4:
            if (stream != nullptr)
                std::fprintf(stream, "BNR=%d(%d:%06X) ", static_cast<int>(b->held), static_cast<int>(b->decision),
                             static_cast<unsigned>(b->decision_bits));
            return b->held == 1 ? 16384 : -16384;
        case 5:
            if (stream != nullptr) {
                // 0.003125 is 1 / 320 and turns the frame energy into mean power per sample, on
                // the same scale as bnr_frame_power.
                const float I = Db(m.in_energy * 0.003125f, 1e-10, -100.0f);
                const float U = Db(m.out_energy * 0.003125f, 1e-10, -100.0f);
                const double D = 20.0 * std::log10(std::fmax(static_cast<double>(b->shock_gain), 1e-9));
                std::fprintf(stream, "FrameSnr = %0.2f dB (%0.2f, %0.2f) <%0.2f> ", static_cast<double>(m.snr_db),
                             static_cast<double>(I), static_cast<double>(U), D);
            }
            return Q(m.snr_db, 10.0f);
        case 6: {
            const float I = Db(m.in_energy * 0.003125f, 1e-10, -100.0f);
            if (stream != nullptr) std::fprintf(stream, "BNR_InPwr = %0.2f dB ", static_cast<double>(I));
            return Q(I, 10.0f);
        }
        case 7: {
            const float U = Db(m.out_energy * 0.003125f, 1e-10, -100.0f);
            if (stream != nullptr) std::fprintf(stream, "BNR_OutPwr = %0.2f ", static_cast<double>(U));
            return Q(U, 10.0f);
        }
        // Only selector 8 gets here, because the range check at the top has turned away everything
        // else.
        default: {
            const float R = Db(m.removed_energy * 0.003125f, 1e-10, -100.0f);
            if (stream != nullptr) std::fprintf(stream, "BNR_NsPwr = %0.2f ", static_cast<double>(R));
            return Q(R, 10.0f);
        }
    }
}
