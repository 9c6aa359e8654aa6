/*
 * Steers the analog microphone level from the loudness of detected speech and tells the caller by
 * how much to move it. AnalogAGC cuts the input into 10 ms sub-frames, runs voice detection on
 * each and feeds the smoothed power of long enough speech runs into a peak history. The loudest
 * entry there sets a target level, which the applied level approaches in small steps; the
 * difference is announced every tenth call. The object never moves its own idea of the microphone
 * level, so the caller has to report the real one through SetCurtMicLev. State carries over
 * between calls until Reset.
 */
#include "dsp/gain/AudioAnalogAGC.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dsp/gain/NeuralVadSeam.h"

namespace {
// Mean-square limits for the loudest speech entry: above the high one the level goes down, below
// the low one up. As RMS they are about 3663 and 1305 with the neural detector, 6553 and 2115 with
// the energy one.
constexpr float kHighNeural = 13420954.0f, kHighEnergy = 42947052.0f;
constexpr float kLowNeural = 1704248.1f, kLowEnergy = 4473651.0f;
}  // namespace

AudioAnalogAGC::AudioAnalogAGC(uint32_t micLevel, int rate, float reference, uint32_t maxLevel)
    : m_fReference(reference), m_uInitialMic(micLevel), m_uMax(maxLevel > 0 ? maxLevel : 65535) {
    m_nSampleRate = rate > 0 ? rate : 16000;
    m_nFrameLen = m_nSampleRate / 100;
    m_fScale = reference / 32768.0f;
    m_fScale2 = m_fScale * m_fScale;
    m_hVad = dsp_gain::NeuralVadInitialize(48000, dsp_gain::kVadVariantLarge, dsp_gain::kVadFlag10ms);
    // Must be clamped before Reset, which copies it into the target, applied and announced levels.
    m_uMicLevel = std::min(micLevel, m_uMax);
    Reset();
}

AudioAnalogAGC::~AudioAnalogAGC() { dsp_gain::NeuralVadTerminate(m_hVad); }

// Keeps the microphone level, the maximum and the neural detector handle; everything derived from
// the level and the maximum is set again from them.
void AudioAnalogAGC::Reset() {
    m_preGain = AgcForVad();
    std::fill(std::begin(m_aScaled), std::end(m_aScaled), 0.0f);
    m_bNeuralMode = false;
    m_fSmoothedFramePower = m_fSmoothedSpeech = 0.0f;
    m_nLevelStep = 0;
    m_uTarget = m_uMicLevel;
    m_nUpdateCounter = 0;
    m_uApplied = m_uAnnounced = m_uMicLevel;
    m_uStartCounter = 0;
    std::memset(m_aPeaks, 0, sizeof m_aPeaks);
    m_nPeakCount = 0;
    m_fLargest = 0.0f;
    m_nLargestIdx = -1;
    m_bFound = false;
    std::memset(m_aPending, 0, sizeof m_aPending);
    m_nRunLen = 0;
    std::fill(std::begin(m_aWarmup), std::end(m_aWarmup), 0.0f);
    m_fLevelFactor = 1.0f;
    m_fFactorLower = 0.8f;
    m_fFactorUpper = 3.15f;
    m_nPeakCounter = 0;
    m_nPeakPeriod = 50;
    m_nLowLevelCount = 0;
    m_nUpHold1 = m_nUpHold2 = 0;
    m_nBoostHold = 0;
    m_uUpThr1 = m_uUpThr2 = m_uEffUp = m_uMax;
    m_uDownThr = m_uMax / 4;
    m_fAnalysisLevel = -51.0f;
    m_fPreEmphState = 0.0f;
    m_fVadFast = m_fVadEnv = m_fVadNoise = 0.0f;
    m_bVadState = false;
    m_nRunThreshold = m_nLastRunThreshold = 25;
    m_bThresholdChanged = false;
    m_nNearMaxCount = 0;
    m_bNearMax = false;
    m_nFrameCount = 0;
    m_nBoostsLeft = 1;
    m_nCleanCount = 0;
    std::fill(std::begin(m_aRecent), std::end(m_aRecent), 0.0f);
    m_nRecentCount = 0;
    m_uLastSeen = m_uMicLevel;
}

// Leaves a thousandth of the old maximum instead of zero, so a new entry has to exceed that
// remainder before it counts as the largest.
void AudioAnalogAGC::ClearPeaks() {
    m_nPeakCount = 0;
    m_fLargest /= 1000.0f;
    m_nLargestIdx = -1;
    m_bFound = false;
}

void AudioAnalogAGC::SetCurtMicLev(uint32_t level) {
    const uint32_t diff = level > m_uMicLevel ? level - m_uMicLevel : m_uMicLevel - level;
    // A jump of more than a twentieth of the range (3276 of 65535) is taken as a change made from
    // outside: the old peaks no longer describe this level, so they are dropped, and the target
    // restarts at the new level or at about 26% of the range, whichever is higher. Smaller moves
    // leave the target alone.
    if (diff > m_uMax / 20) {
        const uint32_t mark = static_cast<uint32_t>(static_cast<uint64_t>(m_uMax) * 17000 / 65535);
        m_uTarget = std::max(level, mark);
        m_nUpHold1 = 500;
        m_nUpHold2 = 2000;
        m_nBoostsLeft = 1000;
        ClearPeaks();
    }
    m_uMicLevel = m_uApplied = m_uAnnounced = std::min(level, m_uMax);
    m_nUpdateCounter = 0;
}

void AudioAnalogAGC::SetMaxMicLevel(int v) { m_uMax = v > 0 ? static_cast<uint32_t>(v) : 65535; }

// Limits can only be narrowed: (0.5, 2.0) gives 0.8 to 2.0. The current factor is brought inside
// them at the next MoveLevelFactor.
void AudioAnalogAGC::SetAdjustLimits(float lower, float upper) {
    m_fFactorUpper = std::min(upper, 3.15f);
    m_fFactorLower = std::max(lower, 0.8f);
}

void AudioAnalogAGC::GetThresholds(float* up1, float* up2) {
    if (up1) *up1 = static_cast<float>(m_uUpThr1);
    if (up2) *up2 = static_cast<float>(m_uUpThr2);
}

void AudioAnalogAGC::MoveLevelFactor(float t) {
    const float f = m_fLevelFactor;
    // The step weight is the relative distance to t, held between 1% and 30%, so large gaps close
    // faster. From f = 0.8 to t = 1: r = 0.25, new factor 0.25 + 0.75 * 0.8 = 0.85. The small
    // constant keeps the division defined at f = 0.
    const float r = std::min(std::max(std::fabs(t - f) / (f + 1e-5f), 0.01f), 0.3f);
    m_fLevelFactor = std::min(std::max(r * t + (1.0f - r) * f, m_fFactorLower), m_fFactorUpper);
}

void AudioAnalogAGC::getUpThreshold(const CQIXSignalAnalysisstruct* sa) {
    if (m_nUpHold1 > 0) --m_nUpHold1;
    const float L = m_fAnalysisLevel;
    // A level inside -55 to -45, or a microphone change, restarts the wait, so the first threshold
    // moves only after a steady stretch outside that band.
    if ((L >= -55.0f && L <= -45.0f) || m_uMicLevel != m_uLastSeen) {
        m_uLastSeen = m_uMicLevel;
        m_nUpHold2 = 200;
    } else if (m_nUpHold2 > 0) {
        --m_nUpHold2;
    }
    // A first-stage overload without a second-stage one lowers the second ceiling by 1/24 of the
    // range, never below half. Nothing but Reset raises it again, and the hold spaces the cuts
    // 1000 calls apart.
    if (sa->firstOverload && !sa->secondOverload && sa->indicator != 0 && m_nUpHold1 == 0 &&
        m_uMicLevel < m_uUpThr2) {
        const int64_t v = static_cast<int64_t>(m_uUpThr2) - m_uMax / 24;
        m_uUpThr2 = static_cast<uint32_t>(std::max<int64_t>(v, m_uMax / 2));
        m_nUpHold1 = 1000;
    }
    if (L > -45.0f && m_nUpHold2 == 0 && m_uUpThr1 > m_uMicLevel) {
        const int64_t v = static_cast<int64_t>(m_uUpThr1) - m_uMax / 48;
        m_uUpThr1 = static_cast<uint32_t>(std::max<int64_t>(v, m_uMax / 2));
        m_nUpHold2 = 200;
    } else if (L < -55.0f && m_nUpHold2 == 0 && m_uMicLevel > 0.9f * m_uUpThr1) {
        // A quiet signal gets more headroom only when the microphone already sits above 90% of the
        // first ceiling.
        m_uUpThr1 = std::min(m_uUpThr1 + m_uMax / 48, m_uMax);
        m_nUpHold2 = 200;
    }
    m_uEffUp = std::min(m_uUpThr1, m_uUpThr2);
}

bool AudioAnalogAGC::SimpleVAD(const float* x, int len, bool neural, AGC_CONFIG_TYPE config,
                               bool configFlag, float* vadOut) {
    // Without a detector handle the energy method below serves instead.
    if (neural && m_hVad) {
        // The VAD block is 480 samples; a shorter sub-frame is zero-padded
        // rather than read past its end.
        const int c = std::min(len, kVadFrame);
        for (int i = 0; i < c; ++i) m_aScaled[i] = x[i] / 32768.0f;
        for (int i = c; i < kVadFrame; ++i) m_aScaled[i] = 0.0f;
        m_preGain.PreProcessForVad(m_aScaled, kVadFrame);
        float local[5] = {0, 0, 0, 0, 0};
        // A caller's vadOut needs room for the five values averaged below.
        float* out = vadOut ? vadOut : local;
        dsp_gain::NeuralVadProcess(m_hVad, m_aScaled, out);
        // Checked after processing, so the detector has still seen the frame and vadOut is filled
        // although the answer is no.
        if (configFlag && static_cast<int>(config) < 2) return false;
        return 0.2f * (out[0] + out[1] + out[2] + out[3] + out[4]) > 0.75f;
    }
    double acc = 0.0;
    float prev = m_fPreEmphState;
    for (int i = 0; i < len; ++i) {
        // Difference filter that suppresses steady and slow content: a constant 1000 comes out as
        // 50. The last sample is kept so that sub-frames join without a break.
        const float y = 0.5f * prev - 0.45f * x[i];
        prev = x[i];
        acc += static_cast<double>(y) * y;
    }
    m_fPreEmphState = prev;
    const float p = len > 0 ? static_cast<float>(acc / len) : 0.0f;
    m_fVadFast = 0.75f * p + 0.25f * m_fVadFast;
    // The envelope rises at once and halves its distance when falling; the noise floor does the
    // opposite, dropping at once and rising by 0.5% per sub-frame.
    if (m_fVadFast > m_fVadEnv)
        m_fVadEnv = m_fVadFast;
    else
        m_fVadEnv = 0.5f * m_fVadFast + 0.5f * m_fVadEnv;
    if (m_fVadFast > m_fVadNoise)
        m_fVadNoise = 0.005f * m_fVadEnv + 0.995f * m_fVadNoise;
    else
        m_fVadNoise = m_fVadFast;
    // Hysteresis: speech starts above 5 times the floor and ends below 2 times; in between, and
    // when both are zero, the last decision stands.
    if (m_fVadEnv > 5.0f * m_fVadNoise)
        m_bVadState = true;
    else if (m_fVadEnv < 2.0f * m_fVadNoise)
        m_bVadState = false;
    return m_bVadState;
}

void AudioAnalogAGC::InsertPeak(float power, bool speech, uint32_t level) {
    // The first 100 entries are stored with power 0, so they can never become the largest.
    if (m_nPeakCount < 100) {
        m_aPeaks[m_nPeakCount++] = Peak{0.0f, level, static_cast<uint8_t>(speech)};
        return;
    }
    if (m_nPeakCount < kHistory) {
        m_aPeaks[m_nPeakCount] = Peak{power, level, static_cast<uint8_t>(speech)};
        if (speech && power > m_fLargest) {
            m_fLargest = power;
            m_nLargestIdx = m_nPeakCount;
            m_bFound = m_nLargestIdx > 100;
        }
        ++m_nPeakCount;
        return;
    }
    std::memmove(m_aPeaks, m_aPeaks + 1, sizeof(Peak) * (kHistory - 1));
    // The index follows its entry as the history shifts down by one.
    --m_nLargestIdx;
    if (m_nLargestIdx < 0) {
        // The largest has left the history: find the next one.
        m_fLargest = 0.0f;
        for (int i = 0; i < kHistory - 1; ++i) {
            if (m_aPeaks[i].speech && m_aPeaks[i].power > m_fLargest) {
                m_fLargest = m_aPeaks[i].power;
                m_nLargestIdx = i;
            }
        }
    }
    m_aPeaks[kHistory - 1] = Peak{power, level, static_cast<uint8_t>(speech)};
    if (speech && power > m_fLargest) {
        m_fLargest = power;
        m_nLargestIdx = kHistory - 1;
        m_bFound = true;
    }
}

void AudioAnalogAGC::UpdateMaxAnalogLevel() {
    if (m_nLargestIdx < 0 || m_nLargestIdx >= m_nPeakCount) return;
    // Starts from the level in force when the loudest entry was recorded, not from the present
    // one. With a maximum of 65535, a too loud entry taken at 40000 gives 40000 - 2730 = 37270.
    // Signed 64-bit arithmetic keeps the subtraction from wrapping.
    int64_t t = m_aPeaks[m_nLargestIdx].level;
    const float hi = m_bNeuralMode ? kHighNeural : kHighEnergy;
    const float lo = m_bNeuralMode ? kLowNeural : kLowEnergy;
    if (m_fLargest > hi) {
        t = std::max<int64_t>(t - m_uMax / 24, m_uDownThr);
    } else if (m_fLargest < lo && t < static_cast<int64_t>(m_uEffUp)) {
        t = std::min<int64_t>(t + m_uMax / 24, m_uEffUp);
    }
    m_uTarget = static_cast<uint32_t>(std::max<int64_t>(t, 0));
    MoveLevelFactor(m_bNearMax ? 0.0f : 1.0f);
}

void AudioAnalogAGC::AnalogAGCPeakLevel() {
    ++m_nPeakCounter;
    if (m_nPeakCounter >= m_nPeakPeriod) {
        if (m_bFound && m_fLargest > 0.0f) UpdateMaxAnalogLevel();
        // Early reaction for a very loud peak (RMS above about 10362) with the microphone over 80%
        // of its range; clearing the peaks keeps the same entry from triggering it again.
        m_nPeakCounter = 0;
    } else if (m_bFound && m_uMicLevel > 0.8f * m_uMax && m_fLargest > 1.0736763e8f) {
        UpdateMaxAnalogLevel();
        ClearPeaks();
    }
}

void AudioAnalogAGC::CleanPeak() {
    if (m_bFound) {
        m_nCleanCount = 0;
        return;
    }
    // A non-speech sub-frame also zeroes this count, so it takes 500 voiced sub-frames in one run,
    // without a usable peak, to clear the history.
    if (++m_nCleanCount >= 500) {
        ClearPeaks();
        m_nCleanCount = 0;
    }
}

void AudioAnalogAGC::InsertVADBuffer(bool v) {
    if (!v) {
        m_nRunLen = 0;
        m_bFound = false;
        m_nCleanCount = 0;
        return;
    }
    const Peak e{m_fSmoothedSpeech, m_uMicLevel, 1};
    // Entries wait in the pending buffer until the run reaches the threshold, then enter the
    // history together. A shorter burst never gets there: the next non-speech sub-frame resets the
    // run and its entries are overwritten.
    if (m_nRunLen < m_nRunThreshold) {
        if (m_nRunLen < kPending) m_aPending[m_nRunLen] = e;
        m_bFound = false;
    } else if (m_nRunLen == m_nRunThreshold) {
        for (int i = 0; i < std::min(m_nRunThreshold, kPending); ++i) {
            InsertPeak(m_aPending[i].power, m_aPending[i].speech, m_aPending[i].level);
            AnalogAGCPeakLevel();
        }
    } else {
        InsertPeak(e.power, true, e.level);
        AnalogAGCPeakLevel();
    }
    ++m_nRunLen;
}

void AudioAnalogAGC::StepApplied() {
    // One step per call, 27 for a maximum of 65535, and never past the target: from 30000 to 30050
    // it goes 30027, then 30050.
    const int32_t s = static_cast<int32_t>(m_uMax / 2400);
    if (m_uApplied < m_uTarget) {
        m_nLevelStep = s;
        m_uApplied = std::min(m_uApplied + s, m_uTarget);
    } else if (m_uApplied > m_uTarget) {
        m_nLevelStep = -s;
        m_uApplied = m_uApplied - std::min<uint32_t>(s, m_uApplied - m_uTarget);
    } else {
        m_nLevelStep = 0;
    }
}

int AudioAnalogAGC::AnalogAGC(CQIXSignalAnalysisstruct* sa, int* levelChange, float*, uint16_t n,
                              float* frame, int reduceOnStart, bool neuralVad,
                              AGC_CONFIG_TYPE config, bool configFlag, float* vadOut,
                              short* vadFlag) {
    // Start-up by call count: the target follows the microphone before call 50, calls 50 to 59 run
    // the detector but only store powers, and full control begins at 60. These early returns do
    // not write levelChange.
    m_nFrameCount = std::min(m_nFrameCount + 1, 61);
    if (m_nFrameCount == 1) {
        m_uLastSeen = m_uMicLevel;
        m_uTarget = m_uMicLevel;
        return 0;
    }
    if (!sa || !frame || m_nFrameCount < 50) {
        m_uTarget = m_uMicLevel;
        return 0;
    }
    m_bNeuralMode = neuralVad;
    if (m_uMicLevel < 0.95f * m_uMax) {
        m_nNearMaxCount = 0;
        m_bNearMax = false;
    } else {
        // Set on the 100th call in a row at 95% of the range or more.
        if (m_nNearMaxCount >= 99) m_bNearMax = true;
        ++m_nNearMaxCount;
    }
    if (!m_bNearMax) MoveLevelFactor(1.0f);
    m_fAnalysisLevel = 0.2f * sa->frameLevel + 0.8f * m_fAnalysisLevel;
    getUpThreshold(sa);

    const uint32_t mark = static_cast<uint32_t>(static_cast<uint64_t>(m_uMax) * 17000 / 65535);
    // Samples beyond the last whole sub-frame are ignored: 500 samples at 16 kHz make three of
    // 160.
    const int subframes = m_nFrameLen > 0 ? n / m_nFrameLen : 0;
    for (int k = 0; k < subframes; ++k) {
        const float* x = frame + k * m_nFrameLen;
        const bool v = SimpleVAD(x, m_nFrameLen, neuralVad, config, configFlag, vadOut);
        if (vadFlag) *vadFlag = v ? 1 : 0;
        int thr = m_nRunThreshold;
        // Very quiet speech is accepted after 2 voiced sub-frames instead of 25 and judged every 2
        // entries; between -70 and -65 the current setting stays, which prevents flapping.
        if (m_fAnalysisLevel < -70.0f && v) {
            thr = 2;
            m_nPeakPeriod = 2;
        } else if (m_fAnalysisLevel > -65.0f) {
            thr = 25;
            m_nPeakPeriod = 50;
        }
        if (thr != m_nRunThreshold) {
            m_nLastRunThreshold = m_nRunThreshold;
            m_nRunThreshold = thr;
            m_bThresholdChanged = true;
            m_nPeakCounter = 0;
            m_nRunLen = 0;
        }
        double acc = 0.0;
        for (int i = 0; i < m_nFrameLen; ++i) acc += static_cast<double>(x[i]) * x[i];
        const float P = static_cast<float>(acc / m_nFrameLen);
        if (m_nFrameCount < 60) {
            m_aWarmup[m_nFrameCount] = P;
            return 0;
        }
        std::memmove(m_aRecent, m_aRecent + 1, sizeof(float) * 9);
        m_aRecent[9] = P;
        if (m_nRecentCount < 10) ++m_nRecentCount;
        float mean = 0.0f;
        for (float r : m_aRecent) mean += r;
        mean /= 10.0f;
        m_fSmoothedSpeech = 0.05f * mean + 0.95f * m_fSmoothedSpeech;

        // While boosts remain, a quiet input with a low microphone lifts the target to mark, at
        // most once per 100 sub-frames, and nothing enters the peak history on this path.
        if (((sa->allQuiet == 1 && m_uMicLevel < mark) || m_nLowLevelCount < 100) && m_nBoostsLeft > 0) {
            if (m_nLowLevelCount % 100 == 0 && m_uMicLevel < mark) {
                m_nLevelStep = static_cast<int32_t>(m_uMax / 2400);
                m_uTarget = mark;
                m_nBoostHold = 300;
                --m_nBoostsLeft;
            }
            m_nLowLevelCount = m_nLowLevelCount % 100 + 1;
        } else {
            // A count of 100 lets the next quiet sub-frame boost at once, since 100 % 100 is 0.
            m_nLowLevelCount = 100;
            InsertVADBuffer(v);
            if (v) CleanPeak();
        }
    }

    if (levelChange) *levelChange = 0;
    StepApplied();
    if (++m_nUpdateCounter >= 10) {
        int64_t change = static_cast<int64_t>(m_uApplied) - m_uAnnounced;
        // A rise is cancelled while the indicator is 1, and the applied level falls back so that
        // it does not pile up. A pending drop is withheld if the last step went up.
        if (change > 0 && sa->indicator == 1) {
            change = 0;
            m_uApplied = m_uAnnounced;
        }
        if (change < 0 && m_nLevelStep > 0) change = 0;
        m_uAnnounced = static_cast<uint32_t>(static_cast<int64_t>(m_uAnnounced) + change);
        if (levelChange) *levelChange = static_cast<int>(change);
        m_nUpdateCounter = 0;
    }

    if (m_uStartCounter < 100) ++m_uStartCounter;
    if (reduceOnStart && m_uStartCounter >= 100) {
        const int64_t change = -static_cast<int64_t>(m_uMax / 10);
        // The cut of a tenth is made only if the announced level stays above zero; the restarted
        // counter keeps the next one at least 100 calls away.
        if (static_cast<int64_t>(m_uAnnounced) + change > 0) {
            m_uAnnounced = static_cast<uint32_t>(m_uAnnounced + change);
            m_uApplied = static_cast<uint32_t>(std::max<int64_t>(0, static_cast<int64_t>(m_uApplied) + change));
            if (levelChange) *levelChange = static_cast<int>(change);
            m_uStartCounter = 0;
            m_nUpdateCounter = 0;
        }
    }
    return 0;
}
