#pragma once
// Synchronous overlap-add engine on 16-bit mono samples: speed change without
// pitch change, concealment stretch by pitch-period repetition, and joining
// fresh audio onto concealed audio. Works on caller-owned arrays; only
// positions are kept between calls. Weights are Q12 (4096 = 1.0).
#include <cstdint>

class CTSM {
public:
    CTSM(float windowMs, float overlapMs, int sampleRate);
    ~CTSM();
    CTSM(const CTSM&) = delete;
    CTSM& operator=(const CTSM&) = delete;

    // Clears pointers, lengths, positions and search state; returns the link length.
    int ResetTSM();
    int SetBuffer(short* in, short* out, int inLength);
    int SetSpeed(float speed);
    bool SafeOutLen(int limit) const;

    int TSMinit(short* in, short* out, int inLength, int outLimit, float speed);
    int SpeedModify(short* in, int inLength, short* out, int outPosition, float speed,
                    int* consumed);

    // Backward lag search for the concealment; returns the best lag (0 or negative).
    int PLC_TSM_init(short* in, short* out, int inLength, int outLimit);
    int PLC_TSM(short* in, short* out, int count);

    int PLC_Link(short* in, int length, short* out, short* plcBuffer, int mode);
    int PLC_Link_New(short* in, int length, short* out, short* plcBuffer, int mode);

    // Whole-buffer operations (after SetBuffer and SetSpeed).
    int process();
    int audio_link(short* in, short* out, int length, int* inEnd, int* outEnd);

    int GetSampleRate() const { return m_nSampleRate; }
    int GetWindow() const { return m_nWindow; }
    int GetOverlap() const { return m_nOverlap; }
    int GetSynthesisHop() const { return m_nSynHop; }
    int GetAnalysisHop() const { return m_nAnaHop; }
    int GetShift() const { return m_nShift; }
    int GetLinkLength() const { return m_nLinkLength; }
    int GetInputPosition() const { return m_nInPos; }
    int GetOutputPosition() const { return m_nOutPos; }
    int GetBestLag() const { return m_nBestLag; }
    float GetSpeed() const { return m_fSpeed; }
    const int* GetOverlapRamp() const { return m_pOverlapRamp; }
    const int* GetLinkRamp() const { return m_pLinkRamp; }

private:
    void WinCreat();
    int Get_km();
    int CorrIO(int lag) const;
    int AutorII_first();
    void AutorII_follow(int lag, int end);
    void Overlap();
    void Overlap_end();
    void Overlap_PLC(int count);
    void Overlap_PLC_NO_TAIL(int length);
    bool SizeRuleFails() const;

    int m_nSampleRate;
    short* m_pIn = nullptr;
    short* m_pOut = nullptr;
    int m_nInLength = 0;
    int m_nOutLimit = 0;
    int m_nInPos = 0;
    int m_nOutPos = 0;
    int m_nCorr = 0;
    int m_nEnergy = 0;
    float m_fSpeed = 1.0f;
    int m_nSynHop;
    int m_nAnaHop = 0;
    int m_nOverlap;
    int m_nCorrLen;
    int m_nShift;
    int m_nWindow;
    int m_nBestLag = 0;
    int m_nDecim = 0;
    int m_nLagStep = 0;
    int m_nLagRange = 0;
    int* m_pOverlapRamp = nullptr;
    int m_nLinkLength;
    int* m_pLinkRamp = nullptr;
};
