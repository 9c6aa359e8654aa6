#pragma once
// The real-time status processor: a bus processor that moves engine-wide
// status into the metrics store on every hand-over (the microphone-volume
// histogram and a pending playback quality value) and keeps running noise
// statistics of the echo canceller for the record, playback and audio-content
// rings, reporting each ring's echo-canceller record to the store under its
// location (record 1, playback 2, audio content 3).
//
// Threads:
//  1. Construction and destruction: the engine's control thread.
//  2. OnStart, OnCall and OnShutDown: the processor's "urt-proc" thread (the
//     bus drives them). No lock of its own; the pending-quality flag of the
//     settings record is consumed with one atomic exchange.
//
// Noise statistics (per ring, restarted at every successful OnStart): the
// values are magnitudes, the negated noise level of the canceller (dB). A
// block counts into the frame count always; its magnitude enters the mean,
// minimum and maximum only when it is not the first block after a restart
// and its level lies strictly between -80 and -10 dB. The newest block of a
// snapshot is the one reported (its echo-canceller summary with the figures
// so far); it enters the statistics at the next call. Until a block entered,
// the figures report kNoFigure.
//
// Ownership: the metrics store and the bus service stay the engine's; the
// store must outlive OnShutDown.
//
//   ulmarin::AudioRealtimeStatusParsing status(&metrics);
//   bus.Register(&status, &service);   // the bus calls OnStart on urt-proc
//   bus.Start();
#include <cstdint>

#include "channel/AudioModuleStateBase.h"
#include "channel/IUnRTProcessor.h"

class CAudioMetrics;
struct tagQIXAEAecLocationMetrics;

namespace ulmarin {

struct AudioDataShare;

class AudioRealtimeStatusParsing : public IUnRTProcessor {
public:
    // AEC locations of the metrics store.
    enum Location : int { kLocationRecord = 1, kLocationPlayback = 2, kLocationAudioContent = 3 };
    static constexpr float kLowestNoiseDb = -80.0f;   // dB, exclusive
    static constexpr float kHighestNoiseDb = -10.0f;  // dB, exclusive
    static constexpr uint32_t kNoFigure = 128;        // reported before any block entered

    struct NoiseStatistics {
        uint32_t frames = 0;  // blocks counted since the restart
        uint32_t entered = 0; // blocks whose magnitude entered the figures
        float mean = 0.0f;    // dB magnitude
        float minimum = 0.0f;
        float maximum = 0.0f;
        bool has_pending = false;  // the newest block of the last call
        float pending_db = 0.0f;   // its noise level, dB
    };

    // metrics: may be null (the processor then never becomes Inited).
    explicit AudioRealtimeStatusParsing(CAudioMetrics* metrics);
    ~AudioRealtimeStatusParsing() override = default;

    // From Created only (else TAV_E_AUDIO_FAIL). Inited when a metrics store
    // is set; 0.
    uint32_t OnStart(AudioBusService* service) override;
    // From Inited only (else TAV_E_AUDIO_FAIL): forgets the store; Stopped.
    uint32_t OnShutDown() override;
    uint32_t OnReset() override { return 0; }
    // Inited only (else TAV_E_AUDIO_FAIL). 0.
    uint32_t OnCall(AudioDataBlockAccessorArray blocks) override;

    ModuleState State() const { return m_state; }
    // 0 record, 1 playback, 2 audio content (tests and tools).
    const NoiseStatistics& Statistics(int ring) const { return m_stats[ring]; }

private:
    void ResetStatistics();
    void CheckEngineStatus();
    void CheckRing(const AudioDataBlockAccessor& ring, NoiseStatistics& stats, Location location);
    static void Enter(NoiseStatistics& stats, float noiseDb);
    static void FillFigures(const NoiseStatistics& stats, tagQIXAEAecLocationMetrics& out);

    CAudioMetrics* m_metrics;
    AudioBusService* m_service = nullptr;
    ModuleState m_state = kAudioModuleStateCreated;
    NoiseStatistics m_stats[3];
};

}  // namespace ulmarin
