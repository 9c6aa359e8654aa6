#pragma once
// One second-order section held in registers, stepped one sample at a time
// with SOSFileter's expressions (transposed direct form II), for loops that
// interleave a section with other serial work. Portable files only (built
// without contraction, so the step is bit for bit SOSFileter's).
#include "dsp/routines/AudioSignalRoutines.h"

struct SosStep {
    float b0, b1, b2, a1, a2, g, z1, z2;

    SosStep() = default;
    explicit SosStep(const tagSOSSection& s)
        : b0(s.b0), b1(s.b1), b2(s.b2), a1(s.a1), a2(s.a2), g(s.g), z1(s.z1), z2(s.z2) {}
    void StoreState(tagSOSSection& s) const {
        s.z1 = z1;
        s.z2 = z2;
    }
    float operator()(float x) {
        const float y = (b0 * x) * g + z1;
        z1 = (b1 * x) * g - a1 * y + z2;
        z2 = (b2 * x) * g - a2 * y;
        return y;
    }
};
