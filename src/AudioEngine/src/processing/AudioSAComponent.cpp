/*
 * Analyses each capture frame and, while the capture is muted, watches for someone talking. The
 * constructor makes the VAD and Init makes the analysis, so Process works only after Init. Within
 * a frame the mute check comes first, on samples at full scale 1.0; then both arrays are scaled up
 * in place, analysed and scaled back. The level and the run of speech frames carry over from one
 * frame to the next.
 */
#include "processing/AudioSAComponent.h"

#include <cmath>

#include "dsp/gain/NeuralVadSeam.h"
#include "foundation/AeTrace.h"
#include "foundation/Varod.h"

namespace ulmarin {

namespace {
constexpr int kVadFlag20ms = 0;
constexpr int kVadRunCap = 1 << 30;  // keeps a run of months from overflowing

bool CaptureMuted(const AudioDataShare& share) {
    return share.varod != nullptr && static_cast<uint8_t>(share.varod->m_bCaptureEngineMute) != 0;
}

void Scale(float* data, uint32_t n, float factor) {
    for (uint32_t i = 0; i < n; ++i) data[i] *= factor;
}
// Divides instead of multiplying by an inverse, because 1/32767 has no exact float and would add a
// rounding error.
void Unscale(float* data, uint32_t n, float divisor) {
    for (uint32_t i = 0; i < n; ++i) data[i] /= divisor;
}
}  // namespace

AudioSAComponent::AudioSAComponent(uint32_t sampleRate, uint32_t frameSize)
    : m_sampleRate(sampleRate), m_frameSize(frameSize), m_rateCopy(sampleRate) {
    // A rate below 1000 Hz has no whole samples per millisecond: no VAD.
    const uint32_t perMs = sampleRate / 1000;
    // Both divisions truncate: 480 samples at 48000 Hz give 480 / 48 = 10, and 441 at 44100 Hz
    // give 441 / 44 = 10 as well.
    const uint32_t frameMs = perMs != 0 ? frameSize / perMs : 0;
    if (frameMs == 10 || frameMs == 20) {
        const int flags = frameMs == 10 ? dsp_gain::kVadFlag10ms : kVadFlag20ms;
        m_vad = dsp_gain::NeuralVadInitialize(static_cast<int>(sampleRate), dsp_gain::kVadVariantSmall, flags);
        if (m_vad != nullptr) m_vadFlags = flags;
    }
}

AudioSAComponent::~AudioSAComponent() {
    if (m_analysis != nullptr) DeleteISigAnalyInst(m_analysis);
    m_analysis = nullptr;
    dsp_gain::NeuralVadTerminate(m_vad);
    m_vad = nullptr;
    m_state = kAudioModuleStateDead;
    QIXAE_TRACE(2, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]" << "[SA component]-destroy sa instance.");
}

uint32_t AudioSAComponent::Init() {
    if (m_state == kAudioModuleStateCreated) {
        m_analysis = CreateISigAnalyInst(false);
        QIXAE_TRACE(2, "[CheckPoint]" << "[Audio]" << "[SubmodulePointer]"
                                      << "[SA component]--create sa instance, pointer = "
                                      << static_cast<const void*>(m_analysis));
        // The state advances whatever the creation returned, which is why Process tests m_analysis
        // before using it. A second Init finds the state changed and keeps the existing instance.
        m_state = kAudioModuleStateInited;
    }
    return m_state;
}

// Only reports whether the component is Inited; the run and the level are cleared in Process
// through reset_request.
uint32_t AudioSAComponent::Reset() { return m_state == kAudioModuleStateInited ? 0 : static_cast<uint32_t>(-1); }

uint32_t AudioSAComponent::Process(AudioDataShare& share) {
    if (m_state != kAudioModuleStateInited) return static_cast<uint32_t>(-1);
    AudioSAProperty& sa = share.sa_property;
    // Written before the enable test, so the share carries the rate even while the analysis is
    // off.
    sa.sample_rate = m_rateCopy;
    if (!sa.enable) return 0;
    if (sa.reset_request) {
        m_vadRun = 0;
        m_level = kLevelFloorDb;
        sa.reset_request = 0;
    }

    uint32_t mutedSpeech = 0;
    // Must run before the scaling below, since the -50 dB limit assumes full scale 1.0. Null data
    // is handled inside both helpers, because the null check comes later.
    if (CaptureMuted(share) && sa.mute_detection_enable) {
        CaulateAudioLevel(sa.processed_data, static_cast<int>(sa.near_samples));
        // A frame at or below the limit never reaches the VAD and leaves m_vadRun as it was.
        if (m_level > kMutedSpeechLevelDb) mutedSpeech = GetRvnVadStatus(sa.processed_data) ? 1 : 0;
    }
    sa.muted_speech = mutedSpeech;

    if (sa.near_data == nullptr || sa.processed_data == nullptr) return static_cast<uint32_t>(-1);
    // Both arrays are scaled and restored over the same count, so a
    // processed count that differs from the near count cannot leave samples
    // on the 16-bit scale.
    const uint32_t n = sa.near_samples;
    Scale(sa.near_data, n, kSixteenBitScale);
    // When both pointers name one array, a second pass would scale it twice, so it is skipped here
    // and in the restore below.
    if (sa.processed_data != sa.near_data) Scale(sa.processed_data, n, kSixteenBitScale);
    CQIXSignalAnalysisstruct* record = &sa.analysis;
    // The analysis refuses a record without a rate; nobody else sets it.
    record->sampleRate = static_cast<int32_t>(m_rateCopy);
    m_lastRecord = record;
    if (m_analysis != nullptr) {
        m_analysis->SignalAnalysis(static_cast<unsigned short>(n), sa.near_data, sa.processed_data, record);
    }
    Unscale(sa.near_data, n, kSixteenBitScale);
    if (sa.processed_data != sa.near_data) Unscale(sa.processed_data, n, kSixteenBitScale);
    return 0;
}

void AudioSAComponent::CaulateAudioLevel(const float* data, int n) {
    m_level = kLevelFloorDb;
    if (data == nullptr || n < 1) {
        m_level = kLevelNoDataDb;
        return;
    }
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += data[i] * data[i];
    // The 1e-20 keeps the logarithm finite: digital silence gives about -200 dB, which the next
    // line raises to -127. A NaN fails that comparison and ends at the floor too.
    const float db = 10.0f * std::log10(sum / static_cast<float>(n) + 1e-20f);
    m_level = db > kLevelFloorDb ? db : kLevelFloorDb;
}

bool AudioSAComponent::GetRvnVadStatus(const float* data) {
    if (data == nullptr || m_vad == nullptr) return false;
    float p[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    dsp_gain::NeuralVadProcess(m_vad, data, p);
    const float mean = (p[0] + p[1] + p[2] + p[3] + p[4]) / 5.0f;
    if (mean > kVadSpeechThreshold) {
        // Tested before the increment: after 31 speech frames m_vadRun is 31, so the 32nd frame is
        // the first to return true.
        const bool speaking = m_vadRun >= kVadSpeechRun - 1;
        if (m_vadRun < kVadRunCap) ++m_vadRun;
        return speaking;
    }
    // One frame at or below the threshold starts the count again from zero.
    m_vadRun = 0;
    return false;
}

}  // namespace ulmarin
