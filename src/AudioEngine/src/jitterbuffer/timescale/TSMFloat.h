#pragma once
// Float-sample twin of CTSM: the same SOLA design on float samples with float
// weights (4096 = 1.0) and plain float correlation sums. The variable delay
// line uses it to grow (concealment stretch) or shrink (audio_link_with_loss).
class CTSMFloat {
public:
    CTSMFloat(float windowMs, float overlapMs, int sampleRate);
    ~CTSMFloat();
    CTSMFloat(const CTSMFloat&) = delete;
    CTSMFloat& operator=(const CTSMFloat&) = delete;

    int ResetTSM();
    int SetBuffer(float* in, float* out, int inLength);
    int SetSpeed(float speed);
    bool SafeOutLen(int limit) const;

    int TSMinit(float* in, float* out, int inLength, int outLimit, float speed);
    int SpeedModify(float* in, int inLength, float* out, int outPosition, float speed,
                    int* consumed);
    int PLC_TSM_init(float* in, float* out, int inLength, int outLimit);
    int PLC_TSM(float* in, float* out, int count);
    int PLC_Link(float* in, int length, float* out, float* plcBuffer, int mode);
    int audio_link(float* in, float* out, int length, int* inEnd, int* outEnd);
    // Splices out overlap + best lag samples at a matching point; returns that count.
    // Needs length + 2 x window input samples and length + window - overlap output room.
    int audio_link_with_loss(float* in, float* out, int length, int* inEnd, int* outEnd);

    int GetSampleRate() const { return m_nSampleRate; }
    int GetWindow() const { return m_nWindow; }
    // Read by the variable delay line: the concealment cross-fade length
    // (3 ms of samples) and the overlap length.
    int GetLinkLength() const { return m_nLinkLength; }
    int GetOverlap() const { return m_nOverlap; }
    int GetSynthesisHop() const { return m_nSynHop; }
    int GetInputPosition() const { return m_nInPos; }
    int GetOutputPosition() const { return m_nOutPos; }
    int GetBestLag() const { return m_nBestLag; }
    const float* GetOverlapRamp() const { return m_pOverlapRamp; }
    const float* GetLinkRamp() const { return m_pLinkRamp; }

private:
    void WinCreat();
    int Get_km();
    float CorrIO(int lag) const;
    int AutorII_first();
    void AutorII_follow(int lag, int end);
    void Overlap();
    void Overlap_PLC(int count);
    bool SizeRuleFails() const;
    void ClearState();

    int m_nSampleRate;
    float* m_pIn = nullptr;
    float* m_pOut = nullptr;
    int m_nInLength = 0;
    int m_nOutLimit = 0;
    int m_nInPos = 0;
    int m_nOutPos = 0;
    float m_fCorr = 0.0f;
    float m_fEnergy = 0.0f;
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
    float* m_pOverlapRamp = nullptr;
    int m_nLinkLength;
    float* m_pLinkRamp = nullptr;
};
