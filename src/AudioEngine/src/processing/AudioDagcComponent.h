#pragma once
// Digital gain control of one 10 ms frame of a processing chain (record,
// playback, far-end voice cancel). It chooses a digital-AGC algorithm from
// the share, keeps its configuration current, builds the per-frame control
// parameters from the analog AGC's state, runs the algorithm from
// dagc_property.input_buffer into dagc_property.output_buffer and adds the
// frame to the speech statistics of dagc_property.statistics.
//
// Algorithm choice (per frame, from the share):
//  - dagc_property.new_agc_enable clear: type 2 (the compression-curve AGC,
//    on the 16-bit scale), configured through CheckConfig;
//  - set: type 3 in the multi-talk mode (agc_config_type 2), type 7 for
//    playback (agc_config_type 3), otherwise 7 with new_agc_v2_enable and 3
//    without; dagc_property.fixed_gain_enable applies fixed_gain instead.
//  - dagc_property.enable clear: output_buffer := input_buffer (bypass, -1);
//    dagc_property.bnr_agc_enable set: the input is copied to the output.
//
// Share fields: dagc_property (enable, bnr_agc_enable, new_agc_enable,
// new_agc_v2_enable, fixed_gain_enable / fixed_gain / fixed_gain_previous,
// is_mic, reset_request, config_changed, rtc_parameters, the buffers, powers,
// levels, applied_gain, far_talk_flag, statistics), agc_config_type (0/1
// normal, 2 multi-talk, 3 playback), aec_property.aec_state,
// post_agc_talk_flag, post_agc_parameters[3..5], bnr_latency,
// mic_device_flag, the aagc_property dB fields, vad_result,
// dagc_target_gain, dagc_applied_gain, dagc_v2_*, and of the optimal AGC
// agc_optimal_property.enable, dagc_optimal_state (3 -> 4 when handed over),
// dagc_optimal_gain, dagc_adaption_flag.
//
// Threads:
//  1. Construction, Init, Prepare and destruction run on the engine thread
//     while the chain does not run.
//  2. Process, ProcessForMetrics, CheckConfig and Reset run on the chain's
//     I/O thread; no lock. In steady state they allocate nothing. The frame
//     on which the share asks for another algorithm creates it and destroys
//     the previous one, and the first ProcessForMetrics creates its VAD
//     instance (one allocation per settings change, never per frame);
//     Prepare makes the instances of the configured settings beforehand.
//
// Ownership: the component owns its algorithm instances. The share and its
// buffers belong to the chain; output_buffer must hold input_samples
// samples (the bypass copy is bounded by output_samples).
//
// Results of Process: 0 when the frame went through the copy or an algorithm
// (or no algorithm could be created); -1 when not Inited, a buffer is null
// or the digital AGC is off.
//
//   ulmarin::AudioDagcComponent dagc(48000);
//   dagc.Init();
//   share.dagc_property.input_buffer = in;   share.dagc_property.input_samples = 480;
//   share.dagc_property.output_buffer = out; share.dagc_property.output_samples = 480;
//   dagc.Process(share);               // each frame, the chain's I/O thread
#include <cstdint>

#include "dsp/gain/IClientJorvaAgc.h"
#include "foundation/AeTrace.h"
#include "processing/AudioComponentBase.h"

namespace ulmarin {

// Where the component gets and returns its algorithm instances; the default
// is the digital-AGC family's factory. Tests hand in their own.
struct DagcInstanceFactory {
    int (*create)(IClientJorvaAgc** out, tagAGCParameters params, int type);
    int (*destroy)(IClientJorvaAgc* inst);
};
DagcInstanceFactory DefaultDagcInstanceFactory();

class AudioDagcComponent : public AudioComponentBase {
public:
    static constexpr int kOldType = 2;
    static constexpr int kNewType = 3;
    static constexpr int kNewTypeV2 = 7;
    static constexpr uint32_t kMultiTalkMode = 2;
    static constexpr uint32_t kPlaybackMode = 3;

    // sampleRate: Hz (frames of rate / 100 samples).
    explicit AudioDagcComponent(uint32_t sampleRate);
    AudioDagcComponent(uint32_t sampleRate, DagcInstanceFactory factory);
    ~AudioDagcComponent() override;
    AudioDagcComponent(const AudioDagcComponent&) = delete;
    AudioDagcComponent& operator=(const AudioDagcComponent&) = delete;

    uint32_t Process(AudioDataShare& share) override;
    // ResetAgc on every instance; 0.
    uint32_t Reset() override;
    // Created -> Inited: 0; any other state: -1, nothing changed.
    uint32_t Init() override;

    // VAD and power of the input buffer without touching the samples:
    // input_power = output_power = mean square, statistics.speech_flag when
    // the power is above -70 dB and the mean VAD above 0.7; -1 for a null
    // input buffer, else 0.
    uint32_t ProcessForMetrics(AudioDataShare& share);
    // Engine thread, once the chain is configured: creates the algorithm the
    // next frames select (the new AGC for newAgcMode when share enables it,
    // else the old one, and the metrics VAD when forMetrics), so the audio
    // thread's first frame allocates nothing. A later mode change still
    // re-creates on the frame that meets it.
    void Prepare(const AudioDataShare& share, uint32_t newAgcMode, bool forMetrics);
    // Applies a raised dagc_property.config_changed to the type-2 instance
    // and clears it.
    void CheckConfig(AudioDataShare& share);

    // Mean of the squares; -12800 for a null pointer or count below 1.
    static float ComputeAudioPower(const float* samples, int count);
    // The control parameters the new generation gets for this share.
    static tag_NewDagcControlParameters BuildControlParameters(const AudioDataShare& share);

    ModuleState State() const { return m_state; }
    uint32_t SampleRate() const { return m_sampleRate; }
    bool HasOldInstance() const { return m_oldInst != nullptr; }
    // GetAgcType of the new-generation instance, -1 without one.
    int NewInstanceType() const;
    bool HasMetricsInstance() const { return m_metricsInst != nullptr; }
    // The control parameters of the last new-generation frame.
    const tag_NewDagcControlParameters& ControlParameters() const { return m_control; }

private:
    uint32_t ProcessOld(AudioDataShare& share);
    uint32_t ProcessNew(AudioDataShare& share);
    void SelectNewInstance(uint32_t mode, bool v2);
    IClientJorvaAgc* Create(int type);
    void Destroy(IClientJorvaAgc*& inst);
    void UpdateStatistics(AudioDataShare& share);

    DagcInstanceFactory m_factory;
    tagAGCParameters m_params;
    tag_NewDagcControlParameters m_control;
    IClientJorvaAgc* m_oldInst = nullptr;
    IClientJorvaAgc* m_newInst = nullptr;
    IClientJorvaAgc* m_metricsInst = nullptr;
    uint32_t m_sampleRate;
    ModuleState m_state = kAudioModuleStateCreated;
    bool m_firstCallTraced = false;
    QixAeHotPathCounter m_levelTrace;
};

}  // namespace ulmarin
