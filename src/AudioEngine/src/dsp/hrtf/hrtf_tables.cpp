// Head-related impulse responses of the binaural renderer.
//
// Construction (spherical-head model, deterministic, built once on first use):
// - Head: a rigid sphere of radius a = 0.0875 m, sound speed c = 343 m/s,
//   ears at +-90 degrees. A source at azimuth theta (positive to the right)
//   meets the near ear at incidence 90 - theta and the far ear at 90 + theta.
// - Interaural level difference: the one-pole/one-zero head-shadow filter
//   H(s) = (1 + alpha s / (2 w0)) / (1 + s / (2 w0)), w0 = c / a, with
//   alpha(inc) = (1 + amin/2) + (1 - amin/2) cos(inc x 180/150 degrees),
//   amin = 0.1 (Brown and Duda's structural model), taken to the sample rate
//   by the bilinear transform. The near ear is lifted at high frequencies, the
//   far ear shadowed.
// - Interaural time difference: each ear's response starts with a pure delay
//   D (the shadow filter's response peaks at its first sample, so D is the
//   peak tap). The delays follow the spherical-head ITD (Woodworth: (a/c)
//   (theta + sin theta), widened towards the values of measured sets) and are
//   fixed to these taps, far/near ear per azimuth 0, 10, 20, 30, 40 degrees:
//     48 kHz: 39/39, 42/35, 47/33, 49/29, 51/28
//     16 kHz: 13/13, 14/12, 16/11, 17/10, 20/11
// - Level: each response is scaled so that the energy of its loaded taps
//   (512 at 48 kHz, 256 at 16 kHz) is that of the measured pattern:
//     48 kHz: 1.15/1.15, 1.06/1.25, 0.76/1.63, 0.56/2.06, 0.51/2.55
//     16 kHz: 1.16/1.16, 1.15/1.36, 0.92/2.36, 0.68/3.25, 0.69/3.79
// - Pairing: response 2i is the far ear, 2i+1 the near ear of azimuth 10 i;
//   azimuth 0 holds two identical responses.
#include "dsp/hrtf/hrtf.h"

#include <cmath>
#include <vector>

namespace ulmarin {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kHeadRadius = 0.0875;
constexpr double kSoundSpeed = 343.0;

const int kPeak48[kHrirCount] = {39, 39, 42, 35, 47, 33, 49, 29, 51, 28};
const int kPeak16[kHrirCount] = {13, 13, 14, 12, 16, 11, 17, 10, 20, 11};
const double kEnergy48[kHrirCount] = {1.15, 1.15, 1.06, 1.25, 0.76, 1.63, 0.56, 2.06, 0.51, 2.55};
const double kEnergy16[kHrirCount] = {1.16, 1.16, 1.15, 1.36, 0.92, 2.36, 0.68, 3.25, 0.69, 3.79};

double shadow_alpha(double incidenceDeg) {
    const double amin = 0.1;
    return (1.0 + amin / 2.0) + (1.0 - amin / 2.0) * std::cos(incidenceDeg * 180.0 / 150.0 * kPi / 180.0);
}

void build(std::vector<float>& table, int rate, int stride, int taps, const int* peak,
           const double* energy) {
    table.assign(static_cast<size_t>(kHrirCount) * stride, 0.f);
    const double w0 = kSoundSpeed / kHeadRadius;
    const double k = static_cast<double>(rate) / w0;  // bilinear: s = 2 fs (1 - z^-1)/(1 + z^-1)
    for (int r = 0; r < kHrirCount; ++r) {
        const int az = 10 * (r / 2);
        const bool nearEar = (r & 1) && az > 0;
        const double inc = az == 0 ? 90.0 : (nearEar ? 90.0 - az : 90.0 + az);
        const double alpha = shadow_alpha(inc);
        const double b0 = (1.0 + alpha * k) / (1.0 + k);
        const double b1 = (1.0 - alpha * k) / (1.0 + k);
        const double a1 = (1.0 - k) / (1.0 + k);
        std::vector<double> h(static_cast<size_t>(stride), 0.0);
        double xPrev = 0.0, yPrev = 0.0;
        for (int n = peak[r]; n < stride; ++n) {
            const double x = n == peak[r] ? 1.0 : 0.0;
            const double y = b0 * x + b1 * xPrev - a1 * yPrev;
            xPrev = x;
            yPrev = y;
            h[static_cast<size_t>(n)] = y;
        }
        double e = 0.0;
        for (int n = 0; n < taps; ++n) e += h[static_cast<size_t>(n)] * h[static_cast<size_t>(n)];
        const double g = e > 0.0 ? std::sqrt(energy[r] / e) : 0.0;
        float* out = table.data() + static_cast<size_t>(r) * stride;
        for (int n = 0; n < stride; ++n) out[n] = static_cast<float>(g * h[static_cast<size_t>(n)]);
    }
}

struct Tables {
    std::vector<float> t48, t16;
    Tables() {
        build(t48, 48000, kHrirStride48k, kHrirTaps48k, kPeak48, kEnergy48);
        build(t16, 16000, kHrirStride16k, kHrirTaps16k, kPeak16, kEnergy16);
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

}  // namespace

const float* hrtf_response(int rate, int idx) {
    if (idx < 0 || idx >= kHrirCount) return nullptr;
    if (rate == 48000) return tables().t48.data() + static_cast<size_t>(idx) * kHrirStride48k;
    if (rate == 16000) return tables().t16.data() + static_cast<size_t>(idx) * kHrirStride16k;
    return nullptr;
}

int hrtf_pair_index(int angle) { return ((angle < 0 ? -angle : angle) + 5) / 10; }

}  // namespace ulmarin
