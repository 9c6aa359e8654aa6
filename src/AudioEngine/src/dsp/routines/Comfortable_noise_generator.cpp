#include "dsp/routines/Comfortable_noise_generator.h"

#include "dsp/routines/SosStep.h"

#include <cstdlib>
#include <cstring>

CComfortable_noise_generator::CComfortable_noise_generator()
    : m_uOrder(kOrder), m_bHighLevel(false), m_fReserved(0.00025f) {
    std::memset(m_arState, 0, sizeof m_arState);
    std::memset(m_filtered, 0, sizeof m_filtered);
    // Power series of sqrt(1 - x): the all-pole stage 1 / sum(a_k z^-k)
    // approximates 1 / sqrt(1 - z^-1), a 1/f spectrum.
    double a = 1.0;
    for (uint32_t k = 1; k <= kOrder; ++k) {
        a *= (static_cast<double>(k) - 1.5) / static_cast<double>(k);
        m_arCoef[k - 1] = static_cast<float>(a);
    }
    // (1/256)(1 + z^-1)^2 / (1 - 0.75 z^-1)^2 and 1 / (1 - 0.75 z^-1).
    m_shape1 = {1.f, 2.f, 1.f, 1.f, -1.5f, 0.5625f, 0.00390625f, 0.f, 0.f};
    m_shape2 = {1.f, 0.f, 0.f, 1.f, -0.75f, 0.f, 1.0f, 0.f, 0.f};
}

int CComfortable_noise_generator::ComfortableNoiseGenerator(int n, float* out) {
    return Generate<false>(n, out, nullptr, nullptr);
}

int CComfortable_noise_generator::ComfortableNoiseGenerator(int n, float* out, const float* x, float* energy) {
    if (!x || !energy) return Generate<false>(n, out, nullptr, nullptr);
    return Generate<true>(n, out, x, energy);
}

template <bool kEnergy>
int CComfortable_noise_generator::Generate(int n, float* out, const float* x, float* energy) {
    if (n < 1 || !out) return 0;
    if (n > kMaxSamples) n = kMaxSamples;  // the work arrays hold one 1024-sample call
    const uint32_t order = m_uOrder <= kOrder ? m_uOrder : kOrder;
    const float gain = m_bHighLevel ? 0.00025f : 1.5625e-05f;
    if (order == 0) {
        for (int i = 0; i < n; ++i) {
            const float u = 2.f * static_cast<float>(std::rand()) * 4.656613e-10f - 1.f;
            m_filtered[i] = u;
        }
        tagSOSSection shape[2] = {m_shape1, m_shape2};
        SOSFileterCascade(shape, 2, m_filtered, n, out);
        m_shape1 = shape[0];
        m_shape2 = shape[1];
        for (int i = 0; i < n; ++i) out[i] *= gain;
        if (kEnergy) *energy = GetPowerEnergy(x, n);
        return n;
    }
    // The history runs newest first in h[0..order): written twice, at p and
    // p + order, so every window is contiguous and nothing shifts per sample;
    // it is copied back to arState at the end. The sum starts from its first
    // term (adding it to 0 changes nothing the result can show: u - (+0) and
    // u - (-0) are equal).
    // The all-pole sum is one serial chain per sample; the two shaping
    // sections run one and two samples behind it in the same step, so their
    // recurrences overlap with it instead of following it (each stage sees
    // its samples in order: the same bits as the stages one after another).
    // The newest term comes from a register, not from the slot just
    // written: the store-to-load round trip would sit on the chain.
    // The loop is peeled so its body has no tests on i.
    float h[2 * kOrder];
    for (uint32_t k = 0; k < order; ++k) h[k] = h[k + order] = m_arState[k];
    SosStep s1(m_shape1), s2(m_shape2);
    uint32_t p = 0;
    float newest = h[0];
    const float c0 = m_arCoef[0];
    auto chain = [&]() {
        const int r = std::rand();
        const float u = 2.f * static_cast<float>(r) * 4.656613e-10f - 1.f;
        const float* w = h + p;
        float acc = c0 * newest;
        if (order == kOrder) {
            for (uint32_t k = 1; k < kOrder; ++k) acc += m_arCoef[k] * w[k];  // unrolled
        } else {
            for (uint32_t k = 1; k < order; ++k) acc += m_arCoef[k] * w[k];
        }
        newest = u - acc;
        p = p == 0 ? order - 1 : p - 1;
        h[p] = h[p + order] = newest;
        return newest;
    };
    // GetPowerEnergy's sum, term i beside sample i.
    float e = 0.f;
    if (kEnergy) e += x[0] * x[0];
    float toShape1 = chain();
    float toShape2 = 0.f;
    if (n >= 2) {
        if (kEnergy) e += x[1] * x[1];
        toShape2 = s1(toShape1);
        toShape1 = chain();
    }
    for (int i = 2; i < n; ++i) {
        if (kEnergy) e += x[i] * x[i];
        out[i - 2] = s2(toShape2) * gain;
        toShape2 = s1(toShape1);
        toShape1 = chain();
    }
    // Drain the two stages: samples n - 2 (when n >= 2) and n - 1.
    if (n >= 2) out[n - 2] = s2(toShape2) * gain;
    out[n - 1] = s2(s1(toShape1)) * gain;
    for (uint32_t k = 0; k < order; ++k) m_arState[k] = h[p + k];
    s1.StoreState(m_shape1);
    s2.StoreState(m_shape2);
    if (kEnergy) *energy = e / static_cast<float>(n);
    return n;
}
