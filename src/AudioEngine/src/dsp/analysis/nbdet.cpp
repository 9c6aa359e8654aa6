/*
 * Measures the energy below and above 4 kHz in 10 ms frames. NbDetProcess scales the samples to
 * floats, sends them through the converter chosen by NbDetRemalloc to reach 16 kHz, and hands the
 * 160 results to nb_local_processing, which filters both bands and averages them over two frames.
 * The record keeps the filter histories and running sums between calls, so the frames of one
 * stream must arrive in order.
 */
#include "dsp/analysis/nbdet.h"

#include <cstdlib>
#include <cstring>

namespace {

// 3:1 decimation low-pass, 39 taps.
const float kDecim[39] = {
    0.0019858005f, 0.0021722659f, 0.00067544804f, 0.00010750576f, 0.0042907684f,
    0.012295425f,  0.016536526f,  0.010818618f,   0.0011628587f,  0.0038533788f,
    0.02683213f,   0.053678937f,  0.054696288f,   0.022327814f,   -0.0060962839f,
    0.027038107f,  0.14024498f,   0.2767193f,     0.33742583f,    0.26312014f,
    0.090412974f,  -0.074146718f, -0.14024498f,   -0.10090759f,   -0.022751641f,
    0.022327814f,  0.014655827f,  -0.014383228f,  -0.02683213f,   -0.014381005f,
    0.0043398472f, 0.010818618f,  0.0044309492f,  -0.0032945492f, -0.0042907684f,
    -0.00040121697f, 0.0025208064f, 0.0021722659f, 0.00053209363f,
};

// Low band below 4 kHz at 16 kHz; the high band negates the odd terms.
const float kLowB[11] = {0.0026034825f, 0.0078374855f, 0.019253584f, 0.03236156f,
                         0.04465216f,   0.049045093f,  0.04465216f,  0.03236156f,
                         0.019253584f,  0.0078374855f, 0.0026034825f};
const float kLowA[11] = {1.f,        -3.9367692f, 9.8345776f,  -16.933479f,
                         22.250311f, -22.66832f,  18.131315f,  -11.209353f,
                         5.17521f,   -1.6347624f, 0.28575918f};

// The 39 taps reach 38 samples back from in[2], the newest sample of the first output; in[0] and
// in[1] cover two of those, so 36 must be kept.
constexpr int kHist = 36;
constexpr int kOrder = 10;

int Cvt_16k_input(_nb_detect_data_t*, const float* in, int n, float* out) {
    std::memcpy(out, in, static_cast<size_t>(n) * sizeof(float));
    return n;
}

int Cvt_48k_to_16k_nr(_nb_detect_data_t* st, const float* in, int n, float* out) {
    float* buf = st->decim;  // [36 kept][n new]
    std::memcpy(buf + kHist, in, static_cast<size_t>(n) * sizeof(float));
    const int m = n / 3;
    for (int k = 0; k < m; ++k) {
        const float* x = buf + kHist + 3 * k + 2;  // in[3k + 2]
        float acc = 0.f;
        for (int j = 0; j < 39; ++j) acc += kDecim[j] * x[-j];
        out[k] = acc;
    }
    std::memmove(buf, buf + n, kHist * sizeof(float));
    return m;
}

// y[n] = sum b_k x[n-k] - sum a_k y[n-k]; hist holds the last 10 values in
// front of the block.
void iir10(const float* b, const float* a, float sign, const float* xh, float* yh, int n) {
    // A sign of -1 replaces z by -z, which mirrors the response about 4 kHz at a 16 kHz rate: what
    // the low filter does at 1 kHz, the high one does at 7 kHz.
    for (int i = 0; i < n; ++i) {
        const float* x = xh + kOrder + i;
        float* y = yh + kOrder + i;
        float acc = 0.f;
        float s = 1.f;
        for (int k = 0; k <= kOrder; ++k) {
            acc += s * b[k] * x[-k];
            s *= sign;
        }
        // The feedback sum starts at k = 1, an odd term, so the factor starts at sign rather than
        // 1.
        s = sign;
        for (int k = 1; k <= kOrder; ++k) {
            acc -= s * a[k] * y[-k];
            s *= sign;
        }
        *y = acc;
    }
}

void nb_local_processing(_nb_detect_data_t* st, const float* x, int n) {
    if (n > 320) n = 320;
    std::memcpy(st->filtIn + kOrder, x, static_cast<size_t>(n) * sizeof(float));
    iir10(kLowB, kLowA, 1.f, st->filtIn, st->lowOut, n);
    iir10(kLowB, kLowA, -1.f, st->filtIn, st->highOut, n);
    for (int i = 0; i < n; ++i) {
        const float l = st->lowOut[kOrder + i], h = st->highOut[kOrder + i];
        st->lowSum += l * l;
        st->highSum += h * h;
    }
    // Both filters read filtIn, so its last 10 values move to the front only after the second has
    // run.
    std::memmove(st->filtIn, st->filtIn + n, kOrder * sizeof(float));
    std::memmove(st->lowOut, st->lowOut + n, kOrder * sizeof(float));
    std::memmove(st->highOut, st->highOut + n, kOrder * sizeof(float));
    st->count += n;
    // Each frame adds 160 samples at 16 kHz, so the second one reaches 320, publishes the means
    // and starts a new window.
    if (st->count >= 320) {
        st->lowMean = st->lowSum / static_cast<float>(st->count);
        st->highMean = st->highSum / static_cast<float>(st->count);
        st->lowSum = st->highSum = 0.f;
        st->count = 0;
    }
}

}  // namespace

void pcmToFloat(const short* in, float* out, int n) {
    if (!in || !out) return;
    for (int i = 0; i < n; ++i) out[i] = static_cast<float>(in[i]) * (1.f / 32768.f);
}

void NbDetReset(_nb_detect_data_t* st) {
    if (!st) return;
    // Everything to zero; the next frame re-fits the converter to its rate.
    std::memset(st, 0, sizeof *st);
}

int NbDetRemalloc(_nb_detect_data_t* st, int rate) {
    if (!st) return -1;
    // An unsupported rate returns before any field changes, so the earlier converter stays in
    // place.
    if (rate == 16000) st->convert = Cvt_16k_input;
    else if (rate == 48000) st->convert = Cvt_48k_to_16k_nr;
    else return -1;
    st->sampleRate = rate;
    st->current = st->input;
    return 0;
}

_nb_detect_data_t* NbDetInitialize(int rate) {
    if (rate != 16000 && rate != 48000) return nullptr;
    auto* st = static_cast<_nb_detect_data_t*>(std::calloc(1, sizeof(_nb_detect_data_t)));
    if (!st) return nullptr;
    st->unused[0] = st->unused[1] = -150.f;
    NbDetRemalloc(st, rate);
    return st;
}

void NbDetProcess(_nb_detect_data_t* st, const short* pcm, uint32_t n, int rate) {
    if (!st || !pcm || n == 0) return;
    // Only whole 10 ms frames pass: 160 samples at 16000 or 480 at 48000. Anything else zeroes the
    // means but leaves the histories and sums as they were.
    if ((rate == 16000 || rate == 48000) && n == static_cast<uint32_t>(rate / 100)) {
        // On a rate change only the decimator history is cleared, as filtIn, lowOut and highOut
        // hold 16 kHz values at either rate.
        if (rate != st->sampleRate || !st->convert) {
            // Histories belong to the old rate.
            std::memset(st->decim, 0, sizeof st->decim);
            NbDetRemalloc(st, rate);
        }
        pcmToFloat(pcm, st->input, static_cast<int>(n));
        st->current = st->input;
        const int m = st->convert(st, st->input, static_cast<int>(n), st->frame16k);
        nb_local_processing(st, st->frame16k, m);
    } else {
        st->lowMean = 0.f;
        st->highMean = 0.f;
    }
}

// free accepts null, so the result of a failed NbDetInitialize may be passed.
void NbDetTerminate(_nb_detect_data_t* st) { std::free(st); }
