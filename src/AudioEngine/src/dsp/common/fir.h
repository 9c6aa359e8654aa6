#pragma once
// Two-filter overlap-save FFT convolver: one input stream, two filters of at
// most L taps, blocks of at most N - L samples per transform.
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
// Smallest power of two not below v; 0 gives 0.
unsigned roundup_power_of_2(unsigned v);

}  // namespace ulmarin
