#include "dsp/echo/alpha/PostFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

#include "foundation/CpuFeatures.h"

namespace {

inline float Pow2(const float* c) { return c[0] * c[0] + c[1] * c[1]; }
inline float Clamp01(float x) { return std::min(1.0f, std::max(0.0f, x)); }

}  // namespace

// ---- special functions -------------------------------------------------

float expint(float xf) {
    const double x = xf;
    if (x > 10.0) return 0.0f;
    if (x <= 1e-10) return 1e26f;
    if (x > 1.0) {
        // Continued fraction of E1, modified Lentz.
        const double tiny = 1e-30;
        double b = x + 1.0, c = 1.0 / tiny, d = 1.0 / b, h = d;
        for (int i = 1; i <= 100; ++i) {
            const double an = -static_cast<double>(i) * i;
            b += 2.0;
            d = 1.0 / (an * d + b);
            c = b + an / c;
            const double del = c * d;
            h *= del;
            if (std::fabs(del - 1.0) < 1e-7) break;
        }
        return static_cast<float>(h * std::exp(-x));
    }
    double ans = -0.5772156649 - std::log(x);
    double fact = 1.0;
    for (int k = 1; k <= 100; ++k) {
        fact *= -x / k;
        const double del = -fact / k;
        ans += del;
        if (std::fabs(del) < std::fabs(ans) * 1e-7) break;
    }
    return static_cast<float>(ans);
}

float sinc_fun(float x) {
    const double a = std::fabs(static_cast<double>(x));
    if (a > 0.01) return static_cast<float>(std::sin(a) / a);
    return static_cast<float>(std::cos(a));
}

// ---- CPSDsmooth --------------------------------------------------------

std::vector<float> CPSDsmooth::InitWindow(float w) {
    std::vector<float> k;
    if (w <= 0.01f) return k;
    const float pi = 3.14159265f;
    std::vector<float> c{w / 2};
    for (int i = 1; i < 1000; ++i) {
        const float iw = static_cast<float>(i) * w * pi;
        const float ci = (w / 2) * (sinc_fun(iw) + 0.5f * sinc_fun(pi - iw) + 0.5f * sinc_fun(pi + iw));
        if (!(ci > 1e-7f)) break;
        c.push_back(ci);
    }
    const int L = static_cast<int>(c.size());
    float T = 3 * c[0];
    for (int i = 1; i < L; ++i) T += 2 * c[i];
    k.resize(static_cast<size_t>(std::max(L, 2)));
    k[0] = k[1] = c[0] / T;
    for (int j = 2; j < L; ++j) k[j] = c[j - 1] / T;
    return k;
}

CPSDsmooth::CPSDsmooth(int N, int rate) : m_N(N), m_n(N / 2) {
    const float rho = static_cast<float>(N) / static_cast<float>(rate);
    const int Q = rate / 2;
    const int U = Q == 4000 ? 4000 : 8000;
    m_S = Q == 4000 ? 2 : 3;
    m_B0 = static_cast<int>(1000 * rho + 0.5f);
    const int mid = static_cast<int>(500 * rho + 0.5f) * m_S;
    const int high = std::max(0, static_cast<int>(static_cast<float>(Q - U) * rho / 8 + 0.5f));
    m_nb = m_B0 + mid + high;
    m_kern[0] = InitWindow(0.5f);
    m_kern[1] = InitWindow(0.25f);
    m_kern[2] = InitWindow(0.125f);
    m_buf.assign(static_cast<size_t>(m_n + 16), 0.f);
    m_scratch.assign(m_buf.size(), 0.f);
    m_scratch2.assign(m_buf.size(), 0.f);
    m_lanes.assign(m_buf.size() * 8, 0.f);
    m_band.assign(static_cast<size_t>(m_nb), 0.f);
    m_smooth.assign(static_cast<size_t>(m_nb), 0.f);
    m_alpha.assign(static_cast<size_t>(m_nb), 0.2f);
    BuildSpreadTable();
}

void CPSDsmooth::SetAlpha(float a) { std::fill(m_alpha.begin(), m_alpha.end(), a); }

void CPSDsmooth::UpdateInBuf(const float* P, int n) {
    if (!P || n <= 0) return;
    // Only the n values given are read; the rest of the half is zero.
    const int c = std::min(m_n, n);
    std::copy(P, P + c, m_buf.begin());
    std::fill(m_buf.begin() + c, m_buf.end(), 0.f);
    m_buf[c] = 0.f;
    for (int j = 1; j <= 15 && c - j >= 0; ++j) m_buf[c + j] = m_buf[c - j];
}

namespace {

// One step of the in-place seven-tap smoothing: bins below the current one
// are already smoothed. The three smoothed and four raw neighbours ride in
// registers, so the recursion does not wait on a store and a reload per bin
// (same sums, same order).
struct SmoothLane {
    float* b;
    float p1, p2, p3, c, n1, n2, n3;
    SmoothLane(float* buf, int i)
        : b(buf), p1(buf[i - 1]), p2(buf[i - 2]), p3(buf[i - 3]), c(buf[i]), n1(buf[i + 1]), n2(buf[i + 2]),
          n3(buf[i + 3]) {}
    inline void Step(int i, float k0, float k1, float k2, float k3) {
        float v = k0 * c;
        v += k1 * (p1 + n1);
        v += k2 * (p2 + n2);
        v += k3 * (p3 + n3);
        b[i] = v;
        p3 = p2;
        p2 = p1;
        p1 = v;
        c = n1;
        n1 = n2;
        n2 = n3;
        n3 = b[i + 4];
    }
};

// The same step with only the smoothed neighbours in registers and the raw
// ones loaded (three run side by side without spilling); raw values are read
// from src, smoothed ones written to dst (the same buffer in place).
struct SmoothLaneLoad {
    const float* src;
    float* dst;
    float p1, p2, p3;
    SmoothLaneLoad(const float* s, float* d, int i) : src(s), dst(d), p1(s[i - 1]), p2(s[i - 2]), p3(s[i - 3]) {}
    inline void Step(int i, float k0, float k1, float k2, float k3) {
        float v = k0 * src[i];
        v += k1 * (p1 + src[i + 1]);
        v += k2 * (p2 + src[i + 2]);
        v += k3 * (p3 + src[i + 3]);
        dst[i] = v;
        p3 = p2;
        p2 = p1;
        p1 = v;
    }
};

inline bool SameBits(const float* a, const float* b, int n) { return std::memcmp(a, b, sizeof(float) * n) == 0; }

// The recursion forgets its state: started kWarm bins early from the raw
// values, a later run nearly always meets the earlier one's values bit for
// bit. The range first..last is cut into parts; part p > 0 starts kWarm bins
// before its first true bin s[p].
constexpr int kWarm = 48;

struct SmoothParts {
    int n = 1;
    int s[9];
};

SmoothParts CutParts(int first, int last, int most) {
    SmoothParts r;
    const int steps = last - first + 1;
    r.n = std::max(1, std::min(most, steps / kWarm));
    const int len = (steps + (r.n - 1) * kWarm + r.n - 1) / r.n;
    r.s[0] = first;
    for (int p = 1; p < r.n; ++p) r.s[p] = r.s[p - 1] + (p == 1 ? len : len - kWarm);
    r.s[r.n] = last + 1;
    return r;
}

#if defined(__SSE2__) || defined(__x86_64__) || defined(_M_X64)
#define QIX_PSD_LANES 1

// Runs of the recursion side by side in the lanes of V four-wide vectors,
// each lane's operations those of SmoothLaneLoad in the same order. Lane l
// smooths count[l] bins from bin start[l] of src[l], its state taken from
// the raw bins below. work holds 4 V lanes by step: the raw bins from
// start - 3 on, each overwritten by the smoothed value of its step.
template <int V>
struct SmoothLanes {
    static constexpr int kLanes = 4 * V;
    const float* src[kLanes];
    int start[kLanes];
    int count[kLanes];
    int used = 0;

    void Add(const float* s, int st, int c) {
        src[used] = s;
        start[used] = st;
        count[used] = c;
        ++used;
    }
    // The steps to load (whole blocks of four), or 0 where a lane's buffer
    // of `size` floats would be read past its end (the caller then runs
    // the scalar form).
    int Steps(int size) const {
        int most = 0;
        for (int l = 0; l < used; ++l) most = std::max(most, count[l]);
        const int T = (most + 6 + 3) & ~3;
        for (int l = 0; l < used; ++l)
            if (start[l] < 3 || start[l] - 3 + T > size) return 0;
        return T;
    }
    void Run(float* work, int T, float k0f, float k1f, float k2f, float k3f) {
        for (int l = used; l < kLanes; ++l) Add(src[0], start[0], 0);  // idle lanes repeat lane 0
        used = kLanes;
        constexpr int S = kLanes;
        int most = 0;
        for (int l = 0; l < kLanes; ++l) most = std::max(most, count[l]);
        for (int g = 0; g < V; ++g) {
            const float* a = src[4 * g] + start[4 * g] - 3;
            const float* b = src[4 * g + 1] + start[4 * g + 1] - 3;
            const float* c = src[4 * g + 2] + start[4 * g + 2] - 3;
            const float* d = src[4 * g + 3] + start[4 * g + 3] - 3;
            for (int t = 0; t < T; t += 4) {
                __m128 r0 = _mm_loadu_ps(a + t), r1 = _mm_loadu_ps(b + t), r2 = _mm_loadu_ps(c + t),
                       r3 = _mm_loadu_ps(d + t);
                _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                float* w = work + t * S + 4 * g;
                _mm_storeu_ps(w, r0);
                _mm_storeu_ps(w + S, r1);
                _mm_storeu_ps(w + 2 * S, r2);
                _mm_storeu_ps(w + 3 * S, r3);
            }
        }
        const __m128 k0 = _mm_set1_ps(k0f), k1 = _mm_set1_ps(k1f), k2 = _mm_set1_ps(k2f), k3 = _mm_set1_ps(k3f);
        __m128 p1[V], p2[V], p3[V];
        for (int g = 0; g < V; ++g) {
            p1[g] = _mm_loadu_ps(work + 2 * S + 4 * g);
            p2[g] = _mm_loadu_ps(work + S + 4 * g);
            p3[g] = _mm_loadu_ps(work + 4 * g);
        }
        for (int t = 0; t < most; ++t) {
            float* w = work + t * S;
            for (int g = 0; g < V; ++g) {
                __m128 v = _mm_mul_ps(k0, _mm_loadu_ps(w + 3 * S + 4 * g));
                v = _mm_add_ps(v, _mm_mul_ps(k1, _mm_add_ps(p1[g], _mm_loadu_ps(w + 4 * S + 4 * g))));
                v = _mm_add_ps(v, _mm_mul_ps(k2, _mm_add_ps(p2[g], _mm_loadu_ps(w + 5 * S + 4 * g))));
                v = _mm_add_ps(v, _mm_mul_ps(k3, _mm_add_ps(p3[g], _mm_loadu_ps(w + 6 * S + 4 * g))));
                _mm_storeu_ps(w + 4 * g, v);
                p3[g] = p2[g];
                p2[g] = p1[g];
                p1[g] = v;
            }
        }
    }
};

// Takes the parts of one buffer b from lanes lane0.. of work (stride S).
// Part 0 is true. A later part's lane equals the true run from three equal
// values on (the same state, then the same raw bins): where its last three
// warm-up values are not the true ones before it, the true run goes on over
// it until it has met the lane's values three times in a row.
void TakeParts(float* b, const SmoothParts& P, const float* work, int S, int lane0, float k0, float k1, float k2,
               float k3) {
    for (int p = 0; p < P.n; ++p) {
        const int from = P.s[p], to = P.s[p + 1];
        // Lane value of bin from + j: o[j * S].
        const float* o = work + lane0 + p + (p == 0 ? 0 : kWarm) * S;
        int j = 0, same = 0;
        for (int d = 3; p > 0 && d >= 1; --d) same = SameBits(o - d * S, b + from - d, 1) ? same + 1 : 0;
        if (same < 3 && p > 0) {
            SmoothLaneLoad r(b, b, from);
            for (; from + j < to && same < 3; ++j) {
                r.Step(from + j, k0, k1, k2, k3);
                same = SameBits(o + j * S, b + from + j, 1) ? same + 1 : 0;
            }
        }
        for (; from + j < to; ++j) b[from + j] = o[j * S];
    }
}

template <int V>
void AddParts(SmoothLanes<V>& L, const float* b, const SmoothParts& P) {
    for (int p = 0; p < P.n; ++p) {
        const int st = p == 0 ? P.s[0] : P.s[p] - kWarm;
        L.Add(b, st, P.s[p + 1] - st);
    }
}
#endif

}  // namespace

void CPSDsmooth::FrequencySmooth() {
    if (m_B0 + 3 >= m_n) return;
    const std::vector<float>& k = m_kern[0];
    const float k0 = k[0], k1 = k[1], k2 = k[2], k3 = k[3];
    float* b = m_buf.data();
    const int first = m_B0, last = m_n - 4;
    // Up to two parts beside the first run side by side (their chains
    // overlap) into scratch, then are taken or redone in turn.
    const SmoothParts P = CutParts(first, last, 3);
    const int parts = P.n;
    const int* s = P.s;
    if (parts == 1) {
        SmoothLane a(b, first);
        for (int i = first; i <= last; ++i) a.Step(i, k0, k1, k2, k3);
        return;
    }
    float* t[3] = {b, m_scratch.data(), m_scratch2.data()};
    SmoothLaneLoad a(b, b, first), c(b, t[1], s[1] - kWarm), d(b, t[2], parts == 3 ? s[2] - kWarm : first);
    int i = first, j = s[1] - kWarm;
    if (parts == 3) {
        int m = s[2] - kWarm;
        for (; i < s[1]; ++i, ++j, ++m) {
            a.Step(i, k0, k1, k2, k3);
            c.Step(j, k0, k1, k2, k3);
            d.Step(m, k0, k1, k2, k3);
        }
        for (; j < s[2]; ++j, ++m) {
            c.Step(j, k0, k1, k2, k3);
            d.Step(m, k0, k1, k2, k3);
        }
        for (; m <= last; ++m) d.Step(m, k0, k1, k2, k3);
    } else {
        for (; i < s[1]; ++i, ++j) {
            a.Step(i, k0, k1, k2, k3);
            c.Step(j, k0, k1, k2, k3);
        }
        for (; j <= last; ++j) c.Step(j, k0, k1, k2, k3);
    }
    // b holds true values below s[p]; take or redo each part in turn.
    for (int p = 1; p < parts; ++p) {
        if (SameBits(t[p] + s[p] - 3, b + s[p] - 3, 3)) {
            std::memcpy(b + s[p], t[p] + s[p], sizeof(float) * static_cast<size_t>(s[p + 1] - s[p]));
        } else {
            SmoothLaneLoad r(b, b, s[p]);
            for (int q = s[p]; q < s[p + 1]; ++q) r.Step(q, k0, k1, k2, k3);
        }
    }
}

void CPSDsmooth::FrequencySmoothPair(CPSDsmooth& x, CPSDsmooth& y) {
    if (x.m_n != y.m_n || x.m_B0 != y.m_B0 || x.m_kern[0] != y.m_kern[0]) {
        x.FrequencySmooth();
        y.FrequencySmooth();
        return;
    }
    if (x.m_B0 + 3 >= x.m_n) return;
    const std::vector<float>& k = x.m_kern[0];
    const float k0 = k[0], k1 = k[1], k2 = k[2], k3 = k[3];
    const int first = x.m_B0, last = x.m_n - 4;
#ifdef QIX_PSD_LANES
    // Four parts of each in the lanes of two vectors, where each part is long
    // enough to pay for the lanes' loads and copies (the 1024-point layout).
    {
        const SmoothParts P = CutParts(first, last, 4);
        if (P.n == 4) {
            SmoothLanes<2> L;
            AddParts(L, x.m_buf.data(), P);
            AddParts(L, y.m_buf.data(), P);
            const int T = L.Steps(static_cast<int>(std::min(x.m_buf.size(), y.m_buf.size())));
            if (T > 0 && static_cast<size_t>(T) * 8 <= x.m_lanes.size()) {
                L.Run(x.m_lanes.data(), T, k0, k1, k2, k3);
                TakeParts(x.m_buf.data(), P, x.m_lanes.data(), 8, 0, k0, k1, k2, k3);
                TakeParts(y.m_buf.data(), P, x.m_lanes.data(), 8, P.n, k0, k1, k2, k3);
                return;
            }
        }
    }
#endif
    // Two independent recursions in one loop: each waits on its own chain
    // of dependent adds, so together they take the time of one.
    SmoothLane a(x.m_buf.data(), first), b(y.m_buf.data(), first);
    for (int i = first; i <= last; ++i) {
        a.Step(i, k0, k1, k2, k3);
        b.Step(i, k0, k1, k2, k3);
    }
}

void CPSDsmooth::Preprocess(const float* P, int n, const float* ref, int m) {
    UpdateInBuf(P, n);
    FrequencySmooth();
    Reduce(ref, m);
}

void CPSDsmooth::Reduce(const float* ref, int m) {
    if (!ref) return;
    // Constant-Q bands.
    int b = 0;
    for (; b < m_B0 && b < m_nb; ++b) m_band[b] = m_buf[b];
    int p = m_B0, ePrev = m_B0;
    for (int s = 1; s <= m_S; ++s) {
        const int e = m_B0 * s + ePrev;
        const int width = 1 << s;
        for (; p < e && p < m_n && b < m_nb; p += width) m_band[b++] = m_buf[p];
        ePrev = e;
    }
    for (; p < m_n && b < m_nb; p += 8) {
        float mx = m_buf[p];
        for (int j = 1; j < 8; ++j) mx = std::max(mx, m_buf[p + j]);
        m_band[b++] = mx;
    }
    for (; b < m_nb; ++b) m_band[b] = 0.f;
    // Optimal-smoothing factors.
    const int c = std::min(m_nb, m);
    float r = -1.0f;
    if (c >= 1) {
        double ss = 0, sb = 0;
        for (int i = 0; i < c; ++i) {
            ss += m_smooth[i];
            sb += m_band[i];
        }
        r = static_cast<float>(ss / (sb + 1e-26)) - 1.0f;
    }
    m_corr = 0.7f * m_corr + 0.3f * std::max(0.7f, 1.0f / (1.0f + r * r));
    const float a = m_corr * 0.96f;
    for (int i = 0; i < c; ++i) {
        const float d = m_smooth[i] / (ref[i] + 1e-26f) - 1.0f;
        m_alpha[i] = std::max(0.3f, a / (1.0f + d * d));
    }
    for (int i = 0; i < m_nb; ++i) m_smooth[i] = m_alpha[i] * m_smooth[i] + (1 - m_alpha[i]) * m_band[i];
}

void CPSDsmooth::BuildSpreadTable() {
    // The band of each bin as the spreading walks them: one band per bin
    // below B0, bands of 2, 4, 8 bins in the segments (the last band of a
    // segment cut at its end), 8 bins per band above. A spread that stops
    // early (m < N/2) walks the same bins with the same bands.
    m_bandOf.assign(static_cast<size_t>(m_n), 0);
    const int top = m_n;
    int k = 0, b = 0;
    for (; k < m_B0 && k < top; ++k) m_bandOf[k] = b++;
    static const int widths[4] = {1, 2, 4, 8};
    int ePrev = m_B0;
    for (int s = 1; s <= m_S; ++s) {
        const int e = widths[s - 1] * m_B0 + ePrev;
        while (k < e && k < top) {
            for (int r = 0; r < widths[s] && k < e && k < top; ++r) m_bandOf[k++] = b;
            ++b;
        }
        ePrev = e;
    }
    while (k < top) {
        for (int r = 0; r < 8 && k < top; ++r) m_bandOf[k++] = b;
        ++b;
    }
    // The bands rise by one from bin to bin or stay: each is one run of bins.
    m_bandStart.assign(static_cast<size_t>(b) + 1, top);
    for (int i = top - 1; i >= 0; --i) m_bandStart[m_bandOf[i]] = i;
}

void CPSDsmooth::CQSpread(const float* v, int nv, float* out, int m) const {
    if (m < 1 || nv < 1 || !v || !out) return;
    const int top = std::min(m_n, m);
    const int last = nv - 1;
    const int* start = m_bandStart.data();
    const int runs = static_cast<int>(m_bandStart.size()) - 1;
    // No band is wider than eight bins: each writes eight copies from its
    // first bin (no branch on its width), the bands after it overwriting
    // the spill, while the eight stay below top; the rest band by band.
    int b = 0;
    for (; b < runs && start[b] + 8 <= top; ++b) {
        const float x = v[std::min(b, last)];
        float* o = out + start[b];
        for (int j = 0; j < 8; ++j) o[j] = x;
    }
    for (; b < runs && start[b] < top; ++b) {
        std::fill(out + start[b], out + std::min(start[b + 1], top), v[std::min(b, last)]);
    }
}

// ---- CNoiseEst ---------------------------------------------------------

CNoiseEst::CNoiseEst(int rate, int frameLength, int nb, int)
    : m_nb(nb),
      m_V(frameLength > 0 ? rate / 5 / frameLength : 20),
      m_counter(0),
      m_para(QixAeUseAvx2Kernels() ? noise_est::UpdateParaAvx2 : noise_est::UpdateParaPortable) {
    if (m_V < 1) m_V = 1;
    m_counter = m_V;
    const size_t n = static_cast<size_t>(nb);
    m_P1.assign(n, 0.f);
    m_P2.assign(n, 0.f);
    m_A.assign(n, 1e26f);
    m_As.assign(n, 1e26f);
    m_C.assign(n, 0.f);
    m_Cs.assign(n, 0.f);
    m_T.assign(n, 0.f);
    m_sigma.assign(n, 1e26f);
    m_E.assign(n, 0.f);
    m_fwd.assign(n, 0.f);
    m_bwd.assign(n, 0.f);
    m_ring.assign(n * static_cast<size_t>(m_U), 1e26f);
    m_minSlot.assign(n, 0);
    m_newMin.assign(n, 0);
    m_localMin.assign(n, 0);
}

float CNoiseEst::MD_interp(float D) {
    static const float Dt[14] = {1, 2, 5, 8, 10, 15, 20, 30, 40, 60, 80, 120, 140, 160};
    static const float Mt[14] = {0, 0.26f, 0.48f, 0.58f, 0.61f, 0.668f, 0.705f, 0.762f, 0.8f, 0.841f, 0.865f, 0.89f, 0.9f, 0.91f};
    if (D < Dt[0] || D >= Dt[13]) return 0.9f + (D - 140.f) * 0.01f / 20.f;
    int i = 0;
    while (i < 12 && Dt[i + 1] <= D) ++i;
    return Mt[i] + (Mt[i + 1] - Mt[i]) * (D - Dt[i]) / (Dt[i + 1] - Dt[i]);
}

void CNoiseEst::EnvelopeSmooth(const float* P, int n) {
    const int c = std::min(m_nb, n);
    if (c < 1) return;
    // The forward and the backward recursion in one loop: two independent
    // chains whose steps overlap (each computed as on its own).
    float f = P[0], g = P[c - 1];
    m_fwd[0] = f;
    m_bwd[c - 1] = g;
    for (int i = 1; i < c; ++i) {
        const int b = c - 1 - i;
        const float af = f < P[i] ? 0.95f : 0.f;
        f = af * f + (1 - af) * P[i];
        m_fwd[i] = f;
        const float ab = g < P[b] ? 0.95f : 0.f;
        g = ab * g + (1 - ab) * P[b];
        m_bwd[b] = g;
    }
    for (int b = 0; b < c; ++b) m_E[b] = 0.5f * (m_fwd[b] + m_bwd[b]);
}

namespace noise_est {

double UpdateParaPortable(const ParaArgs& a) {
    double q = 0;
    for (int b = 0; b < a.c; ++b) {
        const float beta = std::min(a.alpha[b] * a.alpha[b], 0.8f);
        const float E = a.E[b];
        a.P1[b] = beta * a.P1[b] + (1 - beta) * E;
        a.P2[b] = beta * a.P2[b] + (1 - beta) * E * E;
        const double v = static_cast<double>(a.P2[b]) - static_cast<double>(a.P1[b]) * a.P1[b];
        const double num = v > 1e-26 ? v / 2 : 5e-27;
        const double s = a.sigma[b];
        q += std::min(0.5, num / (s * s + 1e-26));
        a.C[b] = 3.75f * E;
        a.Cs[b] = 2.5f * E;
    }
    return q;
}

}  // namespace noise_est

void CNoiseEst::UpdatePara(const float* alpha, int m, int n) {
    const int c = std::min(m_nb, std::min(m, n));
    const double q = c > 0 ? m_para({alpha, m_E.data(), m_sigma.data(), m_P1.data(), m_P2.data(), m_C.data(),
                                     m_Cs.data(), c})
                           : 0.0;
    m_qbar = c > 0 ? static_cast<float>(q / c) : 0.f;
}

void CNoiseEst::SearchMin(int b) {
    int best = 0;
    for (int u = 1; u < m_U; ++u) {
        if (m_ring[static_cast<size_t>(u) * m_nb + b] < m_ring[static_cast<size_t>(best) * m_nb + b]) best = u;
    }
    m_minSlot[b] = best;
}

void CNoiseEst::NoiseTrack() {
    for (int b = 0; b < m_nb; ++b) {
        m_newMin[b] = 0;
        if (m_A[b] > m_C[b]) {
            m_A[b] = m_C[b];
            m_As[b] = m_Cs[b];
            m_newMin[b] = 1;
        }
    }
    if (m_counter == m_V) {
        const int row = m_pos;
        float* R = &m_ring[static_cast<size_t>(row) * m_nb];
        for (int b = 0; b < m_nb; ++b) {
            R[b] = m_A[b];
            if (m_minSlot[b] == row) {
                SearchMin(b);
            } else if (m_A[b] <= m_ring[static_cast<size_t>(m_minSlot[b]) * m_nb + b]) {
                m_minSlot[b] = row;
            }
        }
        m_pos = (m_pos + 1) % m_U;
        const double q = m_qbar;
        const float slope = q < 0.03 ? 8.0f : q < 0.05 ? 4.8f : q < 0.06 ? 2.0f : 1.2f;
        for (int b = 0; b < m_nb; ++b) {
            float pmin = m_ring[static_cast<size_t>(m_minSlot[b]) * m_nb + b];
            if (m_localMin[b] && !m_newMin[b] && pmin < m_As[b] && m_As[b] < slope * pmin) {
                R[b] = m_As[b];
                if (m_minSlot[b] == row) SearchMin(b);
                pmin = m_As[b];
            }
            m_localMin[b] = 0;
            m_T[b] = pmin;
            m_A[b] = m_As[b] = 1e26f;
        }
        m_counter = 1;
    } else {
        if (m_counter >= 2) {
            for (int b = 0; b < m_nb; ++b) {
                m_localMin[b] = m_localMin[b] || m_newMin[b];
                m_T[b] = std::min(m_T[b], m_Cs[b]);
            }
            m_valid = 1;
        }
        ++m_counter;
    }
    for (int b = 0; b < m_nb; ++b) m_sigma[b] = 1.2f * m_T[b];
}

void CNoiseEst::Process(const float* P, int n, const float* alpha, int m) {
    const unsigned before = m_mask;
    m_mask >>= 1;
    if ((before & 2u) || m_frozen) return;
    if (!P || !alpha) return;
    EnvelopeSmooth(P, n);
    UpdatePara(alpha, m, n);
    NoiseTrack();
}

// ---- CSpeechEst --------------------------------------------------------

CSpeechEst::CSpeechEst(int rate, int bins, int N)
    : m_kernel(QixAeUseAvx2Kernels() ? SpeechEstKernel::kAvx2 : SpeechEstKernel::kPortable),
      m_n(bins > 0 ? bins : N / 2),
      m_end(m_n) {
    const size_t n = static_cast<size_t>(m_n);
    m_xi.assign(n, 0.f);
    m_gamma.assign(n, 1.f);
    m_q.assign(n, 1.f);
    m_p.assign(n, 0.f);
    m_ps.assign(n, 0.f);
    m_G.assign(n, 0.01f);
    m_v.assign(n, 0.f);
    m_e[0] = 0;
    m_e[1] = N * 750 / rate;
    m_e[2] = N * 1250 / rate;
    m_e[3] = m_n;
}

void CSpeechEst::ResetGain(float g) {
    std::fill(m_G.begin(), m_G.end(), g);
    m_steady = false;
}

// Bins m_start..K-1 after the SNR update, with the all-band factor 1: a
// presence of 0 stays 0 (xi >= 2^24 gives z = 1) and the probability is
// exactly 1; xi / (xi + 1) is exactly 1 and v > 10 (gamma >= 11) gives E1 0,
// so the gain is a function of the smoothed presence and the minimum gain
// alone, not of xi or v.
bool CSpeechEst::Saturated(int K) const {
    static_assert(sizeof(m_lower) == 3 * sizeof(float), "three bands");
    for (int k = m_start; k < K; ++k) {
        const float xi = m_xi[k];
        if (!(m_q[k] == 0.0f && xi >= 16777216.0f && xi <= std::numeric_limits<float>::max() &&
              m_gamma[k] >= 11.0f))
            return false;
    }
    return true;
}

void CSpeechEst::Porcess(const float* P, int n, const float* Nz, int m) {
    if (!P || !Nz || n <= 0 || m <= 0) return;
    const int K = std::min(std::min(m_end, m_n), std::min(n, m));
    const post_filter::Kernels& kern =
        m_kernel == SpeechEstKernel::kAvx2 ? post_filter::kAvx2 : post_filter::kPortable;
    float r = 0.f;
    if (K >= 7) {
        double sp = 0, sn = 0;
        kern.pairSums(P, Nz, 6, K, &sp, &sn);
        r = static_cast<float>(sp / (sn + 1e-26));
    }
    m_r = std::max(r, 1e-26f);
    m_F = Clamp01((m_r - m_offset) / m_scale);
    kern.snr(P, Nz, m_G.data(), m_gamma.data(), m_xi.data(), m_start, K);
    // Saturated again over the same bins (a zero noise reference does this,
    // the residual echo of the render road): presence, smoothed presence and
    // gain stay as the last call left them; only v is formed as the presence
    // step forms it.
    const bool saturated = m_kernel != SpeechEstKernel::kReference && m_F == 1.0f && Saturated(K);
    if (saturated && m_steady && K == m_steadyBins) {
        for (int j = 0; j < 3; ++j) {
            const int lo = std::max(m_e[j], m_start), hi = std::min(m_e[j + 1], K);
            for (int k = lo; k < hi; ++k) m_v[k] = m_xi[k] * m_gamma[k] / (m_xi[k] + 1.0f);
        }
        return;
    }
    m_steady = saturated;
    m_steadyBins = K;
    void (*presence)(const speech_est::PresenceArgs&) = &speech_est::PresencePortable;
    void (*gain)(const speech_est::GainArgs&) = &speech_est::GainPortable;
    if (m_kernel == SpeechEstKernel::kReference) {
        presence = &speech_est::PresenceReference;
        gain = &speech_est::GainReference;
    } else if (m_kernel == SpeechEstKernel::kAvx2) {
        presence = &speech_est::PresenceAvx2;
        gain = &speech_est::GainAvx2;
    }
    for (int j = 0; j < 3; ++j) {
        const int lo = std::max(m_e[j], m_start), hi = std::min(m_e[j + 1], K);
        presence({m_xi.data(), m_gamma.data(), m_q.data(), m_v.data(), m_p.data(), lo, hi, m_lower[j], m_range[j], m_F});
    }
    const int s = m_e[0], e = std::min(m_end, m_n);
    if (e - s >= 2) {
        m_ps[s] = 0.8f * m_p[s] + 0.19999999f * m_p[s + 1];
        for (int k = s + 1; k < e - 1; ++k) m_ps[k] = 0.8f * m_p[k] + 0.099999994f * (m_p[k - 1] + m_p[k + 1]);
        m_ps[e - 1] = 0.8f * m_p[e - 1] + 0.19999999f * m_p[e - 2];
    }
    m_G[0] = 0.01f;
    for (int k = 1; k < m_start && k < m_n; ++k) m_G[k] = m_minGain;
    gain({m_xi.data(), m_v.data(), m_ps.data(), m_G.data(), m_start, e, m_minGain});
}

float CSpeechEst::GetSpeechProb() const {
    float slot[5] = {0, 0, 0, 0, 0};
    const int e = std::min(m_end, m_n);
    auto insert = [&slot](float v) {
        if (v > slot[0]) {
            int i = 0;
            while (i < 4 && v > slot[i + 1]) {
                slot[i] = slot[i + 1];
                ++i;
            }
            slot[i] = v;
        }
    };
    const float* p = m_p.data();
    int k = m_start;
    // The slots end as the five largest values above 0 (with repeats) in
    // any order of insertion. The three largest of each of four lanes (a
    // min/max ladder; NaN, never inserted, taken as 0) hold the three
    // largest of their bins, so inserting those twelve leaves slot 2 as
    // inserting every bin does.
#ifdef QIX_PSD_LANES
    if (e - k >= 8) {
        __m128 t1 = _mm_setzero_ps(), t2 = t1, t3 = t1;
        for (; k + 4 <= e; k += 4) {
            __m128 x = _mm_loadu_ps(p + k);
            x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
            const __m128 a = _mm_min_ps(t1, x);
            t1 = _mm_max_ps(t1, x);
            const __m128 b = _mm_min_ps(t2, a);
            t2 = _mm_max_ps(t2, a);
            t3 = _mm_max_ps(t3, b);
        }
        alignas(16) float top[12];
        _mm_store_ps(top, t1);
        _mm_store_ps(top + 4, t2);
        _mm_store_ps(top + 8, t3);
        for (const float v : top) insert(v);
    }
#endif
    for (; k < e; ++k) insert(p[k]);
    return slot[2];
}

// ---- speech estimator kernels -------------------------------------------

namespace speech_est {

using namespace speech_est::constants;

void PresenceReference(const PresenceArgs& a) {
    for (int k = a.lo; k < a.hi; ++k) {
        const float z = Clamp01((a.xi[k] - a.lower) / a.range);
        a.q[k] = std::min(0.99f, std::max(0.f, 0.82f * a.q[k] + 0.18f * (1 - std::min(a.allband, z))));
        a.v[k] = a.xi[k] * a.gamma[k] / (a.xi[k] + 1);
        const float q = a.q[k];
        a.p[k] = (1 - q) / (1 - q + q * (1 + a.xi[k]) * std::exp(-a.v[k]));
    }
}

void GainReference(const GainArgs& a) {
    for (int k = a.lo; k < a.hi; ++k) {
        const float gh1 = a.xi[k] / (a.xi[k] + 1) * std::exp(0.5f * expint(a.v[k]));
        const float base = std::max(std::min(gh1, 1.0f), a.minGain);
        a.G[k] = std::pow(base, a.ps[k]) * std::pow(a.minGain, 1 - a.ps[k]);
    }
}

// The fast forms. Each step below is written as the AVX2 twin performs it
// (PostFilter_avx2.cpp): Min/Max pick like minps/maxps, selects are blends,
// no fused multiply-add (this file is built without contraction).
namespace {

inline float Min(float a, float b) { return a < b ? a : b; }
inline float Max(float a, float b) { return a > b ? a : b; }
inline uint32_t Bits(float x) {
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}
inline float FromBits(uint32_t u) {
    float x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

}  // namespace

float FastExp(float x) {
    x = Min(Max(x, kExpLow), kExpHigh);
    const float n = std::floor(x * kLog2e + 0.5f);
    float r = x - n * kLn2Hi;
    r = r - n * kLn2Lo;
    float y = kExpP[0];
    for (int i = 1; i < 6; ++i) y = y * r + kExpP[i];
    y = y * (r * r) + r + 1.0f;
    const int32_t e = static_cast<int32_t>(n) + 127;
    return y * FromBits(static_cast<uint32_t>(e) << 23);
}

float FastLog(float x) {
    const uint32_t u = Bits(x);
    float e = static_cast<float>(static_cast<int32_t>(u >> 23) - 126);
    float m = FromBits((u & 0x007FFFFFu) | 0x3F000000u);  // [0.5, 1)
    const bool low = m < kSqrtHalf;
    e = low ? e - 1.0f : e;
    m = low ? (m + m) - 1.0f : m - 1.0f;
    const float z = m * m;
    float y = kLogP[0];
    for (int i = 1; i < 9; ++i) y = y * m + kLogP[i];
    y = y * m * z;
    y = y + e * kLn2Lo;
    y = y - 0.5f * z;
    return (m + y) + e * kLn2Hi;
}

float FastExpint(float x) {
    // (0, 1]: -gamma - ln x + the power series to x^11 (next term < 2e-10).
    float s = kE1S[10];
    for (int i = 9; i >= 0; --i) s = s * x + kE1S[i];
    const float small = (s * x - kEulerGamma) - FastLog(Max(x, kE1Zero));
    // (1, 10]: x e^x E1(x) by a rational fit of degree 4 (error below 2e-8).
    float num = x + kE1A[0];
    float den = x + kE1B[0];
    for (int i = 1; i < 4; ++i) {
        num = num * x + kE1A[i];
        den = den * x + kE1B[i];
    }
    const float large = (num / den) * FastExp(-x) / x;
    float r = x > 1.0f ? large : small;
    r = x > kE1Top ? 0.0f : r;
    return x > kE1Zero ? r : kE1Huge;
}

void PresencePortable(const PresenceArgs& a) {
    for (int k = a.lo; k < a.hi; ++k) {
        const float xi = a.xi[k];
        const float z = Min(Max((xi - a.lower) / a.range, 0.0f), 1.0f);
        const float q = Min(Max(0.82f * a.q[k] + 0.18f * (1.0f - Min(a.allband, z)), 0.0f), 0.99f);
        a.q[k] = q;
        const float v = xi * a.gamma[k] / (xi + 1.0f);
        a.v[k] = v;
        a.p[k] = (1.0f - q) / ((1.0f - q) + q * (1.0f + xi) * FastExp(-v));
    }
}

void GainPortable(const GainArgs& a) {
    const float lnMin = FastLog(a.minGain);
    // A floor of 1 or more is the base of every bin: Min(gh1, 1) is at most
    // 1 (a NaN gh1 picks the 1), so Max with the floor picks the floor; gh1
    // and its exponentials are not needed (the render road runs at floor 1).
    if (a.minGain >= 1.0f) {
        for (int k = a.lo; k < a.hi; ++k) {
            const float ps = a.ps[k];
            a.G[k] = FastExp(ps * lnMin + (1.0f - ps) * lnMin);
        }
        return;
    }
    for (int k = a.lo; k < a.hi; ++k) {
        const float xi = a.xi[k];
        const float gh1 = xi / (xi + 1.0f) * FastExp(0.5f * FastExpint(a.v[k]));
        const float base = Max(Min(gh1, 1.0f), a.minGain);
        const float ps = a.ps[k];
        a.G[k] = FastExp(ps * FastLog(base) + (1.0f - ps) * lnMin);
    }
}

}  // namespace speech_est

// ---- CNoiseRedu --------------------------------------------------------

CNoiseRedu::CNoiseRedu(int rate, int N, int frameLength)
    : m_rate(rate), m_N(N), m_H(N / 2), m_inSmooth(N, rate), m_echoSmooth(N, rate), m_nb(m_inSmooth.Bands()),
      m_noiseEst(rate, frameLength, m_nb, 0), m_noisePresence(rate, 0, N), m_echoPresence(rate, 0, N) {
    const size_t H = static_cast<size_t>(m_H);
    m_gain.assign(H, 1.0f);
    m_alpha.assign(H, 0.2f);
    m_smoothIn.assign(H, 0.f);
    m_noiseLevel.assign(H + 1, 1e-26f);
    m_leak.assign(H, 1e-5f);
    m_leakSmooth.assign(H, 1.0f);
    m_noisePow.assign(H, 0.f);
    m_resEcho.assign(H, 0.f);
    m_kernels = &post_filter::Choose();
    m_echoPresence.SetAllbandScale(1e-26f);
    if (rate / N >= 81) {
        for (CSpeechEst* e : {&m_noisePresence, &m_echoPresence}) {
            e->SetRange(0, m_nb - 1);
            e->SetBands(0, N * 750 / rate, N * 1250 / rate, m_nb);
        }
        m_echoPresence.SetMinGain(0.001f);
    }
    m_noisePresence.ResetGain(1.0f);
    m_echoPresence.ResetGain(1.0f);
}

void CNoiseRedu::ReUpdateGain(const float* g, int n) {
    if (!g || n <= 0) return;
    std::copy(g, g + std::min(n, m_H), m_gain.begin());
}

void CNoiseRedu::FindHarmonics() {
    const float f0 = m_rec.pitchHz;
    if (!(f0 > 0.f)) {
        m_harmCount = 0;
        return;
    }
    m_harmCount = std::min(40, static_cast<int>(4000.f / f0 + 0.5f));
    for (int i = 0; i < m_harmCount; ++i) m_harm[i] = static_cast<int>((i + 1) * f0 * m_rec.binsPerHz + 0.5f);
}

namespace {

// One bin of the leak recursion with its cap; the fed leak is scaled by
// `scale` (1 past the low bins: x * 1 is x).
inline void LeakStep(float py, float smoothIn, float cap, float scale, float weight, float& leak, float& smooth,
                     float& resEcho) {
    const float r = smoothIn / (py + 1e-26f);
    const float lo = 0.95f * r + 0.05f * leak, hi = 0.05f * r + 0.95f * leak;
    const float l = py >= post_filter::kLeakEchoFloor ? (r < 0.1f ? lo : hi) : leak;
    leak = cap < l ? cap : l;
    const float a = leak > smooth ? 0.8f : 0.1f;
    smooth = a * smooth + (1 - a) * (leak * scale) * weight;
    resEcho = smooth * py;
}

// LeakStep on a zero echo power (py = +0 is below the floor): the leak only
// meets its cap and no ratio is formed; smooth and res as LeakStep leaves them.
// Returns whether any of the three changed (bit for bit).
inline bool LeakStepZero(float cap, float scale, float weight, float& leak, float& smooth, float& resEcho) {
    const float l = cap < leak ? cap : leak;
    const float a = l > smooth ? 0.8f : 0.1f;
    const float s = a * smooth + (1 - a) * (l * scale) * weight;
    const float r = s * 0.0f;
    uint32_t b[6];
    std::memcpy(&b[0], &leak, 4);
    std::memcpy(&b[1], &l, 4);
    std::memcpy(&b[2], &smooth, 4);
    std::memcpy(&b[3], &s, 4);
    std::memcpy(&b[4], &resEcho, 4);
    std::memcpy(&b[5], &r, 4);
    leak = l;
    smooth = s;
    resEcho = r;
    return ((b[0] ^ b[1]) | (b[2] ^ b[3]) | (b[4] ^ b[5])) != 0;
}

}  // namespace

void post_filter::LeakPortable(const float* py, const float* in, float* leak, float* smooth, float* res, int lo,
                               int hi, float weight) {
    for (int k = lo; k < hi; ++k) LeakStep(py[k], in[k], 0.3f, 1.0f, weight, leak[k], smooth[k], res[k]);
}

void CNoiseRedu::TransientNoise(const float* PYs, int n, bool zeroEcho) {
    if (!PYs || n <= 0) return;
    const int K = std::min(m_H - 1, n);
    if (zeroEcho) {
        // No harmonic is capped (its echo is below the floor).
        const float w = m_rec.residualEchoWeight;
        const int low = m_rec.noNear < 0.8f ? std::min(8, K) : 0;
        uint32_t wb;
        std::memcpy(&wb, &w, 4);
        // A step that changed nothing changes nothing again with the same
        // weight and scaled bins: the recursion has reached its fixed point.
        if (m_leakSteady && wb == m_steadyWeight && low == m_steadyLow && K == m_steadyBins) return;
        float* leak = m_leak.data();
        float* smooth = m_leakSmooth.data();
        float* res = m_resEcho.data();
        bool changed = false;
        for (int k = 0; k < low; ++k) changed |= LeakStepZero(0.3f, 0.125f * k + 0.1f, w, leak[k], smooth[k], res[k]);
        for (int k = low; k < K; ++k) changed |= LeakStepZero(0.3f, 1.0f, w, leak[k], smooth[k], res[k]);
        m_leakSteady = !changed;
        m_steadyWeight = wb;
        m_steadyLow = low;
        m_steadyBins = K;
        return;
    }
    m_leakSteady = false;
    // A voiced frame caps the bins of its harmonics, taken in order as the
    // bins rise: the first harmonic whose bin is passed, out of range or
    // not on the rising branch (echo above the floor, ratio at least 0.1)
    // ends the list. Their leak state is kept for the capped step below.
    int capBin[40];
    float capLeak[40], capSmooth[40];
    int nCap = 0;
    if (m_rec.pitchFound && m_rec.voiced) {
        for (int c = 0, last = -1; c < m_harmCount; ++c) {
            const int h = m_harm[c];
            if (h <= last || h >= K || !(PYs[h] >= post_filter::kLeakEchoFloor) ||
                m_smoothIn[h] / (PYs[h] + 1e-26f) < 0.1f)
                break;
            capBin[nCap] = h;
            capLeak[nCap] = m_leak[h];
            capSmooth[nCap++] = m_leakSmooth[h];
            last = h;
        }
    }
    const float w = m_rec.residualEchoWeight;
    float* leak = m_leak.data();
    float* smooth = m_leakSmooth.data();
    float* res = m_resEcho.data();
    const float* in = m_smoothIn.data();
    // Bins 0..7 feed a scaled leak while the near end is unlikely.
    const int low = m_rec.noNear < 0.8f ? std::min(8, K) : 0;
    for (int k = 0; k < low; ++k) LeakStep(PYs[k], in[k], 0.3f, 0.125f * k + 0.1f, w, leak[k], smooth[k], res[k]);
    m_kernels->leak(PYs, in, leak, smooth, res, low, K, w);
    for (int c = 0; c < nCap; ++c) {
        const int h = capBin[c];
        leak[h] = capLeak[c];
        smooth[h] = capSmooth[c];
        LeakStep(PYs[h], in[h], 0.01f, h < low ? 0.125f * h + 0.1f : 1.0f, w, leak[h], smooth[h], res[h]);
    }
}

void CNoiseRedu::Process(const float* P, int n, const float* PY, int nY, const aecdata& rec, bool zeroEcho) {
    if (!P || n <= 0) return;
    m_rec = rec;
    const int M = std::min(m_H, n);
    const bool echo = PY && nY > 0;
    zeroEcho = zeroEcho && echo;
    if (zeroEcho) {
        // Smoothing zeros leaves the echo smoother's buffer all +0.
        m_echoSmooth.ClearInBuf();
        m_inSmooth.Preprocess(P, n, m_noiseEst.Noise(), m_nb);
    } else if (echo) {
        // The echo smoother's frequency smoothing (step 7) reads only PY:
        // it runs here beside the input smoother's.
        m_inSmooth.UpdateInBuf(P, n);
        m_echoSmooth.UpdateInBuf(PY, nY);
        CPSDsmooth::FrequencySmoothPair(m_inSmooth, m_echoSmooth);
        m_inSmooth.Reduce(m_noiseEst.Noise(), m_nb);
    } else {
        m_inSmooth.Preprocess(P, n, m_noiseEst.Noise(), m_nb);
    }
    m_noiseEst.SetNR_Frozen(rec.nrFreeze != 0);
    m_noiseEst.Process(m_inSmooth.Smoothed(), m_nb, m_inSmooth.Alpha(), m_nb);
    m_inSmooth.CQSpread(m_noiseEst.Noise(), m_nb, m_noisePow.data(), M);
    m_inSmooth.CQSpread(m_inSmooth.Alpha(), m_nb, m_alpha.data(), M);
    for (int k = 0; k < M; ++k) m_smoothIn[k] = m_alpha[k] * m_smoothIn[k] + (1 - m_alpha[k]) * P[k];
    if (rec.nrOn) {
        m_noisePresence.Porcess(m_smoothIn.data(), M, m_noisePow.data(), M);
    } else {
        std::fill(m_noiseLevel.begin(), m_noiseLevel.begin() + (m_H - 1), 1e-26f);
        m_noisePresence.ResetGain(1.0f);
    }
    if (echo) {
        FindHarmonics();
        TransientNoise(m_echoSmooth.Buffer(), nY, zeroEcho);
        m_echoPresence.Porcess(P, n, m_resEcho.data(), M);
    } else {
        m_echoPresence.ResetGain(1.0f);
    }
    const float* ge = m_echoPresence.Gain();
    const float* gn = m_noisePresence.Gain();
    for (int k = 0; k < m_H - 1; ++k) m_gain[k] = std::min(ge[k], gn[k]);
}

float CNoiseRedu::NoisePwr_allband(float* level, int n) {
    if (n < 1) return -120.f;
    const int M = std::min(m_H, n);
    if (m_noiseEst.Valid() && m_rec.nrOn) {
        for (int k = 0; k < M; ++k) m_noiseLevel[k] = std::min(m_smoothIn[k], m_noisePow[k]);
    }
    double S = 0, Sg = 0;
    m_kernels->noiseSums(m_noiseLevel.data(), m_gain.data(), 1, M, &S, &Sg);
    const double M2 = static_cast<double>(M) * M;
    if (level) *level = static_cast<float>(S / M2);
    m_noiseLevel[0] = static_cast<float>(S / M2);
    const double x = (m_rec.nrOn ? Sg : S) / M2;
    return x > 1e-26 ? static_cast<float>(10.0 * std::log10(x)) : -120.f;
}

// ---- CSpecCtrl ---------------------------------------------------------

CSpecCtrl::CSpecCtrl(int N, int rate, float floor, int firstBand)
    : m_N(N), m_B(N / 2), m_nb(rate == 48000 ? 11 : rate == 16000 ? 6 : 4), m_floor(floor), m_first(firstBand) {
    static const int bandHz[12] = {100, 500, 1000, 2000, 4000, 6000, 8000, 10000, 12000, 15000, 18000, 24000};
    const float perHz = static_cast<float>(N) / static_cast<float>(rate);
    for (int i = 0; i <= m_nb; ++i) m_e[i] = static_cast<int>(bandHz[i] * perHz + 0.5f);
    m_act.assign(static_cast<size_t>(m_nb), 0.f);
    m_mean.assign(static_cast<size_t>(m_nb), 0.f);
    m_v.assign(static_cast<size_t>(m_B), 0.f);
    m_s.assign(static_cast<size_t>(m_B), 1.0f);
    m_meanBin.assign(static_cast<size_t>(m_B), 0.f);
    m_kernels = &post_filter::Choose();
}

void CSpecCtrl::Process(const float* P, int n, float* G, int m, float speechProb) {
    static const float th1[11] = {0.12f, 0.13f, 0.14f, 0.18f, 0.2f, 0.2f, 0.2f, 0.2f, 0.25f, 0.25f, 0.3f};
    static const float th2[11] = {0.4f, 0.4f, 0.3f, 0.4f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.6f};
    if (!P || !G) return;
    m_zeroTop = -1;
    const int top = std::min(std::min(n, m), m_B);
    // The bands are contiguous: bins e[first] .. end-1 are covered.
    const int begin = m_e[m_first];
    const int end = std::max(begin, std::min(m_e[m_nb], top));
    // Element-wise passes run over the whole range (they vectorise; the
    // bands are as short as one bin); only the band sums go band by band.
    const post_filter::Kernels& kern = *m_kernels;
    kern.weigh(G, P, m_v.data(), begin, end);
    float sumAct = 0;
    for (int b = m_first; b < m_nb; ++b) {
        const int lo = m_e[b], hi = std::min(m_e[b + 1], top);
        double E = 0, sp = 0;
        kern.pairSums(m_v.data(), P, lo, hi, &E, &sp);
        const int cnt = std::max(1, hi - lo);
        m_mean[b] = static_cast<float>(E / cnt);
        const float r = static_cast<float>(E / (sp + 1e-26));
        m_act[b] = Clamp01((r - th1[b]) / (th2[b] - th1[b]));
        sumAct += m_act[b];
        for (int k = lo; k < hi; ++k) m_meanBin[k] = m_mean[b];
    }
    kern.structure(m_meanBin.data(), m_v.data(), m_s.data(), begin, end);
    m_overall = sumAct / static_cast<float>(m_nb);
    const int width = std::min(m_B, m);
    // Limited bands, merged into runs of adjacent bands.
    int runLo = 0, runHi = 0;
    auto limit = [&](int b) {
        const int lo = m_e[b], hi = std::min(m_e[b + 1], top);
        if (hi <= lo) return;
        if (lo != runHi) {
            kern.limit(m_s.data(), G, runLo, runHi);
            runLo = lo;
        }
        runHi = hi;
    };
    if (speechProb < 0.3f || m_act[0] < 0.7f || m_overall < 0.25f) {
        for (int b = m_first; b <= m_nb - 2; ++b) {
            if (m_overall >= 0.3f && m_act[b] >= 0.8f) continue;
            limit(b);
        }
    }
    limit(m_nb - 1);
    kern.limit(m_s.data(), G, runLo, runHi);
    for (int k = std::max(0, m_e[m_nb]); k < width; ++k) G[k] = m_floor;
}

void CSpecCtrl::ProcessZero(float* G, int m) {
    // Process on P = +0 with finite G: v = 0, every band's sums 0 (mean 0,
    // activity 0), structure 1 (no limiting); only the floor above the bands.
    if (!G) return;
    const int top = std::min(m, m_B);
    // The state a zero call leaves is the same each time: a run of them
    // (the render road's echo) writes it once.
    if (m_zeroTop != top) {
        const int begin = m_e[m_first];
        const int end = std::max(begin, std::min(m_e[m_nb], top));
        std::fill(m_v.begin() + begin, m_v.begin() + end, 0.f);
        for (int b = m_first; b < m_nb; ++b) {
            const int lo = m_e[b], hi = std::min(m_e[b + 1], top);
            m_mean[b] = 0.f;
            m_act[b] = 0.f;
            for (int k = lo; k < hi; ++k) m_meanBin[k] = 0.f;
        }
        std::fill(m_s.begin() + begin, m_s.begin() + end, 1.0f);
        m_overall = 0.f;
        m_zeroTop = top;
    }
    for (int k = std::max(0, m_e[m_nb]); k < top; ++k) G[k] = m_floor;
}

namespace post_filter {

const Kernels& Choose() { return QixAeUseAvx2Kernels() ? kAvx2 : kPortable; }

void PowersPortable(const PowerArgs& a) {
    const float b = a.beta, ob = 1 - a.beta;
    for (int k = 0; k < a.B; ++k) {
        a.in[k] = Pow2(a.E + 2 * k);
        a.smoothIn[k] = ob * a.smoothIn[k] + b * a.in[k];
        a.mic[k] = Pow2(a.D + 2 * k);
        a.smoothMic[k] = ob * a.smoothMic[k] + b * a.mic[k];
    }
    if (a.pelk) {
        for (int k = 0; k < a.B; ++k) {
            a.echo[k] = Pow2(a.Y + 2 * k);
            a.smoothEcho[k] = ob * a.smoothEcho[k] + b * a.echo[k];
        }
    }
}

void SnrPortable(const float* P, const float* Nz, const float* G, float* gamma, float* xi, int lo, int hi) {
    for (int k = lo; k < hi; ++k) {
        const float g = std::max(P[k] / (Nz[k] + 1e-26f), 1.0f);
        xi[k] = 0.7f * xi[k] + 0.3f * (0.7f * G[k] * G[k] * gamma[k] + 0.3f * std::max(g - 1.0f, 0.0f));
        gamma[k] = g;
    }
}

void WeighPortable(const float* G, const float* P, float* v, int lo, int hi) {
    for (int k = lo; k < hi; ++k) v[k] = G[k] * G[k] * P[k];
}

void StructurePortable(const float* mean, const float* v, float* s, int lo, int hi) {
    for (int k = lo; k < hi; ++k) {
        const float q = mean[k] / (v[k] + 1e-26f);
        s[k] = mean[k] < v[k] ? q : 1.0f;
    }
}

void LimitPortable(const float* s, float* G, int lo, int hi) {
    for (int k = lo; k < hi; ++k) {
        const float g = G[k] * s[k];
        G[k] = s[k] < 0.6f ? g : G[k];
    }
}

// Three serial sums side by side: their dependent adds overlap.
void LevelSumsPortable(const float* w, const float* g, const float* in, const float* mic, const float* X, int B,
                       double* out) {
    double sd = 0, se = 0, sx = 0;
    if (X) {
        for (int k = 1; k < B; ++k) {
            sd += w[k] * mic[k];
            se += w[k] * g[k] * in[k];
            sx += w[k] * Pow2(X + 2 * k);
        }
    } else {
        for (int k = 1; k < B; ++k) {
            sd += w[k] * mic[k];
            se += w[k] * g[k] * in[k];
        }
    }
    out[0] = sd;
    out[1] = se;
    out[2] = sx;
}

void LimiterSumsPortable(const float* g, const float* in, const float* mic, int B, double* num, double* den) {
    double n = 0, d = 0;
    for (int k = 1; k < B; ++k) {
        n += static_cast<double>(g[k]) * g[k] * in[k];
        d += mic[k];
    }
    *num = n;
    *den = d;
}

void NoiseSumsPortable(const float* nl, const float* g, int lo, int hi, double* S, double* Sg) {
    double s = 0, sg = 0;
    for (int k = lo; k < hi; ++k) {
        s += nl[k];
        sg += static_cast<double>(nl[k]) * g[k] * g[k];
    }
    *S = s;
    *Sg = sg;
}

void NlpGainPortable(const float* A, const float* D, float* g, int K) {
    for (int k = 0; k < K; ++k) {
        const float r = A[k] / (D[k] + 1e-26f);
        const float x = r * r;
        g[k] = std::min(1.0f, 2 * x / (1 + x));
    }
}

void PairSumsPortable(const float* a, const float* b, int lo, int hi, double* sa, double* sb) {
    double x = 0, y = 0;
    for (int k = lo; k < hi; ++k) {
        x += a[k];
        y += b[k];
    }
    *sa = x;
    *sb = y;
}

}  // namespace post_filter

// ---- CNLP --------------------------------------------------------------

CNLP::CNLP(int, int N)
    : m_N(N), m_kernels(&post_filter::Choose()), m_limit(N / 2 - 2), m_gain(static_cast<size_t>(N / 2), 1.0f) {}

float CNLP::Process(const float* A, int nA, const float* D, int nD, const float* Y, int nY,
                    const tag_IAECWinMacAECNLPPara& rec, bool zeroY) {
    if (!A || !D || !Y || nA <= 0 || nD <= 0 || nY <= 0) return 1.0f;
    auto at = [](const float* a, int n, int k) { return a[std::min(k, n - 1)]; };
    const int shortest = std::min(nA, std::min(nD, nY));
    auto bandSums = [&](int lo, int hi, float& a, float& d, float& y) {
        double sa = 0, sd = 0, sy = 0;
        if (zeroY) {
            // Sums of zeros are +0 (the order of the other two is kept).
            const int top = std::min(hi, shortest - 1);
            for (int k = lo; k <= top; ++k) {
                sa += A[k];
                sd += D[k];
            }
            for (int k = std::max(lo, top + 1); k <= hi; ++k) {
                sa += at(A, nA, k);
                sd += at(D, nD, k);
            }
        } else if (hi < shortest) {
            // No index to clamp: plain loads.
            for (int k = lo; k <= hi; ++k) {
                sa += A[k];
                sd += D[k];
                sy += Y[k];
            }
        } else {
            for (int k = lo; k <= hi; ++k) {
                sa += at(A, nA, k);
                sd += at(D, nD, k);
                sy += at(Y, nY, k);
            }
        }
        a = static_cast<float>(sa);
        d = static_cast<float>(sd);
        y = static_cast<float>(sy);
    };
    auto ratio = [](float a, float d) {
        const float r = std::max(a, 0.f) / (d > 0 ? d + 1e-26f : 1e-26f);
        return std::min(1.0f, 2 * r * r);
    };
    float a1, d1, y1, a2, d2, y2;
    if (115 < shortest) {
        // Both bands inside the spectra: their sums side by side (each in
        // bin order as bandSums adds it), so the two sets of chains overlap.
        double sa1 = 0, sd1 = 0, sy1 = 0, sa2 = 0, sd2 = 0, sy2 = 0;
        if (zeroY) {
            for (int k = 5; k <= 52; ++k) {
                sa1 += A[k];
                sd1 += D[k];
                sa2 += A[k + 48];
                sd2 += D[k + 48];
            }
            for (int k = 101; k <= 115; ++k) {
                sa2 += A[k];
                sd2 += D[k];
            }
        } else {
            for (int k = 5; k <= 52; ++k) {
                sa1 += A[k];
                sd1 += D[k];
                sy1 += Y[k];
                sa2 += A[k + 48];
                sd2 += D[k + 48];
                sy2 += Y[k + 48];
            }
            for (int k = 101; k <= 115; ++k) {
                sa2 += A[k];
                sd2 += D[k];
                sy2 += Y[k];
            }
        }
        a1 = static_cast<float>(sa1);
        d1 = static_cast<float>(sd1);
        y1 = static_cast<float>(sy1);
        a2 = static_cast<float>(sa2);
        d2 = static_cast<float>(sd2);
        y2 = static_cast<float>(sy2);
    } else {
        bandSums(5, 52, a1, d1, y1);
        bandSums(53, 115, a2, d2, y2);
    }
    const float u1 = ratio(a1, d1);
    const bool lowSteady = 0.5f * (m_lastLow[0] + m_lastLow[1]) >= d1;
    m_lowRatio = lowSteady ? 0.99f * m_lowRatio + 0.01f * u1 : u1;
    m_lastLow[1] = m_lastLow[0];
    m_lastLow[0] = d1;
    // pow(+0, 1.25) is +0.
    const float dp = std::pow(std::max(d1, 0.f), m_p), yp = zeroY ? 0.0f : std::pow(std::max(y1, 0.f), m_p);
    const float g0 = std::pow(std::max(dp - yp, 0.f) / (dp > 0 ? dp + 1e-26f : 1e-26f), m_q);
    const float u = std::min(1.0f, 2 * g0);
    const float factor = u < m_lowRatio ? u / (m_lowRatio + 1e-26f) : 1.0f;
    const float u2 = ratio(a2, d2);
    const bool midSteady = 0.5f * (m_lastMid[0] + m_lastMid[1]) >= d2;
    m_midRatio = midSteady ? 0.99f * m_midRatio + 0.01f * u2 : u2;
    m_lastMid[1] = m_lastMid[0];
    m_lastMid[0] = d2;
    const int K = std::min(std::min(nA, nD), m_limit);
    if (rec.type == 0) {
        if (K > 0) m_kernels->nlpGain(A, D, m_gain.data(), K);
    } else if (rec.type == 1) {
        const float halfPi = 1.5707963f;
        const float c = std::atan((1 + rec.atanOffset) * rec.atanScale) + halfPi;
        for (int k = 0; k < K; ++k) {
            const float v = std::min(
                1.0f, std::atan((2 * A[k] / (D[k] + 1e-26f) - 1 + rec.atanOffset) * rec.atanScale) + halfPi + 1 - c);
            const bool smooth = (k < 53 && lowSteady) || (k >= 53 && midSteady);
            m_gain[k] = smooth ? 0.99f * m_gain[k] + 0.01f * v : v;
        }
    }
    const float hiLim = std::min(1.0f, 4 * m_lowRatio), loLim = std::max(m_floor, 0.25f * m_lowRatio);
    const int low = std::min(53, static_cast<int>(m_gain.size()));
    for (int k = 0; k < low; ++k) m_gain[k] = std::max(loLim, std::min(hiLim, m_gain[k]));
    return factor;
}

// ---- CPostFilter -------------------------------------------------------

namespace {

// Whether x[0..n-1] are all +-0: x != 0 is |x|'s bits != 0 (NaN included),
// an integer OR that vectorises.
bool AllZero(const float* x, int n) {
    uint32_t any = 0;
    for (int k = 0; k < n; ++k) {
        uint32_t u;
        std::memcpy(&u, &x[k], sizeof u);
        any |= u & 0x7FFFFFFFu;
    }
    return any == 0;
}

}  // namespace

CPostFilter::CPostFilter(int rate, int fftLen, int frameLen, void* nlpRecord)
    : m_rate(rate), m_N(fftLen), m_frame(frameLen), m_B(fftLen / 2), m_nlp(rate, fftLen),
      m_nr(rate, fftLen, frameLen), m_outCtrl(fftLen, rate, 0.01f, 0), m_echoCtrl(fftLen, rate, 0.01f, 2) {
    if (nlpRecord) m_rec = *static_cast<const tag_IAECWinMacAECNLPPara*>(nlpRecord);
    const size_t B = static_cast<size_t>(m_B);
    m_kernels = &post_filter::Choose();
    for (auto* v : {&m_in, &m_mic, &m_echo, &m_smoothIn, &m_smoothMic, &m_smoothEcho, &m_final, &m_comb, &m_lim,
                    &m_w, &m_hb, &m_limRatio}) {
        v->assign(B, 0.f);
    }
    Reset();
}

void CPostFilter::Reset() {
    for (auto* v : {&m_in, &m_mic, &m_echo, &m_smoothIn, &m_smoothMic, &m_smoothEcho, &m_final, &m_comb, &m_lim,
                    &m_w, &m_hb, &m_limRatio}) {
        std::fill(v->begin(), v->end(), 0.f);
    }
    std::fill(m_final.begin(), m_final.end(), 1.0f);
    std::fill(m_lim.begin(), m_lim.end(), 1.0f);
    for (int k = 0; k < m_B; ++k) {
        m_w[k] = static_cast<float>(1.0 / (1.66015625 - 1.625 * std::cos(3.1415926 * k / m_B) + 1e-26));
        if (k < 80) {
            m_hb[k] = 1.0f;
        } else if (k < std::min(m_B, 127)) {
            m_hb[k] = static_cast<float>(1.0 - 0.9 * std::cos((1.0 + (k - 80) / 47.0) * 3.1415926 / 2));
        } else {
            m_hb[k] = 0.1f;
        }
    }
    m_lowBins = 0;
    m_noiseDb = -100.f;
    m_speechProb = 0.f;
    m_ratio = 1.0f;
    m_micLevel = m_outLevel = m_farLevel = 0.f;
    m_noiseFloor = 1e-7f;
    m_nlpFactor = 1.0f;
    SetGainMin(1e-7f);
}

float CPostFilter::AllbandPwr(const float* S, const float* weights) const {
    double s = 0;
    for (int k = 1; k < m_B; ++k) s += m_w[k] * (weights ? weights[k] : 1.0f) * Pow2(S + 2 * k);
    return static_cast<float>(0.125 * s);
}

void CPostFilter::UpdatePwr(aecdata* ad, float beta) {
    const bool pelk = ad->altNlp && *ad->altNlp;
    m_kernels->powers({ad->workSpec, ad->micSpec, ad->echoSpec, m_in.data(), m_smoothIn.data(), m_mic.data(),
                       m_smoothMic.data(), m_echo.data(), m_smoothEcho.data(), m_B, beta, pelk});
    // The three sums of AllbandPwr (mic, output weighted by the previous
    // combined gain, far) in one pass.
    double s[3];
    m_kernels->levelSums(m_w.data(), m_comb.data(), m_in.data(), m_mic.data(), ad->farSpec, m_B, s);
    m_micLevel = 0.7f * m_micLevel + 0.3f * static_cast<float>(0.125 * s[0]);
    m_outLevel = 0.7f * m_outLevel + 0.3f * static_cast<float>(0.125 * s[1]);
    if (ad->farSpec) m_farLevel = 0.7f * m_farLevel + 0.3f * static_cast<float>(0.125 * s[2]);
    ad->smoothFarPow = m_farLevel;
}

void CPostFilter::Spe_Limiter(const aecdata* ad) {
    float R = 1.0f;
    if (m_B >= 2) {
        // |E|^2 and |D|^2 of this frame, as UpdatePwr measured them.
        double num = 0, den = 0;
        m_kernels->limiterSums(m_comb.data(), m_in.data(), m_mic.data(), m_B, &num, &den);
        R = static_cast<float>((num + 1e-26) / (den + 1e-26));
    }
    m_ratio = R;
    const float nu = ad->noNear;
    const int phi = ad->farActivity;
    const float* s = m_echoCtrl.Structure();
    if (nu >= 0.1f && phi > 0) {
        const float x = std::min(((R - 0.05f) / 0.19f) * ((R - 0.05f) / 0.19f), 1.0f);
        const float y = std::min(1.0f, std::max(0.01f, 1 - 0.7f * nu));
        const float L = std::max(x, y);
        // (0.75 L) 1 is 0.75 L: without the band weights the factor drops
        // out and the loop vectorises.
        const float c = 0.75f * L;
        float* lim = m_lim.data();
        if (R <= 0.1f) {
            const float* hb = m_hb.data();
            for (int k = 0; k < m_B; ++k) lim[k] = 0.25f * lim[k] + c * hb[k] * s[k];
        } else {
            for (int k = 0; k < m_B; ++k) lim[k] = 0.25f * lim[k] + c * s[k];
        }
    } else if (nu >= 0.1f && phi < 0) {
        // unchanged
    } else {
        for (int k = 0; k < m_B; ++k) m_lim[k] = 0.5f * m_lim[k] + 0.5f;
    }
}

void CPostFilter::UpdateGain() {
    const float f = m_floorGain;
    const float* l = m_lim.data();
    const float* g = m_comb.data();
    if (m_lowBins == 0) {
        m_final[0] = g[0] * l[0];
    } else {
        for (int k = 0; k < m_lowBins; ++k) m_final[k] = f * l[k];
    }
    for (int k = std::max(1, m_lowBins); k <= m_B - 2; ++k) {
        m_final[k] = l[k] * (0.05f * g[k - 1] + 0.9f * g[k] + 0.05f * g[k + 1]);
    }
    m_final[m_B - 1] = f * l[m_B - 1];
}

void CPostFilter::SetGainMin(float level) {
    if (level < static_cast<float>(m_B)) m_noiseFloor = 0.97f * m_noiseFloor + 0.03f * level;
    const double m = m_noiseFloor;
    double t;
    if (m_B == 192 && m_rate == 48000) {
        t = m > 1e-4 ? 1.0 : m > 1e-5 ? 11000 * m + 0.1 : m > 1e-7 ? -100000 * m - 1.01 : 1.0;
    } else {
        t = m > 1e-7 ? 0.0316 : m > 1e-9 ? 0.1 : 1.0;
    }
    t = std::min(1.0, std::max(0.01, t));
    m_floorGain = 0.5f * m_floorGain + 0.5f * static_cast<float>(t);
    m_nr.NoisePresence().SetMinGain(m_floorGain);
    m_nlp.SetFloor(m_floorGain);
}

void CPostFilter::Process(aecdata* ad) {
    if (!ad || !ad->workSpec || !ad->micSpec || !ad->echoSpec) return;
    m_lowBins = ad->lowBins;
    m_nr.NoisePresence().SetRange(m_lowBins, m_B);
    UpdatePwr(ad, 0.25f);
    const bool pelk = ad->altNlp && *ad->altNlp;
    // The render road runs with pelk on and no echo: an all-zero echo power
    // takes the short forms of the echo stages (same outputs and state).
    bool zeroEcho = false;
    if (pelk) zeroEcho = AllZero(m_echo.data(), m_B);
    m_nr.Process(m_in.data(), m_B, pelk ? m_echo.data() : nullptr, m_B, *ad, zeroEcho);
    if (pelk) {
        // The smoothed echo of a zero echo is all zeros once it has decayed
        // (flushed) to them.
        const bool smoothZero = zeroEcho && AllZero(m_smoothEcho.data(), m_B);
        m_nlpFactor = m_nlp.Process(m_smoothIn.data(), m_B, m_smoothMic.data(), m_B, m_smoothEcho.data(), m_B, m_rec,
                                    smoothZero);
    }
    const float* gn = m_nlp.Gain();
    const float* gr = m_nr.Gain();
    for (int k = 0; k < m_B; ++k) m_comb[k] = std::min(gn[k], gr[k]);
    // The combined gains are finite (min of finite gains), so a zero echo
    // weighs to exact zeros.
    bool echoZero = zeroEcho;
    if (!pelk) echoZero = AllZero(m_echo.data(), m_B);
    if (echoZero) {
        m_echoCtrl.ProcessZero(m_comb.data(), m_B);
    } else {
        m_echoCtrl.Process(m_echo.data(), m_B, m_comb.data(), m_B, m_speechProb);
    }
    Spe_Limiter(ad);
    UpdateGain();
    m_outCtrl.Process(m_in.data(), m_B, m_final.data(), m_B, m_speechProb);
    m_nr.ReUpdateGain(m_comb.data(), m_B);
    m_speechProb = m_nr.NoisePresence().GetSpeechProb();
    float level = 0.f;
    m_noiseDb = m_nr.NoisePwr_allband(&level, m_B);
    SetGainMin(level);
    m_noiseDb -= 40.f * m_speechProb * m_speechProb;
}
