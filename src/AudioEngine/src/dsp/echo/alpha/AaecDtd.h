#pragma once
// Double-talk detector of the alpha echo canceller: per frame it decides
// whether echo is present (echo state 0 none, 1 hangover, 2 echo), whether
// the near end talks (near state 0 none, 1 onset, 2 double talk, 3 voiced
// double talk), whether the high band carries echo, and whether a headset is
// in use (no acoustic path from loudspeaker to microphone).
//
// Threads: one detector belongs to one core; every call runs on the core's
// thread. AAEC_dtd_create/destroy allocate and free; the frame calls
// allocate nothing.
// Ownership: AAEC_dtd_create returns an instance released with
// AAEC_dtd_destroy. Null instances are ignored (getters return 0, the
// headset state -1).
//
//   AAEC_DTD* d = AAEC_dtd_create(48000);
//   AAEC_dtd_setSpectrumBins(d, 512);
//   AAEC_dtd_setDtd(d, 1);
//   AAEC_dtd_setWinPwrRatio(d, 1.0f / 0.53125f);
//   AAEC_dtd_calcgain(d, false, D, Y, F, nullptr, delayValid, farActive);  // per frame
//   int near = AAEC_dtd_getNearState(d);

struct AAEC_DTD {
    unsigned char enabled = 0;
    int fs = 16000;
    int specBins = 0;  // bins stored in the spectra handed in (N/2)
    int nearCnt[4] = {0, 0, 0, 0}, echoCnt[4] = {0, 0, 0, 0};
    int nearDecision = 0, echoDecision = 0;
    int headsetState = 0, hsA = 0, hsB = 0, hsC = 0;
    int hsCount = 192, hsFirst = 5;
    int anCount = 192, anFirst = 5;
    int hiFirst = 197, hiEnd = 399;
    int nearState = 0, echoState = 0, echoStateHigh = 0;
    float hist[20] = {0};
    float* dPow = nullptr;   // 270 floats each
    float* ePow = nullptr;
    float* deRe = nullptr;
    float* deIm = nullptr;
    float* coh = nullptr;    // per-bin microphone-output coherence
    unsigned char laecex = 0;
    float pwrSin = 0, pwrSout = 0, pwrEcho = 0;
    float wbMic = 0, wbOut = 0, wbFar = 0;
    float hiFar = 0, hiEchoRatio = 0, hiPathGain = 0;
    float winPwrRatio = 1.0f;
    float corrOutMic = 0, corrOutEcho = 0, corrMicEcho = 0;
    float headsetSim = 0, micFarCoh = 0;
    float micEchoSim = 0, outEchoCoh = 0;
    float outMicRatio = 0;
    int debug = 0;
};

AAEC_DTD* AAEC_dtd_create(int fs);
void AAEC_dtd_reset(AAEC_DTD* d);
void AAEC_dtd_destroy(AAEC_DTD* d);
// Bins available in D, Y and F; bands past it are cut there.
void AAEC_dtd_setSpectrumBins(AAEC_DTD* d, int bins);
float AAEC_dtd_calcgain(AAEC_DTD* d, bool seMode, const float* D, const float* Y, const float* F, const float* lags,
                        int delayValid, int farActive);
void AAEC_measureXcorr2(AAEC_DTD* d, int unused, const float* D, const float* Y, const float* F, int farActive);
void AAEC_HeadsetXcorr(AAEC_DTD* d, const float* D, const float* Y, const float* F);
void AAEC_dtd_fsm(AAEC_DTD* d, const float* lags, int delayValid, int farActive);
void AAEC_dtd_echo_fsm(AAEC_DTD* d, int decision);
void AAEC_dtd_near_fsm(AAEC_DTD* d, int decision);
void AAEC_dtd_setHeadsetState(AAEC_DTD* d);
int AAEC_dtd_getHeadsetState(const AAEC_DTD* d);
int AAEC_dtd_getNearState(const AAEC_DTD* d);
int AAEC_dtd_getEchoState(const AAEC_DTD* d);
int AAEC_dtd_getEchoStateHighBand(const AAEC_DTD* d);
float AAEC_dtd_getPwrSin(const AAEC_DTD* d);
float AAEC_dtd_getPwrSout(const AAEC_DTD* d);
float AAEC_dtd_getPwrEcho(const AAEC_DTD* d);
void AAEC_dtd_setDtd(AAEC_DTD* d, int v);
void AAEC_dtd_setWinPwrRatio(AAEC_DTD* d, float r);
void AAEC_dtd_setDebug(AAEC_DTD* d, int v);
