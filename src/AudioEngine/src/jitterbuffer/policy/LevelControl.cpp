/*
 * Measures the mean magnitude of 16-bit audio and feeds it to two trackers, a signal level that
 * rises fast and a noise level that rises very slowly. Each update turns the two into a ratio,
 * averages it over a short ring and keeps the previous average, from which the speech queries
 * detect starts and ends. Reset derives the tracker speeds from frame size and sample rate, so it
 * has to run again when either changes.
 */
#include "jitterbuffer/policy/LevelControl.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/AeTrace.h"

namespace audio_jitter_buffer {

namespace {
QixAeHotPathCounter g_levelTrace;
// Average SNR above which the far end counts as talking.
constexpr float kActiveSpeechSnr = 30.0f;
// Neither level falls below this.
constexpr float kLevelFloor = 0.00005f;

// Every partial sum of magnitudes is a whole number no larger than the
// total: while the total stays within 2^24 each float addition is exact, so
// the whole-number sum is the float sum's value in any order.
constexpr int64_t kExactFloatSum = int64_t{1} << 24;

float MeanAbs(const int16_t* p, int n) {
    if (n < 1) return 0.0f;
#if defined(__SSE2__)
    if (n <= 65536) {  // four int32 lanes of magnitudes up to 32768 cannot overflow
        __m128i acc = _mm_setzero_si128();
        int i = 0;
        for (; i + 8 <= n; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            // Pairing a sample with itself and shifting right by 16 sign-extends it. The magnitude
            // is then taken in 32 bits, where -32768 becomes 32768, a value 16 bits cannot hold.
            const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
            const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
            const __m128i slo = _mm_srai_epi32(lo, 31), shi = _mm_srai_epi32(hi, 31);
            acc = _mm_add_epi32(acc, _mm_sub_epi32(_mm_xor_si128(lo, slo), slo));
            acc = _mm_add_epi32(acc, _mm_sub_epi32(_mm_xor_si128(hi, shi), shi));
        }
        int32_t lanes[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc);
        int64_t total = int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
        for (; i < n; ++i) total += p[i] < 0 ? -p[i] : p[i];
        // Up to 512 samples always pass, since 512 x 32768 is exactly 2^24. Larger totals fall
        // through to the ordered float sum, whose rounding depends on the order of additions.
        if (total <= kExactFloatSum) return static_cast<float>(total) / static_cast<float>(n);
    }
#endif
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        int v = p[i];
        sum += static_cast<float>(v < 0 ? -v : v);
    }
    return sum / static_cast<float>(n);
}
}  // namespace

int LevelControl::Reset(int frameSize, int sampleRate) {
    if (frameSize <= 0 || sampleRate <= 0) return -1;
    m_nFrameSize = frameSize;
    m_nSampleRate = sampleRate;
    m_fInvFrameSize = 1.0f / static_cast<float>(frameSize);
    m_uNumUpdates = 0;
    m_fSignalLevel = 0.0f;
    m_fNoiseLevel = 0.0f;
    m_fAvgSNR = 0.0f;
    m_fPrevAvgSNR = 0.0f;
    m_uHistoryIndex = 0;
    for (float& h : m_fSNRHistory) h = 0.0f;
    const float n = static_cast<float>(frameSize);
    const float fs = static_cast<float>(sampleRate);
    // frameSize / sampleRate is the frame's duration in seconds, so tracking speed does not depend
    // on the frame size. For 480 samples at 48000 Hz the steps are about 0.99995 and 0.134 for
    // signal rise and fall, 0.00024 and 0.293 for noise.
    m_fSignalRise = 1.0f - std::exp(n * -999.99994f / fs);
    m_fSignalFall = 1.0f - std::exp(n * -14.3841505f / fs);
    m_fNoiseRise = 1.0f - std::exp(n * -0.02441998f / fs);
    m_fNoiseFall = 1.0f - std::exp(n * -34.65733f / fs);
    return 0;
}

// Returns 0 when the level exceeds the signal level held before this update, otherwise 1.
int LevelControl::UpdateSigAndNoise(float level) {
    const bool above = level > m_fSignalLevel;
    m_fSignalLevel += (above ? m_fSignalRise : m_fSignalFall) * (level - m_fSignalLevel);
    m_fNoiseLevel += (level > m_fNoiseLevel ? m_fNoiseRise : m_fNoiseFall) * (level - m_fNoiseLevel);
    if (m_fSignalLevel < kLevelFloor) m_fSignalLevel = kLevelFloor;
    if (m_fNoiseLevel < kLevelFloor) m_fNoiseLevel = kLevelFloor;
    ++m_uNumUpdates;
    return above ? 0 : 1;
}

void LevelControl::UpdateSNR() {
    // The divisor is close to the square root of the noise level, so signal 1000 over noise 100
    // gives about 100, where GetSNR gives 10. kActiveSpeechSnr applies to this scale.
    m_fSNRHistory[m_uHistoryIndex] =
        m_fSignalLevel / (m_fNoiseLevel / std::sqrt(m_fNoiseLevel + 1e-10f) + 1e-10f);
    m_fPrevAvgSNR = m_fAvgSNR;
    float sum = 0.0f;
    for (float h : m_fSNRHistory) sum += h;
    // Reset's zero entries count too, so the average builds up gradually over the first updates.
    m_fAvgSNR = sum / static_cast<float>(kSnrHistory);
    m_uHistoryIndex = (m_uHistoryIndex + 1) % kSnrHistory;
}

void LevelControl::FindLevel(float* levels, int channels, const void* data, bool planar,
                             const void* second, int samplesPerChannel) {
    if (!levels) return;
    const int16_t* base = static_cast<const int16_t*>(data);
    int count = m_nFrameSize;
    // With a negative samplesPerChannel, planar channels are taken to sit two frames apart.
    int stride = 2 * m_nFrameSize;
    if (samplesPerChannel >= 0) {
        // The decoded length is known: channels sit one length apart and no
        // channel is read beyond it.
        stride = samplesPerChannel;
        if (samplesPerChannel < count) count = samplesPerChannel;
    }
    for (int c = 0; c < channels; ++c) {
        levels[c] = 0.0f;
        if (m_nFrameSize <= 0) continue;
        const int16_t* p;
        if (planar) {
            p = base ? base + static_cast<ptrdiff_t>(c) * stride : nullptr;
        } else {
            // Without planar data, every channel after the first reads the second buffer; a null
            // buffer leaves its level at 0.
            p = c == 0 ? base : static_cast<const int16_t*>(second);
        }
        if (!p) continue;
        levels[c] = MeanAbs(p, count);
    }
}

float LevelControl::FindAbsLevel(const void* data, int count) {
    if (!data || count < 1) return 0.0f;
    return MeanAbs(static_cast<const int16_t*>(data), count);
}

void LevelControl::FindLevelAndUpdate(int channels, float* levels, const void* data, bool planar,
                                      const void* second, int samplesPerChannel) {
    // Callers hand a single float: keep per-channel levels here and give back
    // only the combined one.
    float perChannel[2] = {0.0f, 0.0f};
    const int n = channels < 0 ? 0 : (channels > 2 ? 2 : channels);
    FindLevel(perChannel, n, data, planar, second, samplesPerChannel);
    // Two channels add up; any other count uses the first channel only.
    const float retLevel = channels == 2 ? perChannel[0] + perChannel[1] : perChannel[0];
    if (levels) levels[0] = retLevel;
    UpdateSigAndNoise(retLevel);
    UpdateSNR();
    QIXAE_TRACE_HOT(g_levelTrace, 4, "LevelControl::FindLevelAndUpdate, retLevel:" << retLevel
                    << ",nChannels:" << channels << ", avgSNR:" << m_fAvgSNR);
}

// Bypasses the smoothing and the floors, but still adds one entry to the ratio history.
void LevelControl::SetSignalAndNoiseLevelAndUpdateSNR(float signal, float noise) {
    m_fSignalLevel = signal;
    m_fNoiseLevel = noise;
    UpdateSNR();
}

bool LevelControl::IsActiveSpeech() const {
    // An update leaves the noise level at the floor or above, so zero means nothing was measured
    // since Reset, or zero was set directly.
    if (m_fNoiseLevel == 0.0f) return false;
    return m_fAvgSNR > kActiveSpeechSnr;
}

// Compares the last two averages: 25 then 35 gives 1 (start), then 40 gives 3 (continuing), then
// 20 gives 2 (end); 0 is continued silence. Query once per update, or a start or end can be
// missed.
int LevelControl::IsSpeechStat() const {
    const bool a = m_fAvgSNR > kActiveSpeechSnr;
    const bool p = m_fPrevAvgSNR > kActiveSpeechSnr;
    if (a && !p) return 1;
    if (a && p) return 3;
    if (!a && p) return 2;
    return 0;
}

float LevelControl::GetAvgSNR() const { return m_fNoiseLevel == 0.0f ? 0.0f : m_fAvgSNR; }

float LevelControl::GetSNR() const {
    return m_fNoiseLevel == 0.0f ? 0.0f : m_fSignalLevel / m_fNoiseLevel;
}

}  // namespace audio_jitter_buffer
