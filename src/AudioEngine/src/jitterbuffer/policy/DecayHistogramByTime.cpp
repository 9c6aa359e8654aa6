/*
 * Keeps a histogram in which old samples fade without touching every bucket on each insert.
 * AddSample gives newer samples exponentially larger weights relative to a base second, and Scale
 * shrinks all weights when that base moves forward. GetPercentile compares the running weight with
 * the total, so only the ratios between weights matter.
 */
#include "jitterbuffer/policy/DecayHistogramByTime.h"

#include <climits>
#include <cmath>
#include <sstream>

#include "foundation/AeTrace.h"

namespace audio_jitter_buffer {

DecayHistogramByTime::DecayHistogramByTime(uint32_t bucketCount)
    : m_nBucketCount(bucketCount), m_nMinBucket(INT32_MAX), m_buckets(bucketCount, 0.0) {}

double DecayHistogramByTime::GetBucketWeight(int bucket) const {
    if (bucket < 0 || static_cast<uint32_t>(bucket) >= m_nBucketCount) return 0.0;
    return m_buckets[bucket];
}

void DecayHistogramByTime::AddSample(int value, uint32_t nowTick) {
    if (value < 0 || static_cast<uint32_t>(value) >= m_nBucketCount || nowTick == 0) return;
    if (value > m_nMaxBucket) m_nMaxBucket = value;
    if (value < m_nMinBucket) m_nMinBucket = value;
    uint32_t s = nowTick / 1000;
    if (m_ulBaseSecond == 0) {
        m_buckets[value] = 1.0;
        m_totalWeight = 1.0;
        m_ulBaseSecond = s;
        return;
    }
    // A zero half-life would divide by zero; treat it as one second.
    uint32_t halfLife = m_ulHalfLife ? m_ulHalfLife : 1;
    // Moving the base keeps the weights from growing without bound. With half-life 30, base 100
    // and second 410, the new base is 390 and old weights are multiplied by 2^(-290/30), which
    // preserves their ratio to new ones.
    if (s - m_ulBaseSecond >= 10u * halfLife) {
        uint32_t newBase = s - (s % halfLife);
        Scale(std::pow(2.0, -static_cast<double>(newBase - m_ulBaseSecond) / halfLife));
        m_ulBaseSecond = newBase;
    }
    double exponent = static_cast<double>(s - m_ulBaseSecond) / halfLife;
    // With half-life 30 and base 100, a sample at second 160 weighs 2^2 = 4.
    double w = std::pow(2.0, exponent);
    m_buckets[value] += w;
    m_totalWeight += w;
    QIXAE_TRACE(4, "DecayHistogramByTime, AddSample(), value:" << value << ",nowTick:" << nowTick
                    << ",tickSecond:" << s << ",delta:" << exponent << ",weight:" << w
                    << ",m_totalWeight:" << m_totalWeight);
}

void DecayHistogramByTime::Scale(double factor) {
    double total = 0.0;
    // Buckets outside this range are zero. Summing the total afresh also drops rounding error
    // gathered by the additions.
    for (int b = m_nMinBucket; b <= m_nMaxBucket; ++b) {
        m_buckets[b] *= factor;
        total += m_buckets[b];
    }
    m_totalWeight = total;
    if (get_external_trace_mask() >= 4) {
        std::string s = BucketToStr();
        QIXAE_TRACE(4, "DecayHistogramByTime::Scale, factor:" << factor << ",after:[" << s.c_str()
                        << "]");
    }
}

int DecayHistogramByTime::GetPercentile(int percent) {
    if (m_nMinBucket > m_nMaxBucket) return -1;
    double target = percent * m_totalWeight / 100.0;
    double sum = 0.0;
    for (int b = m_nMinBucket; b <= m_nMaxBucket; ++b) {
        sum += m_buckets[b];
        // The comparison is strict. With weight 1 in bucket 2 and 3 in bucket 5, 25 percent gives
        // target 1.0, which bucket 2 only equals, so the answer is 5.
        if (sum > target) return b;
    }
    return -1;
}

void DecayHistogramByTime::SetHalfLife(uint32_t seconds) { m_ulHalfLife = seconds; }

void DecayHistogramByTime::Reset() {
    m_totalWeight = 0.0;
    m_ulBaseSecond = 0;
    for (double& b : m_buckets) b = 0.0;
    // A minimum above the maximum marks the histogram as empty: GetPercentile returns -1 and the
    // loops over the range do nothing.
    m_nMinBucket = INT32_MAX;
    m_nMaxBucket = -1;
}

std::string DecayHistogramByTime::BucketToStr() {
    std::ostringstream os;
    for (int b = m_nMinBucket; b <= m_nMaxBucket; ++b) {
        if (m_buckets[b] > 0.0) os << b << ":" << m_buckets[b] << " ";
    }
    return os.str();
}

}  // namespace audio_jitter_buffer
