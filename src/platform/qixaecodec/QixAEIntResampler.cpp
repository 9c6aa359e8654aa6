#include "qixaecodec/QixAEIntResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
int16_t Saturate(float v) {
    v = std::nearbyint(v);
    if (v > 32767.f) return 32767;
    if (v < -32768.f) return -32768;
    return static_cast<int16_t>(v);
}
}  // namespace

bool CQixAEIntResampler::Init(int factor, bool down, int maxInput) {
    if (factor < 1 || factor > 12 || maxInput <= 0) return false;
    m_factor = factor;
    m_bDown = down;
    m_maxInput = maxInput;
    const int n = factor * 2 * kHalfTaps + 1;
    m_taps.assign(n, 0.f);
    if (factor > 1) {
        // Cut-off a little below the low rate's Nyquist frequency.
        const double fc = 0.45 / factor;  // cycles per high-rate sample
        const double mid = (n - 1) / 2.0;
        double sum = 0;
        for (int i = 0; i < n; ++i) {
            double t = i - mid;
            double sinc = t == 0 ? 2 * fc : std::sin(2 * M_PI * fc * t) / (M_PI * t);
            double w = 0.42 - 0.5 * std::cos(2 * M_PI * i / (n - 1)) +
                       0.08 * std::cos(4 * M_PI * i / (n - 1));
            m_taps[i] = static_cast<float>(sinc * w);
            sum += sinc * w;
        }
        for (auto& t : m_taps) t = static_cast<float>(t / sum);
    }
    // Decimating keeps n-1 high-rate samples; interpolating 2*kHalfTaps low-rate ones.
    m_histLen = down ? n - 1 : 2 * kHalfTaps;
    m_history.assign(m_histLen + maxInput, 0.f);
    return true;
}

void CQixAEIntResampler::Reset() { std::fill(m_history.begin(), m_history.end(), 0.f); }

int CQixAEIntResampler::Process(const int16_t* in, int count, int16_t* out) {
    if (count < 0 || count > m_maxInput || (count > 0 && (!in || !out))) return -1;
    if (m_factor == 1) {
        if (count) std::memmove(out, in, count * sizeof(int16_t));
        return count;
    }
    if (m_bDown && count % m_factor != 0) return -1;
    float* h = m_history.data();
    for (int i = 0; i < count; ++i) h[m_histLen + i] = in[i];
    const int n = static_cast<int>(m_taps.size());
    const float* taps = m_taps.data();
    int produced = 0;
    if (m_bDown) {
        // y[j] = sum_k taps[k] * x[j*M + n-1 - k] over the joined buffer.
        const int outCount = count / m_factor;
        for (int j = 0; j < outCount; ++j) {
            const float* x = h + j * m_factor;
            float acc = 0.f;
            for (int k = 0; k < n; ++k) acc += taps[n - 1 - k] * x[k];
            out[j] = Saturate(acc);
        }
        produced = outCount;
    } else {
        // Polyphase: output phase p of input n uses taps p, p+M, ... against
        // x[n], x[n-1], ...; the zero-stuffing gain M is folded in.
        const int M = m_factor;
        const int perPhase = 2 * kHalfTaps + 1;
        for (int i = 0; i < count; ++i) {
            const float* x = h + m_histLen + i;  // x[0] is the newest input
            for (int p = 0; p < M; ++p) {
                float acc = 0.f;
                for (int m = 0; m < perPhase; ++m) {
                    int t = p + m * M;
                    if (t >= n) break;
                    acc += taps[t] * x[-m];
                }
                out[i * M + p] = Saturate(acc * M);
            }
        }
        produced = count * M;
    }
    std::memmove(h, h + count, m_histLen * sizeof(float));
    return produced;
}
