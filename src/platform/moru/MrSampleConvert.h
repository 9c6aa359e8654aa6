#pragma once
// The sample boundary: the one rule by which float samples become device or
// 16-bit samples. A device can deliver anything a float holds (NaN, +-inf,
// 1e20); one such sample must not reach the chain's filter states, the codec
// or an int16 cast (converting NaN or an out-of-range float to an integer is
// undefined). The rule: a non-finite sample becomes 0, every other one is
// clamped to the target's range; a float-to-16-bit conversion then rounds
// (to nearest, or toward zero where a component's format says so).
//
// Rules:
//  1. Pure inline functions over caller-owned arrays: any thread, no
//     allocation, no lock, no libm call. The float loops vectorise as
//     written (the non-finite test is |x| <= FLT_MAX); the 16-bit array
//     form and the full-scale scan have SSE2 bodies with the scalar forms
//     as their references.
//  2. Results for finite in-range input equal the plain conversion
//     (x * scale, then round or truncate); only non-finite and
//     out-of-range input is changed.
//
//   mr_sample::SanitizeFloat(buf, n);                          // device floats to [-1, 1]
//   int16_t s = mr_sample::FloatToS16(x, 32768.0f);             // rounded
//   mr_sample::FloatToS16(in, out, n, 32767.0f, mr_sample::Rounding::kTowardZero);
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mr_sample {

enum class Rounding { kNearest, kTowardZero };

// False for NaN and +-inf. Written without std::isfinite so that loops over
// it vectorise.
inline bool IsFinite(float x) {
    const float a = x < 0.0f ? -x : x;
    return a <= FLT_MAX;
}

// v clamped to [lo, hi]; 0 when v is not finite.
inline float ClampFinite(float v, float lo, float hi) {
    v = IsFinite(v) ? v : 0.0f;
    v = v < lo ? lo : v;
    return v > hi ? hi : v;
}

// A device float sample (full scale 1.0): non-finite -> 0, else clamped to
// [-1, 1].
inline float SanitizeFloat(float x) { return ClampFinite(x, -1.0f, 1.0f); }

// In place over n samples.
inline void SanitizeFloat(float* x, size_t n) {
    for (size_t i = 0; i < n; ++i) x[i] = SanitizeFloat(x[i]);
}

// Whether every one of n samples has |x| <= 1 (NaN does not).
inline bool WithinFullScale(const float* x, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen a step: the common block passes with one branch per 16.
    const __m128 mag = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 one = _mm_set1_ps(1.0f);
    auto ok = [&](const float* v) { return _mm_cmple_ps(_mm_and_ps(_mm_loadu_ps(v), mag), one); };
    for (; i + 16 <= n; i += 16) {
        const __m128 all = _mm_and_ps(_mm_and_ps(ok(x + i), ok(x + i + 4)), _mm_and_ps(ok(x + i + 8), ok(x + i + 12)));
        if (_mm_movemask_ps(all) != 0xF) return false;
    }
#endif
    for (; i < n; ++i) {
        if (!(std::fabs(x[i]) <= 1.0f)) return false;
    }
    return true;
}

// n samples as the sample rule leaves them: `in` itself when every sample is
// finite and within full scale, else a cleaned copy in `copy` (room for
// `room` samples; a block that does not fit is returned as it is).
inline const float* SanitizedBlock(const float* in, float* copy, size_t n, size_t room) {
    if (n == 0 || n > room || WithinFullScale(in, n)) return in;
    for (size_t k = 0; k < n; ++k) copy[k] = SanitizeFloat(in[k]);
    return copy;
}

// A device buffer of `bytes` bytes in place: 32-bit samples are floats and
// are sanitised; 16-bit samples are in range by their type and stay as
// they are. The buffer need not be float-aligned.
inline void SanitizeDeviceBuffer(void* data, size_t bytes, uint16_t bitsPerSample) {
    if (data == nullptr || bitsPerSample != 32) return;
    unsigned char* p = static_cast<unsigned char*>(data);
    const size_t n = bytes / sizeof(float);
    for (size_t i = 0; i < n; ++i) {
        float v;
        std::memcpy(&v, p + i * sizeof(float), sizeof v);
        v = SanitizeFloat(v);
        std::memcpy(p + i * sizeof(float), &v, sizeof v);
    }
}

// x * scale to 16 bits: 0 when x or the product is not a number or x is
// infinite, else the product clamped to [-32768, 32767] and rounded as
// asked. scale: the 16-bit value of full scale (32767, 32767.5, 32768), or
// a gain for samples already on the 16-bit scale.
inline int16_t FloatToS16(float x, float scale, Rounding rounding = Rounding::kNearest) {
    float v = x * scale;
    v = IsFinite(x) && v == v ? v : 0.0f;
    v = v < -32768.0f ? -32768.0f : v;
    v = v > 32767.0f ? 32767.0f : v;
    if (rounding == Rounding::kNearest) {
        // |v| < 2^22: adding 1.5 x 2^23 leaves no fraction bits, so the
        // sum is v rounded half to even (the default rounding mode).
        constexpr float kMagic = 12582912.0f;
        v = (v + kMagic) - kMagic;
    }
    return static_cast<int16_t>(static_cast<int32_t>(v));
}

// 16-bit samples to float, out[i] = in[i] x scale (exact for a power-of-two
// scale); eight a step with SSE2, the same conversion and product per sample
// as the scalar tail.
inline void S16ToFloat(const int16_t* in, float* out, size_t n, float scale) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 vs = _mm_set1_ps(scale);
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        // Each sample into the top of a 32-bit lane, shifted down with its sign.
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(lo), vs));
        _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), vs));
    }
#endif
    for (; i < n; ++i) out[i] = static_cast<float>(in[i]) * scale;
}

// The array form: eight samples a step with SSE2 (the compiler does not
// if-convert the clamps of the scalar form into a vector loop), the same
// results as the scalar form sample for sample.
inline void FloatToS16(const float* in, int16_t* out, size_t n, float scale,
                       Rounding rounding = Rounding::kNearest) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 vs = _mm_set1_ps(scale);
    const __m128 lo = _mm_set1_ps(-32768.0f);
    const __m128 hi = _mm_set1_ps(32767.0f);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 fmax = _mm_set1_ps(FLT_MAX);
    const bool nearest = rounding == Rounding::kNearest;
    auto four = [&](const float* p) {
        const __m128 x = _mm_loadu_ps(p);
        __m128 v = _mm_mul_ps(x, vs);
        const __m128 ok = _mm_and_ps(_mm_cmple_ps(_mm_and_ps(x, absMask), fmax), _mm_cmpord_ps(v, v));
        v = _mm_min_ps(_mm_max_ps(_mm_and_ps(v, ok), lo), hi);
        // cvtps2dq rounds by the current mode (to nearest even by default),
        // as the scalar form's 1.5 x 2^23 step does.
        return nearest ? _mm_cvtps_epi32(v) : _mm_cvttps_epi32(v);
    };
    for (; i + 8 <= n; i += 8) {
        const __m128i packed = _mm_packs_epi32(four(in + i), four(in + i + 4));  // in range: no saturation
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
    }
#endif
    for (; i < n; ++i) out[i] = FloatToS16(in[i], scale, rounding);
}

}  // namespace mr_sample
