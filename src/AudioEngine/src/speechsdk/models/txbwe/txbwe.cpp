// The transmit bandwidth-extension model: record, constructor, reset, the
// frame step both forms share, the portable form's band shaping and the
// envelope codebook's construction.
#include "speechsdk/models/txbwe/txbwe.h"

#include <math.h>  // exp10f

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dsp/stft/se_stft_160.h"
#include "speechsdk/models/bwecls/bwecls.h"
#include "speechsdk/models/frame/nn_model_gate.h"
#include "speechsdk/models/txbwe/txbwe_net2.h"
#include "speechsdk/models/txbwe/txbwe_steps.h"
#include "speechsdk/runtime/se_avx2.h"

namespace {

constexpr int32_t kHop = 80;
constexpr int32_t kSpectrum = 162;

// The envelope codebook, a construction the trained networks learnt with: a
// spectral tilt, C[j][k] = 6 dB · (j - 19.5) / 19.5 · (k - 31.5) / 31.5
// (row j: bin 41 + j; column k: class k of the envelope head). High classes tilt the band up towards 8 kHz, low
// ones down. Every row averages 0 (the level comes from the other head) and
// every column sums to 0, as a trained codebook's must.
struct Codebook {
    float v[kTxbweBands * kTxbweClasses];
};
constexpr Codebook MakeCodebook() {
    Codebook c{};
    for (int32_t j = 0; j < kTxbweBands; ++j)
        for (int32_t k = 0; k < kTxbweClasses; ++k)
            c.v[j * kTxbweClasses + k] = static_cast<float>(6.0 * (j - 19.5) / 19.5 * (k - 31.5) / 31.5);
    return c;
}
constexpr Codebook kCodebook = MakeCodebook();
const float* g_codebook = kCodebook.v;

struct Levels {
    float v[kTxbweClasses];
};
constexpr Levels MakeLevels() {
    Levels l{};
    l.v[0] = -89.3f;
    for (int32_t k = 1; k < kTxbweClasses; ++k) l.v[k] = static_cast<float>(static_cast<double>(l.v[k - 1]) + 1.41);
    return l;
}
constexpr Levels kLevels = MakeLevels();

void* DefaultAlloc(size_t bytes) {
    void* p = std::aligned_alloc(32, (bytes + 31) / 32 * 32);
    if (p != nullptr) std::memset(p, 0, bytes);
    return p;
}
void DefaultRelease(void* p) { std::free(p); }
void* (*g_alloc)(size_t) = DefaultAlloc;
void (*g_release)(void*) = DefaultRelease;

void SetRingCounter(txbwe_model* m) { std::memcpy(&m->cls_ring[kTxbweClassifierRing], &m->cls_pos, 4); }

// A 64-way softmax in place. The larger score is subtracted before expf, so
// a large score gives its probability instead of inf / inf; e_k and their
// sum in double precision, p_k = e_k · (1 / S) in double, stored as float.
// A NaN score makes S NaN: all 64 are 0.
void Softmax64(float* s) {
    float top = s[0];
    for (int32_t k = 1; k < kTxbweClasses; ++k) top = s[k] > top ? s[k] : top;
    double e[kTxbweClasses];
    double sum = 0.0;
    for (int32_t k = 0; k < kTxbweClasses; ++k) {
        e[k] = static_cast<double>(expf(s[k] - top));
        sum += e[k];
    }
    if (sum >= 1e-16) {
        const double inv = 1.0 / sum;
        for (int32_t k = 0; k < kTxbweClasses; ++k) s[k] = static_cast<float>(e[k] * inv);
    } else {
        for (int32_t k = 0; k < kTxbweClasses; ++k) s[k] = 0.0f;
    }
}

// Gain of one replaced bin from its target a and the excitation magnitude
// m. The factor e on the far branch is as the model was trained with, not
// a units slip: it stays.
float Gain(float a, float ratio, float m) {
    if (!(m > 1e-16f)) return m;
    if (a < 0.5011872f * m) return 1.0f;
    return static_cast<float>(static_cast<double>(ratio) * 2.718281828459045);
}

// Portable band shaping (single-precision sums in index order).
void ShapePortable(txbwe_model* m, int32_t f) {
    const float* p1 = m->scores;
    const float* p2 = m->scores + kTxbweClasses;
    float level = 0.0f;
    for (int32_t k = 0; k < kTxbweClasses; ++k) level += p2[k] * kLevels.v[k];
    const float* c = txbwe_codebook();
    for (int32_t j = 0; j < kTxbweBands; ++j) {
        float e = 0.0f;
        for (int32_t k = 0; k < kTxbweClasses; ++k) e += c[j * kTxbweClasses + k] * p1[k];
        m->targets[j] = exp10f((e + level) * 0.05f);
    }
    float* x = m->signal + f * kSpectrum;
    const float* y = m->excitation + f * kSpectrum;
    for (int32_t j = 0; j < kTxbweBands; ++j) {
        const int32_t b = 41 + j;
        const double re = y[2 * b];
        const double im = b < 80 ? y[2 * b + 1] : 0.0;
        const float mag = static_cast<float>(std::sqrt(re * re + im * im));
        const float g = Gain(m->targets[j], mag > 1e-16f ? m->targets[j] / mag : 0.0f, mag);
        x[2 * b] = g * y[2 * b];
        x[2 * b + 1] = b < 80 ? g * y[2 * b + 1] : 0.0f;
    }
}

const txbwe_forms kPortable = {se_stft_analyze_160_x4, se_stft_synthesize_160_x4, txbwe_net1_forward,
                               txbwe_net2_forward, ShapePortable};

void ShiftHistory(txbwe_model* m) { std::memmove(m->history, m->history + kTxbweFrame, kHop * sizeof(float)); }

void Start(txbwe_model* m) {
    if (m->running != 0) return;
    m->running = 1;
    m->warmup = kTxbweWarmupSteps;
    m->fade = kTxbweFadeSamples;
    std::memset(m->overlap, 0, sizeof m->overlap);
}

void Analyse(txbwe_model* m, const float* in, const txbwe_forms& forms) {
    std::memmove(m->history + kHop, in, kTxbweFrame * sizeof(float));
    for (int32_t i = 0; i < 400; ++i) m->squares[i] = m->history[i] * std::fabs(m->history[i]);
    forms.analyze(m->history, m->signal, m->work);
    forms.analyze(m->squares, m->excitation, m->work);
    for (int32_t f = 0; f < 4; ++f) {
        const float* fresh = m->history + kHop + kHop * f;
        int32_t pos = m->cls_pos;
        for (int32_t j = 0; j < kHop; ++j) {
            m->cls_ring[pos] = fresh[j];
            pos = pos + 1 == kTxbweClassifierRing ? 0 : pos + 1;
        }
        m->cls_pos = m->cls_pos < 6 ? m->cls_pos + kHop : m->cls_pos - 6;
        SetRingCounter(m);
        forms.net1(m->scores, m->cls_ring, m->net1_state);
        if (m->warmup > 0) {
            --m->warmup;
            continue;
        }
        Softmax64(m->scores);
        Softmax64(m->scores + kTxbweClasses);
        forms.shape(m, f);
    }
}

void Synthesise(txbwe_model* m, float* out, const txbwe_forms& forms) {
    const float* factor = m->excitation;
    for (int32_t f = 0; f < 4; ++f) {
        float* x = m->signal + f * kSpectrum + 2 * 40;
        const float* g = factor + f * 2 * kTxbweNet2OutBins;
        for (int32_t b = 0; b < kTxbweNet2OutBins; ++b) {
            const float re = x[2 * b], im = x[2 * b + 1];
            x[2 * b] = re * g[2 * b] - im * g[2 * b + 1];
            x[2 * b + 1] = re * g[2 * b + 1] + im * g[2 * b];
        }
    }
    forms.synthesize(m->signal, out, m->overlap);
    // A quadratic cross-fade from the delayed input, where the runtime's
    // fade-in is cubic: the model's own, kept as it is.
    if (m->fade > 0) {
        const float start = static_cast<float>(m->fade) * 6.25e-5f;
        for (int32_t i = 0; i < kTxbweFrame; ++i) {
            const float t = start - static_cast<float>(i) * 6.25e-5f;
            out[i] = out[i] + (m->history[i] - out[i]) * (t * t);
        }
        m->fade -= kTxbweFrame;
    }
    ShiftHistory(m);
}

}  // namespace

const float* txbwe_levels() { return kLevels.v; }
const float* txbwe_codebook() { return g_codebook; }
float txbwe_level_db(int32_t k) { return kLevels.v[k]; }
void txbwe_use_codebook_for_test(const float* codebook) { g_codebook = codebook != nullptr ? codebook : kCodebook.v; }
void txbwe_set_allocator_for_test(void* (*alloc)(size_t), void (*release)(void*)) {
    g_alloc = alloc != nullptr ? alloc : DefaultAlloc;
    g_release = release != nullptr ? release : DefaultRelease;
}

void txbwe_run(txbwe_model* m, const float* in, float* out, int32_t phase, int32_t enable, const txbwe_forms& forms) {
    if (enable == 0) {
        m->running = 0;
        std::memmove(m->history + kHop, in, kTxbweFrame * sizeof(float));
        std::memmove(out, m->history, kTxbweFrame * sizeof(float));
        ShiftHistory(m);
        return;
    }
    Start(m);
    if ((phase & 1) != 0) Analyse(m, in, forms);
    if ((phase & 3) == 3)
        forms.net2(m->excitation, m->signal, m->net2_state, 0, 0);
    else if ((phase & 1) != 0)
        forms.net2(m->excitation, m->signal, m->net2_state, 1, 0);
    else if ((phase & 2) != 0)
        forms.net2(m->excitation, m->signal, m->net2_state, 0, 1);
    if ((phase & 2) != 0) Synthesise(m, out, forms);
}

void txbwe_process(txbwe_model* m, const float* in, float* out, int32_t phase, int32_t enable) {
    txbwe_run(m, in, out, phase, enable, kPortable);
}

void txbwe_destroy(txbwe_model* m) {
    if (m == nullptr) return;
    if (m->net1_state != nullptr) g_release(m->net1_state);
    if (m->net2_state != nullptr) g_release(m->net2_state);
    g_release(m);
}

void txbwe_reset(txbwe_model* m) {
    m->warmup = kTxbweWarmupSteps;
    m->fade = kTxbweFadeSamples;
    if (m->net2_state != nullptr) std::memset(m->net2_state, 0, static_cast<size_t>(m->net2_state_size));
    if (m->net1_state != nullptr) std::memset(m->net1_state, 0, static_cast<size_t>(m->net1_state_size));
    std::memset(m->history, 0, sizeof m->history);
    std::memset(m->overlap, 0, sizeof m->overlap);
}

txbwe_model* txbwe_create(uint32_t flags) {
    const bool avx2 = se_use_avx2() != 0;
    if (!nn_model_gate() || !nn_model_gate()) return nullptr;
    if (!bwecls_prepare() || !txbwe_net2_prepare()) return nullptr;
    auto* m = static_cast<txbwe_model*>(g_alloc(sizeof(txbwe_model)));
    if (m == nullptr) return nullptr;
    m->descriptor = "txbwe_mnet_model_fused_v2.json : TXBWE_MNET_FM130 : ver=20250916";
    m->destroy = txbwe_destroy;
    m->reset = txbwe_reset;
    m->process = avx2 ? txbwe_process_avx2 : txbwe_process;
    m->net2_state_size = txbwe_net2_state_size();
    m->net1_state_size = txbwe_net1_state_size();
    m->net2_state = static_cast<float*>(g_alloc(static_cast<size_t>(m->net2_state_size)));
    m->net1_state = m->net2_state != nullptr ? static_cast<float*>(g_alloc(static_cast<size_t>(m->net1_state_size)))
                                             : nullptr;
    if (m->net2_state == nullptr || m->net1_state == nullptr) {
        txbwe_destroy(m);
        return nullptr;
    }
    m->flags = flags;
    m->warmup = kTxbweWarmupSteps;
    m->fade = kTxbweFadeSamples;
    SetRingCounter(m);
    return m;
}
