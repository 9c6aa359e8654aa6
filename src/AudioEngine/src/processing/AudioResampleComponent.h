#pragma once
// Resample component: converts the block described by the share's
// resample_property from input_rate to output_rate with the polyphase
// resampler (CqixResample). The rates are read from the share on every call;
// the resampler is re-designed when they change or when reset_request is
// raised. Equal rates copy the block.
//
// Threads:
//  1. Construction, Init, Reset and destruction: the owner's control thread
//     (construction allocates the resampler object).
//  2. Process: the owner's processing thread (a device I/O thread), one call
//     at a time. A re-design (rate change or reset request) allocates and
//     takes ~2 ms; a call with unchanged rates allocates nothing and waits on
//     nothing: the component's lock is a spin flag that only Process takes.
//  3. Denormals are flushed (FTZ/DAZ) for the duration of the resample call
//     and the caller's floating-point mode is restored afterwards.
//
// Share contract of Process (resample_property):
//   in:  input_rate, output_rate (Hz, > 0), input_data, input_samples
//        (samples, 0..4800 in the stream adapter), output_data (room for
//        output_rate x input_samples / input_rate + 1 + 128 samples),
//        reset_request.
//   out: output_samples = samples written; input_samples = input samples not
//        consumed (the last ones of the block; the caller keeps them in front
//        of its next block); reset_request cleared when taken.
// Ownership: every array stays the caller's.
//
//   ulmarin::AudioResampleComponent rs(48000);
//   rs.Init();
//   share.resample_property.input_rate = 44100; ... output_rate = 48000;
//   share.resample_property.input_data = in;  ...input_samples = 441;
//   share.resample_property.output_data = out;
//   rs.Process(share);   // output_samples written, input_samples left over
#include <atomic>
#include <cstdint>

#include "processing/AudioComponentBase.h"

class CqixResample;

namespace ulmarin {

struct AudioDataShare;

class AudioResampleComponent : public AudioComponentBase {
public:
    // Extra output room the resampler may use beyond the nominal count.
    static constexpr int kOutputExtra = 128;

    // sampleRate: Hz, kept for reference only (the rates come from the share).
    explicit AudioResampleComponent(uint32_t sampleRate);
    ~AudioResampleComponent() override;
    AudioResampleComponent(const AudioResampleComponent&) = delete;
    AudioResampleComponent& operator=(const AudioResampleComponent&) = delete;

    // 0 and -1 (as uint32_t 0xFFFFFFFF) when not Inited.
    uint32_t Process(AudioDataShare& share) override;
    // Does nothing; 0.
    uint32_t Reset() override;
    // State Inited from any state; 0.
    uint32_t Init() override;

    uint32_t GetState() const { return m_state; }
    // Rates the resampler is designed for (0, 0 before the first re-design).
    uint32_t GetCurrentInputRate() const { return m_curInRate; }
    uint32_t GetCurrentOutputRate() const { return m_curOutRate; }
    // Re-designs since construction (for tests and diagnostics).
    uint32_t GetRedesignCount() const { return m_redesigns; }
    uint32_t GetSampleRate() const { return m_sampleRate; }

private:
    uint32_t m_sampleRate;
    uint32_t m_curInRate = 0;
    uint32_t m_curOutRate = 0;
    uint32_t m_state;
    CqixResample* m_resampler;
    std::atomic_flag m_lock = ATOMIC_FLAG_INIT;
    uint32_t m_traceCount = 0;
    uint32_t m_redesigns = 0;
};

}  // namespace ulmarin
