// Portable forms of the 48 kHz kernels: sixteen (then four) outputs a step
// in four-lane vectors, every product rounded before its sum.
#include "dsp/modelrate/se_rs_48k.h"

#include "dsp/modelrate/se_rs_48k_steps.h"
#include "dsp/modelrate/se_rs_v4.h"

namespace {

// x0, x1 and x2 are the three phases of one device-rate line, while h keeps its taps in device
// order, so h[3j + q] meets phase q. Output i is thus the whole filter applied from device sample
// 3i: output 1 starts at x0[1], which is sample 3. Each phase needs count + P - 1 samples.
void Analysis(const float* x0, const float* x1, const float* x2, const float* h, int32_t P, int32_t count,
              float gain, float* out) {
    int32_t i = 0;
    // A count of 360 takes 22 of these steps (352 outputs), then two four-lane steps and no scalar
    // ones.
    for (; i + 16 <= count; i += 16) {
        V4 a0 = {0, 0, 0, 0}, a1 = a0, a2 = a0, a3 = a0;
        for (int32_t j = 0; j < P; ++j) {
            const float* const x[3] = {x0 + i + j, x1 + i + j, x2 + i + j};
            // Products are added in the same j, q order as in the narrower loops below.
            for (int32_t q = 0; q < 3; ++q) {
                const float c = h[3 * j + q];
                a0 += c * Load4(x[q]);
                a1 += c * Load4(x[q] + 4);
                a2 += c * Load4(x[q] + 8);
                a3 += c * Load4(x[q] + 12);
            }
        }
        Store4(out + i, gain * a0);
        Store4(out + i + 4, gain * a1);
        Store4(out + i + 8, gain * a2);
        Store4(out + i + 12, gain * a3);
    }
    for (; i + 4 <= count; i += 4) {
        V4 acc = {0, 0, 0, 0};
        for (int32_t j = 0; j < P; ++j) {
            acc += h[3 * j] * Load4(x0 + i + j);
            acc += h[3 * j + 1] * Load4(x1 + i + j);
            acc += h[3 * j + 2] * Load4(x2 + i + j);
        }
        Store4(out + i, gain * acc);
    }
    for (; i < count; ++i) {
        float acc = 0.0f;
        for (int32_t j = 0; j < P; ++j) {
            acc += h[3 * j] * x0[i + j];
            acc += h[3 * j + 1] * x1[i + j];
            acc += h[3 * j + 2] * x2[i + j];
        }
        out[i] = gain * acc;
    }
}

// Each model sample closes a fifth of the gap to the target in three equal steps: from 0 towards 1
// the weights are 1/15, 2/15, 3/15, and the next sample starts from 0.2.
void Weights(float target, float* smoothed, int32_t n, float* out) { ThreeStepWeights(target, smoothed, 0, n, out); }

void Split3(const float* x, int32_t len, float* x0, float* x1, float* x2) { Deinterleave3(x, 0, len, x0, x1, x2); }

// s holds nine rows of kSeRs48MaxN, three phases for each band, low band first. With g = 1, w =
// 0.5 and bands 0.5, 0.2, 0.1, weighted 1 gives 0.75 (only the last band scaled) and 2 gives 0.65.
void Combine(const float* s, const float* w, int32_t n, float g, int32_t weighted, float* io) {
    CombineBands(s, w, n, g, weighted, io);
}

const SeRs48Form kForm = {Analysis, se_rs_fir, Weights, se_rs_bypass_finish, Split3, Combine};

}  // namespace

void se_rs_in_48k(se_pipeline* p, float* out, int32_t n) { In48k(kForm, Short(), p, out, n, false); }
void se_rs_in_48k_split(se_pipeline* p, float* out, int32_t n) { In48k(kForm, Short(), p, out, n, true); }
// The short bank has no low-band-only output kernel, so the band path also runs for pipelines
// without FIFOs.
void se_rs_out_48k(se_pipeline* p, const float* in, int32_t n) { Out48k(kForm, Short(), p, in, n, true); }
void se_rs_in_48k_long(se_pipeline* p, float* out, int32_t n) { In48k(kForm, Long(), p, out, n, false); }
void se_rs_in_48k_long_split(se_pipeline* p, float* out, int32_t n) { In48k(kForm, Long(), p, out, n, true); }
void se_rs_out_48k_long(se_pipeline* p, const float* in, int32_t n) { Out48k(kForm, Long(), p, in, n, false); }
void se_rs_out_48k_long_split(se_pipeline* p, const float* in, int32_t n) { Out48k(kForm, Long(), p, in, n, true); }
void se_rs_scale_history_48k(se_pipeline* p, const float* gains, int32_t, int32_t n) { ScaleHistory48k(p, gains, n); }
