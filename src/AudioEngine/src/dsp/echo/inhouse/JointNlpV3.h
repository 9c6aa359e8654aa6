#pragma once
// Joint NLP version 3 of the generation-2 in-house canceller: the speech
// SDK's neural NLP (Tav_Nlp_*) turns the error, echo-estimate and microphone
// spectra of the lowest 176 bins and the neural double-talk probability into
// a complex mask; bins 0..159 get its magnitude gain and phase rotation,
// bins 160..511 one flat gain. Never selected by default (the record chain's
// switches keep version 1); it needs both SDK handles and cannot be created
// without them.
//
// Threads: create/free where the canceller is set up; setDtdState and the
// frame run on its processing thread without allocating. Null records and
// pointers are accepted (no effect).
// Ownership: the caller owns the record (jointNlpV3InstDestroy after Free).
//
//   JointNlpV3Inst* v3 = jointNlpV3InstCreate(48000, avx);   // null without a detector
//   setDtdState(v3, linear480, removed480, mic480);
//   jointNlpV3ProcessFrame(v3, M, E, Y, renderActive, confidence);
namespace EchoCancellerOpt {

constexpr int kNlpV3Bins = 176;

struct JointNlpV3Inst {
    int sampleRate = 48000;
    void* dtd = nullptr;
    void* nlp = nullptr;
    float p = 0.0f;  // neural double-talk probability, 0..1
    float errIn[2 * kNlpV3Bins] = {}, echoIn[2 * kNlpV3Bins] = {}, micIn[2 * kNlpV3Bins] = {};
    float probIn[kNlpV3Bins] = {};
    float mask[2 * kNlpV3Bins] = {};
    float magnitude[kNlpV3Bins] = {}, phase[kNlpV3Bins] = {};
    int hold = 0, warmup = 0;
};

// sampleRate: Hz (the driver passes 48000); avx: the AVX kernel set is selected.
JointNlpV3Inst* jointNlpV3InstCreate(int sampleRate, bool avx);
void jointNlpV3InstInit(JointNlpV3Inst* inst);
void jointNlpV3InstReset(JointNlpV3Inst* inst);
void jointNlpV3InstFree(JointNlpV3Inst* inst);
void jointNlpV3InstDestroy(JointNlpV3Inst* inst);
// 480-sample frames: linear-filter output, echo removed by the filter, microphone.
void setDtdState(JointNlpV3Inst* inst, const float* linearOut, const float* echo, const float* capture);
// M, Y: 512 interleaved bins; E: the error spectrum, scaled in place.
void jointNlpV3ProcessFrame(JointNlpV3Inst* inst, const float* M, float* E, const float* Y, int renderActive,
                            int confidence);

}  // namespace EchoCancellerOpt
