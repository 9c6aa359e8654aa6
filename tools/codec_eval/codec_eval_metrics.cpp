/*
 * Measures how far a codec's output is from its input and finds the shift at which the two should
 * be compared. The lag searches try each shift from 0 up and keep the one with the best normalised
 * score; Align applies a lag, after which the two SNR measures can compare sample with sample. No
 * state is kept between calls, and only Align changes its arguments.
 */
#include "codec_eval_metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace codeceval {
namespace {

// Keeps quotients and logarithms finite. Two silent signals give a ratio of 1, so Snr returns 0 dB
// for them.
constexpr double kTiny = 1e-20;

// RMS of the window [n, n + w) for every n with a whole window.
std::vector<double> RmsEnvelope(const std::vector<float>& v, size_t w) {
    std::vector<double> e;
    if (v.size() < w || w == 0) return e;
    // Running sums of squares, so each window costs one subtraction whatever its length. For 1, 2,
    // 3 and w = 2 they are 0, 1, 5, 14, and the windows hold 5 and 13.
    std::vector<double> sum(v.size() + 1, 0.0);
    for (size_t i = 0; i < v.size(); ++i) sum[i + 1] = sum[i] + double(v[i]) * v[i];
    e.resize(v.size() - w + 1);
    for (size_t n = 0; n < e.size(); ++n) e[n] = std::sqrt(std::max(sum[n + w] - sum[n], 0.0) / double(w));
    return e;
}

}  // namespace

double Snr(const std::vector<float>& x, const std::vector<float>& y) {
    const size_t n = std::min(x.size(), y.size());
    double s = 0, e = 0;
    for (size_t i = 0; i < n; ++i) {
        s += double(x[i]) * x[i];
        e += (double(x[i]) - y[i]) * (double(x[i]) - y[i]);
    }
    return 10.0 * std::log10((s + kTiny) / (e + kTiny));
}

double SegmentalSnr(const std::vector<float>& x, const std::vector<float>& y, uint32_t rate) {
    // The rate has to be at least 100, so that a frame has a sample and the loop moves on. A last
    // part shorter than a frame is left out: 1000 samples at 16 kHz give 6 frames and leave 40.
    const size_t frame = rate / 100, n = std::min(x.size(), y.size());
    std::vector<double> sig, err;
    for (size_t s = 0; s + frame <= n; s += frame) {
        double a = 0, b = 0;
        for (size_t i = s; i < s + frame; ++i) {
            a += double(x[i]) * x[i];
            b += (double(x[i]) - y[i]) * (double(x[i]) - y[i]);
        }
        sig.push_back(a);
        err.push_back(b);
    }
    if (sig.empty()) return std::numeric_limits<double>::quiet_NaN();
    // The loudest frame sets the threshold, so all energies are gathered before any frame is
    // judged.
    const double top = *std::max_element(sig.begin(), sig.end());
    double sum = 0;
    int count = 0;
    for (size_t f = 0; f < sig.size(); ++f) {
        if (sig[f] <= top * 1e-4 || sig[f] <= 0.0) continue;
        // The limits keep one perfect or one ruined frame from ruling the mean; a frame without
        // error counts as 35 dB.
        sum += std::clamp(10.0 * std::log10(sig[f] / (err[f] + kTiny)), -10.0, 35.0);
        ++count;
    }
    return count ? sum / count : std::numeric_limits<double>::quiet_NaN();
}

int32_t BestLag(const std::vector<float>& x, const std::vector<float>& y, int32_t max_lag) {
    int32_t best = 0;
    // Lower than any correlation, so lag 0 is taken first. The strict comparison below then keeps
    // the smallest lag among equals.
    double best_score = -2.0;
    for (int32_t lag = 0; lag <= max_lag; ++lag) {
        if (size_t(lag) >= y.size()) break;
        const size_t n = std::min(x.size(), y.size() - size_t(lag));
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = 0; i < n; ++i) {
            const double a = x[i], b = y[i + size_t(lag)];
            xy += a * b;
            xx += a * a;
            yy += b * b;
        }
        const double score = xy / (std::sqrt(xx * yy) + kTiny);
        if (score > best_score) {
            best_score = score;
            best = lag;
        }
    }
    return best;
}

int32_t EnvelopeLag(const std::vector<float>& x, const std::vector<float>& y, int32_t max_lag, uint32_t rate) {
    const size_t w = std::max<size_t>(1, rate / 100);
    const std::vector<double> ex = RmsEnvelope(x, w), ey = RmsEnvelope(y, w);
    if (ex.empty() || ey.empty()) return 0;
    int32_t best = 0;
    double best_score = -2.0;
    for (int32_t lag = 0; lag <= max_lag; ++lag) {
        if (size_t(lag) >= ey.size()) break;
        const size_t n = std::min(ex.size(), ey.size() - size_t(lag));
        double sa = 0, sb = 0, sab = 0, saa = 0, sbb = 0;
        for (size_t i = 0; i < n; ++i) {
            const double a = ex[i], b = ey[i + size_t(lag)];
            sa += a;
            sb += b;
            sab += a * b;
            saa += a * a;
            sbb += b * b;
        }
        // Envelopes are never negative, so without taking out the means even unrelated ones would
        // score high at every lag.
        const double cov = sab - sa * sb / double(n);
        const double va = saa - sa * sa / double(n), vb = sbb - sb * sb / double(n);
        const double score = cov / (std::sqrt(std::max(va, 0.0) * std::max(vb, 0.0)) + kTiny);
        if (score > best_score) {
            best_score = score;
            best = lag;
        }
    }
    return best;
}

void Align(std::vector<float>& x, std::vector<float>& y, int32_t lag) {
    // A lag beyond the end of y empties both signals. Zero or a negative lag moves nothing, and
    // only the lengths are evened.
    if (lag > 0) y.erase(y.begin(), y.begin() + std::min<long>(lag, long(y.size())));
    const size_t n = std::min(x.size(), y.size());
    x.resize(n);
    y.resize(n);
}

}  // namespace codeceval
