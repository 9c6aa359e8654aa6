/*
 * Slides each block in behind 48 kept samples, filters at every second position and feeds the
 * results, 40 at a time, through a recursive line whose contents are then transformed and judged.
 * The input history and the line persist in the detector, so blocks must arrive in order and with
 * one length.
 */
#include <cstring>

#include "dsp/stft/se_stft_160.h"
#include "speechsdk/models/spkdetector/spk_detector.h"
#include "speechsdk/models/spkdetector/spk_detector_steps.h"

int spk_detector_frame(spk_detector* det, const float* samples, int n) {
    if (n < 0 || n > SPK_DET_MAX_BLOCK) return 0;
    // The kept 48 samples end where the previous block of this length ended.
    std::memmove(det->in_buf, det->in_buf + n, sizeof(float) * SPK_DET_KEEP);
    if (n > 0) std::memcpy(det->in_buf + SPK_DET_KEEP, samples, sizeof(float) * static_cast<size_t>(n));
    if (n < 4) return 0;
    const int outs = n / 2;
    for (int j = 0; j < outs; ++j) {
        const float* x = det->in_buf + 2 * j;
        float acc = 0.0f;
        for (int k = 0; k < SPK_DET_TAPS; ++k) acc += spk_detector_taps[k] * x[k];
        det->dec_buf[j] = acc;
    }
    const int frames = n / 80;
    float* line = det->warp_line;
    for (int f = 0; f < frames; ++f) {
        for (int t = 0; t < 40; ++t) {
            // old_m and old_next hold values from before this sample, as line[m] is already new:
            // y_{m+1}[t] = y_m[t-1] + 0.25 y_{m+1}[t-1] - 0.25 y_m[t].
            float old_m = line[0];
            line[0] = det->dec_buf[40 * f + t];
            for (int m = 0; m < SPK_DET_LINE - 1; ++m) {
                const float old_next = line[m + 1];
                line[m + 1] = old_m + 0.25f * old_next - 0.25f * line[m];
                old_m = old_next;
            }
        }
        se_stft_analyze_160(line, det->spectrum, det->spectrum);
        spk_detector_power_decide(det);
    }
    return frames;
}
