#pragma once
// Waveform-similarity overlap-add tempo change (sequence 20 ms, seek window
// 15 ms, overlap 10 ms by default) with an input and an output FIFO.
//
// Threads: construction allocates the two FIFOs; every other call on one
// thread at a time (StereoTSM's), no lock, no allocation.
//
//   Wsola w;
//   w.SetParameters(16000, 20, 15, 10);           // Hz (up to 96000), ms, ms, ms
//   w.SetTempo(1.1f);                             // kMinTempo..kMaxTempo
//   w.CalcParameters();
//   w.PutSamples(pcm, 160);                       // frames
#include "jitterbuffer/timescale/TsmBuffer.h"

class Wsola : public TsmBuffer {
public:
    Wsola();
    ~Wsola() override = default;

    int PutSamples(const short* data, int frames) override;
    int GetSamples(short* out, int frames) override;
    int GetSamples(float* out, int frames) override;
    int numSamplesInBuffer() const override;
    void Clear() override;
    virtual float CalcCrossCorr(const short* a, const short* b, int count);
    virtual int SeekBestOverlapPosition(const short* ref);

    void SetParameters(int sampleRate, int sequenceMs, int seekMs, int overlapMs);
    void SetTempo(float tempo);
    void SetChannels(int channels);
    void SetMinSamples(int frames);
    void CalcParameters();

    int GetSampleLen() const { return m_output.numSamplesInBuffer(); }
    int GetSampleLen_Ms() const;
    int GetSampleLen_Byte() const { return GetSampleLen() * 2; }
    int GetFramesNeeded() const { return m_nFramesNeeded; }
    int GetOverlapLength() const { return m_nOverlap; }
    int GetSeekLength() const { return m_nSeek; }
    int GetSequenceLength() const { return m_nSequence; }
    float GetTempo() const { return m_fTempo; }
    int GetInputFrames() const { return m_input.numSamplesInBuffer(); }
    uint64_t GetDroppedFrames() const;

    // Largest sample rate whose overlap fits the pending array.
    static constexpr int kMaxSampleRate = 96000;
    // Tempo range SetTempo keeps to (NaN counts as 1).
    static constexpr float kMinTempo = 0.25f;
    static constexpr float kMaxTempo = 4.0f;

private:
    int ProcessSamples();
    int ProcessBypass();
    void CrossFadeInto(short* dst, const short* incoming);

    int m_nChannels = 2;
    int m_nFramesNeeded = 0;
    int m_nOverlap = 0;
    int m_nSeek = 0;
    int m_nSequence = 0;
    int m_nSampleRate = 48000;
    int m_nSequenceMs = 20;
    int m_nSeekMs = 15;
    int m_nOverlapMs = 10;
    float m_fTempo = 1.0f;
    float m_fPrevTempo = 1.0f;
    float m_fNominalSkip = 0.0f;
    float m_fSkipFraction = 0.0f;
    bool m_bFirstSequence = true;
    short m_pending[2048];
    bool m_bPending = false;
    TsmBuffer m_output;
    TsmBuffer m_input;
};
