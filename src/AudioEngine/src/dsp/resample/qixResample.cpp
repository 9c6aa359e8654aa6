/*
 * Converts a stream's sample rate by stepping through the input at inRate / outRate and taking,
 * for each output, a dot product with the filter row nearest the fractional position. init builds
 * the rows and buffers. The resample and resample2 forms all end in Filter, which carries the last
 * samples and the position offset from one block to the next. The remainder buffer is one queue
 * shared by resample, the 16-bit resample2 and GetRemainData, so mixing them on one instance mixes
 * their samples.
 */
#include "dsp/resample/qixResample.h"

#include "foundation/AeTrace.h"
#include "dsp/resample/resample_dot.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include "moru/MrSampleConvert.h"

namespace {

constexpr float kKaiserBeta = 6.608f;
constexpr double kPi = 3.14159265358979323846;

// floor without a library call (baseline x86-64 has no rounding instruction).
inline int FloorToInt(float v) {
    // The cast drops the fraction towards zero, so -2.5 becomes -2 and the correction makes it -3.
    // Filter needs this because positions reaching into the history are negative.
    const int i = static_cast<int>(v);
    return (static_cast<float>(i) > v) ? i - 1 : i;
}

// Rounded to nearest (even), as lrintf did; non-finite input gives 0.
inline short ClampToShort(float v) { return mr_sample::FloatToS16(v, 1.0f); }

}  // namespace

// Fills m_fInvFact with 1/m! at index m - 1 for init's Bessel series. There is no bank yet, so the
// processing calls return 0 until init succeeds.
CqixResample::CqixResample() {
    ChooseKernel();
    float f = 1.f;
    for (int m = 1; m <= 15; ++m) {
        f /= static_cast<float>(m);
        m_fInvFact[m - 1] = f;
    }
}

CqixResample::CqixResample(int inRate, int outRate) : CqixResample() { init(inRate, outRate); }

CqixResample::~CqixResample() { Reset(); }

void CqixResample::ChooseKernel() {
    m_eKernel = QixAeChooseKernel();
    m_pDot = qix_resample::dot_for(m_eKernel);
}

// Euclid's algorithm on the absolute values. For 48000 and 44100 the remainders run 3900, 1200,
// 300, 0, giving 300 and so 44100 / 300 = 147 phases in init.
int CqixResample::Get_GCD(int a, int b) {
    if (a < 0) a = -a;
    if (b < 0) b = -b;
    while (b != 0) {
        const int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

void CqixResample::Reset() {
    delete[] m_pHistory;
    delete[] m_pBank;
    delete[] m_pInConv;
    delete[] m_pOutConv;
    delete[] m_pRemain;
    m_pHistory = m_pBank = m_pInConv = m_pOutConv = m_pRemain = nullptr;
    m_nInConvSize = m_nOutConvSize = m_nRemainCap = m_nRemainCount = 0;
    m_nTaps = m_nPhases = m_nHalfLen = 0;
    m_fOffset = 0.f;
}

const float* CqixResample::GetFilter(int phase) const {
    if (!m_pBank || phase < 0 || phase > 2 * m_nPhases) return nullptr;
    return m_pBank + static_cast<size_t>(phase) * static_cast<size_t>(m_nTaps);
}

void CqixResample::init(int inRate, int outRate) {
    if (inRate <= 0 || outRate <= 0) return;
    QIXAE_TRACE_THIS(2, "[ResampleComponent] Init begin - InputSampleRate=" << inRate
                            << ", OutputSampleRate=" << outRate);
    Reset();
    ChooseKernel();
    m_nInRate = inRate;
    m_nOutRate = outRate;
    const int g = Get_GCD(inRate, outRate);
    const int L = std::min(outRate / g, kMaxPhases);
    m_fRatio = static_cast<float>(inRate) / static_cast<float>(outRate);
    // An even H puts the centre tap on an input sample, for whole-number ratios (48000 to 16000 is
    // 3, so 49 taps); with 47 the centre lies between two samples.
    const int H = std::fabs(m_fRatio - std::round(m_fRatio)) < 0.0001f ? 48 : 47;
    // Cut-off as a fraction of the input's Nyquist frequency: 1 when raising the rate, 1/3 for
    // 48000 to 16000, where higher content would otherwise alias.
    const float fc = std::min(1.f, static_cast<float>(outRate) / static_cast<float>(inRate));
    m_nHalfLen = H;
    m_nPhases = L;
    m_nTaps = H + 1;

    const int nPhase = 2 * L + 1;
    m_pHistory = new (std::nothrow) float[H + 1]();
    m_pBank = new (std::nothrow) float[static_cast<size_t>(nPhase) * (H + 1)]();
    // Conversion and remainder buffers are sized here so that blocks up to
    // 40 ms never allocate on the audio path.
    // 40 ms covers rates up to 1.6 MHz; absurd rates get that and grow on demand.
    m_nInConvSize = std::min(std::max(4096, inRate / 25), 65536);
    m_nOutConvSize = std::min(std::max(4096, outRate / 25), 65536) + 129;
    m_nRemainCap = 2 * m_nOutConvSize;
    m_pInConv = new (std::nothrow) float[m_nInConvSize];
    m_pOutConv = new (std::nothrow) float[m_nOutConvSize];
    m_pRemain = new (std::nothrow) float[m_nRemainCap];
    if (!m_pHistory || !m_pBank || !m_pInConv || !m_pOutConv || !m_pRemain) {
        QIXAE_TRACE_THIS(0, "[ResampleComponent] Failed to allocate memory!");
        // One failed allocation releases the rest, so a non-null m_pBank means that all five
        // buffers exist.
        Reset();
        return;
    }

    // Modified Bessel function I0 from its first ten series terms.
    auto bessel = [this](float z) {
        const float h = z * 0.5f;
        float p = 1.f, sum = 1.f;
        for (int m = 1; m <= 10; ++m) {
            p *= h;
            const float t = p * m_fInvFact[m - 1];
            sum += t * t;
        }
        return sum;
    };
    const float i0beta = bessel(kKaiserBeta);
    for (int p = 0; p < nPhase; ++p) {
        const float d = static_cast<float>(p - L) / static_cast<float>(2 * L);
        float* tap = m_pBank + static_cast<size_t>(p) * (H + 1);
        float sum = 0.f;
        for (int k = 0; k <= H; ++k) {
            const float x = static_cast<float>(k) - d;
            const float t = std::min(1.f, std::max(0.f, x / static_cast<float>(H)));
            const float e = 1.f - (1.f - 2.f * t) * (1.f - 2.f * t);
            const float w = bessel(kKaiserBeta * std::sqrt(std::max(0.f, e))) / i0beta;
            const float s = t - 0.5f;
            float v;
            if (std::fabs(s) < 1e-9f) {
                // The limit of sin(a * fc) / a at a = 0, where the window is 1; dividing would
                // give 0 / 0.
                v = fc;
            } else {
                const double a = kPi * static_cast<double>(H) * s;
                v = w * static_cast<float>(std::sin(a * fc) / a);
            }
            tap[k] = v;
            sum += v;
        }
        // Scaling each row to sum 1 gives all phases the same gain for a constant signal;
        // otherwise the level would ripple from output to output.
        if (sum > 0.f)
            for (int k = 0; k <= H; ++k) tap[k] /= sum;
    }
    m_fOffset = 0.f;
    QIXAE_TRACE_THIS(2, "[ResampleComponent] Init finished - InputSampleRate=" << inRate
                            << ", OutputSampleRate=" << outRate);
}

// Output j is centred at input position j * m_fRatio - m_fOffset, where 0 is in[0] and negative
// positions lie in the history. It stops at the first window that runs past the offered input. The
// test j > maxOut lets maxOut + 1 samples through, so out needs that room.
int CqixResample::Filter(const float* in, int offered, float* out, int maxOut, int* consumed) {
    const int H = m_nHalfLen;
    const int L = m_nPhases;
    const int hh = H / 2;
    const bool oddHalfLen = (H % 2) != 0;
    const float oddHalf = oddHalfLen ? 0.5f : 0.f;
    int produced = 0;
    int iStop = 0;
    for (int j = 0;; ++j) {
        float u = static_cast<float>(j) * m_fRatio - m_fOffset;
        // Past the offered input the window stop below ends the loop; the clamp
        // keeps the integer conversion defined for extreme rate pairs.
        if (u > static_cast<float>(offered)) u = static_cast<float>(offered);
        int i = FloorToInt(u);
        float f = u - (static_cast<float>(i) + oddHalf);
        // With an even half length the centre tap sits on input i, and the
        // phases only reach half a sample either side: past the midpoint the
        // next input is the centre (otherwise the phase index runs out of the
        // bank and the stream stalls for good).
        if (!oddHalfLen && f >= 0.5f) {
            ++i;
            f -= 1.f;
        }
        iStop = i;
        // Rounds f to the nearest row. With L = 160 and H = 47, u = 10.25 gives i = 10, f = -0.25
        // and q = 80, the row designed for d = (80 - 160) / 320 = -0.25.
        const int q = FloorToInt(2.f * static_cast<float>(L) * f + static_cast<float>(L) + 0.5f);
        const int s0 = i - hh;
        if (q < 0 || q > 2 * L || s0 + H >= offered || j > maxOut) break;
        const float* tap = m_pBank + static_cast<size_t>(q) * (H + 1);
        float acc = 0.f;
        int k = 0;
        // The history holds the H + 1 samples before in[0], so position s0 is m_pHistory[H + 1 +
        // s0]. With H = 48 and s0 = -24, 24 taps read from history index 25 and the other 25 from
        // in[0].
        if (s0 < 0) {
            // Samples before the block come from the history.
            k = -s0 < H + 1 ? -s0 : H + 1;
            if (s0 >= -(H + 1)) {
                acc = m_pDot(m_pHistory + (H + 1 + s0), tap, k);
            } else {
                // Older than the history (a sane offset never gets here): zeros.
                for (int t = 0; t < k; ++t) {
                    const int hidx = H + 1 + s0 + t;
                    if (hidx >= 0) acc += m_pHistory[hidx] * tap[t];
                }
            }
        }
        if (k <= H) acc += m_pDot(in + s0 + k, tap + k, H + 1 - k);
        out[j] = acc;
        produced = j + 1;
    }
    // iStop belongs to the first output not made. Samples before that window's last tap count as
    // consumed, at most the whole block, and the history saved below still covers the window's
    // start.
    int c = iStop + H - hh;
    c = std::max(0, std::min(c, offered));
    *consumed = c;

    const int hl = H + 1;
    if (c < hl) {
        std::memmove(m_pHistory, m_pHistory + c, static_cast<size_t>(hl - c) * sizeof(float));
        std::memcpy(m_pHistory + (hl - c), in, static_cast<size_t>(c) * sizeof(float));
    } else {
        std::memcpy(m_pHistory, in + (c - hl), static_cast<size_t>(hl) * sizeof(float));
    }
    // Moves the origin to the next block's in[0]. From 48000 to 16000, a first block of 480 makes
    // 152 outputs and is fully consumed, leaving 480 - 152 * 3 = 24; the next starts at -24 and
    // makes 160.
    m_fOffset = static_cast<float>(c) - static_cast<float>(produced) * m_fRatio + m_fOffset;
    if (m_fOffset > static_cast<float>(H)) m_fOffset = 0.f;
    return produced;
}

int CqixResample::resample2(float* in, unsigned int* inLen, float* out, int nOut, int extra) {
    if (!in || !inLen || !out || !m_pBank || !m_pHistory) return 0;
    const unsigned int offered = *inLen;
    if (offered < static_cast<unsigned int>(kMinInput) || offered > 0x7fffffffu) return 0;
    if (nOut < 0) nOut = 0;
    if (extra < 0) extra = 0;
    const int maxOut = extra > 0x7ffffffe - nOut ? 0x7ffffffe : nOut + extra;
    int consumed = 0;
    const int produced = Filter(in, static_cast<int>(offered), out, maxOut, &consumed);
    *inLen = offered - static_cast<unsigned int>(consumed);
    return produced;
}

// Growing discards the contents, so call it before filling the buffer. On failure the old buffer
// and capacity stay valid.
bool CqixResample::EnsureBuffer(float*& buf, int& cap, int need) {
    if (buf && cap >= need) return true;
    // Only a block longer than the sizes chosen in init gets here.
    float* nb = new (std::nothrow) float[need];
    if (!nb) return false;
    delete[] buf;
    buf = nb;
    cap = need;
    return true;
}

// Unlike EnsureBuffer, growing keeps the queued samples. x must not point into m_pRemain, which is
// freed before x is copied.
bool CqixResample::AppendRemain(const float* x, int n) {
    if (n <= 0) return true;
    if (m_nRemainCount + n > m_nRemainCap) {
        const int need = m_nRemainCount + n;
        float* nb = new (std::nothrow) float[need];
        if (!nb) return false;
        if (m_pRemain && m_nRemainCount > 0)
            std::memcpy(nb, m_pRemain, static_cast<size_t>(m_nRemainCount) * sizeof(float));
        delete[] m_pRemain;
        m_pRemain = nb;
        m_nRemainCap = need;
    }
    std::memcpy(m_pRemain + m_nRemainCount, x, static_cast<size_t>(n) * sizeof(float));
    m_nRemainCount += n;
    return true;
}

// Surplus follows the returned samples in time, so drain it with GetRemainData before the next
// call to keep the stream in order.
int CqixResample::resample2(short* in, unsigned int* inLen, short* out, int nOut) {
    if (!in || !inLen || !out || nOut < 0 || nOut > kMaxOutput || !m_pBank) return 0;
    const unsigned int offered = *inLen;
    if (offered < static_cast<unsigned int>(kMinInput) || offered > 0x7fffffffu) return 0;
    const int n = static_cast<int>(offered);
    if (!EnsureBuffer(m_pInConv, m_nInConvSize, n)) return 0;
    if (!EnsureBuffer(m_pOutConv, m_nOutConvSize, nOut + 129)) return 0;
    for (int i = 0; i < n; ++i) m_pInConv[i] = static_cast<float>(in[i]);
    unsigned int left = offered;
    const int produced = resample2(m_pInConv, &left, m_pOutConv, nOut, 128);
    *inLen = left;
    const int copy = std::min(produced, nOut);
    for (int i = 0; i < copy; ++i) out[i] = ClampToShort(m_pOutConv[i]);
    if (produced > nOut) {
        // Keep the surplus for GetRemainData instead of dropping the block;
        // bounded by the capacity chosen in init, so a caller that never
        // drains it neither grows memory nor allocates here.
        const int surplus = produced - nOut;
        const bool fits = m_pRemain && m_nRemainCount + surplus <= m_nRemainCap;
        static QixAeHotPathCounter s_cnt;
        QIXAE_TRACE_HOT_THIS(s_cnt, 1, "[ResampleComponent] resample2 produced " << produced
                                           << " samples for " << nOut
                                           << (fits ? ", surplus kept" : ", surplus dropped (remainder full)"));
        if (fits) AppendRemain(m_pOutConv + nOut, surplus);
    }
    return copy;
}

// Queues the new output, then hands out exactly nOut samples or none. From 48000 to 16000 with nIn
// = 480 and nOut = 160, the first call queues 152 and returns 0; the second adds 160, returns 160
// and keeps 152.
int CqixResample::resample(float* in, int nIn, float* out, int nOut, int extra) {
    if (!in || !out || nIn <= 0 || nOut <= 0 || nOut > kMaxOutput || !m_pBank) return 0;
    if (extra < 0) extra = 0;
    if (extra > kMaxOutput) extra = kMaxOutput;
    if (!EnsureBuffer(m_pOutConv, m_nOutConvSize, nOut + extra + 1)) return 0;
    int consumed = 0;
    const int produced = Filter(in, nIn, m_pOutConv, nOut + extra, &consumed);
    if (m_nRemainCap < 2 * nOut) {
        float* nb = new (std::nothrow) float[2 * nOut];
        if (!nb) return 0;
        if (m_nRemainCount > 0)
            std::memcpy(nb, m_pRemain, static_cast<size_t>(m_nRemainCount) * sizeof(float));
        delete[] m_pRemain;
        m_pRemain = nb;
        m_nRemainCap = 2 * nOut;
    }
    if (!AppendRemain(m_pOutConv, produced)) return 0;
    if (m_nRemainCount < nOut) return 0;
    std::memcpy(out, m_pRemain, static_cast<size_t>(nOut) * sizeof(float));
    m_nRemainCount -= nOut;
    std::memmove(m_pRemain, m_pRemain + nOut, static_cast<size_t>(m_nRemainCount) * sizeof(float));
    return nOut;
}

int CqixResample::resample(short* in, int nIn, short* out, int nOut) {
    if (!in || !out || nIn <= 0 || nOut <= 0 || nOut > kMaxOutput || !m_pBank) return 0;
    if (!EnsureBuffer(m_pInConv, m_nInConvSize, nIn)) return 0;
    for (int i = 0; i < nIn; ++i) m_pInConv[i] = static_cast<float>(in[i]);
    // Covers the inner call's need of nOut + 128 + 1, so that call doesn't reallocate and tmp
    // stays valid.
    if (!EnsureBuffer(m_pOutConv, m_nOutConvSize, nOut + 129)) return 0;
    // The float form filters into the output buffer, moves the result to the
    // remainder and copies nOut of it back: sequential, so one buffer serves.
    float* tmp = m_pOutConv;
    const int c = resample(m_pInConv, nIn, tmp, nOut, 128);
    if (c > nOut) {
        std::memset(out, 0, static_cast<size_t>(nOut) * sizeof(short));
        return 0;
    }
    // c is 0 or nOut here, so the block is all silence or all signal; start-up yields nOut zeros.
    const int pad = nOut - c;
    std::memset(out, 0, static_cast<size_t>(pad) * sizeof(short));
    for (int i = 0; i < c; ++i) out[pad + i] = ClampToShort(tmp[i]);
    return nOut;
}

// All or nothing: with fewer than n samples queued it returns 0 and leaves them in place.
int CqixResample::GetRemainData(short* dst, int n) {
    if (!dst || n <= 0 || m_nRemainCount < n) return 0;
    for (int i = 0; i < n; ++i) dst[i] = ClampToShort(m_pRemain[i]);
    m_nRemainCount -= n;
    std::memmove(m_pRemain, m_pRemain + n, static_cast<size_t>(m_nRemainCount) * sizeof(float));
    return n;
}
