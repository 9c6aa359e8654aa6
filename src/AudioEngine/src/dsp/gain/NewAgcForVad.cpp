/*
 * Levels a frame so that a voice detector gets speech at a usable loudness, by two separate rules.
 * The slow rule measures the mean square and passes it to SlowTrack, which lets GainAjust move the
 * target gain by at most 0.02 dB; Ramp then slides the samples from the current gain to that
 * target. The block rule takes its block length from RvnPreAgcParaInit, or from defaults that fit
 * 480 samples, and gives each block its own gain, with m_fBlockGain carried from block to block
 * and call to call.
 */
#include "dsp/gain/NewAgcForVad.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// y = x * g sample by sample, four at a time where x and y are the same
// buffer or apart (one product per sample either way: the same bits).
void ScaleBlock(const float* x, float* y, int n, float g) {
    int i = 0;
#if defined(__SSE2__)
    const uintptr_t x0 = reinterpret_cast<uintptr_t>(x), y0 = reinterpret_cast<uintptr_t>(y);
    const uintptr_t bytes = static_cast<uintptr_t>(n) * sizeof(float);
    // Partly overlapping buffers fall through to the scalar loop, as storing four products at once
    // could change which input samples the later products read.
    if (x == y || x0 + bytes <= y0 || y0 + bytes <= x0) {
        const __m128 gv = _mm_set1_ps(g);
        for (; i + 4 <= n; i += 4) _mm_storeu_ps(y + i, _mm_mul_ps(_mm_loadu_ps(x + i), gv));
    }
#endif
    for (; i < n; ++i) y[i] = x[i] * g;
}

// Energy of each of `count` blocks of n samples from x, each summed in sample
// order as one block alone; up to four blocks run side by side so their
// sums' add latencies overlap.
void BlockEnergies(const float* x, int n, int count, float* e) {
    int b = 0;
    for (; b + 4 <= count; b += 4) {
        const float* x0 = x + b * n;
        const float* x1 = x0 + n;
        const float* x2 = x1 + n;
        const float* x3 = x2 + n;
        float e0 = 0.0f, e1 = 0.0f, e2 = 0.0f, e3 = 0.0f;
        for (int i = 0; i < n; ++i) {
            e0 += x0[i] * x0[i];
            e1 += x1[i] * x1[i];
            e2 += x2[i] * x2[i];
            e3 += x3[i] * x3[i];
        }
        e[b] = e0;
        e[b + 1] = e1;
        e[b + 2] = e2;
        e[b + 3] = e3;
    }
    for (; b + 2 <= count; b += 2) {
        const float* x0 = x + b * n;
        const float* x1 = x0 + n;
        float e0 = 0.0f, e1 = 0.0f;
        for (int i = 0; i < n; ++i) {
            e0 += x0[i] * x0[i];
            e1 += x1[i] * x1[i];
        }
        e[b] = e0;
        e[b + 1] = e1;
    }
    for (; b < count; ++b) {
        const float* x0 = x + b * n;
        float e0 = 0.0f;
        for (int i = 0; i < n; ++i) e0 += x0[i] * x0[i];
        e[b] = e0;
    }
}

template <typename State>
void SlowTrack(State& s, float p) {
    s.m_fSmoothedPower = 0.995f * s.m_fSmoothedPower + 0.005f * p;
    if (p > 4.5f * s.m_fSmoothedPower) {
        if (!s.m_bSpeechPowerValid) {
            s.m_fSpeechPower = p;
            s.m_bSpeechPowerValid = true;
        } else {
            s.m_fSpeechPower = 0.8f * s.m_fSpeechPower + 0.2f * p;
        }
        s.GainAjust();
    } else if (s.m_bSpeechPowerValid) {
        s.GainAjust();
    }
}

// Holds the target while the gained speech level lies between -35 and -15 dB. At a constant -50 dB
// of speech power and 0 dB of gain, it takes some 750 calls of 0.02 dB to reach -35. The gain
// tests keep the result between 0 and 40 dB.
template <typename State>
void SlowGainAdjust(State& s) {
    float level = 10.0f * std::log10(s.m_fSpeechPower + 1e-10f) + s.m_fCurrentGain;
    s.m_fTargetGain = s.m_fCurrentGain;
    if (level < -35.0f && s.m_fCurrentGain < 39.98f) s.m_fTargetGain = s.m_fCurrentGain + 0.02f;
    if (level > -15.0f && s.m_fCurrentGain > 0.02f) s.m_fTargetGain = s.m_fCurrentGain - 0.02f;
}

float MeanSquare(const float* x, int n) {
    if (!x || n <= 0) return 0.0f;
    double acc = 0.0;
    for (int i = 0; i < n; ++i) acc += static_cast<double>(x[i]) * x[i];
    return static_cast<float>(acc / n);
}

// The ramp is linear in amplitude and stops one step short of a1 at the last sample; the next
// frame starts at a1 itself. Callers must rule out n = 0, which is a divisor here.
template <typename State>
void Ramp(State& s, const float* in, float* out, int n) {
    float a0 = std::pow(10.0f, s.m_fCurrentGain / 20.0f);
    float a1 = std::pow(10.0f, s.m_fTargetGain / 20.0f);
    float step = (a1 - a0) / n;
    float a = a0;
    for (int i = 0; i < n; ++i) {
        out[i] = in[i] * a;
        a += step;
    }
    s.m_fCurrentGain = s.m_fTargetGain;
}
}  // namespace

float NewAgcForVad::PreProcessForVad(const float* in, float* out, int n) {
    if (!in || !out || n <= 0) return 0.0f;
    const float power = NormEnergy(in, n);
    SlowTrack(*this, power);
    Ramp(*this, in, out, n);
    return power;
}

void NewAgcForVad::GainAjust() { SlowGainAdjust(*this); }

void NewAgcForVad::GainApply(const float* in, float* out, int n) {
    if (!in || !out || n <= 0) return;
    Ramp(*this, in, out, n);
}

float NewAgcForVad::NormEnergy(const float* in, int n) { return MeanSquare(in, n); }

void NewAgcForVad::RvnPreAgcParaInit(int n) {
    // Integer division drops the remainder: 441 samples give ten blocks of 44, and
    // RvnPreAgcProcess leaves the last sample of out unwritten.
    m_nBlockLen = n / 10;
    m_nBlockCount = 10;
    m_nFastAttackBlocks = 300;
    m_fBlockLenLevel = m_nBlockLen > 0 ? 10.0f * std::log10(static_cast<float>(m_nBlockLen)) : 0.0f;
}

void NewAgcForVad::RvnPreAgcProcess(const float* in, float* out) {
    if (!in || !out || m_nBlockLen <= 0) return;
    // The energies first, a group of blocks at a time: a block's scaling
    // writes only its own samples, so the later blocks read the same input.
    constexpr int kGroup = 16;
    float energy[kGroup];
    for (int b = 0; b < m_nBlockCount; ++b) {
        if (b % kGroup == 0)
            BlockEnergies(in + b * m_nBlockLen, m_nBlockLen, std::min(kGroup, m_nBlockCount - b), energy);
        const float* x = in + b * m_nBlockLen;
        float* y = out + b * m_nBlockLen;
        // The floor puts a silent block at -100 dB mean square, so log10 stays finite; the wanted
        // gain of 88 dB is then capped at 50.
        float e = std::max(energy[b % kGroup], m_nBlockLen * 1e-10f);
        float level = 10.0f * std::log10(e) - m_fBlockLenLevel;
        float desired = std::min(50.0f, -12.0f - level);
        float a = 0.0009995002f;
        if (m_nFastAttackBlocks > 0) {
            a = 0.009950167f;
            --m_nFastAttackBlocks;
        }
        float g;
        // A falling gain closes about 63% of the gap in one block; a rising one closes 1% during
        // the first 300 blocks and 0.1% later.
        if (desired <= m_fBlockGain)
            g = 0.36787945f * m_fBlockGain + 0.63212055f * desired;
        else
            g = (1.0f - a) * m_fBlockGain + a * desired;
        // Bounds the overshoot after a loud onset: from 30 dB with 0 dB desired, the smoothing
        // alone gives 11 dB, and this cuts it to 2.
        g = std::min(g, desired + 2.0f);
        float lin = std::pow(10.0f, g / 20.0f);
        ScaleBlock(x, y, m_nBlockLen, lin);
        m_fBlockGain = g;
    }
}

void AgcForVad::PreProcessForVad(float* buffer, int n) {
    if (!buffer || n <= 0) return;
    SlowTrack(*this, NormEnergy(buffer, n));
    Ramp(*this, buffer, buffer, n);
}

void AgcForVad::GainAjust() { SlowGainAdjust(*this); }

void AgcForVad::GainApply(float* buffer, int n) {
    if (!buffer || n <= 0) return;
    Ramp(*this, buffer, buffer, n);
}

float AgcForVad::NormEnergy(const float* buffer, int n) { return MeanSquare(buffer, n); }
