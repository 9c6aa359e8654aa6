#pragma once
// Pre-gain for the neural VAD: a gained copy of the frame for the VAD to look
// at, the audio path itself untouched.
//
// Threads: an instance belongs to its AGC and runs on that AGC's thread; no
// lock, no allocation, no trace line. Ownership: the caller owns the buffers.
//
//   NewAgcForVad pre;
//   pre.RvnPreAgcParaInit(480);
//   pre.RvnPreAgcProcess(frame, gainedCopy);   // frame untouched

class NewAgcForVad {
public:
    // Slow speech-level tracker with 0.02 dB steps, from in into out.
    // Returns the frame's mean square (NormEnergy of in), which it tracks.
    float PreProcessForVad(const float* in, float* out, int n);
    // Block-wise gain with fast attack.
    void RvnPreAgcParaInit(int n);
    void RvnPreAgcProcess(const float* in, float* out);

    void GainAjust();
    void GainApply(const float* in, float* out, int n);
    static float NormEnergy(const float* in, int n);

    float m_fSmoothedPower = 0.0f;
    float m_fSpeechPower = 0.0f;
    bool m_bSpeechPowerValid = false;
    float m_fCurrentGain = 0.0f;
    float m_fTargetGain = 0.0f;
    int m_nBlockLen = 48;
    int m_nBlockCount = 10;
    float m_fBlockLenLevel = 16.812412f;  // 10 log10(48)
    int m_nFastAttackBlocks = 300;
    float m_fBlockGain = 0.0f;
};

// The same slow rule working in place.
class AgcForVad {
public:
    void PreProcessForVad(float* buffer, int n);
    void GainAjust();
    void GainApply(float* buffer, int n);
    static float NormEnergy(const float* buffer, int n);

    float m_fSmoothedPower = 0.0f;
    float m_fSpeechPower = 0.0f;
    bool m_bSpeechPowerValid = false;
    float m_fCurrentGain = 0.0f;
    float m_fTargetGain = 0.0f;
};
