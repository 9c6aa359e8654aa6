#pragma once
// Base of the four channel kinds (record, stream-encode, playback, share):
// the channel life cycle, the channel's own processing record with the
// settings the engine and the channel manager write, and the marks that tell
// the channel's data callback to re-apply its settings or reset processing.
//
// Threads:
//  1. Life-cycle operations and setters: the engine's control thread.
//  2. The concrete channel's data callback (device I/O thread) reads the marks
//     and settings in its ConfigProcessing. Settings are plain fields written
//     value first and mark last; the marks are atomics (no lock).
//  3. The sharing settings (buffer, transport mode, mode) are written as one
//     step by SetSharingSettings; the mode is stored last.
//  4. LevelValue may be read from any thread: the data callback publishes
//     its chain's smoothed output power there (relaxed atomic, no lock).
//
// Ownership: the sharing reference buffer stays the channel manager's.
//
//   ch.SetAEC_NREnable(true);     // control thread: value, marks
//   ... next data callback: ConfigProcessing() sees ConfigChanged()
#include <atomic>
#include <cstdint>

#include "channel/AudioChannelStateBase.h"
#include "channel/AudioDataShare.h"
#include "channel/IAudioReferenceBuffer.h"
#include "foundation/AudioSettingsTypes.h"
#include "foundation/SharedFields.h"

namespace ulmarin {

// Single setting bytes of the share that a control thread writes and the
// I/O thread reads once per configuration pass (the dump enables): one atomic
// byte access each, as the share is a plain record.
inline void StoreSettingByte(uint8_t& b, bool on) {
    __atomic_store_n(&b, static_cast<uint8_t>(on ? 1 : 0), __ATOMIC_RELAXED);
}
inline uint8_t LoadSettingByte(const uint8_t& b) { return __atomic_load_n(&b, __ATOMIC_RELAXED); }

// The digital AGC's two parameter sets, one record: control threads write it
// whole (SetDagc_*), the I/O thread adopts it whole with the DAGC group.
struct ChannelDagcParams {
    tag_NEWDagcPara gain_control;
    tag_RTCDagcPara rtc_parameters;
};

class AudioChannelInterface : public AudioChannelStateBase {
public:
    AudioChannelInterface();
    ~AudioChannelInterface() override = default;

    uint32_t Init() override { return 0; }
    uint32_t UnInit() override { return 0; }
    // Reset (virtual), then raises config_change_.
    uint32_t Start() override;
    // Raises config_change_.
    uint32_t Stop() override;

    virtual const char* GetName() const { return "AudioChannelInterface"; }
    // Raises the DAGC, AEC and channel-level changed marks and the
    // processing-reset mark.
    virtual uint32_t Reset();
    // ResetWithoutProcess (virtual), then raises config_change_.
    virtual uint32_t StartWithoutProcessReset();
    // Raises the channel-level mark and the reset-without-processing mark.
    virtual uint32_t ResetWithoutProcess();
    virtual bool SetAEC_NREnable(bool enable);

    // Every field but dagc_max_gain; null does nothing.
    void SetDagc_TAVDagcControlParameters(const tag_NEWDagcPara* p);
    void SetDagc_RTCDagcControlParameters(const tag_RTCDagcPara* p);
    // id: text of up to `length` bytes (at most 1024 are taken, and never past
    // a terminator within them). Null does nothing.
    void SetMobileCurrentMicrophoneID(uint32_t type, const char* id, uint32_t length);
    // Taken only when cfg->length < 1024 and no earlier configuration waits
    // to be applied.
    // The record channel hands it to its capture thread as one record.
    virtual void SetAgcOptimalParamConfig(const UlmarinOptimalConfig_LocalAudioAgc* cfg);

    // Written by the channel manager.
    void SetSharingSettings(IAudioReferenceBuffer* buffer, uint32_t mode, uint32_t transportMode);
    IAudioReferenceBuffer* GetSharingReferenceBuffer() const { return m_sharingBuffer.load(std::memory_order_acquire); }
    uint32_t GetSharingMode() const { return m_sharingMode.load(std::memory_order_acquire); }
    uint32_t GetSharingTransportMode() const { return m_sharingTransportMode.load(std::memory_order_acquire); }

    // The settings record of this channel (control-thread writers).
    AudioDataShare& Share() { return m_share; }
    const AudioDataShare& Share() const { return m_share; }

    // Marks.
    void RaiseConfigChange() { m_configChange.store(true, std::memory_order_release); }
    bool ConfigChanged() const { return m_configChange.load(std::memory_order_acquire); }
    bool TakeConfigChange() { return m_configChange.exchange(false, std::memory_order_acq_rel); }
    void RequestProcessReset() { m_processReset.store(true, std::memory_order_release); }
    bool ProcessResetRequested() const { return m_processReset.load(std::memory_order_acquire); }
    bool TakeProcessReset() { return m_processReset.exchange(false, std::memory_order_acq_rel); }
    bool ResetWithoutProcessRequested() const { return m_resetWithoutProcess.load(std::memory_order_acquire); }
    bool TakeResetWithoutProcess() { return m_resetWithoutProcess.exchange(false, std::memory_order_acq_rel); }

    // Frames the capture-side stream adapter produced (read by the share channel).
    void AddFrames(uint32_t n) { m_frameCounter.fetch_add(n, std::memory_order_relaxed); }
    uint32_t FrameCount() const { return m_frameCounter.load(std::memory_order_relaxed); }

    // The current audio level: the chain's smoothed output power (linear,
    // full scale 1.0 gives 1.0 for a square wave; 0 before the first frame).
    // Any thread; the data callback publishes it with each copy-back.
    float LevelValue() const { return m_levelValue.load(std::memory_order_relaxed); }

    // BNR and related switches (control thread; read after config_change_).
    bool bnr_enable = false;
    uint32_t bnr_version = 2;  // 2 with the latest BNR, else 1
    bool latest_bnr_enable = false;
    bool mobile_latest_st_version = false;
    uint32_t bnr_profile_mode = 2;
    uint8_t bnr_talker_mode = 0;
    bool receive_call_bnr_enable = false;

    // Any thread: the DAGC parameters as last written (the share keeps a copy).
    ChannelDagcParams DagcParams() const { return m_dagcParams.Load(); }

protected:
    // Data callback only.
    void PublishLevelValue(float level) { m_levelValue.store(level, std::memory_order_relaxed); }
    // I/O thread: false (out untouched) while a control thread writes them.
    bool TryLoadDagcParams(ChannelDagcParams& out) const { return m_dagcParams.TryLoad(out); }

    AudioDataShare m_share;

private:
    std::atomic<IAudioReferenceBuffer*> m_sharingBuffer{nullptr};
    std::atomic<uint32_t> m_sharingMode{0};
    std::atomic<uint32_t> m_sharingTransportMode{0};
    std::atomic<bool> m_configChange{true};
    std::atomic<bool> m_processReset{false};
    std::atomic<bool> m_resetWithoutProcess{false};
    std::atomic<uint32_t> m_frameCounter{0};
    std::atomic<float> m_levelValue{0.0f};
    QixAeSharedRecord<ChannelDagcParams> m_dagcParams;
};

}  // namespace ulmarin
