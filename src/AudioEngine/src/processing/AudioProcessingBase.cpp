#include "processing/AudioProcessingBase.h"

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

float MeanSquare(const float* x, uint32_t n) {
    return n == 0 ? 0.0f : GetPowerEnergy(x, static_cast<int>(n));
}

// Remembers the sums taken during one level update; nothing is written to
// the arrays between the calls, so an alias gives the same bits.
class MeanSquareOnce {
public:
    float operator()(const float* x, uint32_t n) {
        for (int i = 0; i < m_count; ++i) {
            if (m_x[i] == x && m_n[i] == n) return m_p[i];
        }
        const float p = MeanSquare(x, n);
        m_x[m_count] = x;
        m_n[m_count] = n;
        m_p[m_count] = p;
        ++m_count;
        return p;
    }

private:
    const float* m_x[3] = {};
    uint32_t m_n[3] = {};
    float m_p[3] = {};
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
    // The three arrays often alias (a chain that passes its mix through):
    // one sum serves every alias of the same samples and count.
    MeanSquareOnce sums;
    if (td.out_data != nullptr) {
        ++m_frameCount;
        td.out_level = SmoothLevel(td.out_level, sums(td.out_data, td.out_samples));
        Track(m_outputLevel, td.out_level);
    }
    if (td.record_data != nullptr) {
        td.record_level = SmoothLevel(td.record_level, sums(td.record_data, td.record_samples));
        Track(m_inputLevel, td.record_level);
    }
    AudioMixerProperty& mixer = m_share.mixer_property;
    if (mixer.output != nullptr) {
        const uint32_t count = mixer.output_samples & 0x3FFFFFFFu;
        mixer.out_level = SmoothLevel(mixer.out_level, sums(mixer.output, count));
        Track(m_mixerLevel, mixer.out_level);
    }
}

int AudioProcessingBase::NotifyEvent(int32_t type, const void* data, unsigned size) {
    CMrGuardRecursive guard(m_sinkLock);
    if (m_eventSink == nullptr) return static_cast<int>(TAV_E_POINTER);
    return m_eventSink->OnAudioEngineEvent(static_cast<QIXAEEventType>(type), data, size);
}

}  // namespace ulmarin
