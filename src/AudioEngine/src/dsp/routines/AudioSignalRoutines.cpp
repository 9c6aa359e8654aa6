/*
 * Measures, clips, converts and filters blocks of samples. Filter memory lives in the caller's
 * state or record, so a stream can be fed block by block. GetBlokerReflect yields the R that
 * DCBlockerImpl reads from state[0], and a tagDCRemoval record passes through DCRemovalCreat,
 * DCRemovalFilter and DCRemovalDestroy in that order. SOSFileterCascade cuts its sections into
 * groups and gives each to SOSFileter, CascadeOf or the AVX2 kernel; the first group reads in,
 * later ones read out.
 */
#include "dsp/routines/AudioSignalRoutines.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include "dsp/routines/SosCascade.h"
#include "dsp/routines/SosStep.h"
#include "foundation/CpuFeatures.h"
#include "moru/MrSampleConvert.h"

extern "C" {

void Clipping(float* x) {
    if (!x) return;
    const float v = *x;
    const float a = std::fabs(v);
    if (a <= 0.75f) return;
    if (a <= 1.25f) {
        const float d = a - 0.75f;
        // The knee meets both neighbours in value and slope: d = 0 gives 0.75 with slope 1, d =
        // 0.5 gives 0.75 + 0.5 / 2 = 1 with slope 0.
        const float y = 0.75f + d / (4.f * d * d + 1.f);
        *x = v < 0.f ? -y : y;
    } else {
        *x = v / a;
    }
}

float GetPowerLevel(const float* x, int n) {
    if (!x || n < 1) return 0.f;
    float s = 0.f;
    for (int i = 0; i < n; ++i) s += std::fabs(x[i]);
    return s / static_cast<float>(n);
}

float GetPowerEnergy(const float* x, int n) {
    if (!x || n <= 0) return 0.f;
    float s = 0.f;
    for (int i = 0; i < n; ++i) s += x[i] * x[i];
    return s / static_cast<float>(n);
}

float GetPowerdB(const float* x, int n, float ref) {
    if (n == 0 || ref < 1e-10f || !x) return -127.f;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
    const double mean = sum / (n < 1 ? 1.0 : static_cast<double>(n));
    // Keeps a zero mean away from log10. The threshold scales with ref, not its square: for ref =
    // 1, a mean square up to about 1e-5 (-50 dB) returns -127.
    if (static_cast<double>(ref / 100000.f) >= mean) return -127.f;
    return static_cast<float>(10.0 * std::log10(mean / (static_cast<double>(ref) * ref)));
}

float GetPowerdBShort(const short* x, int n, int ref) {
    if (n <= 0 || ref <= 0 || !x) return -127.f;
    // Two samples of -32768 already sum to 2^31, too much for a 32-bit int.
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) sum += static_cast<int64_t>(x[i]) * x[i];
    if (sum == 0) return -127.f;
    // Multiplied as floats, since ref * ref can overflow an int.
    const float div = static_cast<float>(n) * static_cast<float>(ref) * static_cast<float>(ref);
    const float q = static_cast<float>(sum) / div;
    return static_cast<float>(10.0 * std::log10(static_cast<double>(q)));
}

int ChangeDbToJorvaLevel(float dB) {
    if (std::isnan(dB)) return 0;  // converting NaN to int is undefined
    if (dB > -1e-6f) dB = 0.f;
    if (dB < -60.f) return 0;
    // Two thirds of a level per dB, from 0 at -60 to 10 at -45: -48 gives 2 * (3 / -3) + 10 = 8.
    if (dB < -45.f) return static_cast<int>(2.f * ((-45.f - dB) / -3.f) + 10.f);
    if (dB < -5.f) {
        // 5 dB bands with their upper edge E and the level U at that edge.
        for (int b = 0; b < 8; ++b) {
            const float e = -40.f + 5.f * static_cast<float>(b);
            // The first edge above dB picks the band: -12 stops at e = -10 with u = 80, giving 80
            // - 2 * 2 = 76. Adjacent bands meet at their edges, and the last line continues the
            // same slope from -5 up.
            if (dB < e) {
                const float u = 20.f + 10.f * static_cast<float>(b);
                return static_cast<int>(u - 2.f * (e - dB));
            }
        }
    }
    return static_cast<int>(2.f * dB + 100.f);
}

void ShortToFloat(const short* in, float* out, int n) {
    if (!in || !out || n <= 0) return;
    mr_sample::S16ToFloat(in, out, static_cast<size_t>(n), 3.0517578e-05f);
}

void FloatToShort(float* in, short* out, int n) {
    if (!in || !out) return;
    for (int i = 0; i < n; ++i) {
        // The boundary's rule (non-finite -> 0, clamped to full scale); the
        // product stays in double, as the bit-exact outputs were made with it.
        const float v = mr_sample::SanitizeFloat(in[i]);
        in[i] = v;
        // The cast truncates toward zero: 0.5 becomes 16383, and -1 becomes -32767.
        out[i] = static_cast<short>(static_cast<double>(v) * 32767.0);
    }
}

float GetBlokerReflect(float f0, float fs) {
    const float w = 2.f * 3.1415925f * f0 / fs;
    const float c = 1.f - w * w;
    // The root's argument equals w^2 (w^2 + 6) algebraically. For f0 = 20 and fs = 48000, w is
    // about 0.0026 and the result about 0.994.
    return c - std::sqrt(c * c - 8.f * c + 7.f);
}

int DCBlockerImpl(float* x, int n, float* state) {
    if (!x || !state) return -1;
    if (n < 1) return 0;
    for (int i = 0; i < n; ++i) {
        const float in = x[i];
        const float y = in - state[1] + state[2];
        state[1] = in;
        x[i] = y;
        // Holds the product R y, not y, so a new R in state[0] first takes effect on the sample
        // after next.
        state[2] = state[0] * y;
    }
    return n;
}

int DCRemovalCreat(int len, tagDCRemoval* rec) {
    if (!rec || rec->history || rec->smooth) return -1;
    // Returns 0 with the record untouched, so success here does not promise buffers;
    // DCRemovalFilter then returns -1.
    if (len < 2 || len > 1023) return 0;
    // Zeroed history must agree with sum = 0, because the filter only updates the sum by
    // differences.
    float* h = static_cast<float*>(std::calloc(static_cast<size_t>(len), sizeof(float)));
    float* s = static_cast<float*>(std::calloc(static_cast<size_t>(len), sizeof(float)));
    if (!h || !s) {
        // free accepts null, so whichever allocation succeeded is released and the record stays
        // unchanged.
        std::free(h);
        std::free(s);
        return -1;
    }
    rec->len = len;
    rec->history = h;
    rec->smooth = s;
    rec->histIndex = 0;
    rec->smoothIndex = 0;
    rec->sum = 0.f;
    return 0;
}

int DCRemovalFilter(float* x, int n, tagDCRemoval* rec) {
    if (!x) return -1;
    if (n < 1) return 0;
    // A record without buffers (length outside 2..1023) cannot filter.
    if (!rec || !rec->history || !rec->smooth || rec->len < 1) return -1;
    const int len = rec->len;
    int i = rec->histIndex;
    if (i < 0 || i >= len) i = 0;
    const float flen = static_cast<float>(len);
    for (int k = 0; k < n; ++k) {
        const float in = x[k];
        // Subtract the oldest input before its slot is overwritten; sum then covers the latest len
        // inputs.
        rec->sum = rec->sum - rec->history[i] + in;
        rec->history[i] = in;
        const float m = rec->sum * 0.100000024f / flen;
        // Each slot has its own smoother, updated once per lap of len samples. With a steady input
        // of 1 and a full history, m is about 0.1 and the slot closes a tenth of its gap to 1 each
        // lap.
        const float d = rec->smooth[i] * 0.9f + m;
        rec->smooth[i] = d;
        if (++i >= len) i = 0;
        x[k] = in - d;
    }
    rec->histIndex = i;
    rec->smoothIndex = i;
    return n;
}

int DCRemovalDestroy(tagDCRemoval* rec) {
    if (!rec || !rec->history || !rec->smooth) return -1;
    rec->len = 0;
    std::free(rec->history);
    std::free(rec->smooth);
    // Null pointers let DCRemovalCreat accept the record again and make a second destroy return -1
    // instead of freeing twice.
    rec->history = nullptr;
    rec->smooth = nullptr;
    return 0;
}

int SOSFileter(tagSOSSection* s, const float* in, int n, float* out) {
    if (!s || !in || !out) return -1;
    if (n < 1) return 0;
    float z1 = s->z1, z2 = s->z2;
    const float b0 = s->b0, b1 = s->b1, b2 = s->b2, a1 = s->a1, a2 = s->a2, g = s->g;
    for (int i = 0; i < n; ++i) {
        const float x = in[i];
        const float y = (b0 * x) * g + z1;
        // z1 needs the old z2, so it is updated first. Keep the grouping (b * x) * g: the cascade
        // forms repeat it, and another order could round differently.
        z1 = (b1 * x) * g - a1 * y + z2;
        z2 = (b2 * x) * g - a2 * y;
        out[i] = y;
    }
    s->z1 = z1;
    s->z2 = z2;
    return n;
}

}  // extern "C"

namespace {

// C sections with their states in registers; each sample runs through every
// section in order with SOSFileter's expressions.
template <int C>
void CascadeOf(tagSOSSection* s, const float* in, int n, float* out) {
    SosColumns<C> k(s, C);
    for (int i = 0; i < n; ++i) {
        float x = in[i];
        for (int c = 0; c < C; ++c) {
            const float y = (k.b0[c] * x) * k.g[c] + k.z1[c];
            k.z1[c] = (k.b1[c] * x) * k.g[c] - k.a1[c] * y + k.z2[c];
            k.z2[c] = (k.b2[c] * x) * k.g[c] - k.a2[c] * y;
            x = y;
        }
        out[i] = x;
    }
    // Only z1 and z2 go back; without this the next block would restart from the old states.
    k.StoreStates(s, C);
}

}  // namespace

extern "C" {

int SOSFileterCascade(tagSOSSection* s, int count, const float* in, int n, float* out) {
    if ((!s && count > 0) || !in || !out) return -1;
    if (n < 1) return 0;
    if (count < 1) {
        if (out != in) std::memmove(out, in, static_cast<size_t>(n) * sizeof(float));
        return n;
    }
    int done = 0;
    const float* src = in;
    if (QixAeUseAvx2Kernels()) {
        while (done < count) {
            // The AVX2 kernel takes 2 to 8 sections, so a single leftover goes to SOSFileter:
            // count = 9 runs as 8 + 1.
            const int c = count - done < qix_routines::kSosLanes ? count - done : qix_routines::kSosLanes;
            if (c == 1) {
                SOSFileter(s + done, src, n, out);
            } else {
                qix_routines::SosCascadeAvx2(s + done, c, src, n, out);
            }
            done += c;
            // Later groups filter the previous group's output in place; reading in again would
            // drop the earlier sections.
            src = out;
        }
        return n;
    }
    while (done < count) {
        // Up to five at a time (the playback equaliser's length).
        const int c = count - done < 5 ? count - done : 5;
        switch (c) {
            case 1: SOSFileter(s + done, src, n, out); break;
            case 2: CascadeOf<2>(s + done, src, n, out); break;
            case 3: CascadeOf<3>(s + done, src, n, out); break;
            case 4: CascadeOf<4>(s + done, src, n, out); break;
            // c is 5 here, as the minimum above lies in 1..5; count = 7 runs as 5 + 2.
            default: CascadeOf<5>(s + done, src, n, out); break;
        }
        done += c;
        src = out;
    }
    return n;
}

}  // extern "C"
