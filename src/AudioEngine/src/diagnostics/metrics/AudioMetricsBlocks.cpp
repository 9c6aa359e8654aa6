/*
 * Turns single measurements into compact statistics: bucket counts and percentages, histogram
 * percentiles and masks, sliding sums, a short MOS list and one-byte level codes. The feeding
 * calls do little more than bump a counter or replace a slot, and the summaries are worked out
 * from those counts when asked for. Input is clamped, replaced or dropped before it becomes an
 * array index or a narrow integer, because converting an out-of-range or NaN floating value to an
 * integer is undefined.
 */
#include "diagnostics/metrics/AudioMetricsBlocks.h"

#include <algorithm>
#include <cmath>

namespace audio_metrics {

void CalculateNumber(tagQIXAEAudioNumber& counts, const tagQIXAEAudioExpectedNumber& thresholds, unsigned value) {
    int bucket = 4;
    for (int i = 0; i < 4; ++i) {
        // The comparison is strict, so a value equal to a threshold moves up: with 10, 20, 30, 40
        // the value 20 lands in bucket 2.
        if (value < thresholds.threshold[i]) {
            bucket = i;
            break;
        }
    }
    ++counts.count[bucket];
}

namespace {
template <int N>
void Percentages(float* out, const uint32_t* counts) {
    // 64 bits wide, so adding up full 32-bit counts cannot wrap.
    uint64_t total = 0;
    for (int i = 0; i < N; ++i) total += counts[i];
    for (int i = 0; i < N; ++i) {
        if (total == 0) {
            out[i] = i == 0 ? 100.0f : 0.0f;
        } else {
            out[i] = static_cast<float>(static_cast<double>(counts[i]) * 100.0 / static_cast<double>(total));
        }
    }
}
}  // namespace

void CalculateData(tagQIXAEAudioDataStatics& out, const tagQIXAEAudioNumber& counts) {
    Percentages<5>(out.percent, counts.count);
}

int CAudioLevelClasses::ClassOf(const float threshold[5], float dB) {
    if (dB < threshold[0]) return 0;
    for (int k = 1; k < 5; ++k) {
        if (dB >= threshold[k - 1] && dB < threshold[k]) return k;
    }
    return 5;  // >= L4, or NaN
}

void CAudioLevelClasses::Calculate() { Percentages<6>(percent, count); }

CAudioMetricsHistogram::CAudioMetricsHistogram() {
    // Own generator, so publications never reseed the process-wide rand().
    m_rng = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            reinterpret_cast<uintptr_t>(this) ^ 0x9E3779B97F4A7C15ull;
    // A xorshift state of zero would stay zero for good and BitMask would then draw the same k
    // each time.
    if (m_rng == 0) m_rng = 1;
    Reset();
}

void CAudioMetricsHistogram::Reset() {
    m_count = 0;
    std::fill(m_bins, m_bins + kBins, 0u);
    m_resetTime = std::chrono::steady_clock::now();
    m_previousTime = m_resetTime;
    // Without a previous point, the first time point after a reset is only remembered and the gap
    // across the reset is not counted.
    m_hasPrevious = false;
    m_previousValue = 0.0f;
}

void CAudioMetricsHistogram::AddRounded(double r) {
    int bin;
    // The range is tested on the double, ahead of the cast, so huge values end in the last bin
    // instead of overflowing int.
    if (!(r >= m_lowest)) {
        bin = 0;  // below the range (NaN cannot reach here: callers reject it)
    } else if (r > m_highest) {
        bin = kBins - 1;
    } else {
        bin = static_cast<int>(r);
    }
    bin = std::min(std::max(bin, 0), kBins - 1);
    ++m_bins[bin];
    ++m_count;
}

void CAudioMetricsHistogram::Add(float v) {
    if (!(v >= 0.0f)) return;  // negative or NaN
    // Rounds half up: 12.3 goes to bin 12, 12.5 to bin 13, and 62.5 becomes 63, which is clamped
    // to bin 62.
    AddRounded(std::floor(static_cast<double>(v) + 0.5));
}

static double MsBetween(SteadyTime later, SteadyTime earlier) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(later - earlier).count();
    return static_cast<double>(us) / 1000.0;
}

void CAudioMetricsHistogram::AddInterval(SteadyTime t, bool continued) {
    if (continued && m_hasPrevious) {
        const double dt = MsBetween(t, m_previousTime);
        m_previousTime = t;
        // A time point earlier than the previous one is not counted, yet it has already become the
        // new reference.
        if (dt >= 0.0) Add(static_cast<float>(dt));
        return;
    }
    m_previousTime = t;
    // A call with continued false also clears the reference, so the next continued call only
    // stores its time and the one after it is the first to count.
    m_hasPrevious = continued;
}

void CAudioMetricsHistogram::AddDeviation(SteadyTime t, float value) {
    if (m_hasPrevious) {
        const double dt = MsBetween(t, m_previousTime);
        // The expected gap is the value passed with the previous call: 25 ms after a value of 20
        // gives 5 + 31 = bin 36, and bin 31 means on time.
        double r = std::floor(dt - static_cast<double>(m_previousValue) + 0.5) + 31.0;
        // Needed before the clamp, since std::max and std::min would let a NaN through to the
        // index.
        if (std::isnan(r)) r = 0.0;
        r = std::min(std::max(r, 0.0), static_cast<double>(kBins - 1));
        ++m_bins[static_cast<int>(r)];
        ++m_count;
    }
    m_previousTime = t;
    m_previousValue = value;
    m_hasPrevious = true;
}

uint16_t CAudioMetricsHistogram::Percentile95() const {
    if (m_count < kMinSamples) return kNoValue;
    const uint64_t need = static_cast<uint64_t>(std::ceil(0.95 * m_count));
    uint64_t sum = 0;
    for (int i = 0; i < kBins; ++i) {
        sum += m_bins[i];
        if (sum >= need) return static_cast<uint16_t>(i);
    }
    return kNoValue;
}

uint64_t CAudioMetricsHistogram::BitMaskWith(int k) const {
    if (m_count < kMinSamples) return 0;
    uint32_t peak = 0;
    for (int i = 0; i < kBins; ++i) peak = std::max(peak, m_bins[i]);
    // With k = 10 and a peak of 200 the threshold is 100, so bins of 101 and more are set; k = 0
    // marks every non-empty bin. From 1000 samples on the peak is at least 16, so the peak bin
    // itself passes for any k up to 19.
    const double threshold = std::floor(k * 0.05 * peak + 0.5);
    uint64_t mask = 0;
    for (int i = 0; i < kBins; ++i) {
        if (m_bins[i] > threshold) mask |= 1ull << i;
    }
    return mask;
}

uint64_t CAudioMetricsHistogram::BitMask() {
    // xorshift64*: uniform enough for a choice among 20.
    m_rng ^= m_rng >> 12;
    m_rng ^= m_rng << 25;
    m_rng ^= m_rng >> 27;
    const uint64_t r = m_rng * 2685821657736338717ull;
    // Takes the draw from the upper half of the product; the call changes m_rng, which is why it
    // is not const.
    return BitMaskWith(static_cast<int>((r >> 32) % 20));
}

void CAudioMetricsHistogram::CentrePercentiles(uint16_t& median, uint16_t& p95) const {
    median = kNoValue;
    p95 = kNoValue;
    if (m_count < kMinSamples) return;
    const uint64_t needMedian = static_cast<uint64_t>(std::ceil(0.5 * m_count));
    const uint64_t need95 = static_cast<uint64_t>(std::ceil(0.95 * m_count));
    uint64_t sum = 0;
    // Distance 42 reaches the last bin, 62, while the lower side ends at distance 20. With 600
    // samples in bin 20, 300 in bin 21 and 100 in bin 17, the median is 0 and the 95th percentile
    // 3.
    for (int k = 0; k <= 42; ++k) {
        if (k == 0) {
            sum += m_bins[20];
        } else {
            if (k <= 20) sum += m_bins[20 - k];
            sum += m_bins[20 + k];
        }
        if (median == kNoValue && sum >= needMedian) median = static_cast<uint16_t>(k);
        if (p95 == kNoValue && sum >= need95) {
            p95 = static_cast<uint16_t>(k);
            return;
        }
    }
}

static uint64_t ScaleToU64(double x) {
    const double v = x * 1e8;
    if (!(v > 0.0)) return 0;  // negatives and NaN: nothing to count
    // The literal rounds to 2^64 as a double, so whatever passes this test fits into 64 bits.
    if (v >= 18446744073709551615.0) return UINT64_MAX;
    if (v >= 9223372036854775808.0) {
        // Values from 2^63 up are converted without their top bit, which is added back as an
        // integer.
        return static_cast<uint64_t>(v - 9223372036854775808.0) + 9223372036854775808ull;
    }
    return static_cast<uint64_t>(v);
}

void CAudioMetricsRing::PushAt(int index, double x) { PushRawAt(index, ScaleToU64(x)); }

void CAudioMetricsRing::PushRawAt(int index, uint64_t v) {
    if (index < 0 || index >= kSlots) return;
    // The slot's old value leaves the sum before it is overwritten; unsigned arithmetic keeps the
    // sum consistent even if it wrapped in between.
    m_sum -= m_slot[index];
    m_slot[index] = v;
    m_sum += v;
}

void CAudioMetricsRing::Clear() {
    std::fill(m_slot, m_slot + kSlots, 0ull);
    m_sum = 0;
}

void CAudioQuomList::Append(float mos) {
    // Written as a negation so that NaN is rejected too.
    if (!(mos >= 1.0f)) return;
    if (m_size == kCapacity) {
        m_size = 0;  // a 13th value empties the list, itself included
        return;
    }
    m_values[m_size++] = mos;
}

float CAudioQuomList::Median() {
    if (m_size == 0) return 0.0f;
    // Arrival order is lost here, which neither Append nor Dispersion depends on.
    std::sort(m_values, m_values + m_size);
    if (m_size % 2) return m_values[m_size / 2];
    return (m_values[m_size / 2 - 1] + m_values[m_size / 2]) / 2.0f;
}

double CAudioQuomList::Dispersion() const {
    if (m_size == 0) return 0.0;
    double mean = 0.0;
    for (int i = 0; i < m_size; ++i) mean += m_values[i];
    mean /= m_size;
    double ss = 0.0;
    for (int i = 0; i < m_size; ++i) ss += (m_values[i] - mean) * (m_values[i] - mean);
    // Population deviation relative to the mean: values 2 and 4 give 1 / 3, about 0.33.
    return std::sqrt(ss / m_size) / (mean + 1e-10);
}

uint8_t Rms2Byte(float x, double guard) {
    // The guard keeps the logarithm finite at zero: the default gives 300, coded as 255, while
    // 1e-12 gives 240. Inputs above 1 turn negative and are coded as 0.
    const double v = -20.0 * std::log10(static_cast<double>(x) + guard);
    if (std::isnan(v)) return 255;  // negative input: no level
    if (v < 0.0) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(std::floor(v + 0.5));
}

uint8_t RmsPower2Byte(float x) {
    const double v = -20.0 * std::log10(static_cast<double>(x) + 1e-12);
    if (std::isnan(v)) return 254;
    if (v < 0.0) return 0;
    if (v >= 254.0) return 254;
    return static_cast<uint8_t>(std::floor(v + 0.5));
}

static int8_t ClampRound127(double v) {
    if (std::isnan(v)) return -127;
    // The limits are checked before rounding so the cast fits; -128 is never returned.
    if (v <= -127.0) return -127;
    if (v >= 127.0) return 127;
    return static_cast<int8_t>(std::lround(v));
}

int8_t ERLfloat2int8t(float x) { return ClampRound127(2.0 * x); }
// The offset puts code 0 at x = 54, so 60 becomes 12 and the codes saturate at -9.5 and 117.5.
int8_t ERLEfloat2int8t(float x) { return ClampRound127(2.0 * x - 108.0); }

void normlize(const unsigned* in, float* out, unsigned n) {
    if (n == 0 || !in || !out) return;
    double sum = 0.0;
    for (unsigned i = 0; i < n; ++i) sum += in[i];
    // Counts 1, 1, 2 become 0.25, 0.25, 0.5; unlike Percentages, all-zero input gives only zeros.
    for (unsigned i = 0; i < n; ++i) out[i] = sum > 0.0 ? static_cast<float>(in[i] / sum) : 0.0f;
}

}  // namespace audio_metrics
