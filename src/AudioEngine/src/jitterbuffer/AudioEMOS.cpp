/*
 * Rates a call from one-way delay and packet loss: ComputeEMOS turns delay into one impairment and
 * loss into another, takes both from 93.2 to get R, then maps R to a MOS. No state is kept between
 * calls.
 */
#include "jitterbuffer/AudioEMOS.h"

#include <cmath>

float CAudioEMOS::ComputeId(float delayMs) {
    double d = delayMs;
    // The steeper slope joins in above 177.3 ms: 200 ms gives 4.8 + 0.11 * 22.7, about 7.3.
    double h = (d - 177.3) > 0 ? 1.0 : 0.0;
    return static_cast<float>(0.024 * d + 0.11 * (d - 177.3) * h);
}

float CAudioEMOS::ComputeIe(float gamma1, float gamma2, float loss, float gamma3) {
    // The +1 makes zero loss give exactly gamma1. For PESQ, 2 % loss gives 16.68 * ln(1.6022),
    // about 7.86.
    return static_cast<float>(std::log(static_cast<double>(gamma3) * loss + 1.0) * gamma2 + gamma1);
}

float CAudioEMOS::ComputePESQIe(float lossPercent) { return ComputeIe(0.0f, 16.68f, lossPercent, 0.3011f); }
float CAudioEMOS::ComputePESQLQOIe(float lossPercent) { return ComputeIe(0.0f, 22.98f, lossPercent, 0.3054f); }
float CAudioEMOS::ComputePESQLQIe(float lossPercent) { return ComputeIe(0.0f, 40.0f, lossPercent, 0.1211f); }

float CAudioEMOS::ComputeRfactor(float id, float ie) {
    return static_cast<float>(93.2 - static_cast<double>(id) - static_cast<double>(ie));
}

float CAudioEMOS::ComputeMOSbyRactor(float r) {
    if (r <= 0.0f) return 1.0f;
    if (r >= 100.0f) return 4.5f;
    float prod = r * (r - 60.0f) * (100.0f - r) * 7.0f;
    return static_cast<float>(1.0 + 0.035 * static_cast<double>(r) + static_cast<double>(prod) * 1e-6);
}

std::pair<float, float> CAudioEMOS::ComputeEMOS(EMOSType type, float delayMs, float lossPercent) {
    float id = ComputeId(delayMs);
    float ie = 0.0f;
    switch (type) {
        case EMOS_PESQ: ie = ComputePESQIe(lossPercent); break;
        case EMOS_PESQ_LQO: ie = ComputePESQLQOIe(lossPercent); break;
        case EMOS_PESQ_LQ: ie = ComputePESQLQIe(lossPercent); break;
        default: ie = 0.0f; break;
    }
    float r = ComputeRfactor(id, ie);
    return {r, ComputeMOSbyRactor(r)};
}
