#include "speechsdk/runtime/se_ftd.h"

#include <cstdlib>

namespace {
// Writes value at *pos (wrapping at len) and keeps *max the ring's maximum:
// a full rescan only when the overwritten value was the maximum.
void RingPush(float* ring, int32_t len, int32_t* pos, float* max, float value) {
    const float old = ring[*pos];
    ring[*pos] = value;
    *pos = *pos + 1 >= len ? 0 : *pos + 1;
    if (value > *max) {
        *max = value;
    } else if (old >= *max) {
        float m = value;
        for (int32_t i = 0; i < len; ++i) m = ring[i] > m ? ring[i] : m;
        *max = m;
    }
}
}  // namespace

se_ftd* se_ftd_create(int32_t rate, int32_t frame, int32_t mode) {
    // A frame of 0 would divide by zero, and a second without a whole frame
    // would leave rings of length 0.
    if (frame <= 0 || rate < frame) return nullptr;
    const int32_t fps = rate / frame;
    auto* ftd = static_cast<se_ftd*>(std::calloc(1, sizeof(se_ftd)));
    if (ftd == nullptr) return nullptr;
    auto* block = static_cast<float*>(std::calloc(static_cast<size_t>(fps) * 4u, sizeof(float)));
    if (block == nullptr) {
        std::free(ftd);
        return nullptr;
    }
    ftd->snr_max = 15.0f;
    ftd->long_max = 15.0f;
    ftd->energy_max = 0.0f;
    ftd->ftd_mode = mode;
    ftd->ref_level = 15.0f;
    ftd->snr_len = 3 * fps;
    ftd->energy_len = fps;
    ftd->energy_floor = static_cast<float>(frame * 0.000251188643150958);
    ftd->startup = 60 * fps;
    ftd->energy_ring = block;
    ftd->snr_ring = block + fps;
    for (int32_t i = 0; i < ftd->snr_len; ++i) ftd->snr_ring[i] = 15.0f;
    for (float& v : ftd->long_ring) v = 15.0f;
    return ftd;
}

void se_ftd_free(se_ftd* ftd) {
    if (ftd == nullptr) return;
    std::free(ftd->energy_ring);
    std::free(ftd);
}

int32_t se_ftd_update(se_ftd* ftd, int32_t snr_ok, int32_t active, float /*frame_snr*/, float level, float energy) {
    if (snr_ok != 0 && active != 0) {
        RingPush(ftd->energy_ring, ftd->energy_len, &ftd->energy_pos, &ftd->energy_max, energy);
        // While a far talker is detected the reference stops learning.
        if (ftd->ftd_result == 0 && ftd->energy_max > ftd->energy_floor) {
            RingPush(ftd->snr_ring, ftd->snr_len, &ftd->snr_pos, &ftd->snr_max, level);
            if (ftd->long_countdown < 1) {
                RingPush(ftd->long_ring, 60, &ftd->long_pos, &ftd->long_max, ftd->snr_max);
                ftd->long_countdown = 59;
            } else {
                --ftd->long_countdown;
            }
        }
    }
    if (ftd->startup == 0) {
        ftd->ref_level = ftd->snr_max;
        ftd->ftd_result = ftd->snr_max - level >= 12.0f ? 1 : 0;
    } else if (active != 0) {
        --ftd->startup;
    }
    return ftd->ftd_result;
}
