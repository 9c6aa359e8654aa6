#pragma once
// The alpha echo canceller as a chain component. Per frame it hands the
// near-end samples and the far-end reference of the chain's share to one
// alpha canceller (AAEC::CreateIAECInst), which writes the echo-free output
// and the linear-filter output into the share's buffers, and copies the
// canceller's figures (delay, noise power, echo and double-talk state) into
// aec_property for the gain controls, record 7 and the period statistics.
// The record chain runs it as its default canceller, the far-end voice
// cancel chain as its canceller, the playback chain as its noise reducer.
//
// Threads:
//  1. Construction, Init and destruction: the engine thread, inside the
//     chain's Init/UnInit (Init creates the canceller and allocates).
//  2. Process, Reset, CheckConfig, UpdateAECInfoForLog, GetMetricsOnline and
//     MakeNRDecision: the chain's I/O thread, one frame at a time; they
//     allocate nothing and take no lock. Traces only when settings are
//     applied or a reset is asked.
//
// Ownership: the component owns the canceller it creates. The share's
// buffers stay the chain's; out_data and linear_out_data must hold
// near_samples floats each, far_data far_samples floats.
//
// The canceller is used only after the first CheckConfig that finds
// aec_property.config_changed set (the chains raise it when configured);
// until then, or with aec_property.enable off, a frame passes unchanged
// (aec_property.out_data = near_data) with the figures of a switched-off
// canceller (noise -120 dB).
//
//   ulmarin::AudioAecComponent aec(48000, 480, 48000 * 16 / 1000);
//   aec.Init();
//   aec.Process(share);              // once per 10 ms frame
//   aec.UpdateAECInfoForLog(share);
#include <cstdint>

#include "processing/EchoCancellerFrameLog.h"
#include "processing/IAudioEchoCancellerComponent.h"

namespace AAEC {
class IAECEx;
}

namespace ulmarin {

class AudioAecComponent final : public IAudioEchoCancellerComponent {
public:
    static constexpr float kNoiseOffDb = -120.0f;     // noise figure while the canceller is off
    static constexpr int kNrFreezeFrames = 5;         // frames the NR stays frozen after freeze state 4
    static constexpr float kNrDecisionLevelDb = -50.0f;

    // rate: Hz, 16000 or 48000 (the canceller exists only there); frame:
    // samples per frame (rate / 100); tail: filter tail in samples
    // (rate x 16 / 1000 in the record and far-end chains). Nothing is created.
    AudioAecComponent(uint32_t rate, uint32_t frame, uint32_t tail);
    ~AudioAecComponent() override;
    AudioAecComponent(const AudioAecComponent&) = delete;
    AudioAecComponent& operator=(const AudioAecComponent&) = delete;

    // Created -> Inited: creates the canceller (null at an unsupported rate;
    // the component then passes frames through). Returns the state after
    // the call (2, or the unchanged state when it was not Created).
    uint32_t Init() override;
    // One frame: -1 unless Inited, 0 when the frame passed unchanged, else
    // the canceller's result (1 processed, -1 refused: the near samples
    // then pass unchanged).
    uint32_t Process(AudioDataShare& share) override;
    // -1 without an active canceller, else 0 (canceller and NR decision reset).
    uint32_t Reset() override;
    void CheckConfig(AudioDataShare& share) override;
    bool GetInitStatus() const override { return m_state == kAudioModuleStateInited && m_created != nullptr; }
    uint32_t GetType() const override { return kAudioEchoCancellerAlpha; }
    // Powers and statistics of the frame; -1 for a null data pointer or
    // near_samples / far_samples below the frame size.
    int32_t UpdateAECInfoForLog(AudioDataShare& share) override;
    int32_t GetMetricsOnline(UlmarinAEAECMetricsOnline* record) const override;
    // Hysteresis over blocks of 4 frames on a level in dB (on at 200 blocks
    // of >= -50 dB, off at 120 blocks below); returns the block counter.
    int MakeNRDecision(float levelDb);

    uint32_t State() const { return m_state; }
    uint32_t SplitPoint() const { return m_splitPoint; }
    int TailMinusFrame() const { return m_tailMinusFrame; }
    bool HasActiveCanceller() const { return m_active != nullptr; }
    AAEC::IAECEx* ActiveCanceller() const { return m_active; }
    bool NrDecision() const { return m_nrDecision != 0; }
    uint32_t ProcessedFrames() const { return m_processedFrames; }
    // The near power of the frame-long window that ends one tail before the
    // end of the last frame given to UpdateAECInfoForLog.
    float DelayedNearPower() const { return m_log.DelayedNearPower(); }

private:
    uint32_t m_rate;
    uint32_t m_frame;
    uint32_t m_tail;
    AAEC::IAECEx* m_active = nullptr;
    uint32_t m_state = kAudioModuleStateCreated;
    int m_nrFreezeCounter = kNrFreezeFrames;
    AAEC::IAECEx* m_created = nullptr;
    int m_tailMinusFrame;
    uint32_t m_splitPoint = 0;
    int m_nrDecisionCounter = 0;
    int m_blockFrames = 0;
    int m_blockHits = 0;
    uint8_t m_nrDecision = 0;
    uint32_t m_processedFrames = 0;
    EchoCancellerFrameLog m_log;
};

// The alpha component for the chains' factories.
IAudioEchoCancellerComponent* CreateAlphaEchoCancellerComponent(uint32_t rate, uint32_t frame, uint32_t tail);

}  // namespace ulmarin
