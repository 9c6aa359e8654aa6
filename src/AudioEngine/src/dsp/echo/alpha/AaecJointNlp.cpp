/*
 * Fits the EchoCancellerOpt suppressor to the alpha core: the lifecycle and state calls pass
 * straight through, while creation adjusts two fields and the frame call works on a copy of the
 * error spectrum. The result stays in the instance's outSpec, where jointNlpOutputSpectrum finds
 * it until the next frame overwrites it.
 */
#include "dsp/echo/alpha/AaecJointNlp.h"

#include <cstring>

namespace AAEC {

JointNlpStruct* jointNlpInstCreate(int sampleRate, int) {
    JointNlpStruct* n = EchoCancellerOpt::jointNlpInstCreate(sampleRate, 0);
    if (n == nullptr) return nullptr;
    n->binLimit = sampleRate == 48000 ? 270 : 156;
    n->activeExponentBase = 7.0f;
    return n;
}

int jointNlpInstInit(JointNlpStruct* n) { return EchoCancellerOpt::jointNlpInstInit(n); }
int jointNlpInstReset(JointNlpStruct* n) { return EchoCancellerOpt::jointNlpInstReset(n); }
int jointNlpInstFree(JointNlpStruct* n) { return EchoCancellerOpt::jointNlpInstFree(n); }
void jointNlpInstDestroy(JointNlpStruct* n) { EchoCancellerOpt::jointNlpInstDestroy(n); }

void setMicSaturationState(JointNlpStruct* n, const float* capture) {
    EchoCancellerOpt::setMicSaturationState(n, capture);
}

void setLinearOutVadState(JointNlpStruct* n, const float* linearOut) {
    EchoCancellerOpt::setLinearOutVadState(n, linearOut);
}

int jointNlpProcessFrame(JointNlpStruct* n, const float* M, const float* F, const float* Y, const float* E,
                         int renderActive, int confidence) {
    // The empty check protects the write to gen1Render[0] below.
    if (n == nullptr || n->mem == nullptr || n->outSpec == nullptr || n->gen1Render.empty() || M == nullptr ||
        F == nullptr || Y == nullptr || E == nullptr)
        return -1;
    // The suppressor scales its error spectrum in place; the alpha core keeps
    // its own E and synthesises the record's copy.
    std::memcpy(n->outSpec, E, sizeof(float) * 2 * kJointNlpBins);
    // Only the pointer is stored, so F must stay valid for as long as the instance may read it.
    n->gen1Render[0] = F;
    return EchoCancellerOpt::jointNlpProcessFrame(n, M, n->gen1Render, Y, n->outSpec, renderActive, confidence, 1);
}

// The returned pointer belongs to the instance and must not be freed by the caller.
const float* jointNlpOutputSpectrum(const JointNlpStruct* n) {
    return n != nullptr && n->mem != nullptr ? n->outSpec : nullptr;
}

}  // namespace AAEC
