#pragma once
// Internal to the generation-2 linear filter: the state layout of one capture
// channel (groups of 8 bins, each group's data contiguous) and the kernel
// steps that exist in portable, SSE2 and AVX2 form. Every helper here has
// internal linkage, so the AVX2 unit's copies never replace the portable ones.
#include <cstddef>
#include <cstdint>

#include "dsp/echo/inhouse/EchoCancellerConfig.h"

namespace EchoCancellerOpt {
namespace lf {

constexpr int kGroups = 64;
constexpr int kLongParts = 12;
constexpr int kShortParts = 3;
constexpr int kCands = 7;
constexpr int kMaxRender = 2;

// Float offsets inside one capture channel's state. Complex group values are
// 8 real parts followed by 8 imaginary parts.
constexpr std::size_t kLongSize = std::size_t(kGroups) * 3 * kMaxRender * kLongParts * 16;
constexpr std::size_t kShortSize = std::size_t(kGroups) * 3 * kMaxRender * kShortParts * 16;
constexpr std::size_t kTileSize = std::size_t(kGroups) * kMaxRender * kLongParts * 16;
constexpr std::size_t kOffLong = 0;
constexpr std::size_t kOffShort = kOffLong + kLongSize;
constexpr std::size_t kOffTile = kOffShort + kShortSize;
constexpr std::size_t kOffPs = kOffTile + kTileSize;
constexpr std::size_t kOffPxL = kOffPs + std::size_t(kGroups) * kCands * 8;
constexpr std::size_t kOffPxS = kOffPxL + std::size_t(kGroups) * 8;
constexpr std::size_t kOffPM = kOffPxS + std::size_t(kGroups) * 8;
constexpr std::size_t kOffSaveS = kOffPM + std::size_t(kGroups) * 8;     // 3*R re, then 3*R im
constexpr std::size_t kOffSaveL = kOffSaveS + 2 * 3 * kMaxRender;          // 12*R re, then 12*R im
constexpr std::size_t kStateFloats = kOffSaveL + 2 * 12 * kMaxRender;

static inline std::size_t LongAt(int g, int k, int r, int p) {
    return kOffLong + ((((std::size_t(g) * 3 + k) * kMaxRender + r) * kLongParts + p) * 16);
}
static inline std::size_t ShortAt(int g, int k, int r, int p) {
    return kOffShort + ((((std::size_t(g) * 3 + k) * kMaxRender + r) * kShortParts + p) * 16);
}
static inline std::size_t TileAt(int g, int r, int p) {
    return kOffTile + (((std::size_t(g) * kMaxRender + r) * kLongParts + p) * 16);
}
static inline std::size_t PsAt(int g, int j) { return kOffPs + (std::size_t(g) * kCands + j) * 8; }

// Per-group scratch shared by the kernel steps.
struct GroupScratch {
    float er[kCands][8];
    float ei[kCands][8];
    float pi[kCands][8];
};

// Step 3's output for lane i (bin `bin`, capture mr + j mi): the candidate of
// least smoothed error power gives the linear output and the echo estimate;
// with no delay confidence the capture passes and the echo is zero.
static inline void WriteSelectedOutput(const GroupScratch& s, int i, int bin, float mr, float mi, int confidence,
                                       float* lin, float* echo) {
    // The first candidate of least power, chosen without branches: which one
    // wins changes from bin to bin and frame to frame, so a branch per
    // candidate mispredicts often.
    int sel = 0;
    float best = s.pi[0][i];
    for (int j = 1; j < kCands; ++j) {
        const float p = s.pi[j][i];
        const bool lower = p < best;
        sel = lower ? j : sel;
        best = lower ? p : best;
    }
    if (confidence > 0) {
        lin[2 * bin] = s.er[sel][i];
        lin[2 * bin + 1] = s.ei[sel][i];
        echo[2 * bin] = mr - s.er[sel][i];
        echo[2 * bin + 1] = mi - s.ei[sel][i];
    } else {
        lin[2 * bin] = mr;
        lin[2 * bin + 1] = mi;
        echo[2 * bin] = 0.0f;
        echo[2 * bin + 1] = 0.0f;
    }
}

struct KernelParams {
    float a;        // powerSmoothing
    float b;        // 1 - a
    float mu1, mu2; // step sizes of filters 1 and 2
    float thrS, thrL;
};

// Steps 1 and 2: candidate errors, instantaneous and smoothed powers.
// cap: the capture block (interleaved bins, then powers).
void FilterGroupPortable(float* st, int g, const float* cap, const KernelParams& kp, GroupScratch& s);
void FilterGroupSse2(float* st, int g, const float* cap, const KernelParams& kp, GroupScratch& s);
void FilterGroupAvx2(float* st, int g, const float* cap, const KernelParams& kp, GroupScratch& s);
// Step 4: render energies, normalisers and the NLMS update of filters 1, 2.
void AdaptGroupPortable(float* st, int g, const KernelParams& kp, const GroupScratch& s);
void AdaptGroupSse2(float* st, int g, const KernelParams& kp, const GroupScratch& s);
void AdaptGroupAvx2(float* st, int g, const KernelParams& kp, const GroupScratch& s);

}  // namespace lf
}  // namespace EchoCancellerOpt

namespace EchoCancellerOpt {
namespace lf {

// Stereo kernel steps (R render channels, 1 or 2) and the merge of one group.
// cap*: the group's 8 capture real parts, imaginary parts and powers.
void StereoFilterGroupPortable(float* st, int g, int R, const float* capRe, const float* capIm,
                               const float* capPow, const KernelParams& kp, GroupScratch& s);
void StereoFilterGroupSse2(float* st, int g, int R, const float* capRe, const float* capIm, const float* capPow,
                           const KernelParams& kp, GroupScratch& s);
void StereoFilterGroupAvx2(float* st, int g, int R, const float* capRe, const float* capIm, const float* capPow,
                           const KernelParams& kp, GroupScratch& s);
void StereoAdaptGroupPortable(float* st, int g, int R, const KernelParams& kp, float lambda, const GroupScratch& s);
void StereoAdaptGroupSse2(float* st, int g, int R, const KernelParams& kp, float lambda, const GroupScratch& s);
void StereoAdaptGroupAvx2(float* st, int g, int R, const KernelParams& kp, float lambda, const GroupScratch& s);
void MergeGroupPortable(float* st, int g);
void MergeGroupSse2(float* st, int g);
void MergeGroupAvx2(float* st, int g);

// The kernel of the set CurrentKernelSet() answers (mono, stereo and merge
// entries choose alike).
template <class Fn>
Fn PickKernel(Fn portable, Fn sse2, Fn avx2) {
    const KernelSet ks = CurrentKernelSet();
    return ks == KernelSet::kAvx2 ? avx2 : ks == KernelSet::kSse2 ? sse2 : portable;
}

}  // namespace lf
}  // namespace EchoCancellerOpt
