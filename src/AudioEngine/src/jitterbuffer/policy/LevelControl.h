#pragma once
// Follows the signal and noise level of decoded 16-bit audio and derives an
// SNR that tells whether the far end is in active speech.
//
// Threads:
//  1. The jitter buffer owns the object and serialises every call under its
//     own lock: packet input (network thread), frame output and the play
//     speed (render thread), the statistics tick (timer thread).
//  2. The object is not safe for concurrent calls on its own; it takes no lock.
//     Nothing allocates.
//  3. FindLevelAndUpdate runs once per decoded frame (the buffer's UpdateSNR);
//     Reset on a frame-length change; the speech queries on frame output.
//
// Ownership: a plain value object; the sample arrays passed in are only read
// and the levels array only written.
//
//   LevelControl l;
//   l.Reset(480, 48000);                          // samples per frame, Hz; both > 0
//   float level; l.FindLevelAndUpdate(2, &level, pcm, true, nullptr, 960);
//   bool talking = l.IsActiveSpeech();
#include <cstdint>

namespace audio_jitter_buffer {

class LevelControl {
public:
    LevelControl() = default;
    virtual ~LevelControl() = default;

    // 0, or -1 (0xFFFFFFFF) when either value is not positive (nothing changes then).
    int Reset(int frameSize, int sampleRate);
    // 1 when level is not above the signal level, else 0.
    int UpdateSigAndNoise(float level);
    void UpdateSNR();

    // data/second hold 16-bit PCM; levels needs room for channels values.
    // Without samplesPerChannel (-1) planar channels sit two frame sizes
    // apart, as the older callers laid them out; with it the planar stride is
    // samplesPerChannel and at most min(samplesPerChannel, frame size)
    // samples are read per channel.
    void FindLevel(float* levels, int channels, const void* data, bool planar, const void* second,
                   int samplesPerChannel = -1);
    float FindAbsLevel(const void* data, int count);
    // Levels one or two channels; *levels receives the first channel's level
    // (the sum of both for two channels), which is also the tracker's input.
    void FindLevelAndUpdate(int channels, float* levels, const void* data, bool planar,
                            const void* second, int samplesPerChannel = -1);
    void SetSignalAndNoiseLevelAndUpdateSNR(float signal, float noise);

    bool IsActiveSpeech() const;
    int IsSpeechStat() const;
    float GetAvgSNR() const;
    float GetSNR() const;
    float GetSignalLevel() const { return m_fSignalLevel; }
    float GetNoiseLevel() const { return m_fNoiseLevel; }
    unsigned GetNumUpdates() const { return m_uNumUpdates; }
    int GetSampleRate() const { return m_nSampleRate; }
    int GetFrameSize() const { return m_nFrameSize; }

private:
    // The average SNR is taken over this many frames.
    static constexpr uint32_t kSnrHistory = 9;

    float m_fSignalLevel = 0.0f;
    float m_fNoiseLevel = 0.0f;
    float m_fSignalRise = 0.0f;
    float m_fSignalFall = 0.0f;
    float m_fNoiseRise = 0.0f;
    float m_fNoiseFall = 0.0f;
    float m_fInvFrameSize = 0.0f;
    int32_t m_nSampleRate = 0;
    int32_t m_nFrameSize = 0;
    uint32_t m_uNumUpdates = 0;
    float m_fAvgSNR = 0.0f;
    float m_fPrevAvgSNR = 0.0f;
    uint32_t m_uHistoryIndex = 0;
    float m_fSNRHistory[kSnrHistory] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
};

}  // namespace audio_jitter_buffer
