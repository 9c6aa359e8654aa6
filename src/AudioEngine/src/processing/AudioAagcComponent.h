#pragma once
// The record chain's microphone (analog) gain control. Once per 10 ms frame
// it runs one analog-AGC algorithm over the frame and writes the microphone
// volume the algorithm wants into the share's aagc_property; it never touches
// a device (the system-volume processor reads the target from the bus and
// sets the device volume).
//
// Two generations, chosen per frame by dagc_property.new_agc_enable:
//  - old (algorithm type 0): the device volume scale 0..65535; Process gives
//    aagc_property.target_volume = current target + the algorithm's step,
//    clamped to 3276..65535 (5 % .. 100 %), and hands the algorithm an upper
//    adjust limit from the noise estimate (3.15 at -55 dB and below, 1.0 at
//    -45 dB and above, linear between; lower limit 0.8);
//  - new (type 1, or 2 with new_agc_v2_enable; always 1 in the multi-talk
//    mode agc_config_type 2): dB on the device's dB range; Process analyses
//    the frame, PostProcess writes aagc_property.target_volume_db.
// With the old AGC the chain calls ClipDetect before the echo canceller and
// Process after signal analysis; with the new AGC Process before the echo
// canceller and PostProcess after the digital AGC.
//
// Share fields: aagc_property (enable, input buffer and samples, volumes
// 0..65535 and dB range, clip check, neural VAD, hold, adaptive level, gain,
// clip count), sa_property (analysis record, audio and noise level in dB),
// time_domain.record_data for ClipDetect, dagc_property.new_agc_enable /
// new_agc_v2_enable, agc_config_type, post_agc_talk_flag, vad_result,
// aec_property.aec_state, dagc_target_gain, dagc_v2_flag_1/2, and
// agc_optimal_property (optimal_use_state 4: apply optimal_analog_db and
// optimal_min_out_level once per Reset); the capture mute of varod.
//
// Threads:
//  1. Construction, Init and destruction run on the engine thread while the
//     chain does not run.
//  2. Process, PostProcess, ClipDetect and Reset run on the record chain's
//     capture I/O thread; no lock. In steady state they allocate nothing.
//     The frame on which the share asks for another generation or version
//     creates the wanted algorithm instance and deletes the other one
//     (one allocation and one free per settings change, never per frame).
//  3. Results cross to other threads only through the bus copy of the share.
//
// Ownership: the component owns its algorithm instances. The share and the
// buffers it points at belong to the chain.
//
// Results: Process / PostProcess return TAV_E_WRONG_STATE unless Inited; -1
// for a null frame buffer, a frame of another size than the constructor's,
// or (old path) a muted capture; otherwise the algorithm's result (0 when
// no instance could be created).
//
//   ulmarin::AudioAagcComponent aagc(48000, 480);
//   aagc.Init();
//   share.aagc_property.input_buffer = frame; share.aagc_property.input_samples = 480;
//   aagc.Process(share);           // each frame, capture thread
#include <cstdint>

#include "dsp/gain/IAnalogAGC.h"
#include "foundation/AeTrace.h"
#include "processing/AudioComponentBase.h"

namespace ulmarin {

// Where the component gets and returns its algorithm instances; the default
// is the analog-AGC family's factory. Tests hand in their own.
struct AagcInstanceFactory {
    IAnalogAGC* (*create)(uint32_t micLevel, int sampleRate, int type);
    void (*destroy)(IAnalogAGC* inst);
};
AagcInstanceFactory DefaultAagcInstanceFactory();

class AudioAagcComponent : public AudioComponentBase {
public:
    static constexpr uint32_t kVolumeMax = 65535;
    static constexpr uint32_t kVolumeMin = 3276;  // 5 % of the scale
    static constexpr float kLowerAdjustLimit = 0.8f;
    static constexpr float kUpperAdjustLimit = 3.15f;
    static constexpr int kLimitHoldFrames = 100;

    // sampleRate: Hz, handed to the algorithm; frameSize: samples per frame
    // (rate / 100), the only input_samples accepted.
    AudioAagcComponent(uint32_t sampleRate, uint32_t frameSize);
    AudioAagcComponent(uint32_t sampleRate, uint32_t frameSize, AagcInstanceFactory factory);
    ~AudioAagcComponent() override;
    AudioAagcComponent(const AudioAagcComponent&) = delete;
    AudioAagcComponent& operator=(const AudioAagcComponent&) = delete;

    uint32_t Process(AudioDataShare& share) override;
    // Limit countdown 0, upper limit 3.15, optimal parameters not applied,
    // Reset on each instance; 0.
    uint32_t Reset() override;
    // Created -> Inited; returns the state after the call (2 on success).
    uint32_t Init() override;
    // Engine thread, after Init: creates the instance the first frame would
    // (the form share asks for), so that the capture thread does not.
    void Prepare(const AudioDataShare& share);

    uint32_t PostProcess(AudioDataShare& share);
    // Clip flag := more than 10 % of time_domain.record_data above 0.95 in
    // magnitude; -1 for null data, else 0.
    uint32_t ClipDetect(AudioDataShare& share);
    uint32_t UpdateSystemVolume() { return 0; }
    void AdjustVolume() {}

    // Upper adjust limit for a noise estimate in dB (3.15 .. 1.0).
    static float UpperLimitForNoise(float noiseDb);

    ModuleState State() const { return m_state; }
    bool HasOldInstance() const { return m_oldInst != nullptr; }
    // GetAgcType of the new-generation instance, -1 without one.
    int NewInstanceType() const;
    float NoiseEstimateDb() const { return m_noiseLevelDb; }
    float AudioEstimateDb() const { return m_audioLevelDb; }
    float UpperAdjustLimit() const { return m_upperLimit; }
    int LimitCountdown() const { return m_limitCountdown; }
    int ClipFlag() const { return m_clipFlag; }

private:
    uint32_t ProcessOld(AudioDataShare& share);
    uint32_t ProcessNew(AudioDataShare& share);
    void SelectNewInstance(const AudioDataShare& share);
    void DeleteOld();
    void DeleteNew();
    bool FrameUsable(const AudioAAGCProperty& p);

    AagcInstanceFactory m_factory;
    uint32_t m_sampleRate;
    uint32_t m_frameSize;
    ModuleState m_state = kAudioModuleStateCreated;
    IAnalogAGC* m_oldInst = nullptr;
    IAnalogAGC* m_newInst = nullptr;
    uint32_t m_lastVolume = 65536;  // above the scale: the first frame hands the volume over
    float m_noiseLevelDb = -90.0f;
    float m_audioLevelDb = -20.0f;
    int m_limitCountdown = 0;
    float m_upperLimit = kUpperAdjustLimit;
    int m_clipFlag = 0;
    bool m_optimalApplied = false;
    QixAeHotPathCounter m_infoTrace;
    QixAeHotPathCounter m_sizeTrace;
    QixAeHotPathCounter m_nullBufferTrace;
    QixAeHotPathCounter m_nullDataTrace;
};

}  // namespace ulmarin
