// AVX2+FMA form of the detector's frame analysis: the decimator as six 8-tap
// fused groups plus the last tap, the warping chain section by section.
#include <immintrin.h>

#include <cstring>

#include "dsp/stft/se_stft_160.h"
#include "speechsdk/models/spkdetector/spk_detector.h"
#include "speechsdk/models/spkdetector/spk_detector_steps.h"

namespace {

float HorizontalSum(__m256 v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 0x1));
    return _mm_cvtss_f32(s);
}

}  // namespace

int spk_detector_frame_avx2(spk_detector* det, const float* samples, int n) {
    if (n < 0 || n > SPK_DET_MAX_BLOCK) return 0;
    std::memmove(det->in_buf, det->in_buf + n, sizeof(float) * SPK_DET_KEEP);
    if (n > 0) std::memcpy(det->in_buf + SPK_DET_KEEP, samples, sizeof(float) * static_cast<size_t>(n));
    if (n < 4) return 0;
    __m256 taps[6];
    for (int g = 0; g < 6; ++g) taps[g] = _mm256_loadu_ps(spk_detector_taps + 8 * g);
    const float last = spk_detector_taps[SPK_DET_TAPS - 1];
    const int outs = n / 2;
    for (int j = 0; j < outs; ++j) {
        const float* x = det->in_buf + 2 * j;
        __m256 acc = _mm256_mul_ps(taps[0], _mm256_loadu_ps(x));
        for (int g = 1; g < 6; ++g) acc = _mm256_fmadd_ps(taps[g], _mm256_loadu_ps(x + 8 * g), acc);
        det->dec_buf[j] = HorizontalSum(acc) + last * x[48];
    }
    const int frames = n / 80;
    float* line = det->warp_line;
    // cur[0] is the section's input before the frame, cur[1 + t] after sample t.
    float cur[41], next[41];
    for (int f = 0; f < frames; ++f) {
        cur[0] = line[0];
        std::memcpy(cur + 1, det->dec_buf + 40 * f, sizeof(float) * 40);
        line[0] = cur[40];
        for (int m = 0; m < SPK_DET_LINE - 1; ++m) {
            next[0] = line[m + 1];
            for (int t = 1; t <= 40; ++t) next[t] = cur[t - 1] + 0.25f * next[t - 1] - 0.25f * cur[t];
            line[m + 1] = next[40];
            std::memcpy(cur, next, sizeof(cur));
        }
        se_stft_analyze_160_avx2(line, det->spec, det->spec);
        for (int k = 0; k < SPK_DET_BINS; ++k) {
            const float re = det->spec[2 * k], im = det->spec[2 * k + 1];
            det->spec[k] = re * re + im * im;
        }
        spk_detector_decide(det, det->spec);
    }
    return frames;
}
