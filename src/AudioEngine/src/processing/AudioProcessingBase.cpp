#include "processing/AudioProcessingBase.h"

#include <climits>

#include "dsp/routines/PrePosDcRemove.h"
#include "foundation/IQixAeEventSink.h"
#include "foundation/IQixAudioMetricsDataSink.h"
#include "foundation/TavErrorCodes.h"

namespace ulmarin {
namespace {

void Track(AudioLevelPair& pair, float level) {
    if (level >= pair.maximum) pair.maximum = level;
    if (level <= pair.minimum) pair.minimum = level;
}

// The level update's mean squares, each bit for bit GetPowerEnergy's (one
// serial float sum in index order, divided by the count). Every sum is a
// chain of dependent adds, so the distinct arrays are summed side by side in
// one pass, each in its own order: their chains overlap instead of following
// one another. An alias (same samples, same count) shares one sum.
class MeanSquares {
public:
    // Registers x[0..n) and returns its slot.
    int Add(const float* x, uint32_t n) {
        // GetPowerEnergy takes an int count; one that does not fit gives 0.
        const int count = n > static_cast<uint32_t>(INT_MAX) ? 0 : static_cast<int>(n);
        for (int j = 0; j < m_count; ++j) {
            if (m_x[j] == x && m_n[j] == count) return j;
        }
        m_x[m_count] = x;
        m_n[m_count] = count;
        return m_count++;
    }

    void Run() {
        int common = m_count == 0 ? 0 : m_n[0];
        for (int j = 1; j < m_count; ++j) common = m_n[j] < common ? m_n[j] : common;
        float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f;
        const float *x0 = m_x[0], *x1 = m_x[1], *x2 = m_x[2];
        if (m_count == 3) {
            for (int i = 0; i < common; ++i) {
                s0 += x0[i] * x0[i];
                s1 += x1[i] * x1[i];
                s2 += x2[i] * x2[i];
            }
        } else if (m_count == 2) {
            for (int i = 0; i < common; ++i) {
                s0 += x0[i] * x0[i];
                s1 += x1[i] * x1[i];
            }
        } else {
            common = 0;
        }
        m_s[0] = s0;
        m_s[1] = s1;
        m_s[2] = s2;
        for (int j = 0; j < m_count; ++j) {
            float s = m_s[j];
            for (int i = common; i < m_n[j]; ++i) s += m_x[j][i] * m_x[j][i];
            m_s[j] = m_n[j] <= 0 ? 0.0f : s / static_cast<float>(m_n[j]);
        }
    }

    float operator[](int slot) const { return m_s[slot]; }

private:
    const float* m_x[3] = {};
    int m_n[3] = {};
    float m_s[3] = {};
    int m_count = 0;
};

}  // namespace

float SmoothLevel(float old, float p) {
    return p > old ? p : 0.2f * p + 0.8f * old;
}

AudioProcessingBase::AudioProcessingBase() : AudioProcessingBase(0, 0) {}

AudioProcessingBase::AudioProcessingBase(unsigned sampleRate, unsigned frameLength)
    : m_sampleRate(sampleRate), m_frameLength(frameLength) {
    ZeroShare(m_share);
    m_dcRemove = std::make_unique<CPrePosDcRemove>(static_cast<int>(m_sampleRate), 10.0f, 1);
}

AudioProcessingBase::~AudioProcessingBase() {
    m_dcRemove.reset();
    m_metricsSink = nullptr;
    CMrGuardRecursive guard(m_sinkLock);
    m_eventSink = nullptr;
}

uint32_t AudioProcessingBase::SetProcessingAudioEventSink(IQixAeEventSink* sink) {
    CMrGuardRecursive guard(m_sinkLock);
    m_eventSink = sink;
    return 0;
}

uint32_t AudioProcessingBase::SetAudioMetricsDataSinkInst(IQixAudioMetricsDataSink* sink) {
    if (sink != nullptr) m_metricsSink = sink;
    return 0;
}

uint32_t AudioProcessingBase::Reset() {
    m_frameCount = 0;
    m_inputLevel = {0.0f, 1e10f};
    m_outputLevel = {0.0f, 1e10f};
    m_mixerLevel = {0.0f, 1e10f};
    return 0;
}

void AudioProcessingBase::UpdateProcessedAudioLevel() {
    AudioTimeDomain& td = m_share.time_domain;
    AudioMixerProperty& mixer = m_share.mixer_property;
    // The three arrays often alias (a chain that passes its mix through).
    MeanSquares sums;
    const int out = td.out_data != nullptr ? sums.Add(td.out_data, td.out_samples) : -1;
    const int record = td.record_data != nullptr ? sums.Add(td.record_data, td.record_samples) : -1;
    const int mix = mixer.output != nullptr ? sums.Add(mixer.output, mixer.output_samples & 0x3FFFFFFFu) : -1;
    sums.Run();
    if (out >= 0) {
        ++m_frameCount;
        td.out_level = SmoothLevel(td.out_level, sums[out]);
        Track(m_outputLevel, td.out_level);
    }
    if (record >= 0) {
        td.record_level = SmoothLevel(td.record_level, sums[record]);
        Track(m_inputLevel, td.record_level);
    }
    if (mix >= 0) {
        mixer.out_level = SmoothLevel(mixer.out_level, sums[mix]);
        Track(m_mixerLevel, mixer.out_level);
    }
}

int AudioProcessingBase::NotifyEvent(int32_t type, const void* data, unsigned size) {
    CMrGuardRecursive guard(m_sinkLock);
    if (m_eventSink == nullptr) return static_cast<int>(TAV_E_POINTER);
    return m_eventSink->OnAudioEngineEvent(static_cast<QIXAEEventType>(type), data, size);
}

}  // namespace ulmarin
