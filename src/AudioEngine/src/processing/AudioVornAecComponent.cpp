/*
 * Runs one 48 kHz record frame through an owned echo canceller and writes its figures into the
 * share. CheckConfig picks and creates the canceller, Process aligns the near samples, calls it
 * and publishes the results, and UpdateAECInfoForLog then turns the same buffers into powers. The
 * alignment reads the delay and confidence that an earlier Process left in aec_property, so its
 * decisions trail the canceller by a frame. Both alignment policies share the ring, its index, the
 * lookback and the correcting flag. Init has to come before Process, because the alignment writes
 * into the ring that Init allocates.
 */
#include "processing/AudioVornAecComponent.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "dsp/echo/inhouse/EchoCancellerGen1.h"
#include "dsp/echo/inhouse/EchoCancellerOpt.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"

#define VORN_TRACE_PTR(level, body) QIXAE_TRACE(level, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]" << body)

namespace ulmarin {

namespace {

constexpr float kQuietEchoFigure = 0.25f;  // echo figure below which a frame counts as echo-free
constexpr uint32_t kFailureTraceEvery = 6000;

// Process-wide failure counters: the first failure of a kind is traced, then
// one in every 6000.
std::atomic<uint32_t> g_resetFailures{0};
// Counted apart from the reset failures, so a run of one kind cannot use up the first trace of the
// other.
std::atomic<uint32_t> g_setDelayFailures{0};
std::atomic<uint32_t> g_writeFailures{0};

// fetch_add returns the count before the increment, so calls 1, 6001 and 12001 give true. Callers
// test for the failure first, which keeps successes out of the count. Relaxed order is enough
// because no other data depends on the counter.
bool TraceThisFailure(std::atomic<uint32_t>& counter) {
    return counter.fetch_add(1, std::memory_order_relaxed) % kFailureTraceEvery == 0;
}

// Keeps the bit pattern instead of converting the value: 1.0f becomes 0x3F800000, not 1. memcpy
// does this without breaking the aliasing rules.
int32_t FloatBits(float f) {
    int32_t v;
    std::memcpy(&v, &f, sizeof(v));
    return v;
}

// The figures both generations report the same way: status, delay and its
// confidence (a percent in generation 2, a count in generation 1), timing
// and the linear output's voice probability. Reads the online metrics into m.
template <class Canceller, class Metrics, class Confidence>
void CopyCancellerFigures(Canceller& canceller, Metrics& m, Confidence Metrics::*confidence, AudioAECProperty& aec) {
    // The member pointer `confidence` lets one body serve both metrics structs, whose confidence
    // fields have different names.
    canceller.GetAecMetricsOnline(&m);
    bool farActive = false;
    int doubleTalk = 0;
    float doubleTalkValue = 0.0f;
    canceller.GetAECStatus(farActive, doubleTalk, doubleTalkValue);
    aec.echo_present = farActive ? 1 : 0;
    aec.double_talk = static_cast<uint8_t>(doubleTalk);
    aec.echo_figure_f = doubleTalkValue;
    aec.echo_delay_raw = m.renderActive;
    aec.echo_delay = m.delayIndex;
    aec.echo_figure_a = static_cast<uint32_t>(m.*confidence);
    aec.delay_frames = m.delayIndexLessOne;
    aec.echo_figure_b = static_cast<int16_t>(m.processingTimeUs);
    // echo_figure_e carries the float's bits in an integer, so a reader has to copy them back into
    // a float.
    aec.echo_figure_e = FloatBits(m.linearOutVoiceProbability);
}

}  // namespace

// The parentheses in m_delayArg(1, 1) give one entry of value 1; braces would give two entries.
// The one-value overload writes to entry 0 and relies on it existing.
AudioVornAecComponent::AudioVornAecComponent(uint32_t rate, uint32_t frame)
    : m_rate(rate), m_frame(frame), m_delayArg(1, 1) {}

// CheckConfig does not free a canceller when its enable flag is cleared, so one that was not
// replaced lives until here. Free runs before delete, as in CheckConfig.
AudioVornAecComponent::~AudioVornAecComponent() {
    if (m_opt != nullptr) {
        VORN_TRACE_PTR(2, "[Vorn-AEC component]-Destory an vorn_aec_opt instance, pointer = "
                              << static_cast<const void*>(m_opt));
        m_opt->Free();
        delete m_opt;
        m_opt = nullptr;
    }
    if (m_gen1 != nullptr) {
        VORN_TRACE_PTR(2, "[Vorn-AEC component]-Destory an echo_canceller instance, pointer = "
                              << static_cast<const void*>(m_gen1));
        m_gen1->Free();
        delete m_gen1;
        m_gen1 = nullptr;
    }
    m_ready = false;
    delete[] m_ring;
    m_ring = nullptr;
}

// A second call returns early, so the ring is not allocated twice. The trailing () zeroes its 11 x
// 1920 floats, which makes entries not yet written read as silence.
uint32_t AudioVornAecComponent::Init() {
    if (m_state != kAudioModuleStateCreated) return m_state;
    m_ring = new float[static_cast<size_t>(kRingEntries) * kRingRoom]();
    m_ringIndex = 0;
    m_state = kAudioModuleStateInited;
    return m_state;
}

// Called per frame, but the null tests make it create a canceller once. The generation 2 branch
// comes first: with both flags set on one frame, m_opt is already set when the second test runs
// and generation 1 is not built.
void AudioVornAecComponent::CheckConfig(AudioDataShare& share) {
    const AudioAECProperty& aec = share.aec_property;
    if (aec.stereo_aec_enable != 0 && m_rate == kRate && m_opt == nullptr) {
        if (m_gen1 != nullptr) {
            QIXAE_TRACE(2, "Free echo_canceller instance for Vorn AEC opt, pointer = "
                               << static_cast<const void*>(m_gen1));
            m_gen1->Free();
            delete m_gen1;
            m_gen1 = nullptr;
        }
        EchoCancellerOpt::EchoCancellerConfig cfg;
        cfg.platformFlag = aec.opt_config_flag != 0;
        m_opt = new EchoCancellerOpt::EchoCancellerImpl(cfg, 1, 1);
        // If Init fails, the object stays in m_opt with m_ready false. Later frames then see a
        // non-null pointer and do not try again.
        if (m_opt->Init() == 0) {
            VORN_TRACE_PTR(2, "[Vorn-AEC component]-Create vorn_aec_opt instance, pointer = "
                                  << static_cast<const void*>(m_opt));
            m_ready = true;
            m_type = kAudioEchoCancellerVornSecondGeneration;
        } else {
            m_ready = false;
        }
    }
    if (aec.vorn_aec_enable != 0 && m_rate == kRate && m_opt == nullptr && m_gen1 == nullptr) {
        EchoCanceller::EchoCancellerConfig cfg;
        m_gen1 = new EchoCanceller::EchoCancellerImpl(cfg, 1, 1);
        if (m_gen1->Init() == 0) {
            VORN_TRACE_PTR(2, "[Vorn-AEC component]-Create echo_canceller instance, pointer = "
                                  << static_cast<const void*>(m_gen1));
            m_ready = true;
            m_type = kAudioEchoCancellerVornFirstGeneration;
        } else {
            m_ready = false;
        }
    }
}

uint32_t AudioVornAecComponent::Reset() {
    if (m_opt != nullptr) {
        m_opt->Reset();
        VORN_TRACE_PTR(2, "[Vorn-AEC component] Vorn-AEC-OPT is reseted! vorn_aec_opt pointer="
                              << static_cast<const void*>(m_opt));
    }
    if (m_gen1 != nullptr) {
        m_gen1->Reset();
        VORN_TRACE_PTR(2, "[Vorn-AEC component] Vorn-AEC is reseted! echo_canceller pointer="
                              << static_cast<const void*>(m_gen1));
    }
    // Lookback and ring survive, but the correcting flag does not. Under the adaptive policy the
    // next content frame takes up m_historicalLookback again; the fixed policy waits for a new
    // valid negative delay.
    m_log.ClearSplits();
    m_correcting = false;
    m_delayExcess = 0;
    return (m_opt != nullptr || m_gen1 != nullptr) ? 0u : static_cast<uint32_t>(-1);
}

// Does nothing without generation 2. The two calls are independent: the delay is set even when the
// estimator reset reports a failure.
void AudioVornAecComponent::ResetNonCausalAndSetCausalDelay(const std::vector<int32_t>& delays) {
    if (m_opt == nullptr) return;
    const int32_t r = m_opt->ResetNonCausalDelayEstimation();
    if (r != 0 && TraceThisFailure(g_resetFailures))
        QIXAE_TRACE(1, "[Vorn-AEC-OPT NonCausal] ResetNonCausalDelayEstimation failed, ret=" << r);
    const int32_t s = m_opt->SetEstDelay(delays);
    if (s != 0 && TraceThisFailure(g_setDelayFailures))
        QIXAE_TRACE(1, "[Vorn-AEC-OPT NonCausal] SetEstDelay failed, ret=" << s);
}

void AudioVornAecComponent::ResetNonCausalAndSetCausalDelay(int32_t delay) {
    m_delayArg[0] = delay;  // sized at construction: no allocation here
    ResetNonCausalAndSetCausalDelay(m_delayArg);
}

// Storing comes before reading, so a lookback of 0 gives back the same samples. Adding
// kRingEntries keeps the index from going negative: slot 1 with lookback 3 reads entry 9. With 11
// entries, 10 is the longest lookback that does not wrap onto the slot just written.
void AudioVornAecComponent::DelayThroughRing(float* near, uint32_t n, int slot, int lookback) {
    std::memcpy(Ring(slot), near, n * sizeof(float));
    std::memcpy(near, Ring((slot - lookback + kRingEntries) % kRingEntries), n * sizeof(float));
}

// Fixed policy. m_correcting latches at the first valid negative delay and holds while the far end
// stays content, even if later estimates turn positive or non_causal_enable is cleared.
uint32_t AudioVornAecComponent::CorrectAECNonCausalAlignment(AudioDataShare& share) {
    AudioAECProperty& aec = share.aec_property;
    const int d = aec.echo_delay;
    const int v = static_cast<int>(aec.echo_figure_a);
    const bool content = aec.far_is_content == 1;
    if (!m_correcting && aec.non_causal_enable != 0 && content) {
        if (d < 0 && v >= aec.delay_valid_threshold) {
            m_correcting = true;
            if (m_opt != nullptr) m_opt->ResetNonCausalDelayEstimation();
            m_lookback = kFixedLookback;
            m_causalDelay = -d;
        } else {
            return 0;
        }
    }
    // When content stops, the delay ends at once, with no wait for a quiet microphone as in the
    // adaptive policy.
    if (!content) {
        if (m_correcting || m_lookback != 0) {
            m_correcting = false;
            m_lookback = 0;
            m_causalDelay = 0;
        }
        return 0;
    }
    if (!m_correcting) return 0;
    if (aec.near_data == nullptr || aec.near_samples == 0) return TAV_E_UNSUPPORTED_VALUE;
    // Here the index moves before the store, so it names the newest entry. The adaptive policy
    // stores first and leaves it on the next entry to write.
    m_ringIndex = (m_ringIndex + 1) % kRingEntries;
    DelayThroughRing(aec.near_data, std::min(aec.near_samples, kRingRoom), m_ringIndex, kFixedLookback);
    return 0;
}

// Adaptive policy: sets or extends the lookback while content plays, tries to drop it afterwards,
// and lastly delays the near samples by whatever lookback remains.
uint32_t AudioVornAecComponent::AdaptiveCorrectAECNonCausalAlignment(AudioDataShare& share) {
    AudioAECProperty& aec = share.aec_property;
    const int d = aec.echo_delay;
    const int v = static_cast<int>(aec.echo_figure_a);
    const float x = aec.echo_figure_f;
    const bool valid = d < 0 && v >= aec.delay_valid_threshold;

    // The echo figure is also the smoothing weight: at 0.1 the level keeps a tenth of its old
    // value and takes nine tenths of the latest delayed near power.
    if (x < kQuietEchoFigure && aec.echo_present == 0)
        m_quietLevel = m_quietLevel * x + (1.0f - x) * m_log.DelayedNearPower();

    if (aec.far_is_content == 1) {
        bool onset = false;
        // A restart of content reuses the last lookback at once, without waiting for a new
        // negative estimate. Since this sets m_correcting, the onset branch below is skipped.
        if (!m_correcting && m_historicalLookback > 0) {
            m_correcting = true;
            m_lookback = m_historicalLookback;
            ResetNonCausalAndSetCausalDelay(1);
            QIXAE_TRACE(2, "[Vorn-AEC-OPT NonCausal] Reuse previous lookback=" << m_lookback << " (historical="
                                                                                << m_historicalLookback
                                                                                << ") on sharing audio restart");
        }
        if (!m_correcting && valid) {
            // Delays of -1 and -2 get the fixed 3 frames; beyond that it is one frame more than
            // the lead, capped at 10: -4 gives 5 and -12 gives 10.
            m_lookback = (d == -1 || d == -2) ? kFixedLookback : std::min(1 - d, kMaxLookback);
            m_causalDelay = -d;
            m_historicalLookback = m_lookback;
            m_correcting = true;
            onset = true;
            ResetNonCausalAndSetCausalDelay(1);
            QIXAE_TRACE(2, "[Vorn-AEC-OPT NonCausal] Onset: need_lookback=" << int(m_correcting) << ", delay=" << d
                                                                             << ", validFlag=" << v
                                                                             << ", lookback=" << m_lookback);
        }
        // Extends the lookback when the estimate still leads by more than the frames already held.
        // `onset` keeps the estimate that has just set the lookback from being counted twice in
        // one frame.
        if (m_correcting && !onset && valid && m_lookback < -d) {
            const int old = m_lookback;
            m_causalDelay -= d;
            // The cap is 9 before the added frame, so the result stays within 10: lookback 3 with
            // delay -5 gives 9, and with -8 gives 10.
            m_lookback = std::min(m_lookback - d, kMaxLookback - 1) + 1;
            m_historicalLookback = m_lookback;
            ResetNonCausalAndSetCausalDelay(1);
            QIXAE_TRACE(2, "[Vorn-AEC-OPT NonCausal] Adaptive: lookback " << old << " -> " << m_lookback
                                                                           << ", delay=" << d << ", validFlag=" << v);
        }
    } else {
        // Only the flag is cleared here. The lookback stays, and the near samples go on being
        // delayed until the held frames prove quiet.
        m_correcting = false;
        if (x < kQuietEchoFigure && m_lookback > 0 && aec.echo_present == 0 && m_quietLevel > 0.0f) {
            const uint32_t n = std::min(aec.near_samples, kRingRoom);
            bool quiet = true;
            for (int k = 0; k < m_lookback && quiet; ++k) {
                // m_ringIndex is the next entry to write, so the loop runs from the oldest held
                // frame to the newest: index 2 with lookback 5 visits 8, 9, 10, 0 and 1.
                const int e = (m_ringIndex - m_lookback + k + 2 * kRingEntries) % kRingEntries;
                // Dropping the lookback discards the held frames unheard, so each must be within
                // twice the quiet level, about 3 dB.
                quiet = EchoMeanSquare(Ring(e), n) <= 2.0f * m_quietLevel;
            }
            if (quiet) {
                const int old = m_lookback;
                m_lookback = 0;
                std::memset(m_ring, 0, static_cast<size_t>(kRingEntries) * kRingRoom * sizeof(float));
                m_ringIndex = 0;
                QIXAE_TRACE(2, "[Vorn-AEC-OPT NonCausal] Drop all lookback on sharing stop: "
                                   << old << " -> 0, noise_power_dB=" << 10.0f * std::log10(m_quietLevel + 1e-20f));
                // Without the lookback the near samples arrive earlier, and the delay shrinks by
                // that amount. m_delayExcess is the remainder that Process worked out while the
                // lookback was still active.
                if (m_delayExcess > 0) {
                    ResetNonCausalAndSetCausalDelay(m_delayExcess);
                } else if (m_opt != nullptr) {
                    m_opt->ResetNonCausalDelayEstimation();
                }
            }
        }
    }

    // Tests the lookback, not m_correcting, so the delay continues after content has stopped.
    if (m_lookback >= 1) {
        if (aec.near_data == nullptr || aec.near_samples == 0) return TAV_E_UNSUPPORTED_VALUE;
        if (aec.near_samples > kRingRoom) {
            // More samples than a ring entry holds: nothing is copied.
            if (TraceThisFailure(g_writeFailures))
                QIXAE_TRACE(1, "[Vorn-AEC-OPT NonCausal] vimra_memcpy_s (write to lookback) failed, ret="
                                   << TAV_E_OPERATION_FAILED);
            return TAV_E_OPERATION_FAILED;
        }
        DelayThroughRing(aec.near_data, aec.near_samples, m_ringIndex, m_lookback);
        m_ringIndex = (m_ringIndex + 1) % kRingEntries;
    }
    return 0;
}

uint32_t AudioVornAecComponent::Process(AudioDataShare& share) {
    if (m_state != kAudioModuleStateInited) return static_cast<uint32_t>(-1);
    AudioAECProperty& aec = share.aec_property;
    // Handled before the alignment, so this frame's decisions already see the cleared correcting
    // flag.
    if (aec.reset_request != 0) {
        Reset();
        aec.reset_request = 0;
    }
    // The cancellers read whole 480-sample frames (the reference per render
    // channel): a shorter frame is refused before it could be overread.
    const bool shortFrame = aec.near_samples < kFrame || aec.far_samples < kFrame;
    // Alignment changes near_data in place, so it must precede ProcessCapture. Its result is
    // ignored: a frame that could not be delayed still goes to the canceller.
    if (m_opt != nullptr) {
        if (aec.adaptive_non_causal_enable != 0) {
            (void)AdaptiveCorrectAECNonCausalAlignment(share);
        } else {
            (void)CorrectAECNonCausalAlignment(share);
        }
        if (aec.joint_nlp_enable != 0) {
            const bool v3 = aec.is_joint_nlp_v3_disabled_by_perf == 0 && aec.vorn_nlp_mode2 != 0;
            m_opt->SetJointNlpType(v3 ? EchoCancellerOpt::kJointNlpV3 : EchoCancellerOpt::kJointNlpV1);
        }
        const int32_t result =
            shortFrame ? -1
                       : m_opt->ProcessCapture(aec.near_data, aec.far_data, static_cast<int>(aec.far_channels),
                                               aec.linear_out_data, aec.out_data);
        EchoCancellerOpt::onlineMetrics m;
        CopyCancellerFigures(*m_opt, m, &EchoCancellerOpt::onlineMetrics::delayConfidencePercent, aec);
        aec.echo_figure_g = static_cast<uint32_t>(m.runningStatus);
        static_assert(sizeof(m.micPowerSpectrum) <= sizeof(aec.echo_figure_c), "spectrum pointer fits");
        // Clearing first leaves zeros in the bytes a narrower pointer does not fill. The pointer
        // itself is copied, not the spectrum behind it.
        std::memset(aec.echo_figure_c, 0, sizeof(aec.echo_figure_c));
        std::memcpy(aec.echo_figure_c, &m.micPowerSpectrum, sizeof(m.micPowerSpectrum));
        aec.echo_figure_d = static_cast<uint32_t>(m.binCount);
        aec.causal_delay = m_correcting ? m_causalDelay : 0;
        if (!m_correcting) {
            const int nd = aec.echo_delay;
            // Recorded after content stops while the lookback is still held: an estimate of 8 with
            // lookback 5 leaves 3. Estimates outside 1..60 leave the old value.
            if (m_lookback >= 1 && aec.far_is_content != 1 && nd >= 1 && nd <= 60 && nd > m_lookback)
                m_delayExcess = nd - m_lookback;
        }
        // A refused frame leaves the outputs stale: the chain goes on with
        // the near samples instead.
        if (result != 0 && aec.near_data != nullptr) aec.out_data = aec.near_data;
        return static_cast<uint32_t>(result);
    }
    // Generation 1 has no alignment step, so its causal delay is reported as 0.
    if (m_gen1 != nullptr) {
        const int32_t result =
            shortFrame ? -1 : m_gen1->ProcessCapture(aec.near_data, aec.far_data, aec.linear_out_data, aec.out_data);
        EchoCanceller::onlineMetrics m;
        CopyCancellerFigures(*m_gen1, m, &EchoCanceller::onlineMetrics::delayConfident, aec);
        aec.causal_delay = 0;
        if (result != 0 && aec.near_data != nullptr) aec.out_data = aec.near_data;
        return static_cast<uint32_t>(result);
    }
    m_ready = false;
    return static_cast<uint32_t>(-1);
}

// Belongs after Process, since it reads the outputs and echo flags written there. When a frame was
// refused, out_data points at the near samples and the output power equals the near power.
int32_t AudioVornAecComponent::UpdateAECInfoForLog(AudioDataShare& share) {
    return m_log.Update(share.aec_property, kFrame);
}

int32_t AudioVornAecComponent::GetMetricsOnline(UlmarinAEAECMetricsOnline*) const { return -1; }

IAudioEchoCancellerComponent* CreateVornEchoCancellerComponent(uint32_t rate, uint32_t frame) {
    return new AudioVornAecComponent(rate, frame);
}

}  // namespace ulmarin
