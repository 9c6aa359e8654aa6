/*
 * Measures level and overload of float samples in the 16-bit range. SignalAnalysis cuts two blocks
 * into 10 ms sub-frames, takes the level from the first through ComputePowerEnergy, runs Overflow
 * on both and fills the caller's record. ComputePowerLevel carries a smoothed power between calls,
 * so its result depends on the blocks fed before.
 */
#include "dsp/analysis/QIXSignalAnalysis.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {
constexpr float kFullScaleSq = 32768.f * 32768.f;
}

CQIXSignalAnalysis::CQIXSignalAnalysis(bool flag) : m_bFlag(flag) {
    std::memset(m_work1, 0, sizeof m_work1);
    std::memset(m_work2, 0, sizeof m_work2);
    m_pPowerBuf = new (std::nothrow) float[kWorkLen]();
    m_nPowerCap = m_pPowerBuf ? kWorkLen : 0;
}

CQIXSignalAnalysis::~CQIXSignalAnalysis() { delete[] m_pPowerBuf; }

float CQIXSignalAnalysis::ComputePowerEnergy(const float* x, int n) {
    if (!x || n <= 0) return -12800.f;
    float s = 0.f;
    for (int i = 0; i < n; ++i) s += x[i] * x[i];
    return s / static_cast<float>(n) / kFullScaleSq;
}

// The score is weighed against the frame length: 480 samples need more than 38.4 points, so 8
// samples at 32000 or above (40 points) trip it and 7 (35 points) do not.
bool CQIXSignalAnalysis::Overflow(const float* x, int m) {
    if (!x || m <= 0) return false;
    // Branch-free counts in blocks of four (which the compiler turns into
    // vector compares): 5 per sample at 32000 and above, 1 in [31000, 32000).
    int lanes[4] = {};
    int i = 0;
    for (; i + 4 <= m; i += 4) {
        const float* block = x + i;
        for (int k = 0; k < 4; ++k) {
            const float a = std::fabs(block[k]);
            lanes[k] += (a >= 31000.f ? 1 : 0) + (a >= 32000.f ? 4 : 0);
        }
    }
    int score = 0;
    for (int k = 0; k < 4; ++k) score += lanes[k];
    for (; i < m; ++i) {
        const float a = std::fabs(x[i]);
        score += (a >= 31000.f ? 1 : 0) + (a >= 32000.f ? 4 : 0);
    }
    // The run of loud samples goes on only through the frame's loud tail.
    int tail = m;
    while (tail > 0 && std::fabs(x[tail - 1]) >= 31000.f) --tail;
    m_nOverloadRun = tail == 0 ? m_nOverloadRun + m : m - tail;
    return static_cast<float>(score) / static_cast<float>(m) > 0.08f;
}

int CQIXSignalAnalysis::SignalAnalysis(unsigned short n, float* first, float* second,
                                       CQIXSignalAnalysisstruct* sa) {
    if (!first || !second || !sa || sa->sampleRate < 100) return -1;
    const int m = sa->sampleRate / 100;
    // Samples after the last whole sub-frame are ignored: 1000 samples at 48000 Hz give k = 2 and
    // leave 40 unread.
    const int k = n / m;
    if (k > 5) return -1;
    int quiet = 0;
    bool over1 = false, over2 = false;
    float level = sa->level;
    for (int j = 0; j < k; ++j) {
        const float p = ComputePowerEnergy(first + j * m, m);
        // log10 of zero is minus infinity, so silence gets -90, which still lies below the -80
        // limit of Zero_flag.
        level = p > 0.f ? 10.f * std::log10(p) : -90.f;
        if (Zero_flag(level)) ++quiet;
        if (Overflow(first + j * m, m)) over1 = true;
        if (Overflow(second + j * m, m)) over2 = true;
    }
    sa->level = level;
    sa->secondOverload = over2 ? 1 : 0;
    sa->allQuiet = (quiet == k) ? 1 : 0;
    sa->firstOverload = over1 ? 1 : 0;
    return 0;
}

float CQIXSignalAnalysis::ComputePowerLevel(float* x, unsigned short n) {
    if (!x) return -12800.f;
    if (n > m_nPowerCap) {
        // A block longer than any 10 ms frame up to 144 kHz; not the audio path.
        float* nb = new (std::nothrow) float[n];
        if (nb) {
            delete[] m_pPowerBuf;
            m_pPowerBuf = nb;
            m_nPowerCap = n;
        }
    }
    if (!m_pPowerBuf || n > m_nPowerCap) return -12800.f;
    std::memcpy(m_pPowerBuf, x, static_cast<size_t>(n) * sizeof(float));
    const float p = ComputePowerEnergy(m_pPowerBuf, n);
    // Rises are followed quickly and falls slowly: from 0.01, an input of 0 gives 0.00825. At or
    // below 0.0001 a fall uses equal weights, so the tail dies away faster.
    if (p > m_fSmoothPower) m_fSmoothPower = 0.9f * p + 0.1f * m_fSmoothPower;
    else if (m_fSmoothPower <= 0.0001f) m_fSmoothPower = 0.5f * p + 0.5f * m_fSmoothPower;
    else m_fSmoothPower = 0.175f * p + 0.825f * m_fSmoothPower;
    // The 1e-10 keeps the logarithm finite; a smoothed power of 0 gives -10000, that is -100 dB.
    return 1000.f * std::log10(0.99f * m_fSmoothPower + 1e-10f);
}

float CQIXSignalAnalysis::ComputeEnergyRFC6464(float* x, unsigned short n, float reference) {
    if (!x || n == 0) return -127.f;
    double e = 0.0;
    for (unsigned i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
    e /= n;
    // This floor also keeps zero energy out of the logarithm. With reference 32768 it is a mean
    // square of 0.32768, about -95 dB, so lower levels all come out as -127.
    if (e <= static_cast<double>(reference) / 100000.0) return -127.f;
    return static_cast<float>(10.0 * std::log10(e / (static_cast<double>(reference) * reference)));
}

void CQIXSignalAnalysis::Computepeak(const float* x, int n, CQIXSignalAnalysisstruct* sa) {
    if (!x || !sa || n <= 0) return;
    const int len = n < 160 ? n : 160;
    int quiet = 0, loud = 0;
    for (int i = 0; i < len; ++i) {
        const float a = std::fabs(x[i]);
        if (a < 400.f) ++quiet;
        if (a > 25000.f) ++loud;
    }
    sa->quietFraction = static_cast<float>(quiet) / static_cast<float>(n);
    sa->loudFraction = static_cast<float>(loud) / static_cast<float>(n);
}

void CQIXSignalAnalysis::noiredHPfiltv(float* state, const float* in, float* out, int m) {
    if (!state || !in || !out) return;
    // The three b terms sum to practically zero, so a constant offset is removed.
    const float b0 = 0.98463833f, b1 = -1.9692767f, b2 = 0.98463833f;
    const float a1 = -1.9691578f, a2 = 0.9693956f;
    for (int i = 0; i < m; ++i) {
        const float x = in[i];
        const float y = b0 * x + state[0];
        // state[0] is updated first because it needs the old state[1]. in[i] has been read before
        // out[i] is written, so both may be the same array.
        state[0] = b1 * x - a1 * y + state[1];
        state[1] = b2 * x - a2 * y;
        out[i] = y;
    }
}

extern "C" {
ISigAnaly* CreateISigAnalyInst(bool flag) { return new (std::nothrow) CQIXSignalAnalysis(flag); }
void DeleteISigAnalyInst(ISigAnaly* inst) { delete inst; }
}
