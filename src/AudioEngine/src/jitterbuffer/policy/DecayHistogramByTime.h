#pragma once
// Histogram whose newer samples weigh more: a sample half-life seconds newer
// counts twice as much. Weights are rescaled at least every 10 half-lives.
//
// Threads:
//  1. The jitter buffer owns the object and serialises every call under its
//     own lock: packet input (network thread), frame output and the play
//     speed (render thread), the statistics tick (timer thread).
//  2. The object is not safe for concurrent calls on its own; it takes no lock.
//     Calls after construction allocate nothing (construction allocates the
//     buckets; BucketToStr builds a string, for the level-4 trace only).
//
// Ownership: BucketToStr returns a new string owned by the caller.
//
//   DecayHistogramByTime h(100);                  // buckets
//   h.SetHalfLife(30);                            // s, 0 counts as 1
//   h.AddSample(bucket, nowMs);
//   int p80 = h.GetPercentile(80);                // bucket, -1 when empty
#include <cstdint>
#include <string>
#include <vector>

namespace audio_jitter_buffer {

class Histogram {
public:
    virtual ~Histogram() = default;
};

class DecayHistogramByTime : public Histogram {
public:
    explicit DecayHistogramByTime(uint32_t bucketCount);

    // Ignored for value outside 0..bucketCount-1 or nowTick 0 (ms).
    virtual void AddSample(int value, uint32_t nowTick);
    // First bucket at which the running weight exceeds percent of the total; -1 if none.
    virtual int GetPercentile(int percent);
    virtual void SetHalfLife(uint32_t seconds);
    virtual void Reset();
    virtual std::string BucketToStr();

    double GetTotalWeight() const { return m_totalWeight; }
    double GetBucketWeight(int bucket) const;
    uint32_t GetBaseSecond() const { return m_ulBaseSecond; }

private:
    void Scale(double factor);

    double m_totalWeight = 0.0;
    uint32_t m_nBucketCount;
    uint32_t m_ulBaseSecond = 0;
    int m_nMinBucket;
    int m_nMaxBucket = -1;
    std::vector<double> m_buckets;
    uint32_t m_ulHalfLife = 30;
};

}  // namespace audio_jitter_buffer
