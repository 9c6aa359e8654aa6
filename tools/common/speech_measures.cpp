/*
 * Scores a processed clip by how closely its band envelopes follow the reference's over time. Both
 * public measures cut the clips to the shorter length, bring them to 10 kHz, turn each into 15
 * magnitude tracks and average the correlations of matching tracks; Stoi first drops quiet frames
 * and then works on sliding 30-frame segments. The silence step picks frames from the reference
 * alone and takes the same ones from the other signal, so both must stay equally long. The only
 * lasting state is tables filled on first use.
 */
#include "speech_measures.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/resample/qixResampleWhole.h"

namespace toolmeasures {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kStoiRate = 10000;
constexpr int kFrame = 256, kHop = 128, kFft = 512, kBins = kFft / 2 + 1;
constexpr int kBands = 15, kSegment = 30;
constexpr double kLowest = 150.0, kDynamicRange = 40.0, kSdrFloor = -15.0;
constexpr double kTiny = 1e-20;

std::vector<double> Hann() {
    std::vector<double> w(kFrame);
    for (int k = 0; k < kFrame; ++k) w[size_t(k)] = 0.5 * (1.0 - std::cos(2.0 * kPi * (k + 1) / (kFrame + 1)));
    return w;
}

// Removes the frames of x more than 40 dB below its loudest, from both
// signals, and overlap-adds the windowed frames that remain.
void RemoveSilence(const std::vector<double>& x, const std::vector<double>& y, std::vector<double>& xs,
                   std::vector<double>& ys) {
    const std::vector<double> w = Hann();
    std::vector<size_t> starts;
    std::vector<double> energy;
    // The strict test needs one sample beyond the frame: 256 samples give no frame, 257 give one.
    // y is read at the same starts unchecked, so it must be at least as long as x.
    for (size_t s = 0; s + kFrame < x.size(); s += kHop) {
        double e = 0;
        for (int n = 0; n < kFrame; ++n) e += (w[size_t(n)] * x[s + size_t(n)]) * (w[size_t(n)] * x[s + size_t(n)]);
        starts.push_back(s);
        // The small addend keeps the logarithm finite for an all-zero frame, at about -313 dB; a
        // clip of nothing but zeros therefore keeps all its frames.
        energy.push_back(20.0 * std::log10(std::sqrt(e) + 2.2e-16));
    }
    xs.clear();
    ys.clear();
    if (starts.empty()) return;
    const double top = *std::max_element(energy.begin(), energy.end());
    size_t kept = 0;
    for (size_t f = 0; f < starts.size(); ++f) {
        if (energy[f] <= top - kDynamicRange) continue;
        const size_t at = kept * kHop;
        // Growing to at + 256 keeps what is already written and adds zeros behind it: the second
        // kept frame starts at 128 and sums with samples 128 to 255 of the first.
        xs.resize(at + kFrame, 0.0);
        ys.resize(at + kFrame, 0.0);
        for (int n = 0; n < kFrame; ++n) {
            xs[at + size_t(n)] += w[size_t(n)] * x[starts[f] + size_t(n)];
            ys[at + size_t(n)] += w[size_t(n)] * y[starts[f] + size_t(n)];
        }
        ++kept;
    }
}

// One-third-octave band magnitudes per frame: bands[j][m].
std::vector<std::vector<double>> BandMagnitudes(const std::vector<double>& x) {
    static const std::vector<double> w = Hann();
    static const std::vector<std::pair<int, int>> bands = [] {
        // Edges at the geometric means of neighbouring centres 150 * 2^(k/3),
        // each taken as the nearest bin; a band holds [low, high).
        std::vector<std::pair<int, int>> b;
        for (int k = 0; k < kBands; ++k) {
            // The first band runs from 133.6 to 168.4 Hz, or 6.84 to 8.62 bins, so it holds bins 7
            // and 8; the next starts at bin 9, without gap or overlap.
            const double lo = kLowest * std::pow(2.0, (2.0 * k - 1.0) / 6.0);
            const double hi = kLowest * std::pow(2.0, (2.0 * k + 1.0) / 6.0);
            auto bin = [](double f) { return int(std::lround(f * kFft / kStoiRate)); };
            b.emplace_back(bin(lo), std::min(bin(hi), kBins));
        }
        return b;
    }();
    static const std::vector<double> cosines = [] {
        std::vector<double> c(kFft);
        for (int i = 0; i < kFft; ++i) c[size_t(i)] = std::cos(2.0 * kPi * i / kFft);
        return c;
    }();
    std::vector<std::vector<double>> out(kBands);
    std::vector<double> frame(kFrame), power(kBins);
    for (size_t s = 0; s + kFrame < x.size(); s += kHop) {
        for (int n = 0; n < kFrame; ++n) frame[size_t(n)] = w[size_t(n)] * x[s + size_t(n)];
        for (int k = 0; k < kBins; ++k) {
            double re = 0, im = 0;
            for (int n = 0; n < kFrame; ++n) {
                // Taking k * n modulo 512 lets one cosine table serve all bins. The sine is read
                // 384 entries further on, so p = 128 lands on entry 0, which is 1. Samples 256 to
                // 511 would be zero padding and are left out.
                const int p = (k * n) % kFft;
                re += frame[size_t(n)] * cosines[size_t(p)];
                im -= frame[size_t(n)] * cosines[size_t((p + kFft - kFft / 4) % kFft)];  // sin = cos(p - N/4)
            }
            power[size_t(k)] = re * re + im * im;
        }
        for (int j = 0; j < kBands; ++j) {
            double e = 0;
            for (int k = bands[size_t(j)].first; k < bands[size_t(j)].second; ++k) e += power[size_t(k)];
            out[size_t(j)].push_back(std::sqrt(e));
        }
    }
    return out;
}

// Removing the means and dividing by both spreads makes the result independent of gain. The tiny
// term turns an all-zero track into 0 instead of NaN; n must not be zero.
double Correlation(const double* a, const double* b, size_t n) {
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= double(n);
    mb /= double(n);
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / (std::sqrt(aa * bb) + kTiny);
}

std::vector<double> At10k(const std::vector<float>& x, uint32_t rate) {
    const std::vector<float> r = qix::ResampleWhole(x, rate, kStoiRate);
    return std::vector<double>(r.begin(), r.end());
}

}  // namespace

double Stoi(const std::vector<float>& x, const std::vector<float>& y, uint32_t rate) {
    const size_t n = std::min(x.size(), y.size());
    std::vector<double> xs, ys;
    RemoveSilence(At10k(std::vector<float>(x.begin(), x.begin() + long(n)), rate),
                  At10k(std::vector<float>(y.begin(), y.begin() + long(n)), rate), xs, ys);
    const auto X = BandMagnitudes(xs), Y = BandMagnitudes(ys);
    const size_t frames = X[0].size();
    // The overlap-added signal yields one frame fewer than was kept, since the framing loop wants
    // a sample beyond the last frame: 31 kept frames give 30 here, just one segment.
    if (frames < size_t(kSegment)) return std::numeric_limits<double>::quiet_NaN();
    const double clip = 1.0 + std::pow(10.0, -kSdrFloor / 20.0);
    double sum = 0;
    size_t count = 0;
    std::vector<double> yn(kSegment);
    for (size_t m = kSegment; m <= frames; ++m) {
        for (int j = 0; j < kBands; ++j) {
            const double* xa = &X[size_t(j)][m - kSegment];
            const double* ya = &Y[size_t(j)][m - kSegment];
            double ex = 0, ey = 0;
            for (int i = 0; i < kSegment; ++i) {
                ex += xa[i] * xa[i];
                ey += ya[i] * ya[i];
            }
            const double alpha = std::sqrt(ex / (ey + kTiny));
            // Only the upper side is limited: where x is 1 and the scaled y is 9, about 6.62 is
            // used. A silent stretch of y stays 0 however large alpha gets, and correlates to 0.
            for (int i = 0; i < kSegment; ++i) yn[size_t(i)] = std::min(alpha * ya[i], clip * xa[i]);
            sum += Correlation(xa, yn.data(), kSegment);
            ++count;
        }
    }
    return sum / double(count);
}

double BandEnvelopeCorrelation(const std::vector<float>& x, const std::vector<float>& y, uint32_t rate) {
    const size_t n = std::min(x.size(), y.size());
    const auto X = BandMagnitudes(At10k(std::vector<float>(x.begin(), x.begin() + long(n)), rate));
    const auto Y = BandMagnitudes(At10k(std::vector<float>(y.begin(), y.begin() + long(n)), rate));
    // A single frame has no variation to correlate, so at least two are needed.
    if (X[0].size() < 2) return std::numeric_limits<double>::quiet_NaN();
    double sum = 0;
    for (int j = 0; j < kBands; ++j) sum += Correlation(X[size_t(j)].data(), Y[size_t(j)].data(), X[size_t(j)].size());
    return sum / kBands;
}

}  // namespace toolmeasures
