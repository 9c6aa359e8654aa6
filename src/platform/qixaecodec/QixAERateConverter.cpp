/*
 * Resamples mono 16-bit blocks by the reduced ratio L/M with an FIR low-pass, computing only the
 * upsampled positions that become outputs. Init reduces the ratio and builds the taps; Process
 * then carries the latest inputs and the next output's position from block to block. OutputFor and
 * Exact read that same position, so their answers hold only until the next Process or Reset. Equal
 * rates bypass the filter and copy the samples.
 */
#include "qixaecodec/QixAERateConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "moru/MrSampleConvert.h"

namespace {
int16_t Saturate(float v) { return mr_sample::FloatToS16(v, 1.0f); }
}  // namespace

bool CQixAERateConverter::Init(int inRate, int outRate, int maxInput) {
    if (inRate <= 0 || outRate <= 0 || maxInput <= 0) return false;
    const int g = std::gcd(inRate, outRate);
    m_inRate = inRate;
    m_outRate = outRate;
    m_up = outRate / g;
    m_down = inRate / g;
    m_maxInput = maxInput;
    if (m_up == 1 && m_down == 1) {
        m_taps.clear();
        m_history = 0;
        m_buf.clear();
        return true;
    }
    // Prototype low-pass at the upsampled rate, cut-off a little below the
    // lower of the two Nyquist frequencies.
    const int k = std::max(m_up, m_down);
    // The odd length puts the centre tap on a whole position, where the sinc takes its limit 2 *
    // fc. 48000 to 8000 gives L = 1, M = 6 and 97 taps; 44100 to 48000 gives L = 160, M = 147 and
    // 2561 taps.
    const int n = 2 * kHalfTaps * k + 1;
    const double fc = 0.45 / k;  // cycles per upsampled sample
    const double mid = (n - 1) / 2.0;
    m_taps.assign(n, 0.f);
    std::vector<double> h(n);
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        double t = i - mid;
        double sinc = t == 0 ? 2 * fc : std::sin(2 * M_PI * fc * t) / (M_PI * t);
        double w = 0.42 - 0.5 * std::cos(2 * M_PI * i / (n - 1)) + 0.08 * std::cos(4 * M_PI * i / (n - 1));
        h[i] = sinc * w;
        sum += h[i];
    }
    // Unity gain through the zero-stuffing: scale by L.
    for (int i = 0; i < n; ++i) m_taps[i] = static_cast<float>(h[i] / sum * m_up);
    // At phase 0 the sum reaches (n - 1) / L inputs back, so this much history keeps x[-m] inside
    // the buffer even for a block's first sample.
    m_history = (n - 1) / m_up + 1;
    m_buf.assign(m_history + maxInput, 0.f);
    m_next = 0;
    m_phase = 0;
    return true;
}

void CQixAERateConverter::Reset() {
    std::fill(m_buf.begin(), m_buf.end(), 0.f);
    m_next = 0;
    m_phase = 0;
}

int CQixAERateConverter::MaxOutput(int count) const {
    if (m_up == m_down) return count;
    return static_cast<int>((static_cast<int64_t>(count) * m_up + m_down - 1) / m_down) + 1;
}

int CQixAERateConverter::OutputFor(int count) const {
    if (m_up == m_down) return count;
    // Outputs sit every M upsampled positions from the next one's position.
    const int64_t first = static_cast<int64_t>(m_next) * m_up + m_phase;
    // With the position at 0, 960 samples from 48000 to 8000 give (960 - 1 - 0) / 6 + 1 = 160
    // outputs.
    const int64_t end = static_cast<int64_t>(count) * m_up;
    if (first >= end) return 0;
    return static_cast<int>((end - 1 - first) / m_down + 1);
}

bool CQixAERateConverter::Exact(int count) const {
    return m_next == 0 && m_phase == 0 && (static_cast<int64_t>(count) * m_up) % m_down == 0;
}

double CQixAERateConverter::DelayOut() const {
    if (m_up == m_down) return 0;
    return (static_cast<double>(m_taps.size()) - 1) / 2.0 / m_down;
}

int CQixAERateConverter::Process(const int16_t* in, int count, int16_t* out, int outCap) {
    if (count < 0 || count > m_maxInput || (count > 0 && (!in || !out))) return -1;
    if (m_up == m_down) {
        if (count > outCap) return -1;
        if (count) std::memmove(out, in, count * sizeof(int16_t));
        return count;
    }
    // Nothing is written when the outputs do not fit.
    if (OutputFor(count) > outCap) return -1;
    float* buf = m_buf.data();
    for (int i = 0; i < count; ++i) buf[m_history + i] = in[i];
    const int n = static_cast<int>(m_taps.size());
    const float* taps = m_taps.data();
    int written = 0;
    while (m_next < count) {
        // y = sum over taps p + m*L of x[next - m].
        const float* x = buf + m_history + m_next;
        float acc = 0.f;
        for (int t = m_phase, m = 0; t < n; t += m_up, ++m) acc += taps[t] * x[-m];
        out[written++] = Saturate(acc);
        m_phase += m_down;
        m_next += m_phase / m_up;
        m_phase %= m_up;
    }
    // The next output may lie beyond this block: after 100 samples at 6:1 the position is 102,
    // which becomes index 2 of the next block.
    m_next -= count;
    // The old and new history overlap when the block is shorter than the history, hence memmove.
    std::memmove(buf, buf + count, m_history * sizeof(float));
    return written;
}
