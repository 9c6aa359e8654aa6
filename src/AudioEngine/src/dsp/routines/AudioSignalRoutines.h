#pragma once
// Small level, clipping, format and filter routines shared by the chains,
// the mixer and the echo cancellers. Float samples have full scale 1.0 unless
// a routine says otherwise.
//
// Threads:
//   1. The routines keep no state of their own: any thread may call them.
//      A filter state (DC blocker state, tagDCRemoval, tagSOSSection) belongs
//      to one thread at a time.
//   2. Real-time: everything except DCRemovalCreat (allocates) and
//      DCRemovalDestroy (frees); no lock, no trace line.
//
// Ownership: the caller owns every buffer and record; DCRemovalCreat puts
// buffers into the caller's record that DCRemovalDestroy releases.
//
//   tagDCRemoval dc = {};
//   DCRemovalCreat(160, &dc);
//   DCRemovalFilter(frame, 480, &dc);   // in place
//   DCRemovalDestroy(&dc);
#include "foundation/QixAeExport.h"

#include <cstdint>

// One second-order section: b0, b1, b2, a0 (unused, 1), a1, a2, g, z1, z2.
// H(z) = g (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2), transposed
// direct form II.
struct tagSOSSection {
    float b0, b1, b2, a0, a1, a2, g, z1, z2;
};

// Running-mean DC remover record. A fresh record must be all zeros.
struct tagDCRemoval {
    int32_t len;
    float* history;
    int32_t histIndex;
    float sum;
    float* smooth;
    int32_t smoothIndex;
};

extern "C" {

// Soft clipper on one sample, in place: |x| <= 0.75 unchanged, a smooth knee
// up to 1.0 at |x| = 1.25, +-1 beyond.
QIXAE_API void Clipping(float* x);

// Mean absolute value; 0 for n < 1.
QIXAE_API float GetPowerLevel(const float* x, int n);
// Mean square; 0 for n <= 0 or a null x.
QIXAE_API float GetPowerEnergy(const float* x, int n);
// Level in dB relative to ref (10 log10(mean square / ref^2)), floor -127.
QIXAE_API float GetPowerdB(const float* x, int n, float ref);
// The same for 16-bit samples.
QIXAE_API float GetPowerdBShort(const short* x, int n, int ref);
// Level in dB to the engine's 0..100 speech-level scale.
QIXAE_API int ChangeDbToJorvaLevel(float dB);

// out[i] = in[i] / 32768.
QIXAE_API void ShortToFloat(const short* in, float* out, int n);
// Clamps in[] to -1..1 in place, then out[i] = trunc(in[i] x 32767).
QIXAE_API void FloatToShort(float* in, short* out, int n);

// Pole radius of the one-pole DC blocker for corner f0 (Hz) at rate fs (Hz).
QIXAE_API float GetBlokerReflect(float f0, float fs);
// y[t] = x[t] - x[t-1] + R y[t-1] in place; state = {R, x[t-1], R y[t-1]}.
// Returns n, 0 for n < 1, -1 for a null x or state.
QIXAE_API int DCBlockerImpl(float* x, int n, float* state);

// len: running-mean length in samples, 2..1023. 0 on success (also for len
// outside 2..1023, which leaves no buffers), -1 for a null record or one that
// already has buffers.
QIXAE_API int DCRemovalCreat(int len, tagDCRemoval* rec);
// Filters in place; n, 0 for n < 1, -1 for a null x or a record without
// buffers.
QIXAE_API int DCRemovalFilter(float* x, int n, tagDCRemoval* rec);
QIXAE_API int DCRemovalDestroy(tagDCRemoval* rec);

// One section over n samples; in == out allowed. n, 0 for n < 1, -1 for a
// null pointer.
QIXAE_API int SOSFileter(tagSOSSection* section, const float* in, int n, float* out);
// `count` sections in cascade (section 0 first), sample by sample: the same
// operations as SOSFileter section after section over the whole block, so
// the same output bit for bit, but the sections' recurrences overlap in the
// CPU instead of running one after another. in may equal out; no sections
// copy in to out. Returns n, 0 for n < 1, or -1 for a null pointer.
int SOSFileterCascade(tagSOSSection* sections, int count, const float* in, int n, float* out);

}  // extern "C"
