#pragma once
// Narrow-band energy analysis state: 16-bit frames at 16 or 48 kHz are
// brought to 16 kHz and split at 4 kHz by a mirrored pair of 10th-order IIR
// filters; the mean energy of each band is reported every 20 ms.
//
// Threads: a record belongs to one thread at a time; no lock. NbDetInitialize
// allocates and NbDetTerminate frees; NbDetProcess, NbDetReset and
// NbDetRemalloc (which, despite its name, only re-fits the converter) are
// real-time.
//
// Ownership: NbDetInitialize returns a record the caller owns and releases
// with NbDetTerminate.
#include <cstdint>

struct _nb_detect_data_t;
typedef int (*nb_convert_fn)(_nb_detect_data_t* st, const float* in, int n, float* out);

struct _nb_detect_data_t {
    int32_t sampleRate;
    float lowSum;
    float highSum;
    int32_t count;
    float unused[2];
    float lowMean;
    float highMean;
    int32_t reserved;
    nb_convert_fn convert;
    float input[960];
    float* current;
    float decim[36 + 960];
    float filtIn[10 + 320];
    float lowOut[10 + 320];
    float highOut[10 + 320];
    float frame16k[320];
};

// Null for rates other than 16000 and 48000 or when memory is short.
_nb_detect_data_t* NbDetInitialize(int rate);
void NbDetReset(_nb_detect_data_t* st);
int NbDetRemalloc(_nb_detect_data_t* st, int rate);
void NbDetProcess(_nb_detect_data_t* st, const short* pcm, uint32_t n, int rate);
void NbDetTerminate(_nb_detect_data_t* st);
void pcmToFloat(const short* in, float* out, int n);
