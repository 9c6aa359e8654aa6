// Single-precision FFT package.
//
// Layout of the work areas (ours; sizes as the header states):
//   cos/sin part, nw = ip[0] floats, good for data lengths up to 4 nw:
//     w[2k] = cos(2 pi k / M), w[2k+1] = sin(2 pi k / M), k < M/4, M = 2 nw
//     (the first quadrant; the complex stages rotate it for the second).
//   cosine part, nc = ip[1] floats at w + nw, with step = (pi/4) / (nc/2):
//     c[0] = cos(pi/4), c[nc/2] = c[0] / 2, c[j] = cos(j step) / 2 and
//     c[nc - j] = sin(j step) / 2, so that c[j] = cos(j step) / 2 for every
//     0 < j < nc and sin(j step) / 2 = c[nc - j].
// A smaller transform reads both tables with a stride.
//
// The real transform runs a complex FFT of n/2 points and splits the
// conjugate-symmetric pairs; the cosine and sine transforms wrap the real
// transform (Makhoul's reordering, in place), and the symmetric-sequence
// transforms recurse on half lengths, which keeps every call inside the
// stated work-area sizes.
#include "dsp/fft/ae_fft.h"
#include "dsp/fft/ae_fft_internal.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

constexpr double kQuarterPi = 0.7853982;  // pi/4 as the package's float constant

void makewt(int nw, int* ip, float* w) {
    ip[0] = nw;
    ip[1] = 1;
    if (nw < 2) return;
    const int quarter = nw / 2;  // M/4 complex entries
    const double delta = kQuarterPi / (static_cast<double>(nw) / 4.0);
    for (int k = 0; k < quarter; ++k) {
        w[2 * k] = static_cast<float>(std::cos(delta * k));
        w[2 * k + 1] = static_cast<float>(std::sin(delta * k));
    }
    w[0] = 1.f;
    w[1] = 0.f;
}

void makect(int nc, int* ip, float* c) {
    ip[1] = nc;
    if (nc < 1) return;
    const double c0 = std::cos(kQuarterPi);
    c[0] = static_cast<float>(c0);
    if (nc < 2) return;
    const int nch = nc >> 1;
    const double delta = kQuarterPi / nch;
    c[nch] = static_cast<float>(0.5 * c0);
    for (int j = 1; j < nch; ++j) {
        c[j] = static_cast<float>(0.5 * std::cos(delta * j));
        c[nc - j] = static_cast<float>(0.5 * std::sin(delta * j));
    }
}

// Makes sure the tables serve a data length of n (cos/sin) and a cosine
// table of nc entries.
void ensure_tables(int n, int ncNeed, int* ip, float* w) {
    if (n > 4 * ip[0]) makewt(n >> 2, ip, w);
    if (ncNeed > ip[1]) makect(ncNeed, ip, w + ip[0]);
}

}  // namespace

namespace ae_fft_detail {

// Two radix-2 stages fused into one radix-4 pass: three complex products per
// four points.
void cft_pass_portable(int m, int q, float sign, float* a, const float* w, int M) {
    const int L = 4 * q;
    const int step = M / L;
    for (int k = 0; k < q; ++k) {
        float w1r, w1i, w2r, w2i;
        twiddle(w, M, k * step, sign, &w1r, &w1i);      // W_L^k
        twiddle(w, M, 2 * k * step, sign, &w2r, &w2i);  // W_L^2k
        for (int s = k; s < m; s += L) {
            float* p0 = a + 2 * s;
            float* p1 = a + 2 * (s + q);
            float* p2 = a + 2 * (s + 2 * q);
            float* p3 = a + 2 * (s + 3 * q);
            // First stage: (p0, p1) and (p2, p3) with W_L^2k.
            const float t1r = p1[0] * w2r - p1[1] * w2i, t1i = p1[0] * w2i + p1[1] * w2r;
            const float t3r = p3[0] * w2r - p3[1] * w2i, t3i = p3[0] * w2i + p3[1] * w2r;
            const float b0r = p0[0] + t1r, b0i = p0[1] + t1i;
            const float b1r = p0[0] - t1r, b1i = p0[1] - t1i;
            const float b2r = p2[0] + t3r, b2i = p2[1] + t3i;
            const float b3r = p2[0] - t3r, b3i = p2[1] - t3i;
            // Second stage: (b0, b2) with W_L^k, (b1, b3) with W_L^k times sign i.
            const float ur = b2r * w1r - b2i * w1i, ui = b2r * w1i + b2i * w1r;
            const float cr = b3r * w1r - b3i * w1i, ci = b3r * w1i + b3i * w1r;
            const float vr = -sign * ci, vi = sign * cr;
            p0[0] = b0r + ur;
            p0[1] = b0i + ui;
            p2[0] = b0r - ur;
            p2[1] = b0i - ui;
            p1[0] = b1r + vr;
            p1[1] = b1i + vi;
            p3[0] = b1r - vr;
            p3[1] = b1i - vi;
        }
    }
}

// An odd power of two starts with one radix-2 pass; then radix-4 passes.
void cft_stages(int m, float sign, float* a, const float* w, int nw, QixAeKernel kernel) {
    if (kernel == QixAeKernel::kAvx2Fma) {
        cft_stages_avx2(m, sign, a, w, nw);
        return;
    }
    const int M = 2 * nw;  // table period in complex points
    int cur = 1;
    int lg = 0;
    while ((1 << lg) < m) ++lg;
    if (lg & 1) {
        for (int s = 0; s < m; s += 2) {
            float* x = a + 2 * s;
            const float yr = x[2], yi = x[3];
            x[2] = x[0] - yr;
            x[3] = x[1] - yi;
            x[0] += yr;
            x[1] += yi;
        }
        cur = 2;
    }
    for (; cur < m; cur *= 4) cft_pass_portable(m, cur, sign, a, w, M);
}

namespace {

// Tables built once when the library loads (no first-call work on an audio
// thread): the wide passes' twiddles per table period and pass length, and
// the swap pairs of the bit reversal per length. A call that comes before
// (another library's static initialisation) finds `ready` false and takes
// the uncached path.
constexpr int kCacheLog = kTwiddleCacheMaxLog;
// Per period M = 2^p (4 <= p <= kCacheLog) and pass L = 2^l (4 <= l <= p):
// L/2 complex values; 2^p - 8 per period.
constexpr int kTwiddleFloats = 2 * ((1 << (kCacheLog + 1)) - 16 - 8 * (kCacheLog - 3));
constexpr int kPairWords = 1 << (kCacheLog + 1);  // < 2^(b-1) pairs per length, b <= kCacheLog

struct LoadTimeTables {
    bool ready = false;
    int twOffset[kCacheLog + 1][kCacheLog + 1] = {};
    int pairOffset[kCacheLog + 2] = {};
    float tw[kTwiddleFloats] = {};
    uint16_t pairs[kPairWords] = {};

    LoadTimeTables() {
        static float w[1 << kCacheLog];  // makewt's table for the largest period
        int ipw[2] = {0, 0};
        int off = 0;
        for (int p = 4; p <= kCacheLog; ++p) {
            const int M = 1 << p;
            makewt(M / 2, ipw, w);
            for (int l = 4; l <= p; ++l) {
                const int L = 1 << l, q = L / 4, step = M / L;
                twOffset[p][l] = off;
                for (int k = 0; k < q; ++k) {
                    twiddle(w, M, k * step, 1.f, &tw[off + 2 * k], &tw[off + 2 * k + 1]);
                    twiddle(w, M, 2 * k * step, 1.f, &tw[off + 2 * q + 2 * k], &tw[off + 2 * q + 2 * k + 1]);
                }
                off += 4 * q;
            }
        }
        int po = 0;
        for (int b = 1; b <= kCacheLog; ++b) {
            pairOffset[b] = po;
            const int pts = 1 << b;
            for (int i = 1; i < pts - 1; ++i) {
                int r = 0;
                for (int t = 0; t < b; ++t)
                    if (i & (1 << t)) r |= 1 << (b - 1 - t);
                if (i < r) {
                    pairs[po++] = static_cast<uint16_t>(i);
                    pairs[po++] = static_cast<uint16_t>(r);
                }
            }
        }
        pairOffset[kCacheLog + 1] = po;
        ready = true;
    }
};

const LoadTimeTables g_tables;

}  // namespace

const float* cached_twiddles(int M, int L) {
    if (!g_tables.ready || M < 16 || M > (1 << kCacheLog) || L < 16 || L > M) return nullptr;
    int p = 0, l = 0;
    while ((1 << p) < M) ++p;
    while ((1 << l) < L) ++l;
    return g_tables.tw + g_tables.twOffset[p][l];
}

// The (i, j) index pairs (i < j) that the bit reversal of 2^bits points
// swaps; null where no table holds them.
const uint16_t* bit_reverse_pairs(int bits, int* words) {
    if (!g_tables.ready || bits < 1 || bits > kCacheLog) return nullptr;
    *words = g_tables.pairOffset[bits + 1] - g_tables.pairOffset[bits];
    return g_tables.pairs + g_tables.pairOffset[bits];
}

}  // namespace ae_fft_detail

namespace {

void bit_reverse(int n, int* ip, float* a, QixAeKernel kernel);

void cft(int n, float sign, float* a, int* ip, float* w, QixAeKernel kernel) {
    if (n <= 2) return;
    bit_reverse(n, ip + 2, a, kernel);
    ae_fft_detail::cft_stages(n >> 1, sign, a, w, ip[0], kernel);
}

// The split of the conjugate-symmetric pairs k, N - k of the real transforms
// (portable form); the cosine table read with stride ks.
void split_forward(int N, float* a, const float* c, int Nc, int ks) {
    for (int k = 1; k < N - k; ++k) ae_fft_detail::split_pair_forward(a, k, N - k, c[k * ks], c[Nc - k * ks]);
}

void split_inverse(int N, float* a, const float* c, int Nc, int ks) {
    for (int k = 1; k < N - k; ++k) ae_fft_detail::split_pair_inverse(a, k, N - k, c[k * ks], c[Nc - k * ks]);
}

// Real forward transform (packing of ae_rdft_f); tables already in place.
// The form (portable or AVX2+FMA) is chosen once per call (one relaxed load).
void rdft_forward(int n, float* a, int* ip, float* w) {
    if (n < 4) {
        const float x0 = a[0], x1 = a[1];
        a[0] = x0 + x1;
        a[1] = x0 - x1;
        return;
    }
    const QixAeKernel kernel = QixAeChooseKernel();
    cft(n, 1.f, a, ip, w, kernel);
    const int N = n >> 1;
    const int nch = n >> 2;  // cosine entries this length uses
    const int Nc = ip[1];
    const float* c = w + ip[0];
    const int ks = Nc / nch;
    if (kernel == QixAeKernel::kAvx2Fma && ks == 1) ae_fft_detail::rdft_split_forward_avx2(n, a, c);
    else split_forward(N, a, c, Nc, ks);
    const float z0r = a[0], z0i = a[1];
    a[0] = z0r + z0i;
    a[1] = z0r - z0i;
}

void rdft_inverse(int n, float* a, int* ip, float* w) {
    if (n < 4) {
        const float r0 = a[0], r1 = a[1];
        a[0] = 0.5f * (r0 + r1);
        a[1] = 0.5f * (r0 - r1);
        return;
    }
    const QixAeKernel kernel = QixAeChooseKernel();
    const int N = n >> 1;
    const int nch = n >> 2;
    const int Nc = ip[1];
    const float* c = w + ip[0];
    const int ks = Nc / nch;
    const float r0 = a[0], rn = a[1];
    a[0] = 0.5f * (r0 + rn);
    a[1] = 0.5f * (r0 - rn);
    if (kernel == QixAeKernel::kAvx2Fma && ks == 1) ae_fft_detail::rdft_split_inverse_avx2(n, a, c);
    else split_inverse(N, a, c, Nc, ks);
    cft(n, -1.f, a, ip, w, kernel);
}

// In place: [x0 x1 x2 x3 ...] -> [x0 x2 x4 ... | x1 x3 x5 ...] (n even).
void unshuffle(float* a, int n) {
    if (n <= 2) return;
    const int h = n >> 1;
    if (h & 1) {
        // Only reached for n = 2 * odd, which power-of-two callers never use.
        for (int i = 1; i < h; ++i) {
            const float v = a[2 * i];
            for (int k = 2 * i; k > i; --k) a[k] = a[k - 1];
            a[i] = v;
        }
        return;
    }
    unshuffle(a, h);
    unshuffle(a + h, h);
    const int qn = h >> 1;
    for (int i = 0; i < qn; ++i) std::swap(a[qn + i], a[h + i]);
}

// Inverse of unshuffle.
void shuffle(float* a, int n) {
    if (n <= 2) return;
    const int h = n >> 1;
    if (h & 1) {
        for (int i = h - 1; i >= 1; --i) {
            const float v = a[i];
            for (int k = i; k < 2 * i; ++k) a[k] = a[k + 1];
            a[2 * i] = v;
        }
        return;
    }
    const int qn = h >> 1;
    for (int i = 0; i < qn; ++i) std::swap(a[qn + i], a[h + i]);
    shuffle(a, h);
    shuffle(a + h, h);
}

void reverse(float* a, int lo, int hi) {  // [lo, hi]
    while (lo < hi) std::swap(a[lo++], a[hi--]);
}

// cos and sin of pi k / (2n) from a cosine table of at least n entries.
inline void dct_twiddle(const float* c, int Nc, int n, int k, float* cs, float* sn) {
    const int ks = Nc / n;
    *cs = 2.f * c[k * ks];
    *sn = 2.f * c[Nc - k * ks];
}

// C[k] = sum a[j] cos(pi (j + 1/2) k / n); tables ready (nc >= n).
void dct2(int n, float* a, int* ip, float* w) {
    if (n == 1) return;
    if (n == 2) {
        const float x0 = a[0], x1 = a[1];
        a[0] = x0 + x1;
        a[1] = static_cast<float>(std::cos(kQuarterPi)) * (x0 - x1);
        return;
    }
    // v = a[0], a[2], ..., a[n-2], a[n-1], ..., a[3], a[1]
    unshuffle(a, n);
    reverse(a, n >> 1, n - 1);
    rdft_forward(n, a, ip, w);
    const float* c = w + ip[0];
    const int Nc = ip[1];
    // (C[k], C[n-k]) is (R_k, I_k) rotated by pi k / (2n).
    for (int k = 1; k < (n >> 1); ++k) {
        float cs, sn;
        dct_twiddle(c, Nc, n, k, &cs, &sn);
        const float r = a[2 * k], im = a[2 * k + 1];
        a[2 * k] = r * cs - im * sn;
        a[2 * k + 1] = r * sn + im * cs;
    }
    a[1] *= c[0];  // C[n/2] = R_{n/2} cos(pi/4)
    // Now [C0, C(n/2), C1, C(n-1), C2, C(n-2), ...].
    unshuffle(a, n);
    reverse(a, (n >> 1) + 1, n - 1);
}

// y[k] = sum a[j] cos(pi j (k + 1/2) / n); tables ready (nc >= n).
void dct3(int n, float* a, int* ip, float* w) {
    if (n == 1) return;
    if (n == 2) {
        const float x0 = a[0], x1 = static_cast<float>(std::cos(kQuarterPi)) * a[1];
        a[0] = x0 + x1;
        a[1] = x0 - x1;
        return;
    }
    // To [C0, C(n/2), C1, C(n-1), ...] with C0 doubled.
    reverse(a, (n >> 1) + 1, n - 1);
    shuffle(a, n);
    const float* c = w + ip[0];
    const int Nc = ip[1];
    a[0] *= 2.f;
    a[1] *= 2.f * c[0];  // sqrt(2) C(n/2)
    for (int k = 1; k < (n >> 1); ++k) {
        float cs, sn;
        dct_twiddle(c, Nc, n, k, &cs, &sn);
        const float ck = a[2 * k], cn = a[2 * k + 1];
        a[2 * k] = ck * cs + cn * sn;
        a[2 * k + 1] = cn * cs - ck * sn;
    }
    rdft_inverse(n, a, ip, w);
    // y[2j] = u[j], y[2j+1] = u[n-1-j]
    reverse(a, n >> 1, n - 1);
    shuffle(a, n);
}

void dfct_rec(int n, float* a, float* t, int* ip, float* w) {
    if (n == 2) {
        const float a0 = a[0], a1 = a[1], a2 = a[2];
        a[0] = a0 + a1 + a2;
        a[1] = a0 - a2;
        a[2] = a0 - a1 + a2;
        return;
    }
    const int h = n >> 1;
    // Even outputs: a DCT-I of h on b[j] = a[j] + a[n-j]; odd outputs: a
    // DCT-III of h on d[j] = a[j] - a[n-j].
    for (int j = 0; j < h; ++j) {
        const float x = a[j], y = a[n - j];
        a[j] = x + y;
        t[j] = x - y;
    }
    ensure_tables(h, h, ip, w);
    dct3(h, t, ip, w);
    for (int m = 0; m < h; ++m) a[h + 1 + m] = t[m];
    dfct_rec(h, a, t, ip, w);
    for (int m = 0; m <= h; ++m) t[m] = a[m];
    for (int m = 0; m < h; ++m) {
        const float odd = a[h + 1 + m];
        a[2 * m] = t[m];
        a[2 * m + 1] = odd;
    }
    a[n] = t[h];
}

void dfst_rec(int n, float* a, float* t, int* ip, float* w) {
    if (n == 2) return;  // S[1] = a[1]
    const int h = n >> 1;
    // Even outputs: a DST-I of h on b[j] = a[j] - a[n-j]; odd outputs: the
    // sine transform of ae_ddst_f (isgn >= 0) of h on d[j] = a[j] + a[n-j],
    // with d[h] = a[h] in slot 0.
    t[0] = a[h];
    for (int j = 1; j < h; ++j) {
        const float x = a[j], y = a[n - j];
        a[j] = x - y;
        t[j] = x + y;
    }
    ensure_tables(h, h, ip, w);
    // ae_ddst_f(h, +1, t): reverse t[1..h-1], DCT-III, negate odd outputs.
    reverse(t, 1, h - 1);
    dct3(h, t, ip, w);
    for (int k = 1; k < h; k += 2) t[k] = -t[k];
    for (int m = 0; m < h; ++m) a[h + m] = t[m];
    dfst_rec(h, a, t, ip, w);
    for (int m = 1; m < h; ++m) t[m] = a[m];
    for (int m = 0; m < h; ++m) {
        const float odd = a[h + m];
        if (m > 0) a[2 * m] = t[m];
        a[2 * m + 1] = odd;
    }
}

// Bit reversal of every byte value.
struct Rev8 {
    unsigned char t[256] = {};
    constexpr Rev8() {
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            for (int b = 0; b < 8; ++b)
                if (i & (1 << b)) r |= 1 << (7 - b);
            t[i] = static_cast<unsigned char>(r);
        }
    }
};

void bit_reverse(int n, int* ip, float* a, QixAeKernel kernel) {
    // Offset table of the block structure (kept for callers that read it).
    ip[0] = 0;
    int l = n, m = 1;
    while ((m << 3) < l) {
        l >>= 1;
        for (int j = 0; j < m; ++j) ip[m + j] = ip[j] + l;
        m <<= 1;
    }
    const int pts = n >> 1;
    int bits = 0;
    while ((1 << bits) < pts) ++bits;
    if (bits == 0) return;
    if (kernel == QixAeKernel::kAvx2Fma && ae_fft_detail::bit_reverse_avx2(bits, a)) return;
    int words = 0;
    if (const uint16_t* pr = ae_fft_detail::bit_reverse_pairs(bits, &words)) {
        // One complex value (8 bytes) per move, no branch per index.
        for (int k = 0; k < words; k += 2) {
            float* x = a + 2 * pr[k];
            float* y = a + 2 * pr[k + 1];
            uint64_t u, v;
            std::memcpy(&u, x, sizeof u);
            std::memcpy(&v, y, sizeof v);
            std::memcpy(x, &v, sizeof v);
            std::memcpy(y, &u, sizeof u);
        }
        return;
    }
    if (bits <= 16) {
        // Reversal of up to 16 bits from a byte table (built at compile time,
        // so the first call on an audio thread waits for no initialisation).
        static constexpr Rev8 rev8{};
        const int shift = 16 - bits;
        for (int i = 1; i < pts - 1; ++i) {
            const int j = ((rev8.t[i & 0xff] << 8) | rev8.t[(i >> 8) & 0xff]) >> shift;
            if (i < j) {
                std::swap(a[2 * i], a[2 * j]);
                std::swap(a[2 * i + 1], a[2 * j + 1]);
            }
        }
        return;
    }
    for (int i = 0, j = 0; i < pts - 1; ++i) {
        if (i < j) {
            std::swap(a[2 * i], a[2 * j]);
            std::swap(a[2 * i + 1], a[2 * j + 1]);
        }
        int k = pts >> 1;
        while (k <= j) {
            j -= k;
            k >>= 1;
        }
        j += k;
    }
}

}  // namespace

extern "C" {

void ae_bit_reverse(int n, int* ip, float* a) { bit_reverse(n, ip, a, QixAeKernel::kPortable); }

void ae_cdft_f(int n, int isgn, float* a, int* ip, float* w) {
    if (n > 4 * ip[0]) makewt(n >> 2, ip, w);
    cft(n, isgn >= 0 ? 1.f : -1.f, a, ip, w, QixAeChooseKernel());
}

void ae_rdft_f(int n, int isgn, float* a, int* ip, float* w) {
    ensure_tables(n, n >> 2, ip, w);
    if (isgn >= 0) rdft_forward(n, a, ip, w);
    else rdft_inverse(n, a, ip, w);
}

void ae_ddct_f(int n, int isgn, float* a, int* ip, float* w) {
    ensure_tables(n, n, ip, w);
    if (isgn < 0) dct2(n, a, ip, w);
    else dct3(n, a, ip, w);
}

void ae_ddst_f(int n, int isgn, float* a, int* ip, float* w) {
    ensure_tables(n, n, ip, w);
    if (isgn < 0) {
        for (int j = 1; j < n; j += 2) a[j] = -a[j];
        dct2(n, a, ip, w);
        reverse(a, 1, n - 1);
    } else {
        reverse(a, 1, n - 1);
        dct3(n, a, ip, w);
        for (int k = 1; k < n; k += 2) a[k] = -a[k];
    }
}

void ae_dfct_f(int n, float* a, float* t, int* ip, float* w) {
    if (n < 2) return;
    dfct_rec(n, a, t, ip, w);
}

void ae_dfst_f(int n, float* a, float* t, int* ip, float* w) {
    if (n < 2) return;
    dfst_rec(n, a, t, ip, w);
}

}  // extern "C"
