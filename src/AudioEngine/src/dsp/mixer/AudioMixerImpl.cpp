#include "dsp/mixer/AudioMixerImpl.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/routines/AudioSignalRoutines.h"

#include <cmath>
#include <cstdint>
#include <cstring>

AudioMixerImpl::AudioMixerImpl(unsigned rate, unsigned frameLen, unsigned maxInputs)
    : m_uMaxInputs(maxInputs),
      m_uRate(rate),
      m_uFrameLen(frameLen),
      m_uRampLen(frameLen >= 2 ? 1u : 0u) {}

AudioMixerImpl::~AudioMixerImpl() {
    delete[] m_pStep;
    delete[] m_pGain;
    delete[] m_pLevel;
    delete[] m_ppCursor;
    delete[] m_pSilent;
}

int AudioMixerImpl::Init() {
    if (m_nState == 0) return 0;
    const unsigned n = m_uMaxInputs > 0 ? m_uMaxInputs : 1;
    m_pGain = new float[n]();
    m_pStep = new float[n]();
    m_pLevel = new float[n]();
    m_ppCursor = new float*[n]();
    m_pSilent = new uint8_t[n]();
    m_pGain[0] = 1.f;
    m_nState = 0;
    return 0;
}

int AudioMixerImpl::Reset() {
    if (m_nState != 0) return -1;
    const unsigned n = m_uMaxInputs > 0 ? m_uMaxInputs : 1;
    std::memset(m_pGain, 0, n * sizeof(float));
    std::memset(m_pStep, 0, n * sizeof(float));
    std::memset(m_pLevel, 0, n * sizeof(float));
    m_pGain[0] = 1.f;
    return 0;
}

namespace {

// Every sample +0 or -0 (the bits without the sign are zero).
bool AllZero(const float* x, unsigned n) {
    unsigned j = 0;
#if defined(__SSE2__)
    const __m128i noSign = _mm_set1_epi32(0x7fffffff);
    for (; j + 16 <= n; j += 16) {
        const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j + 4)));
        const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j + 8)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j + 12)));
        const __m128i v = _mm_and_si128(_mm_or_si128(a, b), noSign);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(v, _mm_setzero_si128())) != 0xFFFF) return false;
    }
#endif
    for (; j < n; j += 32) {
        const unsigned e = n - j < 32 ? n : j + 32;
        uint32_t bits = 0;
        for (unsigned k = j; k < e; ++k) {
            uint32_t b;
            std::memcpy(&b, x + k, sizeof b);
            bits |= b << 1;
        }
        if (bits != 0) return false;
    }
    return true;
}

// The peak of the even samples and the OR of every sample's bits but the
// sign (peak and bits start at 0).
void LevelPass(const float* x, unsigned len, float& peak, uint32_t& bits) {
    unsigned k = 0;
#if defined(__SSE2__)
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 p0 = _mm_setzero_ps(), p1 = _mm_setzero_ps();
    __m128 any = _mm_setzero_ps();
    for (; k + 16 <= len; k += 16) {
        const __m128 a0 = _mm_loadu_ps(x + k), a1 = _mm_loadu_ps(x + k + 4);
        const __m128 a2 = _mm_loadu_ps(x + k + 8), a3 = _mm_loadu_ps(x + k + 12);
        p0 = _mm_max_ps(_mm_and_ps(_mm_shuffle_ps(a0, a1, _MM_SHUFFLE(2, 0, 2, 0)), absMask), p0);
        p1 = _mm_max_ps(_mm_and_ps(_mm_shuffle_ps(a2, a3, _MM_SHUFFLE(2, 0, 2, 0)), absMask), p1);
        any = _mm_or_ps(any, _mm_or_ps(_mm_or_ps(a0, a1), _mm_or_ps(a2, a3)));
    }
    float part[8];
    _mm_storeu_ps(part, p0);
    _mm_storeu_ps(part + 4, p1);
    for (float v : part) peak = v > peak ? v : peak;
    const __m128i v = _mm_and_si128(_mm_castps_si128(any), _mm_castps_si128(absMask));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(v, _mm_setzero_si128())) != 0xFFFF) bits = 1;
#endif
    for (unsigned j = k; j < len; ++j) {
        uint32_t b;
        std::memcpy(&b, x + j, sizeof b);
        bits |= b << 1;
    }
    for (; k < len; k += 2) {
        const float a = std::fabs(x[k]);
        if (a > peak) peak = a;
    }
}

}  // namespace

void AudioMixerImpl::UpdateLevel(unsigned len) {
    m_fTotalLevel = 0.f;
    for (unsigned i = 0; i < m_uCount; ++i) {
        const float* x = m_ppInputs[i];
        if (!x) {
            m_pLevel[i] = 0.f;
            m_pSilent[i] = 1;
            continue;
        }
        // Even-indexed samples only: half the work for the envelope. Running
        // peaks side by side (a maximum does not depend on the order, and a
        // NaN never enters one: max(a, p) is a > p ? a : p), folded at the end.
        // The same pass ORs every sample's bits but the sign, so Mix knows the
        // silent inputs without reading them again.
        float peak = 0.f;
        uint32_t bits = 0;
        // Silent by the caller's word: peak +0 and no bit set, as reading
        // its samples would find.
        if (i < m_uSilentFrom) LevelPass(x, len, peak, bits);
        m_pSilent[i] = bits == 0 ? 1 : 0;
        if (m_pLevel[i] > peak) m_pLevel[i] = m_fDecay * m_pLevel[i] + m_fAttack * peak;
        else m_pLevel[i] = peak;
        m_fTotalLevel += m_pLevel[i];
    }
}

void AudioMixerImpl::UpdateChannelGain() {
    const float ramp = static_cast<float>(m_uRampLen);
    for (unsigned i = 0; i < m_uCount; ++i) {
        const float target = m_fTotalLevel > 1.f ? m_pLevel[i] / m_fTotalLevel : 1.f;
        // With rampLen 0 the steps are never applied.
        m_pStep[i] = m_uRampLen > 0 ? (target - m_pGain[i]) / ramp : 0.f;
    }
}

void AudioMixerImpl::Mix(float* out, unsigned len) {
    const unsigned ramp = len < m_uRampLen ? len : m_uRampLen;
    unsigned k = 0;
    for (; k < ramp; ++k) {
        float acc = 0.f;
        for (unsigned i = 0; i < m_uCount; ++i) {
            m_pGain[i] += m_pStep[i];
            // A vouched-silent input adds a signed zero at a finite gain, which
            // changes no bit of a sum that starts at +0 (first sample only:
            // nothing of this call has been written yet).
            if (k == 0 && i >= m_uSilentFrom && std::isfinite(m_pGain[i])) continue;
            if (m_ppInputs[i]) acc += m_pGain[i] * m_ppInputs[i][k];
        }
        Clipping(&acc);
        out[k] = acc;
    }
    if (k >= len) return;
    // Any input overlapping the output's rest falls back to sample by sample
    // (the input-by-input sum below promises the compiler no overlap).
    bool aliased = false;
    const uintptr_t o0 = reinterpret_cast<uintptr_t>(out + k), o1 = reinterpret_cast<uintptr_t>(out + len);
    const uintptr_t whole0 = reinterpret_cast<uintptr_t>(out);
    for (unsigned i = 0; i < m_uCount; ++i) {
        if (!m_ppInputs[i]) continue;
        const uintptr_t x0 = reinterpret_cast<uintptr_t>(m_ppInputs[i] + k);
        const uintptr_t x1 = reinterpret_cast<uintptr_t>(m_ppInputs[i] + len);
        if (x0 < o1 && o0 < x1) aliased = true;
        // The ramp's samples may have landed in this input after its level
        // pass looked at it: then its silence is looked at again below.
        if (reinterpret_cast<uintptr_t>(m_ppInputs[i]) < o1 && whole0 < x1) m_pSilent[i] = 2;
    }
    if (aliased) {
        for (; k < len; ++k) {
            float acc = 0.f;
            for (unsigned i = 0; i < m_uCount; ++i)
                if (m_ppInputs[i]) acc += m_pGain[i] * m_ppInputs[i][k];
            Clipping(&acc);
            out[k] = acc;
        }
        return;
    }
    // Input by input over the rest of the frame: every sample still sums its
    // inputs in index order, so the result is the same as sample by sample.
    const unsigned n = len - k;
    float* __restrict o = out + k;
    for (unsigned j = 0; j < n; ++j) o[j] = 0.f;
    // A silent input (every sample +0 or -0) at a finite gain adds signed
    // zeros, and a sum that starts at +0 never becomes -0, so it changes no
    // bit: it is skipped (the playback channel passes its unused streams as
    // silent frames). The level pass marked inputs silent over the whole
    // frame (1); one it could not vouch for (2) is read here.
    for (unsigned i = 0; i < m_uCount; ++i) {
        if (!m_ppInputs[i]) continue;
        const float* __restrict x = m_ppInputs[i] + k;
        const float g = m_pGain[i];
        if (std::isfinite(g) && (m_pSilent[i] == 1 || (m_pSilent[i] == 2 && AllZero(x, n)))) continue;
        for (unsigned j = 0; j < n; ++j) o[j] += g * x[j];
    }
    // The clipper leaves |v| <= 0.75 as it is: call it only above.
    unsigned j = 0;
#if defined(__SSE2__)
    // Eight at a time; a group with a sample above goes through the test below.
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 limit = _mm_set1_ps(0.75f);
    for (; j + 8 <= n; j += 8) {
        const __m128 a = _mm_cmpgt_ps(_mm_and_ps(_mm_loadu_ps(o + j), absMask), limit);
        const __m128 b = _mm_cmpgt_ps(_mm_and_ps(_mm_loadu_ps(o + j + 4), absMask), limit);
        if (_mm_movemask_ps(_mm_or_ps(a, b)) == 0) continue;
        for (unsigned q = j; q < j + 8; ++q)
            if (std::fabs(o[q]) > 0.75f) Clipping(&o[q]);
    }
#endif
    for (; j < n; ++j)
        if (std::fabs(o[j]) > 0.75f) Clipping(&o[j]);
}

int AudioMixerImpl::SingleInput(float** in, unsigned len, float* out) {
    if (!in[0]) {
        std::memset(out, 0, len * sizeof(float));
        return -1;
    }
    m_pStep[0] = 0.f;
    m_pGain[0] = 1.f;
    if (out != in[0]) std::memmove(out, in[0], len * sizeof(float));
    return 0;
}

int AudioMixerImpl::Process(float** in, unsigned n, float* out) { return Process(in, n, out, UINT32_MAX); }

int AudioMixerImpl::Process(float** in, unsigned n, float* out, unsigned silentFrom) {
    // Before Init the arrays do not exist.
    if (!in || !out || m_nState != 0) return -1;
    m_uCount = n;
    if (n == 1) return SingleInput(in, m_uFrameLen, out);
    if (n > m_uMaxInputs) return -2;
    m_ppInputs = in;
    m_uSilentFrom = silentFrom;
    UpdateLevel(m_uFrameLen);
    UpdateChannelGain();
    Mix(out, m_uFrameLen);
    m_uSilentFrom = UINT32_MAX;
    return 0;
}

int AudioMixerImpl::Process(float** in, unsigned n, unsigned len, float* out) {
    if (!in || !out || m_nState != 0) return -1;
    m_uCount = n;
    if (n == 1) return SingleInput(in, len, out);
    if (n > m_uMaxInputs) return -2;
    for (unsigned i = 0; i < n; ++i) m_ppCursor[i] = in[i];
    const unsigned frames = m_uFrameLen > 0 ? len / m_uFrameLen : 0;
    for (unsigned f = 0; f < frames; ++f) {
        Process(m_ppCursor, n, out);
        for (unsigned i = 0; i < n; ++i)
            if (m_ppCursor[i]) m_ppCursor[i] += m_uFrameLen;
        out += m_uFrameLen;
    }
    const unsigned rest = len - frames * m_uFrameLen;
    if (rest > 0) {
        m_ppInputs = m_ppCursor;
        m_uCount = n;
        UpdateLevel(rest);
        UpdateChannelGain();
        Mix(out, rest);
    }
    return 0;
}
