// AVX2 instantiation of the stereo kernel steps and the merge: the same
// template as the portable and SSE2 forms, eight bins per instruction.
#include <immintrin.h>

// Built with -mfma: no contraction of the separate multiplies and adds.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "dsp/echo/inhouse/VornLinearFilterStereoKernel.h"

namespace EchoCancellerOpt {
namespace lf {
namespace {
struct A8 {
    __m256 v;
    static A8 Load(const float* p) { return {_mm256_loadu_ps(p)}; }
    static void Store(float* p, const A8& a) { _mm256_storeu_ps(p, a.v); }
    static A8 Set(float x) { return {_mm256_set1_ps(x)}; }
    static A8 Zero() { return {_mm256_setzero_ps()}; }
    static A8 Add(const A8& a, const A8& b) { return {_mm256_add_ps(a.v, b.v)}; }
    static A8 Sub(const A8& a, const A8& b) { return {_mm256_sub_ps(a.v, b.v)}; }
    static A8 Mul(const A8& a, const A8& b) { return {_mm256_mul_ps(a.v, b.v)}; }
    static A8 Div(const A8& a, const A8& b) { return {_mm256_div_ps(a.v, b.v)}; }
    static A8 Max(const A8& a, const A8& b) { return {_mm256_max_ps(a.v, b.v)}; }
    static A8 Sqrt(const A8& a) { return {_mm256_sqrt_ps(a.v)}; }
    static A8 Lt(const A8& a, const A8& b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ)}; }
    static A8 And(const A8& a, const A8& b) { return {_mm256_and_ps(a.v, b.v)}; }
    static A8 Or(const A8& a, const A8& b) { return {_mm256_or_ps(a.v, b.v)}; }
    static bool Any(const A8& a) { return _mm256_movemask_ps(a.v) != 0; }
};
}  // namespace

void StereoFilterGroupAvx2(float* st, int g, int R, const float* re, const float* im, const float* pw,
                           const KernelParams& kp, GroupScratch& s) {
    StereoFilterGroupT<A8>(st, g, R, re, im, pw, kp, s);
}
void StereoAdaptGroupAvx2(float* st, int g, int R, const KernelParams& kp, float lambda, const GroupScratch& s) {
    StereoAdaptGroupT<A8>(st, g, R, kp, lambda, s);
}
void MergeGroupAvx2(float* st, int g) { MergeGroupT<A8>(st, g); }

}  // namespace lf
}  // namespace EchoCancellerOpt
