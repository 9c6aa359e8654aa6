#include "dsp/echo/common/EchoFft.h"

#include "dsp/echo/common/EchoFftInternal.h"
#include "dsp/echo/common/EchoFftTables.h"
#include "dsp/fft/ae_fft.h"
#include "foundation/CpuFeatures.h"

#include <emmintrin.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace qix_echo {

// Radix-4 butterflies without twiddles over the first l floats of each
// quarter: the first block of every stage and the forward last stage.
static void Radix4Plain(int l, float* a) {
    for (int j = 0; j < l; j += 2) {
        const int j1 = j + l, j2 = j1 + l, j3 = j2 + l;
        const float x0r = a[j] + a[j1], x0i = a[j + 1] + a[j1 + 1];
        const float x1r = a[j] - a[j1], x1i = a[j + 1] - a[j1 + 1];
        const float x2r = a[j2] + a[j3], x2i = a[j2 + 1] + a[j3 + 1];
        const float x3r = a[j2] - a[j3], x3i = a[j2 + 1] - a[j3 + 1];
        a[j] = x0r + x2r;
        a[j + 1] = x0i + x2i;
        a[j2] = x0r - x2r;
        a[j2 + 1] = x0i - x2i;
        a[j1] = x1r - x3i;
        a[j1 + 1] = x1i + x3r;
        a[j3] = x1r + x3i;
        a[j3 + 1] = x1i - x3r;
    }
}

void CftMiddleStageHead(int l, float* a, const float* w) {
    const int m = l << 2;
    Radix4Plain(l, a);
    const float wk1r = w[2];
    for (int j = m; j < l + m; j += 2) {
        const int j1 = j + l, j2 = j1 + l, j3 = j2 + l;
        float x0r = a[j] + a[j1], x0i = a[j + 1] + a[j1 + 1];
        const float x1r = a[j] - a[j1], x1i = a[j + 1] - a[j1 + 1];
        const float x2r = a[j2] + a[j3], x2i = a[j2 + 1] + a[j3 + 1];
        const float x3r = a[j2] - a[j3], x3i = a[j2 + 1] - a[j3 + 1];
        a[j] = x0r + x2r;
        a[j + 1] = x0i + x2i;
        a[j2] = x2i - x0i;
        a[j2 + 1] = x0r - x2r;
        x0r = x1r - x3i;
        x0i = x1i + x3r;
        a[j1] = wk1r * (x0r - x0i);
        a[j1 + 1] = wk1r * (x0r + x0i);
        x0r = x3i + x1r;
        x0i = x3r - x1i;
        a[j3] = wk1r * (x0i - x0r);
        a[j3 + 1] = wk1r * (x0i + x0r);
    }
}

void CftMiddleStagePortable(int n, int l, float* a, const float* w) {
    CftMiddleStageHead(l, a, w);
    const int m = l << 2;
    const int m2 = 2 * m;
    int k1 = 0;
    for (int k = m2; k < n; k += m2) {
        k1 += 2;
        const int k2 = 2 * k1;
        const float wk2r = w[k1], wk2i = w[k1 + 1];
        float wk1r = w[k2], wk1i = w[k2 + 1];
        float wk3r = wk1r - 2 * wk2i * wk1i;
        float wk3i = 2 * wk2i * wk1r - wk1i;
        for (int j = k; j < l + k; j += 2) {
            const int j1 = j + l, j2 = j1 + l, j3 = j2 + l;
            float x0r = a[j] + a[j1], x0i = a[j + 1] + a[j1 + 1];
            const float x1r = a[j] - a[j1], x1i = a[j + 1] - a[j1 + 1];
            const float x2r = a[j2] + a[j3], x2i = a[j2 + 1] + a[j3 + 1];
            const float x3r = a[j2] - a[j3], x3i = a[j2 + 1] - a[j3 + 1];
            a[j] = x0r + x2r;
            a[j + 1] = x0i + x2i;
            x0r -= x2r;
            x0i -= x2i;
            a[j2] = wk2r * x0r - wk2i * x0i;
            a[j2 + 1] = wk2r * x0i + wk2i * x0r;
            x0r = x1r - x3i;
            x0i = x1i + x3r;
            a[j1] = wk1r * x0r - wk1i * x0i;
            a[j1 + 1] = wk1r * x0i + wk1i * x0r;
            x0r = x1r + x3i;
            x0i = x1i - x3r;
            a[j3] = wk3r * x0r - wk3i * x0i;
            a[j3 + 1] = wk3r * x0i + wk3i * x0r;
        }
        wk1r = w[k2 + 2];
        wk1i = w[k2 + 3];
        wk3r = wk1r - 2 * wk2r * wk1i;
        wk3i = 2 * wk2r * wk1r - wk1i;
        for (int j = k + m; j < l + (k + m); j += 2) {
            const int j1 = j + l, j2 = j1 + l, j3 = j2 + l;
            float x0r = a[j] + a[j1], x0i = a[j + 1] + a[j1 + 1];
            const float x1r = a[j] - a[j1], x1i = a[j + 1] - a[j1 + 1];
            const float x2r = a[j2] + a[j3], x2i = a[j2 + 1] + a[j3 + 1];
            const float x3r = a[j2] - a[j3], x3i = a[j2 + 1] - a[j3 + 1];
            a[j] = x0r + x2r;
            a[j + 1] = x0i + x2i;
            x0r -= x2r;
            x0i -= x2i;
            a[j2] = -wk2i * x0r - wk2r * x0i;
            a[j2 + 1] = -wk2i * x0i + wk2r * x0r;
            x0r = x1r - x3i;
            x0i = x1i + x3r;
            a[j1] = wk1r * x0r - wk1i * x0i;
            a[j1 + 1] = wk1r * x0i + wk1i * x0r;
            x0r = x1r + x3i;
            x0i = x1i - x3r;
            a[j3] = wk3r * x0r - wk3i * x0i;
            a[j3 + 1] = wk3r * x0i + wk3i * x0r;
        }
    }
}

void PrepareRealRotations384(const float* w1, const float* w2, float* table) {
    // Lane order of an in-lane deinterleave of eight complex values.
    const int lane[8] = {0, 1, 4, 5, 2, 3, 6, 7};
    for (int i = 0; i < 384; ++i) {
        const int idx = (i & ~7) + lane[i & 7];
        table[i] = w1[2 * idx];
        table[384 + i] = w1[2 * idx + 1] * -1.0f;
        table[768 + i] = w2[2 * idx];
        table[1152 + i] = w2[2 * idx + 1] * -1.0f;
    }
}

}  // namespace qix_echo

namespace AAEC {
namespace {

// Which form the middle stages take; all give the same bits. The simd flag
// takes the 256-bit form where the kernel choice allows AVX2.
enum class StageForm { kPortable, kSse2, kAvx2 };

StageForm FormOf(bool simd) {
    if (!simd) return StageForm::kPortable;
    return QixAeUseAvx2Kernels() ? StageForm::kAvx2 : StageForm::kSse2;
}

const float* FirstTwoStages(int n, const float* w);

void CftStages(int n, float* a, const float* w, StageForm form, int& l) {
    l = 2;
    if (form == StageForm::kAvx2 && n >= 64) {
        qix_echo::CftFirstTwoStagesAvx2(n, a, w, FirstTwoStages(n, w));
        for (l = 32; (l << 2) < n; l <<= 2) qix_echo::CftMiddleStageAvx2(n, l, a, w);
        return;
    }
    if (n > 8) {
        // The first stage is a middle stage of span 2.
        switch (form) {
            case StageForm::kSse2:
                qix_echo::CftFirstStageSse2(n, a, w);
                break;
            default:
                qix_echo::CftMiddleStagePortable(n, 2, a, w);
                break;
        }
        l = 8;
        while ((l << 2) < n) {
            switch (form) {
                case StageForm::kSse2:
                    qix_echo::CftMiddleStageSse2(n, l, a, w);
                    break;
                default:
                    qix_echo::CftMiddleStagePortable(n, l, a, w);
                    break;
            }
            l <<= 2;
        }
    }
}

void CftForward(int n, float* a, const float* w, StageForm form) {
    int l = 2;
    CftStages(n, a, w, form, l);
    if ((l << 2) == n && form == StageForm::kAvx2 && l >= 8) {
        qix_echo::CftLastStagePlainAvx2(l, a);
    } else if ((l << 2) == n) {
        qix_echo::Radix4Plain(l, a);
    } else {
        for (int j = 0; j < l; j += 2) {
            const int j1 = j + l;
            const float x0r = a[j] - a[j1], x0i = a[j + 1] - a[j1 + 1];
            a[j] += a[j1];
            a[j + 1] += a[j1 + 1];
            a[j1] = x0r;
            a[j1 + 1] = x0i;
        }
    }
}

void CftBackward(int n, float* a, const float* w, StageForm form) {
    int l = 2;
    CftStages(n, a, w, form, l);
    if ((l << 2) == n) {
        for (int j = 0; j < l; j += 2) {
            const int j1 = j + l, j2 = j1 + l, j3 = j2 + l;
            const float x0r = a[j] + a[j1], x0i = -a[j + 1] - a[j1 + 1];
            const float x1r = a[j] - a[j1], x1i = -a[j + 1] + a[j1 + 1];
            const float x2r = a[j2] + a[j3], x2i = a[j2 + 1] + a[j3 + 1];
            const float x3r = a[j2] - a[j3], x3i = a[j2 + 1] - a[j3 + 1];
            a[j] = x0r + x2r;
            a[j + 1] = x0i - x2i;
            a[j2] = x0r - x2r;
            a[j2 + 1] = x0i + x2i;
            a[j1] = x1r - x3i;
            a[j1 + 1] = x1i - x3r;
            a[j3] = x1r + x3i;
            a[j3 + 1] = x1i + x3r;
        }
    } else {
        for (int j = 0; j < l; j += 2) {
            const int j1 = j + l;
            const float x0r = a[j] - a[j1], x0i = -a[j + 1] + a[j1 + 1];
            a[j] += a[j1];
            a[j + 1] = -a[j + 1] - a[j1 + 1];
            a[j1] = x0r;
            a[j1 + 1] = x0i;
        }
    }
}

// Bit-reversed indices for every power-of-two count up to 1024, built once.
constexpr int kMaxBits = 10;
int g_rev[(1 << (kMaxBits + 1))];
// Per bit count, the pairs (i, rev i) with rev i > i, which the permutation
// swaps: g_swaps[2 g_swapStart[b] ..] up to g_swapStart[b + 1].
int g_swapStart[kMaxBits + 2];
int g_swaps[2 * (1 << kMaxBits)];
std::once_flag g_onceRev;

const int* RevTable(int bits) {
    std::call_once(g_onceRev, [] {
        int pairs = 0;
        for (int b = 0; b <= kMaxBits; ++b) {
            int* t = g_rev + (1 << b);
            g_swapStart[b] = pairs;
            for (int i = 0; i < (1 << b); ++i) {
                int r = 0;
                for (int j = 0; j < b; ++j) r |= ((i >> j) & 1) << (b - 1 - j);
                t[i] = r;
                if (r > i) {
                    g_swaps[2 * pairs] = i;
                    g_swaps[2 * pairs + 1] = r;
                    ++pairs;
                }
            }
        }
        g_swapStart[kMaxBits + 1] = pairs;
    });
    return g_rev + (1 << bits);
}

void BitReverse(int n, float* a, bool conj) {
    const int c = n / 2;
    int bits = 0;
    while ((1 << bits) < c) ++bits;
    if (bits > kMaxBits) return;  // longer than any transform of the cancellers
    RevTable(bits);
    // Each swap moves two complex values as they are (their bits, 64 at a time).
    const int* const end = g_swaps + 2 * g_swapStart[bits + 1];
    for (const int* p = g_swaps + 2 * g_swapStart[bits]; p < end; p += 2) {
        float* const x = a + 2 * p[0];
        float* const y = a + 2 * p[1];
        std::uint64_t u, v;
        std::memcpy(&u, x, sizeof u);
        std::memcpy(&v, y, sizeof v);
        std::memcpy(x, &v, sizeof v);
        std::memcpy(y, &u, sizeof u);
    }
    if (conj) {
        for (int i = 0; i < c; ++i) a[2 * i + 1] = -a[2 * i + 1];
    }
}

// get_w's rotations of the 384-point step for both directions, laid out per
// position: built once (from the shared table) so a frame does no
// quadrant arithmetic.
struct Rotations384 {
    float w1[2][768];
    float w2[2][768];
    // The inverse direction's, for the 256-bit synthesis (real parts only).
    float realInverse[qix_echo::kRealRotations384Floats];
};
Rotations384 g_rot384;
std::once_flag g_onceRot384;

const Rotations384& Rot384() {
    std::call_once(g_onceRot384, [] {
        for (int d = 0; d < 2; ++d) {
            const int isgn = d == 0 ? -1 : 1;
            for (int idx = 0; idx < 384; ++idx) {
                get_w(isgn, idx, qix_echo::kRot384, g_rot384.w1[d] + 2 * idx);
                get_w(isgn, 2 * idx, qix_echo::kRot384, g_rot384.w2[d] + 2 * idx);
            }
        }
        qix_echo::PrepareRealRotations384(g_rot384.w1[1], g_rot384.w2[1], g_rot384.realInverse);
    });
    return g_rot384;
}

float g_w1024[512];
float g_w128[64];
// The 256-bit first stages' twiddle vectors for the shared tables (where AVX2
// is there): g_w128 at 256 floats, g_w1024 at 2048.
float g_first128[qix_echo::FirstTwoStagesFloats(256)];
float g_first1024[qix_echo::FirstTwoStagesFloats(2048)];
bool g_first128Ready = false;
bool g_first1024Ready = false;
std::once_flag g_once1024;
std::once_flag g_once128;

}  // namespace

void AAEC_bit_reverse(int n, float* a) { BitReverse(n, a, false); }

void AAEC_makewt(int nw, float* w) {
    if (nw <= 2) return;
    const int nwh = nw >> 1;
    const double delta = std::atan(1.0) / nwh;
    w[0] = 1;
    w[1] = 0;
    w[nwh] = static_cast<float>(std::cos(delta * nwh));
    w[nwh + 1] = w[nwh];
    if (nwh > 2) {
        for (int j = 2; j < nwh; j += 2) {
            const float x = static_cast<float>(std::cos(delta * j));
            const float y = static_cast<float>(std::sin(delta * j));
            w[j] = x;
            w[j + 1] = y;
            w[nw - j] = y;
            w[nw - j + 1] = x;
        }
        BitReverse(nw, w, false);
    }
}

const float* Twiddle1024() {
    std::call_once(g_once1024, [] {
        AAEC_makewt(512, g_w1024);
        if (QixAeCpuHasAvx2Fma()) {
            qix_echo::PrepareFirstTwoStagesAvx2(2048, g_w1024, g_first1024);
            g_first1024Ready = true;
        }
    });
    RevTable(0);
    return g_w1024;
}

const float* Twiddle128() {
    std::call_once(g_once128, [] {
        AAEC_makewt(64, g_w128);
        Rot384();
        RevTable(0);
        if (QixAeCpuHasAvx2Fma()) {
            qix_echo::PrepareFirstTwoStagesAvx2(256, g_w128, g_first128);
            g_first128Ready = true;
        }
    });
    return g_w128;
}

void AAEC_cdft(int n, int isgn, float* a, int* ip, const float* w, bool simd) {
    // The shared table is prepared once by its getter; the work record only
    // records the size it has been used for.
    if (n > (ip[0] << 2)) {
        ip[0] = n >> 2;
        ip[1] = 1;
    }
    if (n > 4) {
        if (isgn >= 0) {
            BitReverse(n, a, false);
            CftForward(n, a, w, FormOf(simd));
        } else {
            BitReverse(n, a, true);
            CftBackward(n, a, w, FormOf(simd));
        }
    } else if (n == 4) {
        CftForward(n, a, w, FormOf(simd));
    }
}

void cfft_1024(int isgn, float* a, int* ip, const float* w, bool simd) {
    AAEC_cdft(2048, isgn, a, ip, w, simd);
    if (isgn == 1) {
        const float s = 1.0f / 1024.0f;
        for (int i = 0; i < 2048; ++i) a[i] *= s;
    }
}

void get_w(int isgn, int m, const float* w384, float* out) {
    const int mm = m % 384;
    const int q = mm / 96;
    const int j = mm - 96 * q;
    const float c = w384[2 * j];
    const float s = w384[2 * j + 1];
    const float sg = static_cast<float>(isgn);
    switch (q) {
        case 0:
            out[0] = c;
            out[1] = sg * s;
            break;
        case 1:
            out[0] = -s;
            out[1] = sg * c;
            break;
        case 2:
            out[0] = -c;
            out[1] = -sg * s;
            break;
        default:
            out[0] = s;
            out[1] = -sg * c;
            break;
    }
}

namespace {

// The prepared first-stage vectors when w is the shared 128-point table.
const float* FirstStage(const float* w) { return w == g_w128 && g_first128Ready ? g_first128 : nullptr; }

const float* FirstTwoStages(int n, const float* w) {
    if (n == 256) return FirstStage(w);
    return n == 2048 && w == g_w1024 && g_first1024Ready ? g_first1024 : nullptr;
}

constexpr float kScale384 = 0.00260416674f;  // 1/384

// The prepared 384-point form records the 128-point size in the work record.
void MarkPrepared384(int* ip) {
    if (256 > (ip[0] << 2)) {
        ip[0] = 64;
        ip[1] = 1;
    }
}

}  // namespace

namespace {

// The prepared 384-point form's split (bit-reversed, imaginary parts times
// sg) and its three 128-point transforms in the 128-bit form.
void Stages384Sse2(float sg, const float* a, const int* rev, const float* w128, float (*x)[256]) {
    qix_echo::Split384Sse2(a, sg, rev, x[0]);
    for (int r = 0; r < 3; ++r) {
        if (sg > 0) {
            CftForward(256, x[r], w128, StageForm::kSse2);
        } else {
            CftBackward(256, x[r], w128, StageForm::kSse2);
        }
    }
}

}  // namespace

void cfft_384(int isgn, float* a, int* ip, const float* w128, const float* w384) {
    float x[3][256];
    // The shared table takes the prepared rotations, the vector middle stages
    // and the bit reversal (with the conjugation of the backward direction)
    // folded into the split; all bit-identical to the step-by-step form kept
    // for any other table.
    const bool prepared = w384 == qix_echo::kRot384;
    if (prepared) {
        MarkPrepared384(ip);
        const int* rev = RevTable(7);
        const float sg = isgn >= 0 ? 1.0f : -1.0f;
        // The 256-bit form where the kernel choice allows AVX2.
        const bool avx2 = QixAeUseAvx2Kernels();
        if (avx2) {
            qix_echo::Split384Avx2(a, sg, rev, x[0]);
            for (int r = 0; r < 3; ++r) qix_echo::Cft128Avx2(isgn >= 0, x[r], w128, FirstStage(w128));
        } else {
            Stages384Sse2(sg, a, rev, w128, x);
        }
        const Rotations384& rot = Rot384();
        const int d = isgn >= 0 ? 1 : 0;
        // The 1/384 scale of isgn 1 as each output is made.
        const float s = kScale384;
        const float* scale = isgn == 1 ? &s : nullptr;
        if (avx2) {
            qix_echo::Radix3Combine384Avx2(x[0], x[1], x[2], rot.w1[d], rot.w2[d], a, 768, scale);
        } else {
            qix_echo::Radix3Combine384(x[0], x[1], x[2], rot.w1[d], rot.w2[d], a, 768, scale);
        }
        return;
    } else {
        for (int m = 0; m < 128; ++m) {
            for (int r = 0; r < 3; ++r) {
                x[r][2 * m] = a[2 * (3 * m + r)];
                x[r][2 * m + 1] = a[2 * (3 * m + r) + 1];
            }
        }
        for (int r = 0; r < 3; ++r) AAEC_cdft(256, isgn, x[r], ip, w128, false);
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 128; ++k) {
                const int idx = k + 128 * r;
                float w1[2], w2[2];
                get_w(isgn, idx, w384, w1);
                get_w(isgn, 2 * idx, w384, w2);
                const float x1r = x[1][2 * k], x1i = x[1][2 * k + 1];
                const float x2r = x[2][2 * k], x2i = x[2][2 * k + 1];
                a[2 * idx] = x[0][2 * k] + (w1[0] * x1r - w1[1] * x1i) + (w2[0] * x2r - w2[1] * x2i);
                a[2 * idx + 1] = x[0][2 * k + 1] + (w1[0] * x1i + w1[1] * x1r) + (w2[0] * x2i + w2[1] * x2r);
            }
        }
    }
    if (isgn == 1) {
        const float s = kScale384;
        for (int i = 0; i < 768; ++i) a[i] *= s;
    }
}

namespace {

void LoadHermitian(const float* spectrum, int n, float* x) {
    for (int k = 0; k < n / 2; ++k) {
        x[2 * k] = spectrum[2 * k];
        x[2 * k + 1] = spectrum[2 * k + 1];
    }
    x[n] = 0.0f;
    x[n + 1] = 0.0f;
    for (int k = n / 2 + 1; k < n; ++k) {
        x[2 * k] = spectrum[2 * (n - k)];
        x[2 * k + 1] = -spectrum[2 * (n - k) + 1];
    }
}

}  // namespace

namespace {

// AAEC_cdft's work-record step for the windowed pairs, which then run the
// stages themselves on input they lay out in bit-reversed order.
void MarkUsed(int n, int* ip) {
    if (n > (ip[0] << 2)) {
        ip[0] = n >> 2;
        ip[1] = 1;
    }
}

}  // namespace

void AAEC_wfft_1024(int* ip, const float* in, float* spectrum, bool simd) {
    // The window, the bit reversal and the conjugation of the backward
    // direction (imaginary parts -0) in one pass.
    float x[2048];
    const int* rev = RevTable(10);
    for (int i = 0; i < 1024; ++i) {
        const int r = 2 * rev[i];
        x[r] = in[i] * qix_echo::kWinFft1024[i];
        x[r + 1] = -0.0f;
    }
    MarkUsed(2048, ip);
    CftBackward(2048, x, Twiddle1024(), FormOf(simd));
    for (int i = 0; i < 1024; ++i) spectrum[i] = x[i];
}

void AAEC_wfft_384(int* ip, const float* in, float* spectrum) {
    if (QixAeUseAvx2Kernels()) {
        // The same steps as below, fused, without the bins the pair drops.
        const float* w128 = Twiddle128();
        MarkPrepared384(ip);
        const Rotations384& rot = Rot384();
        qix_echo::Wfft384Avx2(in, qix_echo::kWinFft384, RevTable(7), w128, FirstStage(w128), rot.w1[0], rot.w2[0],
                              spectrum);
        return;
    }
    // The window folded into the split (imaginary parts 0 times -1), and only
    // the bins kept.
    const float* w128 = Twiddle128();
    MarkPrepared384(ip);
    const int* rev = RevTable(7);
    float x[3][256];
    for (int m = 0; m < 128; ++m) {
        const int t = 2 * rev[m];
        for (int r = 0; r < 3; ++r) {
            x[r][t] = in[3 * m + r] * qix_echo::kWinFft384[3 * m + r];
            x[r][t + 1] = -0.0f;
        }
    }
    for (int r = 0; r < 3; ++r) CftBackward(256, x[r], w128, StageForm::kSse2);
    const Rotations384& rot = Rot384();
    qix_echo::Radix3Combine384(x[0], x[1], x[2], rot.w1[0], rot.w2[0], spectrum, 384);
}

void AAEC_wifft_1024(int* ip, const float* spectrum, float* out, bool simd) {
    // The Hermitian extension laid out in bit-reversed order; the 1/1024
    // scale only on the real parts, which are all that is kept.
    float x[2048];
    const int* rev = RevTable(10);
    for (int k = 0; k < 512; ++k) {
        const int r = 2 * rev[k];
        x[r] = spectrum[2 * k];
        x[r + 1] = spectrum[2 * k + 1];
    }
    x[2 * rev[512]] = 0.0f;
    x[2 * rev[512] + 1] = 0.0f;
    for (int k = 513; k < 1024; ++k) {
        const int r = 2 * rev[k];
        x[r] = spectrum[2 * (1024 - k)];
        x[r + 1] = -spectrum[2 * (1024 - k) + 1];
    }
    MarkUsed(2048, ip);
    CftForward(2048, x, Twiddle1024(), FormOf(simd));
    const float s = 1.0f / 1024.0f;
    for (int i = 0; i < 1024; ++i) out[i] = x[2 * i] * s * qix_echo::kWinIfft1024[i];
}

void AAEC_wifft_384(int* ip, const float* spectrum, float* out) {
    if (QixAeUseAvx2Kernels()) {
        const float* w128 = Twiddle128();
        MarkPrepared384(ip);
        const Rotations384& rot = Rot384();
        qix_echo::Wifft384Avx2(spectrum, qix_echo::kWinIfft384, RevTable(7), w128, FirstStage(w128),
                               rot.realInverse, out);
        return;
    }
    // Only the real parts of the radix-3 step, scaled and windowed at once.
    float h[768];
    LoadHermitian(spectrum, 384, h);
    const float* w128 = Twiddle128();
    MarkPrepared384(ip);
    float x[3][256];
    Stages384Sse2(1.0f, h, RevTable(7), w128, x);
    qix_echo::Radix3Real384(x[0], x[1], x[2], Rot384().realInverse, kScale384, qix_echo::kWinIfft384, out);
}

namespace {

// The real transform's tables for 1024 points, built once at load and only
// read afterwards; each call brings its own scratch record.
struct RealFft1024 {
    int ipHead[2] = {0, 0};
    float w[512] = {};
    RealFft1024() {
        int ip[32] = {0};
        float x[1024] = {};
        ae_rdft_f(1024, 1, x, ip, w);
        ipHead[0] = ip[0];
        ipHead[1] = ip[1];
    }
    void Run(int isgn, float* x) const {
        int ip[32] = {ipHead[0], ipHead[1]};
        // The tables are complete, so the call only reads w.
        ae_rdft_f(1024, isgn, x, ip, const_cast<float*>(w));
    }
};

const RealFft1024 g_real1024;

// Odd lanes' signs: the imaginary parts of interleaved bins.
inline __m128 ImagSignMask() { return _mm_castsi128_ps(_mm_set_epi32(INT_MIN, 0, INT_MIN, 0)); }

}  // namespace

void AAEC_rdft_1024(int isgn, float* x) { g_real1024.Run(isgn, x); }

void AAEC_wfft_1024_real(const float* in, float* spectrum) {
    // Worked in the spectrum's own buffer: each step is lane-wise, so `in`
    // may also be that buffer.
    float* x = spectrum;
    const float* win = qix_echo::kWinFft1024;
    for (int i = 0; i < 1024; i += 8) {
        _mm_storeu_ps(x + i, _mm_mul_ps(_mm_loadu_ps(in + i), _mm_loadu_ps(win + i)));
        _mm_storeu_ps(x + i + 4, _mm_mul_ps(_mm_loadu_ps(in + i + 4), _mm_loadu_ps(win + i + 4)));
    }
    // ae_rdft_f: (sum x cos, sum x sin) per bin, Nyquist in slot 1; the
    // cancellers' spectra are sum x exp(-i...) without the Nyquist bin.
    g_real1024.Run(1, x);
    const __m128 sign = ImagSignMask();
    for (int i = 0; i < 1024; i += 8) {
        _mm_storeu_ps(x + i, _mm_xor_ps(_mm_loadu_ps(x + i), sign));
        _mm_storeu_ps(x + i + 4, _mm_xor_ps(_mm_loadu_ps(x + i + 4), sign));
    }
    x[1] = 0.0f;
}

void AAEC_wifft_1024_real(const float* spectrum, float* out) {
    // Worked in `out` (lane-wise, so it may be the spectrum's buffer).
    float* x = out;
    const __m128 sign = ImagSignMask();
    for (int i = 0; i < 1024; i += 8) {
        _mm_storeu_ps(x + i, _mm_xor_ps(_mm_loadu_ps(spectrum + i), sign));
        _mm_storeu_ps(x + i + 4, _mm_xor_ps(_mm_loadu_ps(spectrum + i + 4), sign));
    }
    // Bin 0's imaginary part and the (absent) Nyquist bin do not reach the
    // real output, as in the complex form.
    x[1] = 0.0f;
    g_real1024.Run(-1, x);
    // (x * 1/512) * window, in that order.
    const __m128 s = _mm_set1_ps(1.0f / 512.0f);
    const float* win = qix_echo::kWinIfft1024;
    for (int i = 0; i < 1024; i += 8) {
        _mm_storeu_ps(x + i, _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(x + i), s), _mm_loadu_ps(win + i)));
        _mm_storeu_ps(x + i + 4, _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(x + i + 4), s), _mm_loadu_ps(win + i + 4)));
    }
}

float WinPower() {
    double s = 0.0;
    for (int i = 0; i < 1024; ++i) s += static_cast<double>(qix_echo::kWinFft1024[i]) * qix_echo::kWinFft1024[i];
    return static_cast<float>(s / 1024.0);
}

}  // namespace AAEC
