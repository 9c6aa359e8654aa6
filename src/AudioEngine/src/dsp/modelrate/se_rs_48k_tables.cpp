/*
 * Builds both filter banks and their prototypes at compile time, each from one stored half. Mirror
 * unfolds the half to all N taps, MakeBank multiplies them by the cosines of CosTwelfth and writes
 * the result in analysis and in synthesis order, and the references at the end publish the arrays.
 * A changed decimal above therefore alters the prototype and all six tables of its bank together.
 */
#include "dsp/modelrate/se_rs_48k_tables.h"

namespace {

// p[0 .. 19] of the 39-tap prototype; p[38 - k] = p[k]. The banks are built
// from these decimal values in double and rounded to float once.
constexpr double kHalf39[20] = {
    -0.00102792597, -0.00153602395, -0.00130486542, 0.000207685183, 0.00303403144,
    0.00636458034,  0.008559936,    0.0076499184,   0.00224647028,  -0.00744415618,
    -0.0189731809,  -0.0277862628,  -0.0283128824,  -0.0157881489,  0.0117771159,
    0.0522336108,   0.0991681733,   0.143240454,    0.174664458,    0.186054039};

// p[0 .. 79] of the 159-tap prototype; p[158 - k] = p[k].
constexpr double kHalf159[80] = {
    -1.61548756e-05, -2.46180504e-05, -2.62994919e-05, -1.59497039e-05, 8.24065234e-06,  4.22816294e-05,
    7.58385049e-05,  9.43537981e-05,  8.37777413e-05,  3.67050421e-05,  -4.22325931e-05, -0.000134177982,
    -0.000208904099, -0.000233026447, -0.000181840189, -5.11744513e-05, 0.000135275455,  0.000327083115,
    0.000458400794,  0.000467751652,  0.000321074009,  3.04042569e-05,  -0.000339522993, -0.000681797527,
    -0.000874960082, -0.00082163174,  -0.000486920097, 7.67831561e-05,  0.000729869326,  0.00127524471,
    0.00151321265,   0.00130755411,   0.000642522902,  -0.000350033158, -0.00140775001,  -0.00220095776,
    -0.00242886656,  -0.00192243547,  -0.000721161223, 0.000905589789,  0.00250847242,   0.00357416336,
    0.00368003279,   0.00264337082,   0.000616297493,  -0.00191214568,  -0.00422095386,  -0.00555117531,
    -0.00534007137,  -0.00342695202,  -0.000161743249, 0.00363138335,   0.00684395805,   0.00838850544,
    0.00753997554,   0.00421245634,   -0.000922955139, -0.00653677345,  -0.0109552955,   -0.0126238908,
    -0.0105995473,   -0.00492880327,  0.00321695781,   0.0117215734,    0.0180094445,    0.0197370392,
    0.0155210915,    0.00550429214,   -0.00841780479,  -0.0228109829,   -0.033351386,    -0.0357867488,
    -0.0269943674,   -0.00587741425,  0.0261368813,    0.0651494005,    0.105415695,     0.140430765,
    0.164238972,     0.172673489};

// A struct around the array, since a function cannot return a bare array.
template <int32_t N, class T>
struct Taps {
    T v[N];
};

template <int32_t N, class T, int32_t H>
constexpr Taps<N, T> Mirror(const double (&half)[H]) {
    static_assert(N == 2 * H - 1, "a symmetric prototype of odd length");
    Taps<N, T> t{};
    // The centre tap is its own mirror image and is written twice with one value: for H = 20, k =
    // 19 gives N - 1 - k = 19.
    for (int32_t k = 0; k < H; ++k) t.v[k] = t.v[N - 1 - k] = static_cast<T>(half[k]);
    return t;
}

// cos(pi a / 12) for odd a: only +-cos 15, 45 and 75 degrees occur.
constexpr double CosTwelfth(int32_t a) {
    constexpr double c15 = 0.96592582628906828675;
    constexpr double c45 = 0.70710678118654752440;
    constexpr double c75 = 0.25881904510252076235;
    // The remainder of a negative a is negative in C++, hence the second step: band 2, k = 0 of 39
    // taps gives a = -193, -193 % 24 = -1, then 23, so cos 15 degrees.
    const int32_t r = ((a % 24) + 24) % 24;
    switch (r) {
        case 1: case 23: return c15;
        case 3: case 21: return c45;
        case 5: case 19: return c75;
        case 7: case 17: return -c75;
        case 9: case 15: return -c45;
        // An even a would land here too; MakeBank passes an even number plus or minus 3, which is
        // odd.
        default: return -c15;  // 11, 13
    }
}

template <int32_t N>
struct Bank {
    float v[6 * (N + 1)];
};

template <int32_t N>
constexpr Bank<N> MakeBank(const Taps<N, double>& p) {
    constexpr int32_t P = N / 3;
    constexpr int32_t c = (N - 1) / 2;
    // The zero start also supplies the pads: the loops write N of the N + 1 places of each table.
    Bank<N> b{};
    for (int32_t band = 0; band < 3; ++band) {
        float h[N] = {};
        // (2b + 1) (pi/6) (k - c) -+ pi/4 = pi/12 x (2 (2b + 1) (k - c) -+ 3)
        const int32_t sign = band % 2 == 0 ? 1 : -1;
        for (int32_t k = 0; k < N; ++k) {
            const int32_t a = 2 * (2 * band + 1) * (k - c) - 3 * sign;
            // Rounded to float only here. At the centre of band 0, a = -3 and the 39-tap value is
            // 2 x 0.186054039 x cos 45 degrees, about 0.26312.
            h[k] = static_cast<float>(2.0 * p.v[k] * CosTwelfth(a));
        }
        float* const an = b.v + (2 * band) * (N + 1);
        float* const sy = b.v + (2 * band + 1) * (N + 1);
        for (int32_t k = 0; k < N; ++k) an[k] = h[k];
        // Needs N divisible by 3. With N = 39, q = 0 takes h[38], h[35] .. h[2] and q = 2 takes
        // h[36] .. h[0], so each tap lands in one phase.
        for (int32_t q = 0; q < 3; ++q)
            for (int32_t j = 0; j < P; ++j) sy[P * q + j] = h[N - 1 - q - 3 * j];
    }
    return b;
}

constexpr Taps<kSeRsBank39Taps, float> kProto39 = Mirror<kSeRsBank39Taps, float>(kHalf39);
constexpr Taps<kSeRsBank159Taps, float> kProto159 = Mirror<kSeRsBank159Taps, float>(kHalf159);
// Mirrored afresh in double; starting from kProto39 would round the taps twice.
constexpr Bank<kSeRsBank39Taps> kBank39 = MakeBank(Mirror<kSeRsBank39Taps, double>(kHalf39));
constexpr Bank<kSeRsBank159Taps> kBank159 = MakeBank(Mirror<kSeRsBank159Taps, double>(kHalf159));

}  // namespace

// References to the compile-time tables: constant-initialised, so they are
// ready before any constructor of another file runs.
const float (&se_rs_proto39)[kSeRsBank39Taps] = kProto39.v;
const float (&se_rs_proto159)[kSeRsBank159Taps] = kProto159.v;
const float (&se_rs_bank39)[6 * (kSeRsBank39Taps + 1)] = kBank39.v;
const float (&se_rs_bank159)[6 * (kSeRsBank159Taps + 1)] = kBank159.v;
