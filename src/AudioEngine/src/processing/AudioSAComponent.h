#pragma once
// Signal-analysis component of the record chain. Each frame it runs the
// signal analysis (ISigAnaly) over the near-end input and the echo-cancelled
// signal, on the 16-bit scale (both arrays are multiplied by 32767 in place
// and divided back afterwards), and leaves the analysis record in the share
// for the analog AGC. While the capture is muted and mute detection is on it
// also watches for talking: a frame level above -50 dB together with a
// neural-VAD mean above 0.92 on 32 consecutive frames sets
// sa_property.muted_speech.
//
// The neural VAD is reached through dsp/gain/NeuralVadSeam.h; it exists only
// for 10 ms and 20 ms frames (and only when the speech SDK is linked or a
// test double is installed). Without it talking while muted is never
// reported.
//
// Threads:
//  1. Construction, Init and destruction: the engine thread, while the chain
//     does not run (they allocate the analysis and the VAD).
//  2. Process, Reset, CaulateAudioLevel and GetRvnVadStatus: the record
//     chain's capture I/O thread; no lock, no allocation, no trace.
//
// Ownership: the component owns its analysis and VAD instances. The share,
// its settings record and the sample arrays it points at are the chain's.
//
// Results: Process -1 when not Inited (nothing written) or when a sample
// array is null (only sample_rate and muted_speech written); otherwise 0.
// Reset 0 when Inited, else -1. Init the state after the call.
//
//   ulmarin::AudioSAComponent sa(48000, 480);
//   sa.Init();
//   share.sa_property.near_data = near; share.sa_property.near_samples = 480;
//   share.sa_property.processed_data = out; share.sa_property.processed_samples = 480;
//   sa.Process(share);                        // capture thread, per frame
#include <cstdint>

#include "dsp/analysis/QIXSignalAnalysis.h"
#include "processing/AudioComponentBase.h"

namespace ulmarin {

class AudioSAComponent : public AudioComponentBase {
public:
    static constexpr float kMutedSpeechLevelDb = -50.0f;  // a muted frame must be above this
    static constexpr float kVadSpeechThreshold = 0.92f;   // VAD mean that counts as speech
    static constexpr int kVadSpeechRun = 32;               // consecutive frames before reporting
    static constexpr float kLevelFloorDb = -127.0f;
    static constexpr float kLevelNoDataDb = -128.0f;
    static constexpr float kSixteenBitScale = 32767.0f;

    // sampleRate: Hz, at least 1000 (below it no VAD is made); frameSize:
    // samples per frame. The VAD is created when frameSize / (rate / 1000)
    // is 10 (flags 2048) or 20 ms (flags 0).
    AudioSAComponent(uint32_t sampleRate, uint32_t frameSize);
    ~AudioSAComponent() override;
    AudioSAComponent(const AudioSAComponent&) = delete;
    AudioSAComponent& operator=(const AudioSAComponent&) = delete;

    uint32_t Process(AudioDataShare& share) override;
    uint32_t Reset() override;
    // Created -> Inited (creates the analysis); returns the state after the
    // call.
    uint32_t Init() override;

    // Level of n samples (full scale 1.0): max(-127, 10 x log10(mean square
    // + 1e-20)) dB in single precision; -128 for null data or n < 1.
    void CaulateAudioLevel(const float* data, int n);
    // One VAD frame: true on the 32nd and every further consecutive frame
    // whose mean of the five speech probabilities is above 0.92; false
    // without data or VAD.
    bool GetRvnVadStatus(const float* data);

    uint32_t GetState() const { return m_state; }
    uint32_t SampleRate() const { return m_sampleRate; }
    uint32_t FrameSize() const { return m_frameSize; }
    float Level() const { return m_level; }        // dB
    int VadRun() const { return m_vadRun; }        // frames
    bool HasVad() const { return m_vad != nullptr; }
    int VadFlags() const { return m_vadFlags; }     // flags the VAD was made with; -1 none
    // The share's analysis record of the last analysed frame; null before
    // the first.
    const CQIXSignalAnalysisstruct* LastAnalysisRecord() const { return m_lastRecord; }

private:
    const uint32_t m_sampleRate;
    const uint32_t m_frameSize;
    uint32_t m_state = kAudioModuleStateCreated;
    ISigAnaly* m_analysis = nullptr;
    uint32_t m_rateCopy;
    void* m_vad = nullptr;
    int m_vadFlags = -1;
    int m_vadRun = 0;
    float m_level = kLevelFloorDb;
    const CQIXSignalAnalysisstruct* m_lastRecord = nullptr;
};

}  // namespace ulmarin
