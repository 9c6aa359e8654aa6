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

// The fields of up to N sections as columns (index c = section c, the rest
// zero), for cascades that hold their sections side by side (data only: any
// file may use it).
template <int N>
struct SosColumns {
    float b0[N] = {}, b1[N] = {}, b2[N] = {}, a1[N] = {}, a2[N] = {}, g[N] = {}, z1[N] = {}, z2[N] = {};

    SosColumns(const tagSOSSection* s, int count) {
        for (int c = 0; c < count && c < N; ++c) {
            b0[c] = s[c].b0;
            b1[c] = s[c].b1;
            b2[c] = s[c].b2;
            a1[c] = s[c].a1;
            a2[c] = s[c].a2;
            g[c] = s[c].g;
            z1[c] = s[c].z1;
            z2[c] = s[c].z2;
        }
    }
    void StoreStates(tagSOSSection* s, int count) const {
        for (int c = 0; c < count && c < N; ++c) {
            s[c].z1 = z1[c];
            s[c].z2 = z2[c];
        }
    }
};
