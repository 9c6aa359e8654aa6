#pragma once
// Classic NLP gain of the alpha echo canceller: three per-bin level trackers
// (microphone, residual after the linear filter, echo estimate) turned into
// a residual-echo suppression term (AES), a non-linear-processing term (NLP)
// and two full-band factors. The core runs it while its alternative-NLP
// switch is off.
//
// Threads: one instance per core, on the core's thread. Create/destroy
// allocate and free; the frame calls allocate nothing.
// Ownership: AAEC_nlp_create returns an instance released with
// AAEC_nlp_destroy (null ignored).
//
//   AAEC_NLP* n = AAEC_nlp_create(48000, 180);
//   AAEC_nlp_update_level(n, D, Y);                  // every frame
//   float full = AAEC_nlp_calcgain(n, D, Y, nullptr, gain);   // gain[180]

struct AAEC_NLP {
    int fs = 16000;
    int n = 180;          // bins handled (180, or 270 with LAECex)
    int capacity = 191;
    int levelLimit = 176;
    int fullEnd = 80;     // full-band sums over bins 4 .. fullEnd-1
    float* micLevel = nullptr;
    float* resLevel = nullptr;
    float* echoLevel = nullptr;
    float* work[3] = {nullptr, nullptr, nullptr};
    float* spare = nullptr;
    float Nlpconst = 1.0f, Aesconst = 1.0f, AlphaAES = 1.0f, AlphaNLP = 0.75f, AlphaFullg = 1.0f;
    float AlphaFullgCorr = 1.0f, BetaAES = 1.0f, BetaFullgCorr = 0.5f, FullgConst = 1.0f, FullgCorrConst = 1.0f;
    float Speed = 0.125f;
    float fullGain = 0.f, extraGain = 0.f, prevResidualSum = 0.f;
    int aggressive = 0, frameCount = 0;
    unsigned char NlpAES = 1, MildAES = 1, Nlp = 1, DynamicAES = 0;
    unsigned char NlpSub = 1, NlpHi = 1, Nlpfullg = 1, NlpfullgHi = 1, NlpExtragain = 1;
    int NlpSubusedEndHi = 176, NlpTransition = 10, debug = 0;
    unsigned char coreSwitch = 1;
};

AAEC_NLP* AAEC_nlp_create(int fs, int bins);
void AAEC_nlp_destroy(AAEC_NLP* s);
float AAEC_nlp_update_level(AAEC_NLP* s, const float* D, const float* unused);
float AAEC_nlp_calcgain(AAEC_NLP* s, const float* D, const float* Y, const float* unused, float* gain);
float AAEC_noisereduction_measureLevel1(int n, int limit, float* level, const float* S, float alpha);
float AAEC_noisereduction_measureLevel2(int n, int limit, float* level, const float* A, const float* B, float alpha);
// out[i] = in[i]^x with x quantised down to sixteenths; -1 (nothing written)
// for a negative exponent.
int fasterpow(const float* in, float* out, int n, float x);
float AAEC_nlp_getExtraGain(const AAEC_NLP* s);
// Bins handled; at most the capacity (191 at 16 kHz, 428 at 48 kHz).
void AAEC_nlp_setBins(AAEC_NLP* s, int bins);

#define QIX_AAEC_NLP_SETTER(name, field, type) \
    inline void AAEC_nlp_set##name(AAEC_NLP* s, type v) {  \
        if (s) s->field = v;                               \
    }
#define QIX_AAEC_NLP_SWITCH(name, field) \
    inline void AAEC_nlp_set##name(AAEC_NLP* s, int v) {  \
        if (s) s->field = static_cast<unsigned char>(v & 0xFF); \
    }
QIX_AAEC_NLP_SWITCH(Nlp, Nlp)
QIX_AAEC_NLP_SWITCH(MildAES, MildAES)
QIX_AAEC_NLP_SWITCH(DynamicAES, DynamicAES)
QIX_AAEC_NLP_SWITCH(NlpAES, NlpAES)
QIX_AAEC_NLP_SWITCH(NlpSub, NlpSub)
QIX_AAEC_NLP_SWITCH(NlpHi, NlpHi)
QIX_AAEC_NLP_SWITCH(Nlpfullg, Nlpfullg)
QIX_AAEC_NLP_SWITCH(NlpfullgHi, NlpfullgHi)
QIX_AAEC_NLP_SWITCH(NlpExtragain, NlpExtragain)
QIX_AAEC_NLP_SETTER(AlphaAES, AlphaAES, float)
QIX_AAEC_NLP_SETTER(AlphaNLP, AlphaNLP, float)
QIX_AAEC_NLP_SETTER(AlphaFullg, AlphaFullg, float)
QIX_AAEC_NLP_SETTER(AlphaFullgCorr, AlphaFullgCorr, float)
QIX_AAEC_NLP_SETTER(BetaAES, BetaAES, float)
QIX_AAEC_NLP_SETTER(BetaFullgCorr, BetaFullgCorr, float)
QIX_AAEC_NLP_SETTER(Nlpconst, Nlpconst, float)
QIX_AAEC_NLP_SETTER(Aesconst, Aesconst, float)
QIX_AAEC_NLP_SETTER(FullgConst, FullgConst, float)
QIX_AAEC_NLP_SETTER(FullgCorrConst, FullgCorrConst, float)
QIX_AAEC_NLP_SETTER(NlpSubusedEndHi, NlpSubusedEndHi, int)
QIX_AAEC_NLP_SETTER(NlpTransition, NlpTransition, int)
QIX_AAEC_NLP_SETTER(Debug, debug, int)
QIX_AAEC_NLP_SETTER(Speed, Speed, float)
#undef QIX_AAEC_NLP_SETTER
#undef QIX_AAEC_NLP_SWITCH
