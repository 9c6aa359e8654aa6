#pragma once
// Two-filter overlap-save FFT convolver: one input stream, two filters of at
// most L taps, blocks of at most N - L samples per transform (N a power of two,
// at least 2; 1 <= L <= N).
//
// Threads:
//   1. A convolver belongs to one thread at a time; the functions take no lock.
//   2. fir_init allocates and fir_finalize frees; fir_set_coeff, fir_process,
//      conv_process, fir_reset and hrtf_copy_filter are real-time (no
//      allocation, no lock).
//
// Ownership: fir_init fills the caller's Fir_t with arrays it owns until
// fir_finalize (also after a failed init: finalize frees what was made).
//
//   ulmarin::Fir_t f;
//   fir_init(&f, 1024, 512);
//   fir_set_coeff(&f, left, 512, right, 512);
//   fir_process(&f, in, outL, outR, 480);
//   fir_finalize(&f);
#include <cstdint>

namespace ulmarin {

struct Fir_t {
    int32_t fftLen;    // N
    float* history;    // [0, L): last L inputs; [L, L+n): new block; rest 0
    float* work;
    float* out1;
    float* out2;
    float* spec1;      // packed real-FFT spectra of the two filters
    float* spec2;
    int32_t hop;       // L
    float* fftTable;   // FFT cos/sin table (w)
    int* fftIndex;     // FFT work area (ip)
};

int fir_init(Fir_t* fir, int N, int L);
int fir_set_coeff(Fir_t* fir, const float* h1, int len1, const float* h2, int len2);
int fir_process(Fir_t* fir, const float* in, float* out1, float* out2, int n);
int conv_process(Fir_t* fir, const float* in, float* out1, float* out2, int n);
int fir_reset(Fir_t* fir);
int fir_finalize(Fir_t* fir);
// Copies history and both spectra of src into dst (equal N required).
int hrtf_copy_filter(Fir_t* dst, const Fir_t* src);
// Zeroed array of n floats (calloc; release with std::free), null for n <= 0
// or when memory is short. Every array of the convolver and the renderer
// comes from here.
float* fir_alloc_floats(int n);
// Smallest power of two not below v; 0 gives 0.
unsigned roundup_power_of_2(unsigned v);

}  // namespace ulmarin
