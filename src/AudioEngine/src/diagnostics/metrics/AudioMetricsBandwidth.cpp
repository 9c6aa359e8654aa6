/*
 * Walks the averaged spectrum upwards from bin 0 and returns the interpolated frequency of the
 * first drop to -60 dB, or the top of the range usable at the given rate.
 */
#include "diagnostics/metrics/AudioMetricsBandwidth.h"

#include <algorithm>
#include <cmath>

namespace audio_metrics {

namespace {
constexpr double kHzPerBin = 46.875;
}

uint32_t CalculateBandwidth(const float* spectrum, int frames, int bins, unsigned rate) {
    if (rate < 8000 || frames < 1 || spectrum == nullptr || bins < 1) return kNoBandwidth;
    float usable = static_cast<float>(rate) * static_cast<float>(bins) / 48000.0f;
    int n = static_cast<int>(usable);
    uint32_t full = static_cast<uint32_t>(std::floor(n * kHzPerBin));
    if (n < 1) return full;
    // Above 48 kHz the usable range would pass the spectrum's end.
    int last = std::min(n, bins);
    double previous = -50.0;
    for (int k = 0; k < last; ++k) {
        double p = static_cast<double>(spectrum[k]) / frames;
        double level = p <= 1e-15 ? -150.0 : 10.0 * std::log10(p);
        if (level <= -60.0) {
            double f = 0.0;
            if (std::fabs(previous - level) > 1e-6) {
                // The previous level is above -60 here, so f is the share of the step below the
                // limit: -50 then -70 at k = 100 gives f = 0.5 and 100.5 * 46.875, floored to 4710
                // Hz.
                f = std::min(1.0, std::max(0.0, (-60.0 - level) / (previous - level)));
            }
            return static_cast<uint32_t>(std::floor((k + 1 - f) * kHzPerBin));
        }
        previous = level;
    }
    return full;
}

}  // namespace audio_metrics
