/*
 * Holds two independent pitch analyses. AAEC_pitch_detection filters time samples down to a
 * 128-sample block, windows and whitens it, lets compute_pitch score up to three lags against a
 * no-pitch score, then runs dynamic_programming over ten frames of scores and qualify_pitch on the
 * result; the order matters because these steps pass their results through the AAEC_PITCH record.
 * CPitchTrack works on power spectra instead: Process picks the pitch with the largest harmonic
 * sum for echo and output, UpdateProb smooths the output pitch and sets the flags, and
 * GetPitchGain raises gains at its harmonics. Init has to run before Process can search.
 */
#include "dsp/echo/alpha/AaecPitch.h"

#include "dsp/echo/alpha/AlphaPitchTables.h"
#include "foundation/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define QIX_PITCH_SSE 1
#endif

namespace {
constexpr double kEps = 2.220446049e-16;
constexpr float kEpsF = 2.220446e-16f;

double Det3(double a, double b, double c) {
    // Symmetric Toeplitz (a b c; b a b; c b a).
    return a * (a * a - b * b) - b * (b * a - b * c) + c * (b * b - a * c);
}

// Expands along the first row; sub is the 3x3 minor left when row 0 and column col are removed.
double Det4(double a, double b, double c, double d) {
    const double m[4][4] = {{a, b, c, d}, {b, a, b, c}, {c, b, a, b}, {d, c, b, a}};
    double det = 0;
    for (int col = 0; col < 4; ++col) {
        double sub[3][3];
        for (int i = 1; i < 4; ++i) {
            int k = 0;
            for (int j = 0; j < 4; ++j) {
                if (j == col) continue;
                sub[i - 1][k++] = m[i][j];
            }
        }
        const double d3 = sub[0][0] * (sub[1][1] * sub[2][2] - sub[1][2] * sub[2][1]) -
                          sub[0][1] * (sub[1][0] * sub[2][2] - sub[1][2] * sub[2][0]) +
                          sub[0][2] * (sub[1][0] * sub[2][1] - sub[1][1] * sub[2][0]);
        det += (col % 2 ? -1.0 : 1.0) * m[0][col] * d3;
    }
    return det;
}
}  // namespace

AAEC_PITCH* AAEC_pitch_create(int fs) {
    AAEC_PITCH* p = new (std::nothrow) AAEC_PITCH();
    if (p) AAEC_pitch_init(p, fs);
    return p;
}

void AAEC_pitch_init(AAEC_PITCH* p, int fs) {
    if (!p) return;
    *p = AAEC_PITCH{};
    p->fs = fs == 48000 ? 48000 : 16000;
    // Chosen after the record is reset, so a form set by hand is lost when init runs again.
    p->autocorr = QixAeUseAvx2Kernels() ? PitchAutocorrAvx2 : PitchAutocorrPortable;
}

int AAEC_pitch_destroy(AAEC_PITCH* p) {
    if (!p) return -1;
    delete p;
    return 0;
}

// The last of the twenty outputs starts at sample 19 d and spans all taps: 19 * 24 + 193 = 649 and
// 19 * 8 + 65 = 217.
int AAEC_pitch_input_length(int fs) { return fs == 48000 ? 649 : 217; }

float det3x3(const float* m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// Det4 / Det3 is the error energy left by a third-order linear predictor, so the score is minus
// its logarithm and grows as the block becomes predictable without a pitch lag. For r = 1, 0.5,
// 0.25, 0.125 it is log(0.5625 / 0.421875) = 0.288.
float compute_no_pitch_score(float r0, float r1, float r2, float r3) {
    double s = 1.0, a = r0, b = r1, c = r2, d = r3;
    // Scaling by 1e10 multiplies Det3 by 1e30 and Det4 by 1e40; s = 1e10 cancels the difference,
    // while the determinant stays large against kEps.
    if (static_cast<double>(r0) < 1e-5) {
        a *= 1e10;
        b *= 1e10;
        c *= 1e10;
        d *= 1e10;
        s = 1e10;
    }
    const double v = s * Det3(a, b, c) / (Det4(a, b, c, d) + kEps);
    return static_cast<float>(std::log(std::max(v, 1e-300)));
}

// Three-tap filter that treats samples before the block as zero. It reads in[j - 1] and in[j - 2]
// after writing the earlier outputs, so in and out must be different arrays.
int equalize_data(const float* coef, const float* in, float* out) {
    for (int j = 0; j < 128; ++j) {
        float e = coef[0] * in[j];
        if (j >= 1) e += coef[1] * in[j - 1];
        if (j >= 2) e += coef[2] * in[j - 2];
        out[j] = e;
    }
    out[0] += kEpsF;
    return 128;
}

void PitchAutocorrPortable(const float* e, double* c) {
    // The block widened once; the products of two widened floats are exact,
    // so they are the same whichever way they are formed.
    double ed[128];
    for (int i = 0; i < 128; ++i) ed[i] = e[i];
    // Eight lags side by side: each lag's sum keeps its own terms in its own
    // order (i ascending), so the eight serial chains overlap.
    for (int L0 = 0; L0 < 64; L0 += 8) {
        // Named accumulators, so that they stay in registers.
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0;
        const int common = 128 - (L0 + 7);  // i below this is in range for all eight
        for (int i = 0; i < common; ++i) {
            const double ei = ed[i];
            const double* x = ed + i + L0;
            s0 += ei * x[0];
            s1 += ei * x[1];
            s2 += ei * x[2];
            s3 += ei * x[3];
            s4 += ei * x[4];
            s5 += ei * x[5];
            s6 += ei * x[6];
            s7 += ei * x[7];
        }
        double s[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
        for (int l = 0; l < 8; ++l) {
            // The shorter lags of the group still have terms left: at L0 = 0 the shared loop ends
            // at i = 120, while lag 0 runs on to 127.
            for (int i = common; i + L0 + l < 128; ++i) s[l] += ed[i] * ed[i + L0 + l];
            c[L0 + l] = s[l];
        }
    }
}

// Fills columns 1 to 3 of the newest history row with the strongest autocorrelation peaks, best
// first. Column 0 belongs to the no-pitch score and is not touched.
void compute_pitch(AAEC_PITCH* p, const float* e) {
    double c[64];
    p->autocorr(e, c);
    c[0] += kEps;
    for (double& v : c) v *= 1e5;
    const double inv = c[0] > kEps ? 1.0 / c[0] : 1.0;
    int taken[3] = {-1, -1, -1};
    for (int j = 1; j <= 3; ++j) {
        int best = -1;
        double bestVal = 0;
        // The range stops at 62 because the peak test reads c[L + 1] and c has 64 entries. A
        // candidate must beat both neighbours and be positive, as bestVal starts at 0.
        for (int L = 1; L <= 62; ++L) {
            if (!(c[L] > c[L - 1] && c[L] > c[L + 1])) continue;
            if (L == taken[0] || L == taken[1] || L == taken[2]) continue;
            if (c[L] > bestVal) {
                bestVal = c[L];
                best = L;
            }
        }
        if (best < 0) {
            p->lag[0][j] = 0.f;
            // Without a peak the slot gets a score so low that it cannot compete with a real
            // candidate on the path.
            p->score[0][j] = -9999.f;
            continue;
        }
        taken[j - 1] = best;
        // Places the peak by a parabola through three points. Neighbours 6 and 8 around 10 give
        // den = 3 and a shift of 0.25 * 2 / 3 = 0.17 samples; den is positive because the peak
        // exceeds both neighbours.
        const double den = c[best] - 0.5 * (c[best - 1] + c[best + 1]);
        p->lag[0][j] = static_cast<float>(best + 0.25 * (c[best + 1] - c[best - 1]) / den);
        // Energy left after predicting the block from itself one lag earlier. The factor 1e-5
        // undoes the scaling of c, which makes the score comparable with the no-pitch score.
        const double arg = (c[0] - c[best] * c[best] * inv) * 1e-5;
        p->score[0][j] = static_cast<float>(-std::log(std::max(arg, 1e-300)));
    }
}

// Adds up scores from the oldest row, 9, to the newest, 0, so that path[c] ends as the best
// ten-frame total finishing in candidate c of the current frame.
void dynamic_programming(AAEC_PITCH* p) {
    float acc[4];
    for (int c = 0; c < 4; ++c) acc[c] = p->score[9][c];
    for (int f = 8; f >= 0; --f) {
        float path[4];
        for (int c = 0; c < 4; ++c) {
            // A candidate may follow the no-pitch state at any time, but another candidate only if
            // their lags differ by less than one sample.
            float best = acc[0];
            for (int q = 0; q < 4; ++q) {
                if (std::fabs(p->lag[f][c] - p->lag[f + 1][q]) < 1.0f) best = std::max(best, acc[q]);
            }
            path[c] = p->score[f][c] + best;
        }
        // Copied only after all four candidates are done, since each of them reads the totals of
        // the older frame.
        std::memcpy(acc, path, sizeof acc);
    }
    std::memcpy(p->path, acc, sizeof acc);
    std::memcpy(p->current, p->lag[0], sizeof p->current);
}

void qualify_pitch(AAEC_PITCH* p) {
    // Insertion sort of three (stable, no scratch memory): equal scores keep 1, 2, 3.
    int order[3] = {1, 2, 3};
    for (int i = 1; i < 3; ++i) {
        const int v = order[i];
        int j = i;
        while (j > 0 && p->path[v] > p->path[order[j - 1]]) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = v;
    }
    for (int i = 0; i < 3; ++i) {
        const int c = order[i];
        float lag = p->current[c];
        float m = p->path[c] - p->path[0];
        // A lag has to beat the no-pitch path by at least 1 and lie in 5..30, which is 400 Hz down
        // to about 67 Hz at 2 kHz. Rejected slots become 0 in place without closing up, so
        // qualified[0] can be 0 while qualified[1] holds a lag.
        if (m < 1.0f || lag < 5.f || lag > 30.f) lag = m = 0.f;
        p->qualified[i] = lag;
        p->margin[i] = m;
    }
}

// Leaves the score and lag history, the decimated samples and the energy alone, so tracking
// continues from them in the next frame.
void AAEC_pitch_clear_outputs(AAEC_PITCH* p) {
    if (!p) return;
    std::memset(p->path, 0, sizeof p->path);
    std::memset(p->current, 0, sizeof p->current);
    std::memset(p->qualified, 0, sizeof p->qualified);
    std::memset(p->margin, 0, sizeof p->margin);
}

void AAEC_pitch_detection(AAEC_PITCH* p, const float* x) {
    if (!p || !x) return;
    // Row 0 is the newest frame. Clearing it after the shift means that a frame which stops early
    // enters the history with zero scores and lags.
    std::memmove(p->score[1], p->score[0], sizeof(float) * 9 * 4);
    std::memmove(p->lag[1], p->lag[0], sizeof(float) * 9 * 4);
    std::memset(p->score[0], 0, sizeof p->score[0]);
    std::memset(p->lag[0], 0, sizeof p->lag[0]);
    const bool r48 = p->fs == 48000;
    const int d = r48 ? 24 : 8;
    const int taps = r48 ? 193 : 65;
    const float* h = r48 ? AAEC::lp_h48 : AAEC::lp_h16;
    // The newest twenty samples go to the front and the oldest twenty drop out. The block joins
    // without a seam when x runs from newest to oldest and advances by 20 d samples per call, 480
    // at 48 kHz.
    std::memmove(p->dec + 20, p->dec, sizeof(float) * 108);
    // The twenty outputs side by side, each its own chain over the taps in
    // order. The input is laid out by phase first, xt[c][r] = x[r d + c], so
    // the twenty samples one tap weighs, x[q d + t] for q = 0..19, are
    // adjacent: xt[t % d][t / d + q].
    {
        constexpr int kRows = 28;  // t / d + 19 < 28 at both rates
        const int n = AAEC_pitch_input_length(p->fs);
        float xt[24 * kRows];
        int r0 = 0;
#ifdef QIX_PITCH_SSE
        // Four by four blocks while their rows are whole samples.
        for (; (r0 + 4) * d <= n; r0 += 4) {
            for (int c0 = 0; c0 < d; c0 += 4) {
                const float* s = x + r0 * d + c0;
                __m128 a = _mm_loadu_ps(s), b = _mm_loadu_ps(s + d), e = _mm_loadu_ps(s + 2 * d),
                       f = _mm_loadu_ps(s + 3 * d);
                _MM_TRANSPOSE4_PS(a, b, e, f);
                float* o = xt + c0 * kRows + r0;
                _mm_storeu_ps(o, a);
                _mm_storeu_ps(o + kRows, b);
                _mm_storeu_ps(o + 2 * kRows, e);
                _mm_storeu_ps(o + 3 * kRows, f);
            }
        }
#endif
        // Fills the rows that the block loop left. Row 27 has a sample for c = 0 alone, and only
        // the last tap (c = 0, r = 8) reads that far, so the unfilled cells are not used.
        for (int c = 0; c < d; ++c) {
            float* row = xt + c * kRows;
            for (int r = r0, i = r0 * d + c; r < kRows && i < n; ++r, i += d) row[r] = x[i];
        }
#ifdef QIX_PITCH_SSE
        // Five vectors of four outputs, held in registers across the taps.
        __m128 y0 = _mm_setzero_ps(), y1 = y0, y2 = y0, y3 = y0, y4 = y0;
        for (int t = 0, c = 0, r = 0; t < taps; ++t) {
            const __m128 ht = _mm_set1_ps(h[t]);
            const float* v = xt + c * kRows + r;
            if (++c == d) c = 0, ++r;
            y0 = _mm_add_ps(y0, _mm_mul_ps(ht, _mm_loadu_ps(v)));
            y1 = _mm_add_ps(y1, _mm_mul_ps(ht, _mm_loadu_ps(v + 4)));
            y2 = _mm_add_ps(y2, _mm_mul_ps(ht, _mm_loadu_ps(v + 8)));
            y3 = _mm_add_ps(y3, _mm_mul_ps(ht, _mm_loadu_ps(v + 12)));
            y4 = _mm_add_ps(y4, _mm_mul_ps(ht, _mm_loadu_ps(v + 16)));
        }
        _mm_storeu_ps(p->dec, y0);
        _mm_storeu_ps(p->dec + 4, y1);
        _mm_storeu_ps(p->dec + 8, y2);
        _mm_storeu_ps(p->dec + 12, y3);
        _mm_storeu_ps(p->dec + 16, y4);
#else
        float y[20] = {};
        for (int t = 0, c = 0, r = 0; t < taps; ++t) {
            const float ht = h[t];
            const float* v = xt + c * kRows + r;
            if (++c == d) c = 0, ++r;
            for (int q = 0; q < 20; ++q) y[q] += ht * v[q];
        }
        std::memcpy(p->dec, y, sizeof y);
#endif
    }
    float z[128];
    double en = 0;
    for (int n = 0; n < 128; ++n) {
        z[n] = AAEC::win128[n] * p->dec[n];
        en += static_cast<double>(z[n]) * z[n];
    }
    p->energy = static_cast<float>(en);
    // A quiet block skips the analysis, and the outputs are cleared so that lags of an earlier
    // frame do not linger.
    if (p->energy < 0.0005f) {
        AAEC_pitch_clear_outputs(p);
        return;
    }
    double r[4] = {0, 0, 0, 0};
    // Stopping at 124 keeps z[j + 3] inside the block and gives all four lags the same number of
    // terms.
    for (int j = 0; j <= 124; ++j) {
        const double zj = z[j];
        for (int k = 0; k < 4; ++k) r[k] += zj * z[j + k];
    }
    r[0] += kEps;
    p->score[0][0] = compute_no_pitch_score(static_cast<float>(r[0]), static_cast<float>(r[1]),
                                            static_cast<float>(r[2]), static_cast<float>(r[3]));
    double a = r[0], b = r[1], c = r[2];
    // The coefficients below are ratios, so this scale cancels out of them; it only lifts delta
    // away from the kEps test.
    if (r[0] < 1e-5) {
        a *= 1e10;
        b *= 1e10;
        c *= 1e10;
    }
    const double delta = a * a - b * b;
    double a1 = 0, a2 = 0;
    // Solves for the second-order linear predictor. With r = 1, 0.5, 0.25 it gives a1 = 0.375 /
    // 0.75 = 0.5 and a2 = 0. If delta is too small both stay 0 and the block passes the filter
    // practically unchanged.
    if (delta > kEps) {
        a1 = (a * b - b * c) / delta;
        a2 = (a * c - b * b) / delta;
    }
    const float coef[3] = {1.f, static_cast<float>(-a1), static_cast<float>(-a2)};
    float e[128];
    equalize_data(coef, z, e);
    compute_pitch(p, e);
    dynamic_programming(p);
    qualify_pitch(p);
}

// ---- CPitchTrack -------------------------------------------------------

CPitchTrack::CPitchTrack(int N, int bins, int rate)
    : m_bins(bins), m_rho(static_cast<float>(N) / static_cast<float>(rate)) {}

// Builds the harmonic tables and restarts the pitch history at 100 Hz; m_searched is cleared so
// that the next Process call has to search.
bool CPitchTrack::Init() {
    m_tab = PitchHarmonics{};
    for (int i = 0; i < 31; ++i) {
        m_freq[i] = 100.f + 10.f * i;
        // Harmonics reach up to 2000 Hz and number at most 20: 100 Hz gets 20, 150 Hz gets 13 and
        // 400 Hz gets 5.
        m_tab.harm[i] = std::min(20, static_cast<int>(2000.f / m_freq[i]));
    }
    for (int i = 0; i < 31; ++i) {
        // m_rho is bins per Hz and adding 0.5 rounds to the nearest bin. With N = 1024 at 48000,
        // harmonic 3 of 100 Hz falls at 6.4 and uses bin 6.
        for (int h = 1; h <= m_tab.harm[i]; ++h) m_tab.bins[h - 1][i] = static_cast<int>(h * m_freq[i] * m_rho + 0.5f);
    }
    m_tab.w[0] = 1.0f;
    for (int k = 1; k < 21; ++k) m_tab.w[k] = m_tab.w[k - 1] * 0.915f;
    // The portable summation on every CPU: the AVX2 twin's gathers took
    // about 1.4 times its time on a core that splits 256-bit operations.
    m_best = PitchBestPortable;
    m_hist[0] = m_hist[1] = m_hist[2] = 100.f;
    m_ready = true;
    m_searched = false;
    return true;
}

int PitchBestPortable(const PitchHarmonics& t, const float* P, int n) {
    int best = 0;
    // Starting below zero lets an all-zero spectrum select candidate 0, so silence reads as 100 Hz
    // rather than as a failure.
    float bestScore = -1.f;
    // Four candidates side by side: each sum is its own serial chain (same
    // terms, same order), so their adds overlap; then the first best wins.
    for (int i0 = 0; i0 < 31; i0 += 4) {
        const int cnt = std::min(4, 31 - i0);
        float s[4] = {0.f, 0.f, 0.f, 0.f};
        int h = 1;
        // The last group has only candidates 28 to 30; h then stays 1 and the loop below adds all
        // their harmonics.
        if (cnt == 4) {
            const int common = std::min(std::min(t.harm[i0], t.harm[i0 + 1]), std::min(t.harm[i0 + 2], t.harm[i0 + 3]));
            for (; h <= common; ++h) {
                const float w = t.w[h - 1];
                const int* b = t.bins[h - 1] + i0;
                s[0] += w * P[std::min(b[0], n - 1)];
                s[1] += w * P[std::min(b[1], n - 1)];
                s[2] += w * P[std::min(b[2], n - 1)];
                s[3] += w * P[std::min(b[3], n - 1)];
            }
        }
        for (int j = 0; j < cnt; ++j) {
            for (int g = h; g <= t.harm[i0 + j]; ++g) s[j] += t.w[g - 1] * P[std::min(t.bins[g - 1][i0 + j], n - 1)];
        }
        for (int j = 0; j < cnt; ++j) {
            if (s[j] > bestScore) {
                bestScore = s[j];
                best = i0 + j;
            }
        }
    }
    return best;
}

float CPitchTrack::GetPitch(const float* P, int n) const {
    if (!P || n < 1 || !m_ready) return -1.0f;
    return m_freq[m_best(m_tab, P, n)];
}

// Compares the output pitch with the mean of the last three history entries, updates that history
// and derives the jump, echo and voiced flags.
void CPitchTrack::UpdateProb(float a, float b, bool farVad) {
    const float mu = (m_hist[0] + m_hist[1] + m_hist[2]) / 3.f;
    const float d = std::fabs(m_outPitch - mu);
    float nw;
    // A far outlier barely moves the history: with a mean of 200 and an output of 260, the new
    // entry is 180 + 26 = 206.
    if (d > 50.f) {
        nw = 0.9f * mu + 0.1f * m_outPitch;
        m_jump = 1;
    } else {
        nw = 0.3f * mu + 0.7f * m_outPitch;
        // Differences above 30 Hz still count as a jump although the history follows them: 235
        // against a mean of 200 stores 224.5 and sets the flag.
        m_jump = static_cast<double>(d) / 50.0 > 0.6 ? 1 : 0;
    }
    m_hist[0] = m_hist[1];
    m_hist[1] = m_hist[2];
    m_hist[2] = nw;
    bool x;
    // A large a is enough to suggest echo. Otherwise the pitches must differ by more than 50 Hz or
    // b must be small; without farVad the echo flag stays 0 whatever x says.
    if (std::fabs(static_cast<double>(a)) > 0.1) {
        x = true;
    } else {
        x = std::fabs(m_echoPitch - m_outPitch) > 50.f || std::fabs(static_cast<double>(b)) < 0.7;
    }
    m_echo = farVad ? (x ? 1 : 0) : 0;
    m_voiced = (!m_jump && !m_echo) ? 1 : 0;
    if (m_outPitch < 100.f || m_outPitch > 400.f) m_voiced = 0;
}

bool CPitchTrack::Process(const float* PY, int nY, const float* PE, int nE, float a, float b, bool farVad,
                          bool unchanged) {
    if (!m_ready) return false;
    // Earlier pitches are reused only if a search has been made with the same lengths. UpdateProb
    // below runs even then, so the history still advances once per successful call.
    if (!(unchanged && m_searched && nY == m_searchedY && nE == m_searchedE)) {
        m_echoPitch = GetPitch(PY, nY);
        m_outPitch = GetPitch(PE, nE);
        m_searched = true;
        m_searchedY = nY;
        m_searchedE = nE;
    }
    if (m_echoPitch == -1.0f || m_outPitch == -1.0f) return false;
    UpdateProb(a, b, farVad);
    return true;
}

// Raises gains at the harmonics of the output pitch and does not lower one. Returns 0 with G
// untouched if the pitch is outside 100..400 Hz, as it is before the first search, or if an array
// is null.
int CPitchTrack::GetPitchGain(float* G, int nG, const float* R, int nR, const float* prob, int nP) {
    const float p = m_outPitch;
    if (p < 100.f || p > 400.f || !G || !R || !prob) return 0;
    // Harmonics up to about 600 Hz form the low group and those up to about 4000 Hz the high one:
    // a 200 Hz pitch gives klo = 3 and khi = 20.
    const int klo = static_cast<int>(600.f / p + 0.5f);
    const int khi = std::min(static_cast<int>(4000.f / p + 0.5f), std::min(nG, nR));
    m_lowCount = klo;
    m_highCount = khi;
    for (int h = 1; h <= klo; ++h) {
        const int bin = std::min(std::min(static_cast<int>(h * p * m_rho + 0.5f), nP - 1), nG - 1);
        // The bin is clamped to the last valid index, so an empty array makes it negative and the
        // test skips it.
        if (bin >= 0 && prob[bin] < 0.3f && G[bin] < 1.0f) G[bin] = 1.0f;
    }
    for (int h = klo + 1; h <= khi; ++h) {
        const int bin = std::min(std::min(static_cast<int>(h * p * m_rho + 0.5f), nP - 1), std::min(nG, nR) - 1);
        // Above the low group the gain is lifted only as far as R, not to full gain.
        if (bin >= 0 && prob[bin] < 0.3f) G[bin] = std::max(G[bin], R[bin]);
    }
    return 1;
}
