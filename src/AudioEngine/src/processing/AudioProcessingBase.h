#pragma once
// Base of every processing chain (record, playback, mixing-and-routing,
// far-end voice cancel) and of the stream-encode channel's level meter: the
// chain's life cycle (Init and UnInit only), its own per-frame share, its
// rate and frame length, a DC remover for its input, the engine's event and
// metrics sinks, and the running input, output and mixer levels.
//
// Threads:
//  1. Construction, Init, UnInit and destruction run on the engine thread
//     ("a-engine") while the chain is not processing.
//  2. Process (of the derived chain), Reset and UpdateProcessedAudioLevel run
//     on the one device I/O thread that runs the chain; they allocate nothing.
//  3. SetProcessingAudioEventSink may run on a control thread while the chain
//     runs: the event sink is guarded by the sink lock. The metrics sink is
//     set before the chain runs.
//
// Ownership: the sinks are not owned. The work buffers belong to the derived
// chain, which allocates them in Init and frees them in UnInit.
//
// Levels are linear mean squares (readers convert to dB); each level pair
// keeps {maximum, minimum} since the last Reset and starts at {0, 1e10}.
//
//   class MyChain : public ulmarin::AudioProcessingBase {
//       uint32_t Init() override { ...; return TransitInit("MyChain") ? 0 : 1; }
//   };
#include <cstdint>
#include <memory>

#include "channel/AudioDataShare.h"
#include "channel/AudioProcessingStateBase.h"
#include "moru/MrMutex.h"

class CPrePosDcRemove;
class IQixAudioMetricsDataSink;
class IQixAeEventSink;

namespace ulmarin {

struct AudioLevelPair {
    float maximum;
    float minimum;
};

class AudioProcessingBase : public AudioProcessingStateBase {
public:
    AudioProcessingBase();
    // sampleRate: Hz (16000, 24000, 32000, 44100 or 48000); frameLength:
    // samples per channel of one frame (rate / 100 for 10 ms).
    AudioProcessingBase(unsigned sampleRate, unsigned frameLength);
    ~AudioProcessingBase() override;
    AudioProcessingBase(const AudioProcessingBase&) = delete;
    AudioProcessingBase& operator=(const AudioProcessingBase&) = delete;

    // Stores the sink under the sink lock; 0.
    virtual uint32_t SetProcessingAudioEventSink(IQixAeEventSink* sink);
    // Stores a non-null sink (null keeps the previous one); 0.
    uint32_t SetAudioMetricsDataSinkInst(IQixAudioMetricsDataSink* sink);
    // Frame counter to 0, level pairs to {0, 1e10}; 0. Chains override it
    // and reset their components too.
    virtual uint32_t Reset();

    // Smooths the output, input and mixer levels of this frame into the
    // share (rise at once, fall 0.2 x new + 0.8 x old) and updates the pairs.
    void UpdateProcessedAudioLevel();

    AudioDataShare& Share() { return m_share; }
    const AudioDataShare& Share() const { return m_share; }
    unsigned SampleRate() const { return m_sampleRate; }
    unsigned FrameLength() const { return m_frameLength; }
    uint32_t FrameCount() const { return m_frameCount; }
    const AudioLevelPair& InputLevelPair() const { return m_inputLevel; }
    const AudioLevelPair& OutputLevelPair() const { return m_outputLevel; }
    const AudioLevelPair& MixerLevelPair() const { return m_mixerLevel; }
    IQixAudioMetricsDataSink* MetricsSink() const { return m_metricsSink; }

protected:
    // Calls the event sink under the sink lock; TAV_E_POINTER without one.
    int NotifyEvent(int32_t type, const void* data, unsigned size);

    unsigned m_sampleRate = 0;
    unsigned m_frameLength = 0;
    AudioDataShare m_share;
    float* m_outBufferA = nullptr;
    float* m_outBufferB = nullptr;
    uint32_t m_bufferLength = 0;  // floats in each work buffer
    uint32_t m_frameCount = 0;
    int m_speechHoldCount = 0;    // left alone by Init and Reset
    AudioLevelPair m_inputLevel{0.0f, 1e10f};
    AudioLevelPair m_outputLevel{0.0f, 1e10f};
    AudioLevelPair m_mixerLevel{0.0f, 1e10f};
    IQixAudioMetricsDataSink* m_metricsSink = nullptr;
    IQixAeEventSink* m_eventSink = nullptr;
    std::unique_ptr<CPrePosDcRemove> m_dcRemove;
    CMrMutexThreadRecursive m_sinkLock;
};

// p when p > old, else 0.2 x p + 0.8 x old.
float SmoothLevel(float old, float p);

}  // namespace ulmarin
