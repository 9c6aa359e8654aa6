/*
 * Turns the linear filter's error spectrum into the output spectrum, in place, by scaling its 512
 * complex bins with gains that depend on estimated residual echo, noise, voice probability and
 * double talk. One frame runs through a fixed chain of stages: the record carries the averages,
 * rings and counters from frame to frame, and an NlpFrame carries this frame's sums and decisions
 * from stage to stage. A record needs Create and Init before its first frame. The saturation and
 * voice setters store values that the next frame reads, so they belong before the process call.
 */
#include "dsp/echo/inhouse/JointNlp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "dsp/echo/inhouse/EchoCancellerGen1Config.h"
#include "dsp/echo/inhouse/ErlEstimator.h"
#include "dsp/echo/inhouse/FbGainPatch.h"
#include "dsp/echo/inhouse/JointNlpPasses.h"
#include "dsp/echo/inhouse/NoiseTrack.h"
#include "foundation/CpuFeatures.h"
#include "speechsdk/runtime/VoiceDetectorsTable.h"

namespace EchoCancellerOpt {

namespace {
constexpr int kB = 512;
constexpr int kRing = 50;
constexpr float kA = 0.95f;           // old weight of every recursive average
constexpr float kB1 = 0.0500000119f;  // 1 - 0.95 in single precision
constexpr float kFarNorm = 271.974396f;
// Exactly twice kFarNorm, so the same power sum reads 3 dB lower on the output scale than on the
// far-end scale.
constexpr float kOutNorm = 543.948792f;

// Symmetric and summing to one, so a flat gain passes the interior bins unchanged.
const float kSmooth[13] = {0.012195122f,  0.0215896821f, 0.0472560976f, 0.0823170732f, 0.117378049f,
                           0.143044464f,  0.152439024f,  0.143044464f,  0.117378049f,  0.0823170732f,
                           0.0472560976f, 0.0215896821f, 0.012195122f};

// Float counts of the arrays in JointNlpStruct::mem, in declaration order.
struct Layout {
    // Address of the record's own pointer member, which lets one loop both measure the arrays and
    // assign them.
    float** ptr;
    int count;
};

// Zero gives minus infinity, so callers add 1e-18 or clamp to it first, which bottoms out at -180
// dB.
inline float Db(float x) { return 10.0f * std::log10(x); }
inline float Clamp1(float x) { return x > 1.0f ? 1.0f : x; }
}  // namespace

const float* JointNlpSmoothingKernel() { return kSmooth; }

static void AssignArrays(JointNlpStruct* n, float* base, int* total) {
    // Every array in the shared block must be listed here with its true length. The list sizes the
    // allocation, places the pointers and tells Reset how much to zero, so an array left out keeps
    // whatever pointer it had and a short count overlaps its neighbour.
    const Layout layout[] = {
        {&n->Smm, kB},   {&n->Sff0, kB},  {&n->Sff1, kB},  {&n->Sfs, kB},   {&n->Syy, kB},
        {&n->See, kB},   {&n->Snn, kB},   {&n->Snn2, kB},  {&n->Sout, kB},  {&n->Smf0, 2 * kB},
        {&n->Smf1, 2 * kB}, {&n->Sme, 2 * kB}, {&n->Smy, 2 * kB}, {&n->Smfs, 2 * kB}, {&n->Sf01, 2 * kB},
        {&n->ringMM, kRing * kB}, {&n->ringEE, kRing * kB}, {&n->ringNN, kRing * kB},
        {&n->RMM, kB},   {&n->REE, kB},   {&n->RNN, kB},   {&n->ERLE, kB},  {&n->TA, 3 * kB},
        {&n->TB, 3 * kB}, {&n->Gsm, kB},  {&n->outLevelRing, kRing}, {&n->hiRing, 200},
        {&n->ringSO, kRing * kB}, {&n->RSO, kB}, {&n->H, kB},
        {&n->Pm, kB},    {&n->Pf0, kB},   {&n->Pf1, kB},   {&n->Py, kB},    {&n->Pe, kB},
        {&n->Pfs, kB},   {&n->N, kB},     {&n->N2, kB},    {&n->cMF, kB},   {&n->cMY, kB},
        {&n->cME, kB},   {&n->mn, kB},    {&n->Gs, kB},    {&n->X, kB},     {&n->W, kB},
        {&n->Pout, kB},  {&n->g1M, 2 * kB}, {&n->g1F, 2 * kB}, {&n->g1Y, 2 * kB}, {&n->g1E, 2 * kB},
        {&n->outSpec, 2 * kB},
    };
    int off = 0;
    for (const Layout& l : layout) {
        // A null base is the measuring run: pointers stay untouched and the total is all that
        // comes out.
        if (base != nullptr) *l.ptr = base + off;
        off += l.count;
    }
    *total = off;
}

JointNlpStruct* jointNlpInstCreate(int sampleRate, int) {
    JointNlpStruct* n = new (std::nothrow) JointNlpStruct();
    if (n == nullptr) return nullptr;
    n->sampleRate = sampleRate;
    n->binLimit = sampleRate == 48000 ? 270 : 174;
    // One slot made ahead of time, so the single-channel wrapper can pass a render list without
    // allocating per frame.
    n->gen1Render.assign(1, nullptr);
    n->vad = qix_sdk::VoiceDetectors().vadInitialize(sampleRate, 8193, qix_sdk::EngineVadFlags(0x800));
    n->noiseA = noiseTrackInstCreate(0);
    n->noiseB = noiseTrackInstCreate(0);
    n->fbPatch = fbGainPatchInstCreate();
    n->erl = erlEstimatorCreate();
    // The voice detector is not among the required parts. Without it the record still works, with
    // the voice probability held at 0.
    if (n->noiseA == nullptr || n->noiseB == nullptr || n->fbPatch == nullptr || n->erl == nullptr) {
        jointNlpInstDestroy(n);
        return nullptr;
    }
    return n;
}

int jointNlpInstInit(JointNlpStruct* n) {
    if (n == nullptr) return 0;
    int rc = 0;
    rc |= noiseTrackInit(n->noiseA);
    rc |= noiseTrackInit(n->noiseB);
    rc |= erlEstimatorInit(n->erl, n->binLimit);
    rc |= fbGainPatchInit(n->fbPatch);
    // The block is allocated once and kept over a repeated Init. Measuring comes first because the
    // pointers can be placed only once the size is known and the memory exists.
    if (n->mem == nullptr) {
        int total = 0;
        AssignArrays(n, nullptr, &total);
        n->mem = new (std::nothrow) float[static_cast<size_t>(total)];
        if (n->mem == nullptr) return -1;
        AssignArrays(n, n->mem, &total);
    }
    if (rc != 0) return -1;
    return jointNlpInstReset(n);
}

int jointNlpInstReset(JointNlpStruct* n) {
    if (n == nullptr || n->mem == nullptr) return 0;
    noiseTrackReset(n->noiseA);
    noiseTrackReset(n->noiseB);
    erlEstimatorReset(n->erl);
    fbGainPatchReset(n->fbPatch);
    int total = 0;
    AssignArrays(n, nullptr, &total);
    // Clears every array in one go, so the values that must not start at zero (level ring, ERLE,
    // transition tables) have to be written after this line.
    std::fill_n(n->mem, total, 0.0f);
    n->renderChannels = n->prevRenderChannels = 1;
    n->longHold = n->shortHold = n->farActive60 = n->farActive20 = 0;
    n->voiceProbability = 0.0f;
    n->satRelease = n->saturated = 0;
    n->nearCountA = n->nearCountB = n->nearEndState = 0;
    n->echoCtlCounter = n->echoCtlHold = 0;
    std::fill_n(n->outLevelRing, kRing, -38.0f);
    n->outLevelIndex = 0;
    // Must equal the ring's content, 50 times -38 dB. Later frames only subtract the old entry and
    // add the new one, so a wrong start would shift the mean for good.
    n->outLevelSum = -1900.0f;
    n->hiIndex = 0;
    n->hiSum = 0.0f;
    n->O15 = n->REF = n->Lo9 = n->Lo10 = n->NN15 = 0.0f;
    n->frameCounter = n->farFrameCounter = n->riseCounter = n->fallScore = 0;
    // Double talk starts from the highest threshold, which stage 18 also holds for the first 101
    // frames.
    n->T = 24.0f;
    n->P = 0.0f;
    n->dtState = n->prevDtState = n->changeCounter = n->aboveCounter = n->belowCounter = 0;
    n->ringIndex = n->soIndex = 0;
    n->chainErle = n->A = n->NL = n->D = n->Dpk = 0.0f;
    n->gainExp = 0.0f;
    n->gainFloor = 1.0f;
    std::fill_n(n->betaRing, kRing, 0.0f);
    n->betaSum = 0.0f;
    n->betaIndex = 0;
    std::fill_n(n->ERLE, kB, 1.0f);
    // The tables live in the block just zeroed, so each Reset has to build them again.
    FillJointNlpTransitions(n->TA, n->TB, kB);
    return 0;
}

int jointNlpInstFree(JointNlpStruct* n) {
    if (n == nullptr) return 0;
    // Free also destroys what Create made, and Init does not make these parts again. A freed
    // record is therefore fit for Destroy, not for another Init.
    noiseTrackDestroy(n->noiseA);
    noiseTrackDestroy(n->noiseB);
    erlEstimatorDestroy(n->erl);
    fbGainPatchDestroy(n->fbPatch);
    n->noiseA = n->noiseB = nullptr;
    n->erl = nullptr;
    n->fbPatch = nullptr;
    qix_sdk::VoiceDetectors().vadTerminate(n->vad);
    n->vad = nullptr;
    delete[] n->mem;
    n->mem = nullptr;
    return 0;
}

void jointNlpInstDestroy(JointNlpStruct* n) {
    jointNlpInstFree(n);
    delete n;
}

void FillJointNlpTransitions(float* TA, float* TB, int bins) {
    for (int k = 0; k < bins; ++k) {
        // Each bin gets three limits for stage 11: the echo-to-error ratio where suppression
        // starts, the one where it is nearly complete, and the echo-to-noise limit. They slide
        // from bin 0 to bin 21 and then stay constant. At k = 7, a is 1/3, so TA holds about
        // 0.047, 0.6 and 0.133.
        const float a = k == 0 ? 0.0f : (k <= 21 ? static_cast<float>(k) / 21.0f : 1.0f);
        const float b = 1.0f - a;
        TA[3 * k] = 0.02f * b + 0.1f * a;
        TA[3 * k + 1] = 0.8f * b + 0.2f * a;
        TA[3 * k + 2] = 0.1f * b + 0.2f * a;
        TB[3 * k] = 0.005f * b + 0.01f * a;
        TB[3 * k + 1] = 0.8f * b + 0.2f * a;
        TB[3 * k + 2] = 0.005f * b + 0.01f * a;
    }
}

void UpdateMicSaturation(const float* capture, int& saturated, int& release) {
    int count = 0;
    for (int i = 0; i < 480; ++i)
        if (std::fabs(capture[i]) > 0.8f) ++count;
    // Needs at least 10 of the 480 samples above 0.8, since 9 / 480 is 0.019 and 10 / 480 is
    // 0.021.
    if (static_cast<float>(count) / 480.0f > 0.02f) {
        saturated = 1;
        release = 0;
    } else if (++release >= 21) {
        saturated = 0;
        release = 0;
    }
}

void setMicSaturationState(JointNlpStruct* n, const float* capture) {
    if (n == nullptr || capture == nullptr) return;
    UpdateMicSaturation(capture, n->saturated, n->satRelease);
}

void setLinearOutVadState(JointNlpStruct* n, const float* linearOut) {
    if (n == nullptr) return;
    if (n->vad == nullptr || linearOut == nullptr) {
        // A probability of 0 makes stage 27 pick a floor of 0 while the far end is active without
        // double talk, so a missing detector leans towards strong suppression.
        n->voiceProbability = 0.0f;
        return;
    }
    // Starts at zero, so a detector that writes nothing gives probability 0 rather than stack
    // garbage.
    float out[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    qix_sdk::VoiceDetectors().vadProcess(n->vad, linearOut, out);
    n->voiceProbability = (out[0] + out[1] + out[2] + out[3] + out[4]) / 5.0f;
}

namespace {

// What one frame's stages hand to the later ones.
struct NlpFrame {
    // Inputs.
    const JointNlpPasses* passes = nullptr;  // the per-bin passes of the form in use
    // The spectra are borrowed from the caller for this one call, as 512 interleaved real and
    // imaginary pairs.
    const float* M = nullptr;
    const float* F0 = nullptr;
    const float* F1 = nullptr;  // second render channel, or null
    const float* Y = nullptr;
    // Input and output at once. It stays unscaled until stage 29, so earlier stages see the linear
    // filter's error.
    float* E = nullptr;
    int renderActive = 0;
    int confidence = 0;
    bool two = false;
    int lim = 0;
    float v = 0.0f;
    // Coherence means and spectral sums (stages 4, 5).
    float mME = 0, mMF = 0, mMN = 0, mMFS = 0, mX = 0, mF01 = 0, mME11 = 0;
    // Filled in stage 8 and read from stage 15 on, though the spectra behind them are final after
    // stage 4.
    float sSnn = 0, sSff0 = 0, sSee = 0, sSfs = 0;
    bool nearEndOnly = false;
    // Residual echo (stage 8).
    const float* farP = nullptr;
    float sPm = 0, sPe = 0, sX2 = 0, sN = 0, sPy = 0, sFar = 0, sRMM = 0, sRNN = 0;
    bool lowEcho = false;
    // Levels (stages 13-17).
    float sSout = 0, Lfar = 0, Lout = 0, Lnn = 0, mean50 = 0, L1 = 0, L2 = 0;
    float sRSO = 0;  // sum of the Sout ring (stage 23's, taken in stage 13)
    // Double talk and gains (stages 18-28).
    int dt = 0;
    float ex = 0, lo = 0, R = 0, Rw = 0, ep = 0, fp = 1.0f;
};

// 1. Far-activity holds.
void UpdateFarHolds(JointNlpStruct* n, const NlpFrame& fr) {
    // The holds bridge pauses: after the last active frame the short flag stays set for 19 more
    // frames and the long one for 59. The channel count is stored here because the next stages
    // compare it with the previous frame's.
    if (fr.renderActive == 1) {
        n->longHold = 60;
        n->shortHold = 20;
    } else {
        n->longHold = std::max(0, n->longHold - 1);
        n->shortHold = std::max(0, n->shortHold - 1);
    }
    n->farActive60 = n->longHold != 0;
    n->farActive20 = n->shortHold != 0;
    n->renderChannels = fr.two ? 2 : 1;
}

// 2. Powers; 3. noise tracker A on the error power.
void ComputePowers(JointNlpStruct* n, const NlpFrame& fr) {
    const JointNlpPasses& P = *fr.passes;
    P.binPowers(fr.M, n->Pm);
    P.binPowers(fr.F0, n->Pf0);
    P.binPowers(fr.Y, n->Py);
    P.binPowers(fr.E, n->Pe);
    noiseTrackProcessFrame(n->noiseA, n->Pe);
    // The tracker's floor is copied so that all later stages work from the record's own array.
    std::memcpy(n->N, currentNoisePower(n->noiseA), sizeof(float) * kB);
}

// 4. Smoothed spectra and coherences; 5. their means. Each bin's values are
// computed in the same order as ever; the element-wise passes are split from
// the sums (still added in bin order) so the compiler can vectorise them.
void SmoothSpectraAndCoherences(JointNlpStruct* n, NlpFrame& fr) {
    const float *M = fr.M, *F0 = fr.F0, *F1 = fr.F1, *Y = fr.Y, *E = fr.E;
    const bool two = fr.two;
    // Detects the step from one render channel to two, in the frame where it happens. The previous
    // count is updated at once, so the seeding below runs a single time per step.
    const bool rose = n->renderChannels > n->prevRenderChannels;
    n->prevRenderChannels = n->renderChannels;
    if (rose && n->fbPatch != nullptr) n->fbPatch->smoothedGain = 0.0f;
    const JointNlpPasses& P = *fr.passes;
    float* Smm = n->Smm;
    float* Sff0 = n->Sff0;
    float* Syy = n->Syy;
    float* See = n->See;
    float* Snn = n->Snn;
    float* cMFa = n->cMF;
    float* cMEa = n->cME;
    P.smoothPower(Smm, n->Pm);
    P.smoothPower(Sff0, n->Pf0);
    P.smoothPower(Syy, n->Py);
    P.smoothPower(See, n->Pe);
    P.smoothPower(Snn, n->N);
    float magMF[kB], magME[kB], magMY[kB];
    P.smoothCross(n->Smf0, M, F0, magMF);
    P.smoothCross(n->Sme, M, E, magME);
    P.smoothCross(n->Smy, M, Y, magMY);
    // Coherences that are not kept in the record, for the sums below.
    float cXa[kB], cMFSa[kB], cF01a[kB];
    P.coherence(cMFa, magMF, Smm, Sff0);
    P.coherence(cMEa, magME, Smm, See);
    P.coherence(n->cMY, magMY, Smm, Syy);
    P.coherence(cXa, magMY, Syy, See);
    // Zero where either power is below 1e-4.
    P.zeroWhereQuiet(cMFa, Sff0);
    P.zeroWhereQuiet(cMFa, Smm);
    P.zeroWhereQuiet(cMEa, Smm);
    P.zeroWhereQuiet(cMEa, See);
    // Seeds the second channel as if it equalled the first, instead of from zero or from values
    // left by an earlier two-channel stretch. The sum of two equal channels has twice the
    // amplitude, hence 4 times the power and 2 times the cross spectrum, and the channels start
    // fully coherent. This must follow the smoothing of Sff0 and Smf0 and precede the two-channel
    // update.
    if (rose) {
        for (int k = 0; k < kB; ++k) {
            n->Sff1[k] = Sff0[k];
            n->Smf1[2 * k] = n->Smf0[2 * k];
            n->Smf1[2 * k + 1] = n->Smf0[2 * k + 1];
            n->Sfs[k] = 4.0f * Sff0[k];
            n->Smfs[2 * k] = 2.0f * n->Smf0[2 * k];
            n->Smfs[2 * k + 1] = 2.0f * n->Smf0[2 * k + 1];
            n->Sf01[2 * k] = Sff0[k];
            n->Sf01[2 * k + 1] = 0.0f;
        }
    }
    if (two) {
        auto mag2 = [](const float* S, int i) { return S[2 * i] * S[2 * i] + S[2 * i + 1] * S[2 * i + 1]; };
        for (int k = 0; k < kB; ++k) {
            const float mr = M[2 * k], mi = M[2 * k + 1];
            // Smooths conj(M) times the other spectrum, real and imaginary part apart, with the
            // same weights as the powers. Equal weights are what keep the coherence quotients in
            // range.
            auto cross = [&](float* S, float zr, float zi) {
                S[2 * k] = kA * S[2 * k] + kB1 * (mr * zr + mi * zi);
                S[2 * k + 1] = kA * S[2 * k + 1] + kB1 * (mr * zi - mi * zr);
            };
            const float f1r = F1[2 * k], f1i = F1[2 * k + 1];
            const float sr = F0[2 * k] + f1r, si = F0[2 * k + 1] + f1i;
            n->Pf1[k] = f1r * f1r + f1i * f1i;
            n->Pfs[k] = sr * sr + si * si;
            n->Sff1[k] = kA * n->Sff1[k] + kB1 * n->Pf1[k];
            cross(n->Smf1, f1r, f1i);
            n->Sfs[k] = kA * n->Sfs[k] + kB1 * n->Pfs[k];
            cross(n->Smfs, sr, si);
            // conj(F0) * F1
            const float f0r = F0[2 * k], f0i = F0[2 * k + 1];
            n->Sf01[2 * k] = kA * n->Sf01[2 * k] + kB1 * (f0r * f1r + f0i * f1i);
            n->Sf01[2 * k + 1] = kA * n->Sf01[2 * k + 1] + kB1 * (f0r * f1i - f0i * f1r);
            // Squared cross magnitude over the product of the powers. The 1e-18 avoids 0 / 0 in
            // silence, and the clamp removes rounding above 1.
            float cMF1 = Clamp1(mag2(n->Smf1, k) / (1e-18f + Smm[k] * n->Sff1[k]));
            if (n->Sff1[k] < 1e-4f || Smm[k] < 1e-4f) cMF1 = 0.0f;
            cMFSa[k] = Clamp1(mag2(n->Smfs, k) / (1e-18f + Smm[k] * n->Sfs[k]));
            cF01a[k] = Clamp1(mag2(n->Sf01, k) / (1e-18f + Sff0[k] * n->Sff1[k]));
            // A bin counts as echo if either render channel explains the microphone.
            cMFa[k] = std::max(cMFa[k], cMF1);
        }
    } else {
        std::fill_n(cMFSa, kB, 0.0f);
        std::fill_n(cF01a, kB, 0.0f);
    }
    float* mna = n->mn;
    P.minOfComplement(mna, cMEa, cMFa);
    float sME = 0, sMF = 0, sMN = 0, sMFS = 0, sX = 0, sF01 = 0, sME11 = 0;
    // The means leave out bin 0 and cover 84 low bins. The narrower sum after this loop covers 34
    // bins, and each divisor below has to match its range.
    for (int k = 1; k <= 84; ++k) {
        sME += cMEa[k];
        sMF += cMFa[k];
        sMN += mna[k];
        sMFS += cMFSa[k];
        sX += cXa[k];
        sF01 += cF01a[k];
    }
    for (int k = 11; k <= 44; ++k) sME11 += cMEa[k];
    fr.mME = sME / 84.0f;
    fr.mMF = sMF / 84.0f;
    fr.mMN = sMN / 84.0f;
    fr.mMFS = sMFS / 84.0f;
    fr.mX = sX / 84.0f;
    fr.mF01 = sF01 / 84.0f;
    fr.mME11 = sME11 / 34.0f;
    // The full-band sums of Snn, Sff0, See and Sfs are taken in stage 8,
    // beside the others there (nothing writes those spectra in between).
}

// 6. Near-end-only decision.
void DecideNearEndOnly(JointNlpStruct* n, NlpFrame& fr) {
    float thrA = 0.97f, thrB = 0.15f, thrC = 0.1f;
    if (fr.two) {
        // When the two render channels are unlike each other, each may match the microphone better
        // than their sum does. Both echo limits rise by that surplus: mMF = 0.3 and mMFS = 0.2
        // give 0.25 and 0.2.
        thrA = fr.mF01 < 0.3f ? 0.93f : 0.97f;
        if (fr.mF01 < 0.3f) {
            const float d = std::max(0.0f, fr.mMF - fr.mMFS);
            thrB = 0.15f + d;
            thrC = 0.1f + d;
        }
    }
    // Entry and exit use different conditions and lengths, so the state does not flicker: 11
    // matching frames enter, 5 leave. A frame that fits neither case leaves both counters alone,
    // so the matches need not be consecutive.
    if (fr.mME > thrA && fr.mMF < thrC && fr.renderActive != 0 && fr.v >= 0.9f) {
        n->nearCountA += 1;
        n->nearCountB = 0;
        if (n->nearCountA > 10) n->nearEndState = 1;
    } else if (fr.mMF > thrB && fr.v < 0.8f) {
        n->nearCountB += 1;
        n->nearCountA = 0;
        if (n->nearCountB >= 5) n->nearEndState = 0;
    }
    // The stored state survives saturation or a nonzero confidence; just its use is suspended for
    // such frames.
    fr.nearEndOnly = fr.confidence == 0 && n->saturated == 0 && n->nearEndState == 1;
}

// 7. 50-frame rings of Smm, See, Snn while the far end is active.
void UpdatePowerRings(JointNlpStruct* n, const NlpFrame& fr) {
    // Inactive and clipped frames leave the rings frozen. Stage 13 updates its output ring under
    // the same condition, which keeps both sets on the same 50 frames, and stage 22 depends on
    // that when it compares them.
    if (fr.renderActive == 0 || n->saturated != 0) return;
    const JointNlpPasses& P = *fr.passes;
    P.ringUpdate(n->RMM, n->ringMM + n->ringIndex * kB, n->Smm);
    P.ringUpdate(n->REE, n->ringEE + n->ringIndex * kB, n->See);
    P.ringUpdate(n->RNN, n->ringNN + n->ringIndex * kB, n->Snn);
    n->ringIndex = (n->ringIndex + 1) % kRing;
}

// 8. Linear-filter ERLE per bin and the residual echo; 9. ERL.
void EstimateResidualEcho(JointNlpStruct* n, NlpFrame& fr) {
    // With two channels the echo comes from both, so the power of their sum stands for the far
    // end.
    fr.farP = fr.two ? n->Pfs : n->Pf0;
    fr.passes->erleAndResidual(n->ERLE, n->X, n->RMM, n->REE, n->RNN, n->Py);
    // Each sum adds its bins in bin order, as ever; taken in one pass so the
    // sums' add chains overlap instead of following one another.
    float sPm = 0, sPe = 0, sX2 = 0, sN = 0, sPy = 0, sFar = 0, sRMM = 0, sRNN = 0;
    float sSnn = 0, sSff0 = 0, sSee = 0, sSfs = 0;
    const float* farP = fr.farP;
    const float* Sfs = fr.two ? n->Sfs : nullptr;
    for (int k = 0; k < kB; ++k) {
        // These sums share one bin range because later stages divide and compare them with each
        // other, for instance error by microphone power in stage 26.
        if (k >= 2 && k < fr.lim) {
            sPm += n->Pm[k];
            sPe += n->Pe[k];
            sX2 += n->X[k];
            sN += n->N[k];
            sPy += n->Py[k];
        }
        if (k >= 5 && k <= 196) sFar += farP[k];
        sRMM += n->RMM[k];
        sRNN += n->RNN[k];
        sSnn += n->Snn[k];
        sSff0 += n->Sff0[k];
        sSee += n->See[k];
        if (Sfs != nullptr) sSfs += Sfs[k];
    }
    fr.sSnn = sSnn;
    fr.sSff0 = sSff0;
    fr.sSee = sSee;
    fr.sSfs = sSfs;
    fr.sPm = sPm;
    fr.sPe = sPe;
    fr.sX2 = sX2;
    fr.sN = sN;
    fr.sPy = sPy;
    fr.sFar = sFar;
    fr.sRMM = sRMM;
    fr.sRNN = sRNN;
    // Has to run before stage 23, which reads the estimator's low and high values for this frame.
    erlEstimate(n->erl, n->Pm, fr.farP, n->Py, n->N, n->cMF, n->cMY, fr.renderActive);
}

// 10. Echo-control hold, table and weight; 11. raw gain; 12. smoothing
// across frequency.
void ComputeSuppressionGain(JointNlpStruct* n, NlpFrame& fr) {
    // Looks for a microphone at least 10 times above the echo estimate and 20 times above the
    // noise. The third such frame arms the hold at 5, and the counter then rests at 3; each other
    // frame takes one off.
    if (0.1f * fr.sPm > fr.sX2 && fr.sPm > 20.0f * fr.sN) {
        const int before = n->echoCtlCounter;
        n->echoCtlCounter += 1;
        if (before >= 2) {
            n->echoCtlHold = 5;
            n->echoCtlCounter = 3;
        }
    } else {
        n->echoCtlCounter = std::max(0, n->echoCtlCounter - 1);
    }
    // Strong estimated echo cancels the hold at once. Otherwise an armed 5 runs 5, 4, 3, 2, so the
    // milder table TA and its weights serve the arming frame and three more.
    const int h = (fr.sX2 > 5.0f * fr.sPm || fr.sX2 > 20.0f * fr.sN) ? 0 : n->echoCtlHold;
    n->echoCtlHold = h >= 2 ? h - 1 : 0;
    const float* table = h >= 2 ? n->TA : n->TB;
    const float* Wsrc = h >= 2 ? n->cME : n->mn;
    fr.lowEcho = n->saturated == 0 && fr.sPy <= 1000.0f;
    {
        // Every quotient is formed whether or not its branch takes it (the
        // kept ones are the same), so the loop has no branch to vectorise.
        float* __restrict Gs = n->Gs;
        const float* __restrict X = n->X;
        const float* __restrict Pe = n->Pe;
        const float* __restrict Nn = n->N;
        const float* __restrict tab = table;
        for (int k = 0; k < fr.lim; ++k) {
            const float t0 = tab[3 * k], t1 = tab[3 * k + 1], t2 = tab[3 * k + 2];
            const float a = X[k] / (Pe[k] + 1e-18f);
            const float b = X[k] / (Nn[k] + 1e-18f);
            // Capping the ratio just below t1 keeps the numerator positive. At high bins of TA, an
            // echo far above the error still leaves 0.001 / 0.1 = 0.01 from this term.
            const float c = std::min(t1 - 0.001f, a);
            // The smaller of the noise-bound and the ratio-bound gain wins. At high bins of TA
            // (0.1, 0.2, 0.2), a = 0.15 and b = 1 give min(0.2, 0.5) = 0.2; with b = 0.25 they
            // give min(0.8, 0.5) = 0.5. These are power gains, which is why square roots follow
            // later.
            float g = std::min(t2 / (b + 1e-18f), (t1 - c) / (t1 - t0 + 1e-18f));
            g = std::min(1.0f, std::max(0.0f, g));
            Gs[k] = (a > t0 && b > t2) ? g : 1.0f;
        }
        // Bins from the limit upwards are not judged here; stage 30 scales them from the level of
        // the high bins.
        for (int k = fr.lim; k < kB; ++k) Gs[k] = 1.0f;
        std::memcpy(n->W, Wsrc, sizeof(float) * kB);
    }
    // Each bin sums its taps in tap order from 0; the interior bins run tap
    // by tap across bins (the same sums, in the same order, vectorised), the
    // six at each edge with their shortened spans.
    auto edge = [n](int k) {
        float s = 0.0f;
        // Taps beyond the spectrum are dropped without renormalising, so bin 0 gets about 0.576
        // when every Gs is 1.
        const int j0 = std::max(0, k - 6), j1 = std::min(kB - 1, k + 6);
        for (int j = j0; j <= j1; ++j) s += kSmooth[j - k + 6] * n->Gs[j];
        n->Gsm[k] = s;
    };
    for (int k = 0; k < 6; ++k) edge(k);
    fr.passes->smoothInterior(n->Gsm, n->Gs, kSmooth);
    for (int k = kB - 6; k < kB; ++k) edge(k);
}

// 13. Provisional output power; 14. noise tracker B on it; 15. levels;
// 16. output-level ring; 17. band levels and the reference.
void MeasureOutputLevels(JointNlpStruct* n, NlpFrame& fr) {
    {
        float* __restrict Pout = n->Pout;
        float* __restrict Sout = n->Sout;
        const float* __restrict W = n->W;
        const float* __restrict Gsm = n->Gsm;
        const float* __restrict Pe = n->Pe;
        for (int k = 0; k < kB; ++k) {
            // The output power that exponent 2 and a floor of 1 would give. The real exponent is
            // chosen from levels measured on this estimate, so it cannot be known yet.
            const float g = W[k] * std::sqrt(Gsm[k]);
            Pout[k] = g * g * Pe[k];
            Sout[k] = kA * Sout[k] + kB1 * Pout[k];
        }
    }
    float sPo9 = 0, sPo10 = 0, sPo15 = 0, sSnn15 = 0, sPeHi = 0, sSout = 0;
    for (int k = 1; k <= 9; ++k) sPo9 += n->Pout[k];
    for (int k = 10; k <= 19; ++k) sPo10 += n->Pout[k];
    for (int k = 1; k <= 15; ++k) {
        sPo15 += n->Pout[k];
        sSnn15 += n->Snn[k];
    }
    for (int k = 127; k <= 170; ++k) sPeHi += n->Pe[k];
    // Stage 23's ring of Sout, updated here where Sout is final (nothing
    // else reads the ring), so its sum shares a pass with Sout's.
    if (fr.renderActive != 0 && n->saturated == 0) {
        float* __restrict so = n->ringSO + n->soIndex * kB;
        float* __restrict RSO = n->RSO;
        const float* __restrict Sout = n->Sout;
        for (int k = 0; k < kB; ++k) {
            // The oldest frame leaves the sum before its slot is overwritten in the next
            // statement; swapping the two would lose the value to subtract.
            RSO[k] = (RSO[k] - so[k]) + Sout[k];
            so[k] = Sout[k];
        }
        n->soIndex = (n->soIndex + 1) % kRing;
    }
    float sRSO = 0.0f;
    for (int k = 0; k < kB; ++k) {
        sSout += n->Sout[k];
        sRSO += n->RSO[k];
    }
    fr.sSout = sSout;
    fr.sRSO = sRSO;
    // A second floor estimate, on the suppressed power, since the gains lower the noise as well.
    // It needs this frame's finished Pout.
    noiseTrackProcessFrame(n->noiseB, n->Pout);
    std::memcpy(n->N2, currentNoisePower(n->noiseB), sizeof(float) * kB);
    {
        float* __restrict Snn2 = n->Snn2;
        const float* __restrict N2 = n->N2;
        for (int k = 0; k < kB; ++k) Snn2[k] = kA * Snn2[k] + kB1 * N2[k];
    }
    float sN2_9 = 0, sN2_10 = 0, sN2_15 = 0;
    for (int k = 1; k <= 9; ++k) sN2_9 += n->Snn2[k];
    for (int k = 10; k <= 19; ++k) sN2_10 += n->Snn2[k];
    for (int k = 1; k <= 15; ++k) sN2_15 += n->Snn2[k];
    const float sSf = fr.two ? fr.sSfs : fr.sSff0;
    fr.Lfar = Db(sSf / 512.0f / kFarNorm + 1e-18f);
    fr.Lout = Db(sSout / 512.0f / kOutNorm + 1e-18f);
    fr.Lnn = Db(fr.sSnn / 512.0f / kFarNorm + 1e-18f);
    // Double talk freezes this level history. The state tested is the previous frame's, because
    // stage 19 has not run yet.
    if (fr.renderActive != 0 && n->dtState == 0) {
        const float lv = Db((fr.sSee + sSout) / 512.0f / kOutNorm + 1e-18f);
        n->outLevelSum -= n->outLevelRing[n->outLevelIndex];
        n->outLevelRing[n->outLevelIndex] = lv;
        n->outLevelSum += lv;
        n->outLevelIndex = (n->outLevelIndex + 1) % kRing;
    }
    fr.mean50 = n->outLevelSum * 0.02f;
    n->Lo9 = 0.96f * n->Lo9 + 0.0400000215f * (sPo9 / 9.0f);
    n->Lo10 = 0.96f * n->Lo10 + 0.0400000215f * (sPo10 / 10.0f);
    // Only what rises above the tracked noise counts, and a noise estimate above the signal gives
    // 0 instead of a negative power.
    const float dLo = std::max(0.0f, n->Lo9 - sN2_9 / 9.0f);
    const float dMid = std::max(0.0f, n->Lo10 - sN2_10 / 10.0f);
    const float hv = sPeHi / 44.0f;
    n->hiSum -= n->hiRing[n->hiIndex];
    n->hiRing[n->hiIndex] = hv;
    n->hiSum += hv;
    n->hiIndex = (n->hiIndex + 1) % 200;
    const float meanHi = n->hiSum / 200.0f;
    const float m = std::max(hv, sPo15 / 15.0f / 3500.0f);
    float ref;
    // The long mean of the high band picks the range allowed for the reference, and a mid band
    // louder than the low band lifts its upper end. With meanHi = 5 and m = 3, the reference is 3
    // when rr is positive and 1 otherwise.
    if (meanHi > 0.1f) {
        const float rr = Db(dMid / (dLo + 1e-18f) + 1e-18f);
        float lo, hi;
        if (meanHi > 10.0f) {
            lo = 1.0f;
            hi = 10.0f;
        } else if (meanHi > 1.0f) {
            lo = 0.1f;
            hi = 1.0f;
        } else {
            lo = 0.001f;
            hi = 0.1f;
        }
        ref = rr > 0.0f ? std::max(lo, m) : std::min(hi, std::max(lo, m));
    } else {
        ref = std::min(0.1f, std::max(0.001f, m));
    }
    n->O15 = 0.96f * n->O15 + 0.0400000215f * (sPo15 / 15.0f);
    n->REF = 0.99f * n->REF + 0.00999999046f * ref;
    n->NN15 = 0.96f * n->NN15 + 0.0400000215f * (sSnn15 / 15.0f);
    // L1 is the low-band output above noise and L2 the low-band noise, both relative to the same
    // slow reference, so stage 19 can compare them directly. L1 bottoms out at -20 dB.
    fr.L1 = std::max(-20.0f, Db(std::max(0.0f, n->O15 - sN2_15 / 15.0f) / (n->REF + 1e-18f) + 1e-18f));
    fr.L2 = Db(n->NN15 / (n->REF + 1e-18f) + 1e-18f);
}

// 18. Double-talk threshold; 19. double-talk state.
void DetectDoubleTalk(JointNlpStruct* n, NlpFrame& fr) {
    const float L1 = fr.L1;
    if (n->farActive60) {
        n->farFrameCounter += 1;
        // Each new far-end stretch restarts the threshold from the recent output level: a mean of
        // -40 dB gives 18, and at -38 dB both formulas meet at 20. During the first 101 frames the
        // fixed 24 below overrides it.
        if (n->farFrameCounter == 1) n->T = fr.mean50 > -38.0f ? 20.0f : std::max(10.0f, fr.mean50 + 58.0f);
        const float P = n->P;
        // Compares with the threshold as the previous frame left it. Levels up to 5 dB above count
        // towards raising it, levels at or below it towards lowering it, and anything higher
        // changes neither count, so clear near speech does not pull the threshold along.
        if (L1 > P && L1 <= P + 5.0f) {
            n->riseCounter += 1;
            n->fallScore = 0;
        } else if (L1 <= P + 5.0f) {
            int add;
            // The further below, the heavier the vote. At 32 per frame the score passes 240 in 8
            // frames; at 1 per frame it takes 241.
            if (L1 > P - 2.0f) add = 1;
            else if (L1 > P - 4.0f) add = 2;
            else if (L1 > P - 6.0f) add = 4;
            else if (L1 > P - 8.0f) add = 8;
            else if (L1 > P - 10.0f) add = 16;
            else add = 32;
            n->fallScore += add;
            n->riseCounter = 0;
        }
    } else {
        n->farFrameCounter = 0;
        n->riseCounter = 0;
        n->fallScore = 0;
    }
    if (n->frameCounter >= 101) {
        // Going up takes 81 rising frames for 1.2 dB, and one falling frame starts that count
        // over. The clamp below keeps the result between 10 and 24 dB.
        if (n->riseCounter >= 81) {
            n->T += 1.2f;
            n->riseCounter = 0;
        }
        if (n->fallScore > 240) {
            n->T -= 0.6f;
            n->fallScore = 0;
        }
    } else {
        n->T = 24.0f;
    }
    n->T = std::min(24.0f, std::max(10.0f, n->T));
    n->P = n->T;
    const float T = n->T;
    int dt = 0;
    // Four frames at 11 dB or more above the threshold are needed, but not in a row: levels
    // between T - 2 and T + 11 leave the count standing.
    if (L1 >= T + 11.0f) {
        n->aboveCounter += 1;
        n->belowCounter = 0;
    } else if (L1 >= T) {
        n->belowCounter = 0;
    }
    // Tested before the low-level reset below, so a running double talk lasts through its first
    // low frame and ends with the next.
    if (n->aboveCounter >= 4) dt = 1;
    if (L1 < T - 2.0f) {
        n->belowCounter += 1;
        n->aboveCounter = 0;
    }
    // An output within 3 dB of the noise level cannot count as double talk, whatever the counters
    // say.
    if (n->belowCounter > 2 || fr.L2 + 3.0f > L1) dt = 0;
    n->dtState = dt;
    fr.dt = dt;
    fr.ex = std::max(0.0f, L1 - T);
    n->frameCounter += 1;
}

// 20. Output-power ring; 21. residual-echo cap; 22. chain ERLE;
// 23. attenuation; 24. output floor level; 25. residual margin.
void TrackAttenuation(JointNlpStruct* n, NlpFrame& fr) {
    const int dt = fr.dt;
    const float capC = dt == 1 ? 0.0005f : 0.0001f;
    {
        // Formed for every bin, kept where the echo estimate is above the floor.
        float* __restrict H = n->H;
        const float* __restrict X = n->X;
        for (int k = 0; k < kB; ++k) {
            // An amplitude gain that brings the echo estimate down to the cap, with a higher cap
            // in double talk to spare near speech. For X = 0.01 it is 0.1 normally and about 0.22
            // in double talk.
            const float h = std::sqrt(std::min(1.0f, capC / (X[k] + 1e-18f)));
            H[k] = X[k] > 1e-6f ? h : H[k];
        }
    }
    const float sRSO = fr.sRSO;
    // If the output falls below the noise sum, the tiny divisor drives the ratio up and the 30 dB
    // cap catches it. With 100 left at the microphone and 1 at the output, the ratio is 20 dB.
    const float den = (sRSO - fr.sRNN < 0.0f) ? 1e-18f : sRSO - fr.sRNN + 1e-18f;
    const float E2 = std::min(30.0f, Db(std::max(0.0f, fr.sRMM - fr.sRNN) / den + 1e-18f));
    n->chainErle = 0.98f * n->chainErle + 0.0199999809f * std::max(0.0f, E2);
    const float lo = currentErlLow(n->erl) + n->chainErle;
    const float hi = currentErlHigh(n->erl) + n->chainErle;
    if (hi > n->A) n->A = hi;
    else if (n->A > lo) n->A = lo;
    fr.lo = lo;
    {
        const float x = std::min(-75.0f, fr.Lnn - 15.0f);
        float nl;
        // In double talk the level aims a little under the output: 6 dB under at ex = 0, 4 dB at
        // ex = 2.5 and none above 6, since ceil works in whole steps of 2 dB.
        const float q = fr.ex > 6.0f ? 0.0f : 3.0f - 0.5f * fr.ex;
        const float pathQ = 0.5f * n->NL + 0.5f * (fr.Lout - 2.0f * std::ceil(q));
        if (dt == n->prevDtState) {
            const int before = n->changeCounter;
            n->changeCounter -= 1;
            if (dt == 1) nl = pathQ;
            else if (before >= 2) nl = std::max(n->NL - 0.06f, 0.98f * n->NL + 0.0199999809f * x);
            else nl = 0.9f * n->NL + 0.100000024f * x;
        } else {
            n->changeCounter = 1;
            nl = dt == 1 ? pathQ : std::max(n->NL - 0.06f, 0.98f * n->NL + 0.0199999809f * x);
        }
        // The output level is applied last, so it wins when it lies below x.
        n->NL = std::min(fr.Lout, std::max(x, nl));
        n->prevDtState = dt;
    }
    {
        // How far the expected echo still stands above the floor. A far level of -20 dB, 30 dB of
        // path attenuation and a floor of -75 dB leave 25 dB to remove.
        const float dd = std::max(0.0f, fr.Lfar - n->A - n->NL);
        // The counter is positive just in the frame where the double-talk state changes. On entry
        // the margin is taken over at once, elsewhere it is smoothed.
        if (n->changeCounter > 0) {
            if (dt == 1) n->D = dd;
            else n->D = 0.9f * n->D + (dd < 3.0f ? 0.300000072f : 0.1f * dd);
        } else {
            n->D = 0.9f * n->D + 0.1f * dd;
        }
        // Outside double talk the margin is a peak hold and does not fall. Double talk resets the
        // peak to the current value, which lets it come down again.
        if (dt == 0) n->D = n->Dpk = std::max(n->Dpk, n->D);
        else n->Dpk = n->D;
    }
}

// 26. Ratios; 27. exponent and floor; 28. final exponent and floor.
void ChooseExponentAndFloor(JointNlpStruct* n, NlpFrame& fr) {
    const float v = fr.v, mME = fr.mME, mMF = fr.mMF, mMN = fr.mMN;
    const bool two = fr.two;
    const int renderActive = fr.renderActive;
    const float R = fr.sPe / (fr.sPm + 1e-18f);
    // Nonzero just while the far end is nearly silent: a sum of 2 gives 0.6, and 5 or more gives
    // 0. Through Rw it pulls the result towards no suppression when there is hardly any echo to
    // remove.
    const float w = 0.2f * fr.sFar < 1.0f ? 1.0f - 0.2f * fr.sFar : 0.0f;
    const float Rw = R * w;
    float e = 0.0f, f = 1.0f, Rp = R;
    bool step3 = true;
    // The power limit corresponds to an output level of about -33 dB. In this case the error ratio
    // is raised 2.5 times, and the common rules below still apply.
    if (fr.lo > 25.0f && v > 0.9f && fr.sSout / 512.0f < 0.271974415f && fr.dt == 0) {
        Rp = 2.5f * R;
    } else if (fr.dt == 1) {
        // Double talk has its own rules and skips the common ones. A confident voice gets exponent
        // 2 and a floor of at least 0.8.
        step3 = false;
        const float thr = two ? 0.85f : 0.9f;
        if (v >= thr) {
            e = 2.0f;
            f = std::max(0.8f, std::min(1.0f, std::max(0.05f, mME) * v));
        } else {
            e = 7.0f - 4.0f * mMN * v;
            // One channel multiplies both cues, two channels take the larger, which is milder.
            // With v = 0.8, mMN = 0.5 and R = 0.4 the floor is 0.16 for one channel and 0.4 for
            // two.
            const float Z = two ? std::max(v, 0.05f) * std::max(std::max(R, mMN), 0.05f)
                                : std::max(v, 0.05f) * std::max(mMN, 0.05f) * std::max(R, 0.05f);
            f = std::max(0.05f, std::min(0.8f * v, Z));
        }
    }
    if (step3) {
        // The order matters: clear near speech is tested first, then clear echo with the strongest
        // exponent, then the mixed case. An inactive far end ends with exponent 0 and floor 1.
        if (renderActive != 0 && mME >= 0.9f && v >= 0.9f) {
            e = 2.0f;
            f = v * mME;
        } else if (renderActive != 0 && mMF > 0.1f && v < 0.8f) {
            e = 7.0f;
            f = std::max(0.4f - mMF, 0.0001f) * v * v * mMN * Rp;
        } else if (renderActive != 0) {
            e = n->activeExponentBase - 4.0f * v * mMN;
            f = v * (v + (1.0f - v) * mMN * Rp);
        } else {
            e = 0.0f;
            f = 1.0f;
        }
    }
    float ep, fp;
    if (n->saturated) {
        // Blends between the normal choice, capped at 1, and a hard setting with exponent 10. The
        // less of the microphone power remains in the error, the more the hard setting counts; its
        // floor comes from the margin D, so 20 dB gives 0.1.
        const float s = std::min(1.0f, Rp > 1.0f ? Rp / 2.5f : Rp);
        ep = s * std::min(e, 1.0f) + 10.0f * (1.0f - s);
        fp = s * std::min(f, 1.0f) + (1.0f - s) * std::min(1.0f, 1.0f / std::sqrt(std::pow(10.0f, n->D / 10.0f) + 1e-18f));
        if (fr.sPy > 1000.0f) ep = 10.0f;
    } else {
        // As Rw nears 1, the floor goes to 1 and the exponent to 0, which leaves the spectrum
        // almost as it is.
        fp = std::min(f, 1.0f) * (1.0f - Rw) + Rw;
        ep = e * (1.0f - Rw);
    }
    n->gainExp = ep;
    n->gainFloor = fp;
    fr.R = R;
    fr.Rw = Rw;
    fr.ep = ep;
    fr.fp = fp;
}

// 29. Apply; 30. high bins; 31. full-band gain patch with two render
// channels.
void ApplyGains(JointNlpStruct* n, const NlpFrame& fr) {
    float* E = fr.E;
    const float Rw = fr.Rw, ep = fr.ep, fp = fr.fp, mMN = fr.mMN;
    // The per-bin gain first (the power is a library call per bin, the rest
    // vectorises), then the scaling, the band split made by ranges.
    float gain[kB];
    // Almost no far end and almost all power kept: one flat gain replaces the per-bin gains.
    if (Rw > 0.985f) {
        std::fill_n(gain, kB, Rw);
    } else {
        const float* __restrict W = n->W;
        const float* __restrict Gsm = n->Gsm;
        if (ep == 0.0f) {
            std::memcpy(gain, Gsm, sizeof gain);  // pow(x, +-0) is 1 for every x
        } else {
            // pow(+1, y) is 1 and pow(+0, y > 0) is +0 for every such y: those
            // bins skip the library call.
            for (int k = 0; k < kB; ++k) {
                const float w = W[k];
                // The sign test keeps -0 out of the shortcut, because pow can return -0 for it.
                const float p = w == 1.0f ? 1.0f
                                : (w == 0.0f && !std::signbit(w) && ep > 0.0f) ? 0.0f
                                                                                : std::pow(w, ep);
                gain[k] = p * Gsm[k];
            }
        }
        for (int k = 0; k < kB; ++k) gain[k] = std::sqrt(gain[k]);
    }
    float hf = 1.0f;
    // Near speech alone gets the per-bin gain without the floor factor or the high-band cut, and
    // hf stays 1.
    if (fr.nearEndOnly) {
        float* __restrict Ev = E;
        for (int k = 0; k < kB; ++k) {
            Ev[2 * k] *= gain[k];
            Ev[2 * k + 1] *= gain[k];
        }
    } else {
        {
            float* __restrict Ev = E;
            const float* __restrict H = n->H;
            if (fr.lowEcho) {
                for (int k = 0; k < 85; ++k) {
                    // At low echo H acts as a lower bound, so the floor factor cannot push these
                    // bins below what the cap in stage 21 calls for.
                    const float s = gain[k] * std::max(H[k], fp);
                    Ev[2 * k] *= s;
                    Ev[2 * k + 1] *= s;
                }
            } else {
                for (int k = 0; k < 85; ++k) {
                    const float s = gain[k] * fp;
                    Ev[2 * k] *= s;
                    Ev[2 * k + 1] *= s;
                }
            }
            for (int k = 85; k < 171; ++k) {
                const float s = gain[k] * fp;
                Ev[2 * k] *= s;
                Ev[2 * k + 1] *= s;
            }
            for (int k = 171; k < kB; ++k) {
                const float s = (gain[k] * fp) * mMN;
                Ev[2 * k] *= s;
                Ev[2 * k + 1] *= s;
            }
        }
        float sOut = 0.0f, sIn = 0.0f;
        for (int k = 171; k < kB; ++k) {
            sOut += E[2 * k] * E[2 * k] + E[2 * k + 1] * E[2 * k + 1];
            sIn += n->Pe[k];
        }
        // Pe still holds the power before scaling, so this measures how much the bins from 171 up
        // were cut, with a further factor of 0.05. A cut to a fifth of the power gives 0.1, which
        // the bins above the limit then receive.
        hf = std::sqrt(0.05f * sOut / (sIn + 1e-18f));
    }
    if (n->farActive20) {
        for (int k = fr.lim; k < kB; ++k) {
            E[2 * k] *= hf;
            E[2 * k + 1] *= hf;
        }
    }
    if (fr.two) {
        float sE2 = 0.0f;
        for (int k = 1; k < kB; ++k) sE2 += E[2 * k] * E[2 * k] + E[2 * k + 1] * E[2 * k + 1];
        // Measured on E after all gains so far, since the patch reacts to what would really be
        // sent out.
        const float Lo2 = Db(std::max(1e-18f, sE2 / 511.0f / kOutNorm));
        const float alpha = alphaGainCalculation(n, fr.L1);
        const float beta = betaGainCalculation(n, n->Pm, n->Pe, fr.mME11, fr.renderActive);
        // Runs in each two-channel frame, even when the gain is then not applied, so the patch's
        // state keeps following the signal. The suppress mode is read afterwards to get this
        // frame's decision, and a negative result means no gain.
        const float gp = fullbandGainPatchProcessFrame(n, fr.renderActive, fr.mX, fr.mF01, Lo2, fr.mME, alpha, beta);
        const bool suppressOn = n->fbPatch != nullptr && n->fbPatch->suppress != 0;
        if (!fr.nearEndOnly && !(fr.lowEcho && suppressOn) && gp >= 0.0f) {
            for (int k = 0; k < kB; ++k) {
                E[2 * k] *= gp;
                E[2 * k + 1] *= gp;
            }
        }
    }
}

}  // namespace

int jointNlpProcessFrame(JointNlpStruct* n, const float* M, const std::vector<const float*>& F, const float* Y,
                         float* E, int renderActive, int confidence, int renderChannels) {
    // Every refusal comes before anything is changed, so E and the record stay as they were.
    if (n == nullptr || n->mem == nullptr || M == nullptr || Y == nullptr || E == nullptr || F.empty() ||
        F[0] == nullptr)
        return -1;
    NlpFrame fr;
    fr.passes = QixAeUseAvx2Kernels() ? &kJointNlpPassesAvx2 : &kJointNlpPassesPortable;
    // A missing second spectrum drops the frame to the single-channel path even if two channels
    // were announced.
    fr.two = renderChannels == 2 && F.size() >= 2 && F[1] != nullptr;
    // The clamp keeps every loop bounded by the limit inside the 512-bin arrays.
    fr.lim = std::min(std::max(n->binLimit, 0), kB);
    fr.v = n->voiceProbability;
    fr.M = M;
    fr.F0 = F[0];
    fr.F1 = fr.two ? F[1] : nullptr;
    fr.Y = Y;
    fr.E = E;
    fr.renderActive = renderActive;
    fr.confidence = confidence;

    // The order is part of the algorithm: each stage reads fields that earlier ones filled, and
    // the gains go last because they overwrite E.
    UpdateFarHolds(n, fr);
    ComputePowers(n, fr);
    SmoothSpectraAndCoherences(n, fr);
    DecideNearEndOnly(n, fr);
    UpdatePowerRings(n, fr);
    EstimateResidualEcho(n, fr);
    ComputeSuppressionGain(n, fr);
    MeasureOutputLevels(n, fr);
    DetectDoubleTalk(n, fr);
    TrackAttenuation(n, fr);
    ChooseExponentAndFloor(n, fr);
    ApplyGains(n, fr);
    return 0;
}

// Filled by position, so the order must match the members of JointNlpPasses.
const JointNlpPasses kJointNlpPassesPortable = {
    &nlp_passes::BinPowers,       &nlp_passes::SmoothCross,     &nlp_passes::SmoothPower,
    &nlp_passes::Coherence,       &nlp_passes::ZeroWhereQuiet,  &nlp_passes::RingUpdate,
    &nlp_passes::ErleAndResidual, &nlp_passes::MinOfComplement, &nlp_passes::SmoothInterior,
    &nlp_passes::TrackMinimum,    &nlp_passes::WindowSums8,
};

}  // namespace EchoCancellerOpt

namespace EchoCanceller {

int jointNlpProcessFrame(JointNlpStruct* n, const SubbandData& M, const SubbandData& F, const SubbandData& Y,
                         SubbandData& E, int renderActive, int confidence) {
    if (n == nullptr || n->mem == nullptr || n->gen1Render.empty()) return -1;
    // The work arrays hold 512 pairs each, so kBins must not exceed that.
    for (int k = 0; k < kBins; ++k) {
        n->g1M[2 * k] = M.re[k];
        n->g1M[2 * k + 1] = M.im[k];
        n->g1F[2 * k] = F.re[k];
        n->g1F[2 * k + 1] = F.im[k];
        n->g1Y[2 * k] = Y.re[k];
        n->g1Y[2 * k + 1] = Y.im[k];
        n->g1E[2 * k] = E.re[k];
        n->g1E[2 * k + 1] = E.im[k];
    }
    n->gen1Render[0] = n->g1F;
    // The result overwrites g1E and is split back into E even on failure, where it still holds the
    // input values.
    const int rc = EchoCancellerOpt::jointNlpProcessFrame(n, n->g1M, n->gen1Render, n->g1Y, n->g1E, renderActive,
                                                          confidence, 1);
    for (int k = 0; k < kBins; ++k) {
        E.re[k] = n->g1E[2 * k];
        E.im[k] = n->g1E[2 * k + 1];
    }
    return rc;
}

}  // namespace EchoCanceller
