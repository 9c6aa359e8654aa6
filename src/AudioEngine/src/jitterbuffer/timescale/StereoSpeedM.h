#pragma once
// Pitch-preserving tempo change of decoded 16-bit audio of one or two
// interleaved channels, tempo clamped to 0.8 ... 1.2.
#include "foundation/QixAeExport.h"

class Wsola;

class StereoSpeedM {
public:
    virtual ~StereoSpeedM() = default;
    virtual void Reset(int sampleRate) = 0;
    // Frames in the output FIFO.
    virtual int GetSampleLen() = 0;
    virtual int GetSampleLen_Ms() = 0;
    // Frames x 2, whatever the channel count.
    virtual int GetSampleLen_Byte() = 0;
    virtual int Process(short* data, int frames, int channels, float tempo) = 0;
    // frames counts frames: out receives frames x channels interleaved samples.
    virtual int GetSamples(short* out, int frames) = 0;
    virtual int GetSamples(float* out, int frames) = 0;
};

class StereoTSM : public StereoSpeedM {
public:
    explicit StereoTSM(int sampleRate);
    ~StereoTSM() override;
    StereoTSM(const StereoTSM&) = delete;
    StereoTSM& operator=(const StereoTSM&) = delete;

    void Reset(int sampleRate) override;
    int GetSampleLen() override;
    int GetSampleLen_Ms() override;
    int GetSampleLen_Byte() override;
    int Process(short* data, int frames, int channels, float tempo) override;
    int GetSamples(short* out, int frames) override;
    int GetSamples(float* out, int frames) override;

    void SetTempoChange(float tempo);
    void SetChannels(int channels);
    int GetLatency() const;
    int GetChannels() const { return m_nChannels; }
    float GetTempo() const { return m_fTempoInForce; }
    Wsola* GetWsola() const { return m_pWsola; }

private:
    Wsola* m_pWsola;
    float m_fTempo = 1.0f;
    int m_nSampleRate;
    int m_nChannels = 1;
    float m_fTempoInForce = 1.0f;
    int m_nMinRead;
};

// Null for a sample rate outside 4000..96000 Hz.
QIXAE_API StereoSpeedM* CreateStereoSpeedMInst(int sampleRate);
QIXAE_API int DeleteStereoSpeedMInst(StereoSpeedM* p);
