#pragma once
// Middle radix-4 stage of the echo cancellers' complex transform, in its
// forms: portable, 128-bit (the transform's simd flag, EchoFft.h) and 256-bit
// (EchoFft_avx2.cpp; the 384-point transform, and the simd flag's stages,
// where QixAeUseAvx2Kernels()).
// All give bit-identical results.
namespace qix_echo {

// One middle stage of span l over n floats: the first two blocks are scalar
// in both forms; the remaining blocks differ only in how many complex
// positions a step handles (one, or two in 128-bit registers).
void CftMiddleStagePortable(int n, int l, float* a, const float* w);
void CftMiddleStageSse2(int n, int l, float* a, const float* w);
// The stage of span 2 (one position per block) in 128-bit registers: the two
// blocks that share a twiddle pair per step.
void CftFirstStageSse2(int n, float* a, const float* w);
// The same two in 256-bit registers (l >= 8 for the middle stage; only where
// the processor has AVX2).
void CftMiddleStageAvx2(int n, int l, float* a, const float* w);
void CftFirstStageAvx2(int n, float* a, const float* w);
// The first stage and the middle stage of span 8 together (n >= 64), in
// registers per 64 floats. prepared: both stages' twiddle vectors for this n
// and w (made by PrepareFirstTwoStagesAvx2, FirstTwoStagesFloats(n) floats),
// or null to form them per step.
void CftFirstTwoStagesAvx2(int n, float* a, const float* w, const float* prepared = nullptr);
constexpr int kFirstTwoStagesPairFloats = 144;
constexpr int FirstTwoStagesFloats(int n) { return n / 64 * kFirstTwoStagesPairFloats; }
void PrepareFirstTwoStagesAvx2(int n, const float* w, float* table);

// The first two blocks of a middle stage (shared by both forms).
void CftMiddleStageHead(int l, float* a, const float* w);

// The radix-3 step of the 384-point transform: a[idx] = x0[k] + w1[idx] x1[k]
// + w2[idx] x2[k] for idx = k + 128 r, with the rotations laid out as
// (cos, sin) pairs per idx (768 floats each). The 128-bit form does the same
// operations in the same order, two positions a step: bit-identical.
// The first `floats` (a multiple of 4) of the 768; with scale, each output
// is then multiplied by *scale.
void Radix3Combine384(const float* x0, const float* x1, const float* x2, const float* w1, const float* w2,
                      float* a, int floats = 768, const float* scale = nullptr);
// The synthesis end of the radix-3 step: out[idx] = (re a[idx] * scale) *
// win[idx] for idx < 384, the real parts from the prepared rotations
// (PrepareRealRotations384), with the operations of the full step.
void Radix3Real384(const float* x0, const float* x1, const float* x2, const float* realRot, float scale,
                   const float* win, float* out);
// The split of the 384-point input into three 128-point ones in bit-reversed
// order, x[r][2 rev[m]] = a[2 (3m + r)], imaginary parts times sg; x is
// 3 x 256 floats.
void Split384Avx2(const float* a, float sg, const int* rev, float* x);
// The same in 128-bit registers.
void Split384Sse2(const float* a, float sg, const int* rev, float* x);
// The first `floats` (a multiple of 8) of the 768, as Radix3Combine384.
void Radix3Combine384Avx2(const float* x0, const float* x1, const float* x2, const float* w1, const float* w2,
                          float* a, int floats = 768, const float* scale = nullptr);

// 256-bit forms of the rest of the 128-point transform, bit-identical to the
// portable steps: the first two blocks of a middle stage (l >= 8), and the
// whole transform of 256 floats after its bit reversal (CftForward when
// forward, CftBackward otherwise, on the 128-point table).
void CftMiddleStageHeadAvx2(int l, float* a, const float* w);
// CftForward's last stage when it is radix 4 (span l = n/4 >= 8): the plain
// butterflies. (CftBackward's keeps its scalar form: the portable build
// reorders operands there, which decides which NaN a sum of two returns.)
void CftLastStagePlainAvx2(int l, float* a);
void Cft128Avx2(bool forward, float* a, const float* w, const float* firstStage = nullptr);
// The windowed 384-point pair (AAEC_wfft_384, AAEC_wifft_384) end to end:
// window, split, the three 128-point transforms and the radix-3 step with
// only the outputs the pair keeps. rev: the 7-bit reversal; w1, w2: the
// prepared rotations of the direction (backward for the analysis);
// firstStage: the prepared first-stage table of w128, or null.
void Wfft384Avx2(const float* in, const float* win, const int* rev, const float* w128, const float* firstStage,
                 const float* w1, const float* w2, float* spectrum);
// realRot: the inverse rotations prepared by PrepareRealRotations384.
void Wifft384Avx2(const float* spectrum, const float* win, const int* rev, const float* w128,
                  const float* firstStage, const float* realRot, float* out);
// The real-part terms of the radix-3 step, kRealRotations384Floats: w1 re,
// w1 im times -1, w2 re, w2 im times -1, 384 each, every eight in the lane
// order of an in-lane deinterleave (0 1 4 5 2 3 6 7).
constexpr int kRealRotations384Floats = 4 * 384;
void PrepareRealRotations384(const float* w1, const float* w2, float* table);

}  // namespace qix_echo
