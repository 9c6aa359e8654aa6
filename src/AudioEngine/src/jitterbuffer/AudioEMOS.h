#pragma once
// E-model (ITU-T G.107 structure) scores from delay and packet loss.
//
// Rules:
//  1. Stateless: any thread, any number of objects; nothing allocated.
//  2. delayMs: one-way delay, ms, >= 0; lossPercent: 0..100. The MOS is about
//     0.9..4.5 (the G.107 cubic dips below 1 for a small R), R at most 93.2.
//
//   CAudioEMOS m;
//   std::pair<float, float> rMos = m.ComputeEMOS(EMOS_PESQ, 80.0f, 2.0f);  // (R, MOS)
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
