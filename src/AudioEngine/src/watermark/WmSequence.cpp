/*
 * Generates the chip patterns of a mark from a 32-bit seed, and the filter taps for interpolation
 * by 3. SyncAndSymbols seeds a Mersenne Twister and keeps the signs of normal draws as bits. Randn
 * rejects some candidates, so the number of words it takes varies; any change in how it draws
 * shifts every later chip for the same seed.
 */
#include "watermark/WmSequence.h"

#include <cmath>

namespace wm {
namespace {

constexpr double kR = 3.65415288536101;
constexpr double kInvR = 0.273661237329758;

struct Tables {
    double x[257];
    double f[257];
    float h[kFilterTaps];
    Tables() {
        auto dens = [](double z) { return std::exp(-0.5 * z * z); };
        const double v = kR * dens(kR) + std::sqrt(std::acos(-1.0) / 2.0) * std::erfc(kR / std::sqrt(2.0));
        x[0] = 0.0;
        x[255] = kR;
        x[256] = v / dens(kR);
        // Every layer has area v, so the next edge inwards solves f(x[i-1]) = v / x[i] + f(x[i]).
        // x[256] is the width of a box of area v that stands in for the base layer and its tail.
        for (int i = 255; i >= 2; --i) x[i - 1] = std::sqrt(-2.0 * std::log(v / x[i] + dens(x[i])));
        for (int i = 0; i <= 256; ++i) f[i] = dens(x[i]);

        const double pi = std::acos(-1.0);
        double raw[kFilterTaps];
        double sum = 0.0;
        for (int n = 0; n < kFilterTaps; ++n) {
            const double t = (n - 64) / 3.0;
            const double s = n == 64 ? 1.0 : std::sin(pi * t) / (pi * t);
            const double w = 0.54 - 0.46 * std::cos(2.0 * pi * n / 128.0);
            raw[n] = s * w;
            sum += raw[n];
        }
        for (int n = 0; n < kFilterTaps; ++n) {
            // Scales the sum to 3, the gain that makes up for interpolation by 3. Each tap is then
            // rounded to five significant digits: 0.012345678 becomes 0.012346. Zero is kept out
            // because its logarithm is infinite.
            const double tap = 3.0 * raw[n] / sum;
            double rounded = 0.0;
            if (tap != 0.0) {
                const int exp10 = static_cast<int>(std::floor(std::log10(std::fabs(tap))));
                const double scale = std::pow(10.0, 4 - exp10);
                rounded = std::round(tap * scale) / scale;
            }
            h[n] = static_cast<float>(rounded);
        }
    }
};

// Built at load time so no first use happens on an audio thread.
const Tables g_tables;

}  // namespace

const double* ZigguratX() { return g_tables.x; }
const double* ZigguratF() { return g_tables.f; }
const float* InterpolationFilter() { return g_tables.h; }

void MtSeed(Mt19937& g, uint32_t seed) {
    if (seed == 0) seed = 5489u;
    g.mt[0] = seed;
    for (int i = 1; i < 624; ++i)
        g.mt[i] = 1812433253u * (g.mt[i - 1] ^ (g.mt[i - 1] >> 30)) + static_cast<uint32_t>(i);
    // Marks the state as used up, so the first MtNext generates a new block.
    g.index = 624;
}

uint32_t MtNext(Mt19937& g) {
    if (g.index >= 624) {
        // Works in place and must run upwards: from i = 227 on, the index i + 397 wraps to words
        // already renewed in this pass.
        for (int i = 0; i < 624; ++i) {
            const uint32_t y = (g.mt[i] & 0x80000000u) | (g.mt[(i + 1) % 624] & 0x7FFFFFFFu);
            g.mt[i] = g.mt[(i + 397) % 624] ^ (y >> 1) ^ ((y & 1u) ? 0x9908B0DFu : 0u);
        }
        g.index = 0;
    }
    uint32_t y = g.mt[g.index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

void MtNextPair(Mt19937& g, uint32_t out[2]) {
    out[0] = MtNext(g);
    out[1] = MtNext(g);
}

// Joins 27 and 26 bits into a 53-bit fraction below 1. Zero is drawn again because Randn takes the
// logarithm.
double Uniform01(Mt19937& g) {
    double u;
    do {
        uint32_t ab[2];
        MtNextPair(g, ab);
        u = (static_cast<double>(ab[0] >> 5) * 67108864.0 + static_cast<double>(ab[1] >> 6)) *
            (1.0 / 9007199254740992.0);
    } while (u == 0.0);
    return u;
}

double Randn(Mt19937& g) {
    const double* X = g_tables.x;
    const double* F = g_tables.f;
    for (;;) {
        uint32_t u[2];
        MtNextPair(g, u);
        const int i = static_cast<int>(u[1] >> 24);
        // The 24 low bits of u[1] and 29 bits of u[0] form a 53-bit integer, scaled to -1 up to
        // but not including 1. The top 8 bits of u[1] chose the layer.
        double x = (static_cast<double>(u[1] & 0xFFFFFFu) + static_cast<double>(u[0] >> 3) * 16777216.0) *
                       (1.0 / 4503599627370496.0) -
                   1.0;
        x *= X[i + 1];
        if (std::fabs(x) <= X[i]) return x;
        if (i == 255) {
            double t;
            for (;;) {
                // t is negative or zero, so kR - t lies in the tail beyond kR.
                t = std::log(Uniform01(g)) * kInvR;
                const double u2 = Uniform01(g);
                if (-2.0 * std::log(u2) > t * t) break;
            }
            return x >= 0.0 ? kR - t : t - kR;
        }
        const double y = F[i + 1] + Uniform01(g) * (F[i] - F[i + 1]);
        if (y < std::exp(-0.5 * x * x)) return x;
    }
}

void SyncAndSymbols(uint32_t seed, uint32_t* sync, uint32_t* codes) {
    Mt19937 g;
    MtSeed(g, seed);
    auto word = [&g]() {
        uint32_t w = 0;
        for (int k = 0; k < 32; ++k)
            if (Randn(g) > 0.0) w |= 1u << (31 - k);
        return w;
    };
    for (int i = 0; i < kSyncWords; ++i) sync[i] = word();
    for (int i = 0; i < 8 * kCodeWords; ++i) codes[i] = word();
    // Values s and s + 8 get opposite chips, such as 3 and 11, so the top bit of a symbol selects
    // the polarity.
    for (int i = 0; i < 8 * kCodeWords; ++i) codes[8 * kCodeWords + i] = ~codes[i];
}

}  // namespace wm
