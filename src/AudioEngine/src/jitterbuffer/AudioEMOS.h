#pragma once
// E-model (ITU-T G.107 structure) scores from delay and packet loss.
#include <utility>

enum EMOSType { EMOS_PESQ = 0, EMOS_PESQ_LQO = 1, EMOS_PESQ_LQ = 2 };

class CAudioEMOS {
public:
    CAudioEMOS() = default;
    ~CAudioEMOS() = default;

    // (R factor, MOS)
    std::pair<float, float> ComputeEMOS(EMOSType type, float delayMs, float lossPercent);
    float ComputeId(float delayMs);
    float ComputePESQIe(float lossPercent);
    float ComputePESQLQOIe(float lossPercent);
    float ComputePESQLQIe(float lossPercent);
    float ComputeRfactor(float id, float ie);
    float ComputeMOSbyRactor(float r);
    float ComputeIe(float gamma1, float gamma2, float loss, float gamma3);
};
