/*
 * Runs 480-point real transforms on a half-length complex one: the samples are viewed as 240
 * complex values, even samples as real parts and odd ones as imaginary parts, and a split step
 * separates the two interleaved spectra. Analysis480 windows into work, transforms there and
 * scales the result; Synthesis480 goes back through Ifft480 and adds to its output. Both
 * directions end in the same recursive Dft, which reads g_tables, filled once by its constructor
 * and constant afterwards.
 */
#include "watermark/WmStft.h"

#include <cmath>

namespace wm {
namespace {

constexpr int kN = 240;
constexpr int kFactors[4] = {5, 4, 4, 3};

struct Tables {
    float cosTab[kN];   // cos(2 pi j / 240)
    float sinTab[kN];   // sin(2 pi j / 240)
    float window[240];  // first half of the symmetric window
    Complex splitA[120];
    Complex splitB[120];
    // twiddle[level][q * m + k] = W_n^(q k) for the level's length n = p m.
    Complex twiddle[4][240];
    Tables() {
        const double pi = std::acos(-1.0);
        for (int j = 0; j < kN; ++j) {
            cosTab[j] = static_cast<float>(std::cos(2.0 * pi * j / kN));
            sinTab[j] = static_cast<float>(std::sin(2.0 * pi * j / kN));
        }
        for (int n = 0; n < 240; ++n)
            window[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * pi * n / 479.0));
        // n shrinks as in the recursion of Dft: 240, 48, 12, 3, with m = 48, 12, 3, 1. A level
        // fills only its first n entries.
        int n = kN;
        for (int level = 0; level < 4; ++level) {
            const int p = kFactors[level];
            const int m = n / p;
            for (int q = 0; q < p; ++q)
                for (int k = 0; k < m; ++k) {
                    const double a = -2.0 * pi * q * k / n;
                    twiddle[level][q * m + k] = Complex{static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
                }
            n = m;
        }
        splitA[0] = splitB[0] = Complex{0.f, 0.f};
        for (int k = 1; k < 120; ++k) {
            // e = e^(-2 pi i k / 480); A = 0.5 (1 - i e), B = 0.5 (1 + i e).
            const double er = std::cos(2.0 * pi * k / 480.0);
            const double ei = -std::sin(2.0 * pi * k / 480.0);
            splitA[k] = Complex{static_cast<float>(0.5 * (1.0 + ei)), static_cast<float>(-0.5 * er)};
            splitB[k] = Complex{static_cast<float>(0.5 * (1.0 - ei)), static_cast<float>(0.5 * er)};
        }
    }
};

// Built at load time so no first use happens on an audio thread.
const Tables g_tables;

inline Complex Mul(Complex a, Complex b) {
    return Complex{a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline Complex Conj(Complex a) { return Complex{a.re, -a.im}; }
inline Complex Add(Complex a, Complex b) { return Complex{a.re + b.re, a.im + b.im}; }
inline Complex Sub(Complex a, Complex b) { return Complex{a.re - b.re, a.im - b.im}; }
inline Complex Scale(Complex a, float s) { return Complex{a.re * s, a.im * s}; }
inline Complex MulMinusI(Complex a) { return Complex{a.im, -a.re}; }  // -i a

// In-place DFT of P points; a P other than 4 or 3 takes the radix-5 branch. Sums and differences
// of paired inputs come first, so that outputs r and P - r share their terms. Whatever needs the
// old t[0] is computed before t[0] is overwritten.
template <int P>
inline void Butterfly(Complex* t) {
    if (P == 4) {
        const Complex s02 = Add(t[0], t[2]), d02 = Sub(t[0], t[2]);
        const Complex s13 = Add(t[1], t[3]), d13 = MulMinusI(Sub(t[1], t[3]));
        t[0] = Add(s02, s13);
        t[2] = Sub(s02, s13);
        t[1] = Add(d02, d13);
        t[3] = Sub(d02, d13);
    } else if (P == 3) {
        const float s60 = 0.8660254f;
        const Complex s = Add(t[1], t[2]);
        const Complex d = Scale(MulMinusI(Sub(t[1], t[2])), s60);
        const Complex r = Sub(t[0], Scale(s, 0.5f));
        t[0] = Add(t[0], s);
        t[1] = Add(r, d);
        t[2] = Sub(r, d);
    } else {  // 5
        const float c1 = 0.309017f, c2 = -0.809017f, s1 = 0.95105654f, s2 = 0.58778524f;
        const Complex a1 = Add(t[1], t[4]), b1 = Sub(t[1], t[4]);
        const Complex a2 = Add(t[2], t[3]), b2 = Sub(t[2], t[3]);
        const Complex r1 = Add(t[0], Add(Scale(a1, c1), Scale(a2, c2)));
        // For output 2 the angles double: input 1 turns by 144 degrees (c2, s2) and input 2 by
        // 288, whose cosine is c1 and whose sine is -s1. Hence the swapped constants and the Sub
        // in i2.
        const Complex r2 = Add(t[0], Add(Scale(a1, c2), Scale(a2, c1)));
        const Complex i1 = MulMinusI(Add(Scale(b1, s1), Scale(b2, s2)));
        const Complex i2 = MulMinusI(Sub(Scale(b1, s2), Scale(b2, s1)));
        t[0] = Add(t[0], Add(a1, a2));
        t[1] = Add(r1, i1);
        t[4] = Sub(r1, i1);
        t[2] = Add(r2, i2);
        t[3] = Sub(r2, i2);
    }
}

// Decimation in time over 240 = 5 x 4 x 4 x 3: out[0..n) = DFT of in[0],
// in[stride], ...
template <int P>
void Combine(Complex* out, int m, const Complex* tw) {
    // A butterfly reads and writes the same P slots of out, m apart, so they are gathered in t
    // before the first is overwritten. Slot 0 needs no twiddle, its factor being 1.
    Complex t[P];
    for (int k = 0; k < m; ++k) {
        t[0] = out[k];
        for (int q = 1; q < P; ++q) t[q] = Mul(out[q * m + k], tw[q * m + k]);
        Butterfly<P>(t);
        for (int r = 0; r < P; ++r) out[r * m + k] = t[r];
    }
}

// Works out of place: in and out must not overlap, which is why Cfft240 copies its input first.
// Sub-transform q takes every p-th input from q on and leaves its m results together at out + q *
// m. Sample 7 goes to q = 2, then 1, then 0, so its leaf reads in[7], in[87], in[167] and writes
// out[108..110].
void Dft(const Complex* in, int stride, Complex* out, int n, int level) {
    const int p = kFactors[level];
    const int m = n / p;
    if (m == 1) {  // the last level is radix 3
        Complex t[3] = {in[0], in[stride], in[2 * stride]};
        Butterfly<3>(t);
        out[0] = t[0];
        out[1] = t[1];
        out[2] = t[2];
        return;
    }
    for (int q = 0; q < p; ++q) Dft(in + q * stride, stride * p, out + q * m, m, level + 1);
    const Complex* tw = g_tables.twiddle[level];
    if (p == 5)
        Combine<5>(out, m, tw);
    else
        Combine<4>(out, m, tw);
}

}  // namespace

// n must lie in 0..479, as nothing checks it. The second half mirrors the first: 240 reads entry
// 239 and 479 reads entry 0.
float HannWindow(int n) { return n < 240 ? g_tables.window[n] : g_tables.window[479 - n]; }

void Cfft240(float* data) {
    Complex in[kN];
    Complex* z = reinterpret_cast<Complex*>(data);
    for (int i = 0; i < kN; ++i) in[i] = z[i];
    Dft(in, 1, z, kN, 0);
}

void Fft480(float* data, Complex* spectrum) {
    Cfft240(data);
    const Complex* z = reinterpret_cast<const Complex*>(data);
    // Both halves of a pair are read before either is written: spectrum may
    // alias data.
    const Complex z0 = z[0];
    const Complex z120 = z[120];
    // Bins k and 240 - k need the same two inputs, and the factors at 240 - k are the conjugates
    // of those at k, so one table entry serves both.
    for (int k = 1; k < 120; ++k) {
        const Complex zk = z[k];
        const Complex zm = z[kN - k];
        const Complex a = g_tables.splitA[k];
        const Complex b = g_tables.splitB[k];
        const Complex xk = Add(Mul(a, zk), Mul(b, Conj(zm)));
        const Complex xm = Add(Mul(Conj(a), zm), Mul(Conj(b), Conj(zk)));
        spectrum[k] = xk;
        spectrum[kN - k] = xm;
    }
    // At k = 120, e = -i makes A = 0 and B = 1, leaving only the conjugate. Bin 240 takes floats
    // 480 and 481, past the samples, hence the 482-float buffer.
    spectrum[120] = Conj(z120);
    spectrum[0] = Complex{z0.re + z0.im, 0.f};
    spectrum[240] = Complex{z0.re - z0.im, 0.f};
}

void Ifft480(const Complex* spectrum, float* out) {
    Complex* z = reinterpret_cast<Complex*>(out);
    const float x0 = spectrum[0].re;
    const float x240 = spectrum[240].re;
    Complex zz[kN];
    // Undoes the sum and difference stored in bins 0 and 240: x0 = 5 and x240 = 1 give 3 + 2i.
    zz[0] = Complex{0.5f * (x0 + x240), 0.5f * (x0 - x240)};
    zz[120] = Conj(spectrum[120]);
    for (int k = 1; k < 120; ++k) {
        // Z[k] = conj(A_k) X[k] + conj(B_k) conj(X[240 - k]), the inverse of
        // the forward split (A_k + B_k = 1 and A_k - B_k = -i e_k).
        const Complex xk = spectrum[k];
        const Complex xm = spectrum[kN - k];
        const Complex a = g_tables.splitA[k];
        const Complex b = g_tables.splitB[k];
        zz[k] = Add(Mul(Conj(a), xk), Mul(Conj(b), Conj(xm)));
        zz[kN - k] = Add(Mul(a, xm), Mul(b, Conj(xk)));
    }
    // Inverse DFT through the forward one: conj(DFT(conj(Z))) / 240.
    for (int k = 0; k < kN; ++k) z[k] = Conj(zz[k]);
    Cfft240(out);
    const float scale = 1.0f / 240.0f;
    for (int k = 0; k < kN; ++k) z[k] = Complex{z[k].re * scale, -z[k].im * scale};
}

void Analysis480(const float* in, Complex* spectrum, float* work) {
    for (int n = 0; n < 240; ++n) {
        work[n] = in[n] * g_tables.window[n];
        work[479 - n] = in[479 - n] * g_tables.window[n];
    }
    Complex* ws = reinterpret_cast<Complex*>(work);
    Fft480(work, ws);
    const float s = 0.045643546f;
    for (int k = 0; k < kBins; ++k) spectrum[k] = Complex{ws[k].re * s, ws[k].im * s};
}

void Synthesis480(const Complex* spectrum, float* out, float* work) {
    Ifft480(spectrum, work);
    const float s = 21.908903f;
    // Adds to out, so the caller must have put zeros or the overlap of earlier frames there. The
    // scale factors of analysis and synthesis cancel, so an unchanged spectrum adds the windowed
    // frame.
    for (int n = 0; n < kFftSize; ++n) out[n] += work[n] * s;
}

}  // namespace wm
