// AVX2+FMA form of the detector's frame analysis: the decimator as six 8-tap
// fused groups plus the last tap; the warping chain section by section, eight
// sections at a time on a wavefront (lane l runs section 8g + l one sample
// behind lane l - 1, whose output it takes), which is the same recursion.
#include <immintrin.h>

#include <cstring>

#include "dsp/stft/se_stft_160.h"
#include "speechsdk/models/spkdetector/spk_detector.h"
#include "speechsdk/models/spkdetector/spk_detector_steps.h"

namespace {

// Folds 8 lanes to 4, 2, then 1. The summing order differs from the portable loop's, so the last
// bits can differ too.
float HorizontalSum(__m256 v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 0x1));
    return _mm_cvtss_f32(s);
}

// One frame of 40 samples through the 159 all-pass sections.
void WarpFrame(float* line, const float* samples) {
    // Group g overwrites line[8g + 1..8g + 8], yet group g + 1 still needs the old line[8g + 8],
    // hence the copy. The spare zeros cover the last group (g = 19), whose load from 153 reaches
    // index 160.
    alignas(32) float orig[SPK_DET_LINE + 8] = {};
    std::memcpy(orig, line, sizeof(float) * SPK_DET_LINE);
    float seq[2][40];
    const float* src = samples;
    const __m256 quarter = _mm256_set1_ps(0.25f);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i from_left = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);
    constexpr int kSections = SPK_DET_LINE - 1;
    // The two seq buffers swap roles: one group's output sequence is the next one's input, so it
    // must survive while the other is written.
    for (int g = 0, w = 0; 8 * g < kSections; ++g, w ^= 1) {
        __m256 prev_in = _mm256_loadu_ps(orig + 8 * g);       // y_m[-1]
        __m256 prev_out = _mm256_loadu_ps(orig + 8 * g + 1);  // y_{m+1}[-1]
        __m256 out = _mm256_setzero_ps();
        float* dst = seq[w];
        // Lane l handles sample s - l, so 7 extra steps let lane 7 finish: it yields sample 0 at s
        // = 7 and sample 39 at s = 46.
        for (int s = 0; s < 40 + 7; ++s) {
            __m256 in = _mm256_permutevar8x32_ps(out, from_left);
            if (s < 40) in = _mm256_blend_ps(in, _mm256_set1_ps(src[s]), 0x01);
            const __m256i t = _mm256_sub_epi32(_mm256_set1_epi32(s), lane);
            // Lanes whose sample lies outside 0..39 keep their state. Without this mask, lane 7
            // would lose its starting values before s = 7 and lane 0 its final ones after s = 39.
            const __m256 active = _mm256_castsi256_ps(_mm256_andnot_si256(
                _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), t), _mm256_cmpgt_epi32(t, _mm256_set1_epi32(39))),
                _mm256_set1_epi32(-1)));
            out = _mm256_fnmadd_ps(quarter, in, _mm256_fmadd_ps(quarter, prev_out, prev_in));
            prev_in = _mm256_blendv_ps(prev_in, in, active);
            prev_out = _mm256_blendv_ps(prev_out, out, active);
            if (s >= 7) dst[s - 7] = _mm_cvtss_f32(_mm_shuffle_ps(_mm256_extractf128_ps(out, 1), _mm256_extractf128_ps(out, 1), 3));
        }
        alignas(32) float last[8];
        _mm256_store_ps(last, prev_out);
        // 159 sections leave 7 for the last group (159 - 152); its eighth lane ran on padding and
        // is dropped, which keeps the write inside the line.
        const int n = kSections - 8 * g < 8 ? kSections - 8 * g : 8;
        std::memcpy(line + 8 * g + 1, last, sizeof(float) * static_cast<size_t>(n));
        src = dst;
    }
    line[0] = samples[39];
}

}  // namespace

int spk_detector_frame_avx2(spk_detector* det, const float* samples, int n) {
    if (n < 0 || n > SPK_DET_MAX_BLOCK) return 0;
    std::memmove(det->in_buf, det->in_buf + n, sizeof(float) * SPK_DET_KEEP);
    if (n > 0) std::memcpy(det->in_buf + SPK_DET_KEEP, samples, sizeof(float) * static_cast<size_t>(n));
    // Too short to analyse, but the history above has already taken the samples in.
    if (n < 4) return 0;
    __m256 taps[6];
    for (int g = 0; g < 6; ++g) taps[g] = _mm256_loadu_ps(spk_detector_taps + 8 * g);
    const float last = spk_detector_taps[SPK_DET_TAPS - 1];
    const int outs = n / 2;
    for (int j = 0; j < outs; ++j) {
        const float* x = det->in_buf + 2 * j;
        __m256 acc = _mm256_mul_ps(taps[0], _mm256_loadu_ps(x));
        for (int g = 1; g < 6; ++g) acc = _mm256_fmadd_ps(taps[g], _mm256_loadu_ps(x + 8 * g), acc);
        // Six groups cover taps 0 to 47; the 49th is added alone.
        det->dec_buf[j] = HorizontalSum(acc) + last * x[48];
    }
    // A frame is 80 input samples, or 40 decimated ones: n = 320 gives 160 outputs and 4 frames.
    const int frames = n / 80;
    float* line = det->warp_line;
    for (int f = 0; f < frames; ++f) {
        WarpFrame(line, det->dec_buf + 40 * f);
        se_stft_analyze_160_avx2(line, det->spectrum, det->spectrum);
        spk_detector_power_decide(det);
    }
    return frames;
}
