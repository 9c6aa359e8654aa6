/*
 * Convolves one input stream with two impulse responses at once by overlap-save, sharing a single
 * forward FFT. fir_init allocates the buffers, fir_set_coeff stores the two spectra, and
 * fir_process cuts the input into blocks for conv_process. The history buffer links the calls: its
 * first hop samples are the most recent past input, and new samples are placed behind them.
 * fir_finalize releases the buffers, also after a failed fir_init.
 */
#include "dsp/hrtf/fir.h"

#include "dsp/fft/ae_fft.h"
#include "foundation/TavErrorCodes.h"

#include <cstdlib>
#include <cstring>

namespace ulmarin {

namespace {
constexpr int kPointer = static_cast<int>(TAV_E_POINTER);
constexpr int kInvalid = static_cast<int>(TAV_E_INVALIDARG);
constexpr int kNoMem = static_cast<int>(TAV_E_OUTOFMEMORY);
constexpr int kTooSmall = static_cast<int>(TAV_E_BUFFER_TOO_SMALL);

// Packed real-FFT product: 0 Hz and half-rate terms real, the rest complex.
void packed_mul(const float* a, const float* b, float* out, int N) {
    out[0] = a[0] * b[0];
    out[1] = a[1] * b[1];
    for (int k = 2; k < N; k += 2) {
        const float ar = a[k], ai = a[k + 1], br = b[k], bi = b[k + 1];
        out[k] = ar * br - ai * bi;
        out[k + 1] = ar * bi + ai * br;
    }
}
}  // namespace

float* fir_alloc_floats(int n) {
    if (n <= 0) return nullptr;
    return static_cast<float*>(std::calloc(static_cast<size_t>(n), sizeof(float)));
}

unsigned roundup_power_of_2(unsigned v) {
    if (v == 0) return 0;
    // The decrement keeps exact powers unchanged: 1024 stays 1024, while 480 becomes 479, is
    // filled to 511 and ends as 512. Values above 2^31 wrap to 0.
    --v;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}

int fir_init(Fir_t* fir, int N, int L) {
    if (!fir) return kPointer;
    // Clearing first means that every early return leaves null pointers or owned buffers for
    // fir_finalize. It also drops existing pointers, so finalize a filter that is in use before
    // calling this again.
    std::memset(fir, 0, sizeof *fir);
    if (N < 2 || L < 1 || L > N) return kInvalid;
    fir->fftLen = N;
    fir->hop = L;
    fir->history = fir_alloc_floats(N);
    fir->spec1 = fir_alloc_floats(N);
    fir->spec2 = fir_alloc_floats(N);
    fir->work = fir_alloc_floats(N);
    fir->out1 = fir_alloc_floats(N);
    fir->out2 = fir_alloc_floats(N);
    fir->fftTable = fir_alloc_floats(N);
    fir->fftIndex = static_cast<int*>(std::calloc(static_cast<size_t>(N), sizeof(int)));
    if (!fir->history || !fir->spec1 || !fir->spec2 || !fir->work || !fir->out1 || !fir->out2 ||
        !fir->fftTable || !fir->fftIndex)
        return kNoMem;
    return 0;
}

int fir_set_coeff(Fir_t* fir, const float* h1, int len1, const float* h2, int len2) {
    if (!fir || !h1 || !h2) return kPointer;
    if (len1 != len2 || len1 < 0) return kInvalid;
    if (!fir->spec1 || !fir->spec2 || !fir->fftTable || !fir->fftIndex) return kPointer;
    const int N = fir->fftLen;
    std::memset(fir->spec1, 0, static_cast<size_t>(N) * sizeof(float));
    std::memset(fir->spec2, 0, static_cast<size_t>(N) * sizeof(float));
    // Taps beyond the hop are dropped, because the history holds only that many past samples.
    const int taps = len1 < fir->hop ? len1 : fir->hop;
    std::memcpy(fir->spec1, h1, static_cast<size_t>(taps) * sizeof(float));
    std::memcpy(fir->spec2, h2, static_cast<size_t>(taps) * sizeof(float));
    // Both transforms below share these tables, and conv_process passes them on to its own, so set
    // the coefficients before processing. The history is not touched, so a filter change keeps the
    // past input.
    std::memset(fir->fftTable, 0, static_cast<size_t>(N) * sizeof(float));
    std::memset(fir->fftIndex, 0, static_cast<size_t>(N) * sizeof(int));
    ae_rdft_f(N, 1, fir->spec1, fir->fftIndex, fir->fftTable);
    ae_rdft_f(N, 1, fir->spec2, fir->fftIndex, fir->fftTable);
    return 0;
}

int conv_process(Fir_t* fir, const float* in, float* out1, float* out2, int n) {
    if (!fir || !in || !out1 || !out2 || !fir->history) return kPointer;
    if (!fir->work || !fir->out1 || !fir->out2 || !fir->spec1 || !fir->spec2 || !fir->fftTable ||
        !fir->fftIndex)
        return kPointer;
    const int N = fir->fftLen, L = fir->hop;
    if (n < 0) return kInvalid;
    if (L + n > N) return kTooSmall;
    // The input is copied before any output is written, so an output may be the input buffer.
    std::memcpy(fir->history + L, in, static_cast<size_t>(n) * sizeof(float));
    std::memcpy(fir->work, fir->history, static_cast<size_t>(N) * sizeof(float));
    ae_rdft_f(N, 1, fir->work, fir->fftIndex, fir->fftTable);
    packed_mul(fir->work, fir->spec1, fir->out1, N);
    packed_mul(fir->work, fir->spec2, fir->out2, N);
    ae_rdft_f(N, -1, fir->out1, fir->fftIndex, fir->fftTable);
    ae_rdft_f(N, -1, fir->out2, fir->fftIndex, fir->fftTable);
    // The factor 2/N removes the gain of N/2 left by the forward and inverse transforms.
    const float scale = 2.f / static_cast<float>(N);
    for (int i = 0; i < n; ++i) {
        // Only results from index L on are used. With at most L taps, output L + i reaches back no
        // further than index i + 1, so the circular wrap-around cannot enter it.
        out1[i] = fir->out1[L + i] * scale;
        out2[i] = fir->out2[L + i] * scale;
    }
    // Keeps the newest L samples for the next call. With L = 4 and n = 3, [a, b, c, d, x, y, z]
    // becomes [d, x, y, z]; the ranges overlap when n < L, hence memmove.
    std::memmove(fir->history, fir->history + n, static_cast<size_t>(L) * sizeof(float));
    std::memset(fir->history + L, 0, static_cast<size_t>(N - L) * sizeof(float));
    return 0;
}

int fir_process(Fir_t* fir, const float* in, float* out1, float* out2, int n) {
    if (!fir || !in || !out1 || !out2) return kPointer;
    const int N = fir->fftLen, L = fir->hop;
    if (n < 0 || n > N || L > N) return kInvalid;
    const int block = N - L;
    // With no room behind the history, the loop below could never shorten n.
    if (block <= 0 && n > 0) return kTooSmall;
    // With N = 1024 and L = 768 a block is 256 samples, so 600 samples are processed as 256, 256
    // and 88.
    while (L + n > N) {
        const int r = conv_process(fir, in, out1, out2, block);
        if (r != 0) return r;
        in += block;
        out1 += block;
        out2 += block;
        n -= block;
    }
    if (n >= 1) return conv_process(fir, in, out1, out2, n);
    return 0;
}

int fir_reset(Fir_t* fir) {
    if (!fir || !fir->history) return kPointer;
    // Only past input is forgotten; the spectra stay, so processing can go on without setting the
    // coefficients again.
    std::memset(fir->history, 0, static_cast<size_t>(fir->fftLen) * sizeof(float));
    return 0;
}

int fir_finalize(Fir_t* fir) {
    if (!fir) return kPointer;
    std::free(fir->history);
    std::free(fir->spec1);
    std::free(fir->spec2);
    std::free(fir->work);
    std::free(fir->out1);
    std::free(fir->out2);
    std::free(fir->fftTable);
    std::free(fir->fftIndex);
    // Null pointers make a second call harmless and let conv_process refuse the filter. The Fir_t
    // itself still belongs to the caller.
    fir->history = fir->spec1 = fir->spec2 = fir->work = fir->out1 = fir->out2 = nullptr;
    fir->fftTable = nullptr;
    fir->fftIndex = nullptr;
    return 0;
}

int hrtf_copy_filter(Fir_t* dst, const Fir_t* src) {
    if (!dst || !src) return kPointer;
    if (dst->fftLen != src->fftLen) return kInvalid;
    if (!dst->history || !src->history || !dst->spec1 || !src->spec1 || !dst->spec2 ||
        !src->spec2)
        return kPointer;
    // Copies what defines the filter's sound, its past input and both spectra, into buffers dst
    // already owns. Tables and hop are not copied; both filters need the same hop, since it marks
    // where past input ends in the history.
    const size_t bytes = static_cast<size_t>(src->fftLen) * sizeof(float);
    std::memcpy(dst->history, src->history, bytes);
    std::memcpy(dst->spec1, src->spec1, bytes);
    std::memcpy(dst->spec2, src->spec2, bytes);
    return 0;
}

}  // namespace ulmarin
