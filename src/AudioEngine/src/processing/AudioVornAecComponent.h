#pragma once
// The in-house ("Vorn") echo canceller as a record-chain component, in
// either generation: generation 1 (mono render) when
// aec_property.vorn_aec_enable asks for it, generation 2 (stereo render,
// non-causal delay estimation, joint-NLP types) when
// aec_property.stereo_aec_enable does; generation 2 replaces generation 1,
// never the other way round. Both run only at 48000 Hz on 480-sample frames.
//
// Non-causal alignment (generation 2): when the far end is content audio
// the machine plays itself (sharing), the echo can reach the microphone
// before the reference does and the delay estimate turns negative. The
// component then delays the near samples (in place, aec_property.near_data)
// by whole frames through a ring of 11 past frames ("lookback"), restarts
// the canceller's non-causal estimator with causal delay 1, and drops the
// lookback once sharing has stopped and the microphone is quiet. Two
// policies: a fixed lookback of 3 frames, or an adaptive one (up to 10).
//
// Threads:
//  1. Construction, Init and destruction: the engine thread, inside the
//     chain's Init/UnInit (Init allocates the lookback ring).
//  2. CheckConfig, Process, Reset, UpdateAECInfoForLog: the record chain's
//     I/O thread, one frame at a time; no lock. They allocate nothing,
//     except CheckConfig on the frame whose enable first asks for a
//     canceller (it creates and initialises it there, once per enable).
//  3. Traces: creation, reset, alignment changes (level 2); failures at
//     most once every 6000 of a kind (level 1).
//
// Ownership: the component owns its cancellers and ring. The share's
// buffers stay the chain's (near_data at least near_samples floats, at most
// 1920 of them are delayed; out_data and linear_out_data 480 floats).
//
//   ulmarin::AudioVornAecComponent vorn(48000, 480);
//   vorn.Init();
//   vorn.CheckConfig(share);                      // every frame
//   if (vorn.GetInitStatus()) { vorn.Process(share); vorn.UpdateAECInfoForLog(share); }
#include <cstdint>
#include <vector>

#include "processing/EchoCancellerFrameLog.h"
#include "processing/IAudioEchoCancellerComponent.h"

namespace EchoCancellerOpt {
class EchoCancellerImpl;
}
namespace EchoCanceller {
class EchoCancellerImpl;
}

namespace ulmarin {

class AudioVornAecComponent final : public IAudioEchoCancellerComponent {
public:
    static constexpr uint32_t kRate = 48000;        // the only rate with a canceller, Hz
    static constexpr uint32_t kFrame = 480;         // samples per frame
    static constexpr int kTail = 544;               // samples from near input to canceller output
    static constexpr uint32_t kSplitPoint = kFrame - (kTail % kFrame);  // 416
    static constexpr int kRingEntries = 11;
    static constexpr uint32_t kRingRoom = 1920;     // floats per ring entry
    static constexpr int kFixedLookback = 3;        // frames, fixed policy
    static constexpr int kMaxLookback = 10;         // frames, adaptive policy
    static constexpr int32_t kDefaultDelayValidThreshold = 36;  // percent

    // rate: Hz (a canceller is created only at 48000); frame: samples.
    AudioVornAecComponent(uint32_t rate, uint32_t frame);
    ~AudioVornAecComponent() override;
    AudioVornAecComponent(const AudioVornAecComponent&) = delete;
    AudioVornAecComponent& operator=(const AudioVornAecComponent&) = delete;

    // Created -> Inited, the lookback ring zeroed; returns the state.
    uint32_t Init() override;
    // One frame: the canceller's result; -1 unless Inited or without a
    // canceller (the component is then no longer ready). A frame the
    // canceller refuses (-1; also near_samples or far_samples below 480)
    // passes the near samples on (aec_property.out_data = near_data).
    uint32_t Process(AudioDataShare& share) override;
    // Resets the cancellers (lookback and ring kept); 0, or -1 without one.
    uint32_t Reset() override;
    void CheckConfig(AudioDataShare& share) override;
    bool GetInitStatus() const override { return m_ready; }
    uint32_t GetType() const override { return m_type; }
    // -1 also for near_samples or far_samples below 480.
    int32_t UpdateAECInfoForLog(AudioDataShare& share) override;
    // No online record of this canceller goes into the alpha layout: -1.
    int32_t GetMetricsOnline(UlmarinAEAECMetricsOnline* record) const override;

    // The alignment policies (Process calls them); 0 or a TAV_E_* code.
    uint32_t CorrectAECNonCausalAlignment(AudioDataShare& share);
    uint32_t AdaptiveCorrectAECNonCausalAlignment(AudioDataShare& share);
    // ResetNonCausalDelayEstimation, then SetEstDelay with `delays`.
    void ResetNonCausalAndSetCausalDelay(const std::vector<int32_t>& delays);

    uint32_t State() const { return m_state; }
    uint32_t FrameSize() const { return m_frame; }
    int Tail() const { return m_tail; }
    int Lookback() const { return m_lookback; }
    int HistoricalLookback() const { return m_historicalLookback; }
    int CausalDelay() const { return m_causalDelay; }
    bool Correcting() const { return m_correcting; }
    int DelayExcess() const { return m_delayExcess; }
    float QuietLevel() const { return m_quietLevel; }
    float DelayedNearPower() const { return m_log.DelayedNearPower(); }
    int RingIndex() const { return m_ringIndex; }
    EchoCancellerOpt::EchoCancellerImpl* SecondGeneration() const { return m_opt; }
    EchoCanceller::EchoCancellerImpl* FirstGeneration() const { return m_gen1; }

private:
    void ResetNonCausalAndSetCausalDelay(int32_t delay);
    // Stores n near samples (n <= kRingRoom) in ring entry `slot` and
    // replaces them by the entry `lookback` frames older (lookback 0..10).
    void DelayThroughRing(float* near, uint32_t n, int slot, int lookback);
    float* Ring(int i) { return m_ring + static_cast<size_t>(i) * kRingRoom; }

    EchoCancellerOpt::EchoCancellerImpl* m_opt = nullptr;
    EchoCanceller::EchoCancellerImpl* m_gen1 = nullptr;
    uint32_t m_type = 0;
    uint32_t m_state = kAudioModuleStateCreated;
    uint32_t m_rate;
    uint32_t m_frame;
    bool m_ready = false;
    int m_tail = kTail;
    EchoCancellerFrameLog m_log{kSplitPoint};
    int m_historicalLookback = 0;
    int m_lookback = 0;
    int m_causalDelay = 0;
    float* m_ring = nullptr;  // kRingEntries x kRingRoom
    int m_ringIndex = 0;
    bool m_correcting = false;
    int m_delayExcess = 0;
    float m_quietLevel = 0.0f;
    std::vector<int32_t> m_delayArg;  // one entry, sized at construction
};

// The in-house component for the chains' factories.
IAudioEchoCancellerComponent* CreateVornEchoCancellerComponent(uint32_t rate, uint32_t frame);

}  // namespace ulmarin
