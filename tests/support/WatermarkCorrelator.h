#pragma once
// A test-only watermark detector: regenerates the sync chips of an
// organisation id (the only key a detector has) and correlates them with
// audio at 48 kHz, for every lag up to a bound. The chips are differenced, a
// cheap whitening against the low-frequency weight of speech and tones, and
// each chip is matched against the box sum of its three output samples.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "watermark/Watermark.h"
#include "watermark/WmPayload.h"
#include "watermark/WmSequence.h"

namespace qix_test {

// Output sample n of a 48 kHz encoder carries the chip signal of input time
// n - 360, and the chip interpolation filter is centred on tap 64 (chip k
// weighted by h[63], h[64], h[65]): chip k of an encoder that started at
// frame 0 covers output samples 3k + 423 .. 3k + 425.
constexpr int kWatermarkChipLag = 360 + 63;

struct WatermarkPeak {
    int lag = 0;
    double value = 0.0;
    double overFloorDb = 0.0;  // |peak| over the RMS of the lags more than 12 away
};

// R(L) = sum over k in [firstChip, firstChip + chips) of (c[k] - c[k - 1]) *
// (x[3k + L] + x[3k + L + 1] + x[3k + L + 2]), for L = 0..maxLag; c are the
// sync chips of orgText (firstChip + chips <= 256,000). Chips whose samples
// lie past the end of x are left out.
inline WatermarkPeak CorrelateSyncChips(const std::vector<float>& x, const char* orgText, int firstChip, int chips,
                                        int maxLag) {
    uint8_t blob[20];
    uint32_t n = 20;
    if (Watermark_Parse(orgText, 0, blob, &n) != 0) std::abort();
    uint32_t bits[6] = {};
    const uint32_t seed = wm::UpdateOrgIdParams(bits, blob + 4, 128);
    std::vector<uint32_t> sync(wm::kSyncWords), codes(16 * 512);
    wm::SyncAndSymbols(seed, sync.data(), codes.data());
    auto chip = [&](int k) { return ((sync[k / 32] >> (31 - k % 32)) & 1u) ? 1.0 : -1.0; };
    std::vector<double> d(static_cast<size_t>(chips));
    for (int j = 0; j < chips; ++j) {
        const int k = firstChip + j;
        d[j] = chip(k) - (k > 0 ? chip(k - 1) : 0.0);
    }
    std::vector<double> r(static_cast<size_t>(maxLag) + 1, 0.0);
    for (int lag = 0; lag <= maxLag; ++lag) {
        double acc = 0;
        for (int j = 0; j < chips; ++j) {
            const size_t i = static_cast<size_t>(3 * (firstChip + j) + lag);
            if (i + 2 >= x.size()) break;
            acc += d[j] * (static_cast<double>(x[i]) + x[i + 1] + x[i + 2]);
        }
        r[lag] = acc;
    }
    WatermarkPeak p;
    for (int lag = 0; lag <= maxLag; ++lag) {
        if (std::fabs(r[lag]) > std::fabs(p.value)) {
            p.lag = lag;
            p.value = r[lag];
        }
    }
    double floor = 0;
    int count = 0;
    for (int lag = 0; lag <= maxLag; ++lag) {
        if (std::abs(lag - p.lag) <= 12) continue;
        floor += r[lag] * r[lag];
        ++count;
    }
    p.overFloorDb = 20 * std::log10(std::fabs(p.value) / std::sqrt(floor / count));
    return p;
}

// The prediction error of x under a linear predictor of the given order
// fitted to x itself (autocorrelation method, Levinson-Durbin): a whitening a
// detector can make without knowing the host audio. A steady tone, fully
// predictable, is removed; a noise-like mark mostly stays.
inline std::vector<float> WhitenByPrediction(const std::vector<float>& x, int order) {
    std::vector<double> r(static_cast<size_t>(order) + 1, 0.0);
    for (int lag = 0; lag <= order; ++lag) {
        for (size_t i = static_cast<size_t>(lag); i < x.size(); ++i) r[lag] += static_cast<double>(x[i]) * x[i - lag];
    }
    r[0] *= 1.0 + 1e-9;  // a little white floor keeps the recursion stable
    std::vector<double> a(static_cast<size_t>(order) + 1, 0.0), prev;
    a[0] = 1.0;
    double err = r[0];
    for (int m = 1; m <= order && err > 0.0; ++m) {
        double acc = r[m];
        for (int i = 1; i < m; ++i) acc += a[i] * r[m - i];
        const double k = -acc / err;
        prev = a;
        for (int i = 1; i < m; ++i) a[i] = prev[i] + k * prev[m - i];
        a[m] = k;
        err *= 1.0 - k * k;
    }
    std::vector<float> e(x.size(), 0.0f);
    for (size_t n = static_cast<size_t>(order); n < x.size(); ++n) {
        double acc = 0;
        for (int i = 0; i <= order; ++i) acc += a[i] * x[n - i];
        e[n] = static_cast<float>(acc);
    }
    return e;
}

}  // namespace qix_test
