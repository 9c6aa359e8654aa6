#pragma once
// The render models' frame step, written once over a form: included by
// renderbwe.cpp (portable, no contraction) and renderbwe_avx2.cpp (AVX2+FMA,
// where the compiler fuses the dot products and the smoothing), each with its
// own Form and everything here internal to that file.
//
// Form provides: Analyze, Synthesize (the 160-point STFT of four frames),
// Classifier, FadeIn, Energies (the runtime's), InvMagnitude(m2) = 1/sqrt(m2)
// (the twin's reciprocal-square-root estimate with one Newton step).
#include <cmath>
#include <cstring>

#include "speechsdk/models/renderbwe/renderbwe.h"

namespace {

constexpr float kEnergyScale = 0.019559678f;

// Softmax of one 64-score head in place. The larger score is subtracted
// before the exponential so that a large score gives its probability, not
// inf / inf; a NaN score gives NaN sums and so zero probabilities.
inline void Probabilities(float* z) {
    float top = z[0];
    for (int32_t k = 1; k < 64; ++k) top = z[k] > top ? z[k] : top;
    double sum = 0.0;
    for (int32_t k = 0; k < 64; ++k) {
        z[k] = std::exp(z[k] - top);
        sum += z[k];
    }
    if (sum >= 1e-16) {
        const double inv = 1.0 / sum;
        for (int32_t k = 0; k < 64; ++k) z[k] = static_cast<float>(z[k] * inv);
    } else {
        for (int32_t k = 0; k < 64; ++k) z[k] = 0.0f;
    }
}

// Phasors of bins 1..38 of one spectrum.
inline void Phasors(const float* X, float* ph) {
    for (int32_t k = 1; k <= 38; ++k) {
        const double re = X[2 * k], im = X[2 * k + 1];
        const double m = std::sqrt(re * re + im * im);
        if (m > 1e-16) {
            ph[2 * (k - 1)] = static_cast<float>(re / m);
            ph[2 * (k - 1) + 1] = static_cast<float>(im / m);
        } else {
            ph[2 * (k - 1)] = static_cast<float>(re * m);
            ph[2 * (k - 1) + 1] = static_cast<float>(im * m);
        }
    }
}

// Expected envelope on the copied phases: bins 38..80 of X.
inline void BandSynthesis(bwe200cls_model* r, float* X) {
    const float* p1 = r->z;
    const float* p2 = r->z + 64;
    float E = 0.0f;
    for (int32_t k = 0; k < 64; ++k) E += p2[k] * kBweLevelGrid[k];
    for (int32_t j = 0; j <= 42; ++j) {
        float d = 0.0f;
        for (int32_t k = 0; k < 64; ++k) d += p1[k] * kBweCodebook[5 + j][k];
        const float e = static_cast<float>(static_cast<double>(E + d) * 0.05);
        r->amp[j] = std::pow(10.0f, e);
    }
    for (int32_t j = 0; j <= 41; ++j) {
        const float* ph = r->phasor + 2 * (j % 38);
        X[2 * (38 + j)] = r->amp[j] * ph[0];
        X[2 * (38 + j) + 1] = r->amp[j] * ph[1];
    }
    X[160] = r->amp[42];
    X[161] = 0.0f;
}

// Writes the 80 newest samples of spectral frame f into the classifier ring
// from (80c + 6) mod 86 and points the counter at the oldest sample.
inline void FeedClassifier(bwe200cls_model* r, const float* samples) {
    const int32_t c = r->ring_pos;
    int32_t at = (80 * c + 6) % 86;
    for (int32_t i = 0; i < 80; ++i) {
        r->cls_ring[at] = samples[i];
        at = at == 85 ? 0 : at + 1;
    }
    const int32_t counter = (80 * c) % 86;
    std::memcpy(&r->cls_ring[86], &counter, sizeof counter);
}

// Extension control: the state machine on the noise level L (dB).
inline void Control(bwe200cls_model* r) {
    const float L = r->base.level_db;
    if (r->ext_state == 0) {
        if (L >= -24.0f) {
            r->ext_state = 2;
            r->target = 0.0f;
        } else if (L >= -30.0f) {
            r->ext_state = 1;
            r->target = 0.5f;
        }
    } else if (L <= -33.0f || std::isnan(L)) {
        r->ext_state = 0;
        r->target = 1.0f;
    } else if (r->ext_state == 1 && L >= -24.0f) {
        r->ext_state = 2;
        r->target = 0.0f;
    }
}

template <typename Form>
void ApplyMask(bwe200cls_model* r) {
    for (int32_t i = 0; i < 4 * 81; ++i) {
        float a = r->M[2 * i], b = r->M[2 * i + 1];
        const float m2 = a * a + b * b;
        if (m2 >= 100.0f) {
            const float s = 10.0f * Form::InvMagnitude(m2);
            a *= s;
            b *= s;
        }
        const float xr = r->X[2 * i], xi = r->X[2 * i + 1];
        r->Y[2 * i] = a * xr - b * xi;
        r->Y[2 * i + 1] = a * xi + b * xr;
    }
}

inline void Energies(bwe200cls_model* r) {
    float sx = 0.0f, sy = 0.0f, sd = 0.0f;
    for (int32_t f = 0; f < 4; ++f)
        for (int32_t k = 1; k <= 44; ++k) {
            const float* x = r->X + f * kBweSpectrumFloats + 2 * k;
            const float* y = r->Y + f * kBweSpectrumFloats + 2 * k;
            sx += x[0] * x[0] + x[1] * x[1];
            sy += y[0] * y[0] + y[1] * y[1];
            const float dr = x[0] - y[0], di = x[1] - y[1];
            sd += dr * dr + di * di;
        }
    nn_model& m = r->base;
    m.removed_sum = 0.0f;
    m.out_sum = 0.0f;
    m.removed_energy = sd * kEnergyScale;
    m.out_energy = sy * kEnergyScale;
    m.in_energy = sx * kEnergyScale;
    m.snr = static_cast<float>(static_cast<double>(sy) / (static_cast<double>(sd) + 2.2204e-07));
    m.snr_db = 10.0f * std::log10(m.snr + 1e-7f);
}

template <typename Form>
void Process(nn_model* model, const float* in, float* out, int32_t mode) {
    auto* r = reinterpret_cast<bwe200cls_model*>(model);
    nn_model& m = r->base;
    const int32_t H = r->history_len;
    float* buf = m.history;
    if ((m.flags & kNnModelBypass) != 0) {
        if ((mode & 1) != 0) std::memcpy(buf + H, in, sizeof(float) * kNnModelFrame);
        if ((mode & 2) == 0) return;
        if ((m.flags & kNnModelEnergies) != 0) Form::Energies(model, buf, buf);
        std::memmove(out, buf, sizeof(float) * kNnModelFrame);
        std::memmove(buf, buf + kNnModelFrame, sizeof(float) * static_cast<size_t>(H));
        return;
    }
    if ((mode & 1) != 0) {
        std::memcpy(buf + H, in, sizeof(float) * kNnModelFrame);
        Form::Analyze(buf, r->X, r->work);
        for (int32_t f = 0; f < 4; ++f) {
            float* X = r->X + f * kBweSpectrumFloats;
            Phasors(X, r->phasor);
            FeedClassifier(r, buf + 80 + 80 * f);
            Form::Classifier(r->z, r->cls_ring, r->cls_state);
            if (r->warmup > 0) {
                --r->warmup;
            } else {
                Probabilities(r->z);
                Probabilities(r->z + 64);
                BandSynthesis(r, X);
            }
            r->ring_pos = (r->ring_pos + 1) % 86;
        }
        m.forward(r->M, r->X, m.state, mode == 1 ? 1 : 0, 0);
        if ((mode & 2) == 0) return;
    } else if ((mode & 2) != 0) {
        m.forward(r->M, r->X, m.state, 0, 1);
    } else {
        return;
    }
    Control(r);
    bool masked = true;
    if (r->start_count > 90) {
        m.out_gain = 0.0f;
        masked = r->start_count == 91;
        --r->start_count;
        if (!masked) std::memcpy(r->Y, r->X, sizeof r->Y);
    } else {
        m.out_gain = m.out_gain + static_cast<float>(static_cast<double>(r->target - m.out_gain) * 0.09);
        if (r->start_count > 0) --r->start_count;
    }
    if (masked) ApplyMask<Form>(r);
    for (int32_t f = 0; f < 4; ++f) {
        float* Y = r->Y + f * kBweSpectrumFloats;
        for (int32_t k = 42; k <= 80; ++k) {
            const float g = kBweBandWeights[k - 42] * m.out_gain;
            Y[2 * k] *= g;
            Y[2 * k + 1] *= g;
        }
    }
    if ((m.flags & kNnModelEnergies) != 0) Energies(r);
    Form::Synthesize(r->Y, out, r->overlap);
    for (int32_t i = 0; i < kNnModelFrame; ++i) out[i] *= 0.8f;
    if (m.fade_count > 0) Form::FadeIn(model, buf, out);
    std::memmove(buf, buf + kNnModelFrame, sizeof(float) * static_cast<size_t>(H));
}

}  // namespace
