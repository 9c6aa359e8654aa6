#pragma once
// Level meter of the stream-encode channel: the chain base's smoothed
// output level, reported in dB (10 x log10(x + 1e-20), floored at -127) on
// frames 1, 501, 1001, ...
//
// Threads: Init and Reset on the control thread while no data flows; Run on
// the capture I/O thread (no allocation, no lock).
//
//   ulmarin::AudioLevelUpdate meter(48000, 480);
//   meter.Share().time_domain.out_data = frame; ...out_samples = 480;
//   if (meter.Run()) trace(meter.AverageDb(), meter.MaximumDb(), meter.MinimumDb());
#include "processing/AudioProcessingBase.h"

namespace ulmarin {

class AudioLevelUpdate : public AudioProcessingBase {
public:
    static constexpr uint32_t kReportPeriod = 500;  // frames

    AudioLevelUpdate(unsigned sampleRate, unsigned frameLength) : AudioProcessingBase(sampleRate, frameLength) {}

    // Resets; no state transit.
    uint32_t Init() override { return Reset(); }
    uint32_t UnInit() override { return 0; }

    // Levels of the frame the share points at; true on a report frame, when
    // the three dB values were refreshed.
    bool Run();
    // Output maximum and minimum back to 0 and 1e10 (after each report).
    void ResetOutputPair() { m_outputLevel = {0.0f, 1e10f}; }

    float AverageDb() const { return m_averageDb; }
    float MaximumDb() const { return m_maximumDb; }
    float MinimumDb() const { return m_minimumDb; }

private:
    float m_averageDb = 0.0f;
    float m_maximumDb = 0.0f;
    float m_minimumDb = 0.0f;
};

// max(-127, 10 x log10(x + 1e-20)).
float LevelToDb(float meanSquare);

}  // namespace ulmarin
