#pragma once
// Pitch-preserving tempo change of decoded 16-bit audio of one or two
// interleaved channels, tempo clamped to 0.8 ... 1.2.
//
// Threads:
//  1. CreateStereoSpeedMInst / DeleteStereoSpeedMInst allocate: the receive
//     channel's control thread.
//  2. Every other call comes from one thread at a time, the thread that
//     decodes and renders the stream. The object takes no lock and is not
//     safe for concurrent calls; after creation nothing allocates.
//
// Ownership: the factory's instance belongs to the caller until
// DeleteStereoSpeedMInst; GetWsola's object belongs to the StereoTSM. Arrays
// passed in and out are the caller's.
//
//   StereoSpeedM* s = CreateStereoSpeedMInst(48000);   // Hz, 4000..96000, else null
//   s->Process(pcm, 480, 2, 1.1f);                     // frames, channels 1 or 2, tempo
//   int n = s->GetSamples(out, 480);                   // frames (out holds frames x channels)
//   DeleteStereoSpeedMInst(s);
#include <memory>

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
    Wsola* GetWsola() const { return m_pWsola.get(); }

private:
    std::unique_ptr<Wsola> m_pWsola;
    float m_fTempo = 1.0f;
    int m_nSampleRate;
    int m_nChannels = 1;
    float m_fTempoInForce = 1.0f;
    int m_nMinRead;
};

// Null for a sample rate outside 4000..96000 Hz.
QIXAE_API StereoSpeedM* CreateStereoSpeedMInst(int sampleRate);
QIXAE_API int DeleteStereoSpeedMInst(StereoSpeedM* p);
