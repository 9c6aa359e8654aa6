#pragma once
// Middle radix-4 stage of the echo cancellers' complex transform, in its two
// forms; chosen per call by the transform's simd flag (EchoFft.h).
namespace qix_echo {

// One middle stage of span l over n floats: the first two blocks are scalar
// in both forms; the remaining blocks differ only in how many complex
// positions a step handles (one, or two in 128-bit registers).
void CftMiddleStagePortable(int n, int l, float* a, const float* w);
void CftMiddleStageSse2(int n, int l, float* a, const float* w);

// The first two blocks of a middle stage (shared by both forms).
void CftMiddleStageHead(int l, float* a, const float* w);

}  // namespace qix_echo
