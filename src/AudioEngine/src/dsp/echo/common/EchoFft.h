#pragma once
// FFT routines of the echo cancellers: a radix-4 complex transform with its
// twiddle table and bit reversal, a 1024-point wrapper with 1/N inverse
// scaling, a 384-point transform made of three 128-point ones, and the
// windowed analysis/synthesis pairs (1024 points at hop 480, 384 points at
// hop 160) that turn a frame of real samples into a half spectrum and back.
//
// Layouts: a P-point complex array is 2P floats, (re, im) interleaved, worked
// in place. A half spectrum holds bins 0 .. N/2-1 interleaved (N floats); bin
// N/2 is not stored and the inverse takes it as 0.
// Sign: isgn >= 0 computes X[k] = sum_j x[j] e^(+2 pi i jk/P), isgn < 0 the
// same with e^(-...). The windowed pairs use isgn -1 forward and +1 inverse.
//
// Threads and ownership:
//  1. The twiddle tables are process-wide and prepared once (Twiddle1024(),
//     Twiddle128(): thread-safe, the first call prepares). Call them at set-up
//     so that no frame call is the first.
//  2. A work record `ip` (20 int32) belongs to one owner; the owner zeroes it
//     at creation and reset. Instances on different threads may transform
//     concurrently, each with its own work record.
//  3. Nothing allocates: the windowed routines use stack arrays of 2N floats,
//     except the real-input 1024-point pair, which works in its output.
//
//   int ip[kWorkRecordWords] = {0};
//   float spectrum[1024], out[1024];
//   AAEC::AAEC_wfft_1024(ip, frame1024, spectrum, true);   // 1024 samples in
//   AAEC::AAEC_wifft_1024(ip, spectrum, out, true);        // overlap-add `out` at hop 480
//
// The `simd` flag selects the vector form of the radix-4 stages (256-bit where
// the kernel choice allows AVX2, else 128-bit); all forms give bit-identical
// results.
namespace qix_echo {
constexpr int kWorkRecordWords = 20;
}

namespace AAEC {

// In-place complex DFT of n/2 points (n floats, a power of two up to 2048),
// unscaled. `w` is a prepared
// twiddle table for at least n (see Twiddle1024/Twiddle128 or AAEC_makewt).
void AAEC_cdft(int n, int isgn, float* a, int* ip, const float* w, bool simd);

// Prepares a twiddle table of nw floats (nw = n/4 for an n-float transform).
void AAEC_makewt(int nw, float* w);

// Bit-reversal permutation of the n/2 complex values of a (n a power of two).
void AAEC_bit_reverse(int n, float* a);

// The shared prepared tables: 512 floats (1024 points), 64 floats (128 points).
const float* Twiddle1024();
const float* Twiddle128();

// 1024-point complex DFT in place (2048 floats); isgn 1 scales by 1/1024.
void cfft_1024(int isgn, float* a, int* ip, const float* w, bool simd);
// 384-point complex DFT in place (768 floats); isgn 1 scales by 1/384.
void cfft_384(int isgn, float* a, int* ip, const float* w128, const float* w384);
// out = (cos 2 pi m/384, isgn sin 2 pi m/384), m >= 0.
void get_w(int isgn, int m, const float* w384, float* out);

// N real samples to the half spectrum (N floats); N = 1024 or 384.
void AAEC_wfft_1024(int* ip, const float* in, float* spectrum, bool simd);
void AAEC_wfft_384(int* ip, const float* in, float* spectrum);
// Half spectrum (N floats) to N windowed samples, to be overlap-added.
void AAEC_wifft_1024(int* ip, const float* spectrum, float* out, bool simd);
// The same 1024-point pair on the real-input transform of dsp/fft (a 512-point
// complex FFT and the split of its pairs, in the form QixAeChooseKernel
// answers: AVX2+FMA where allowed): half the work of the complex 1024-point
// form, with which it agrees to float rounding (not bit for bit). No work
// record: its tables are built when the library loads. Any thread. Input and
// output are either the same buffer or disjoint.
void AAEC_wfft_1024_real(const float* in, float* spectrum);
void AAEC_wifft_1024_real(const float* spectrum, float* out);

// The 1024-point real transform of dsp/fft (ae_rdft_f, isgn 1 forward, -1
// inverse, in place) on tables built when the library loads, for callers
// that window and pack around it themselves. Any thread.
void AAEC_rdft_1024(int isgn, float* x);
void AAEC_wifft_384(int* ip, const float* spectrum, float* out);

// Sum of the squared 1024-point analysis window / 1024 (0.53125).
float WinPower();

}  // namespace AAEC
