#pragma once
// Small counting devices of the engine-wide metrics store: five-bucket
// counters with percentages, six-class level counters, a 63-bin histogram
// with its 95th percentile and per-minute bitmask, interval and deviation
// histograms fed with clock time points, 20-slot rings of scaled values with
// a sliding sum, the bounded neural-MOS list and the one-byte codes of the
// compact quality records.
//
// Threads:
//  1. Every device belongs to one feeding thread; nothing locks.
//  2. After construction nothing allocates (histogram bins and the MOS list
//     are fixed arrays), so every add/push runs on audio threads.
//
// Ownership: plain values; nothing is handed out.
//
//   audio_metrics::CAudioMetricsHistogram h;
//   h.Add(12.3f);                          // value in the histogram's unit, 0..62
//   uint16_t p95 = h.Percentile95();       // 65535 until 1000 samples
//   uint8_t level = audio_metrics::Rms2Byte(0.1f);   // 20
#include <chrono>
#include <cstddef>
#include <cstdint>

// Five counts of one bucket group.
struct tagQIXAEAudioNumber {
    uint32_t count[5] = {0, 0, 0, 0, 0};
};
// Four ascending thresholds t0 < t1 < t2 < t3 of a bucket group.
struct tagQIXAEAudioExpectedNumber {
    uint32_t threshold[4] = {0, 0, 0, 0};
};
// Five percentages (0..100) of a bucket group.
struct tagQIXAEAudioDataStatics {
    float percent[5] = {0, 0, 0, 0, 0};
};

namespace audio_metrics {

using SteadyTime = std::chrono::steady_clock::time_point;

// Counts value into the first bucket i (0..3) with value < t_i, else bucket 4.
void CalculateNumber(tagQIXAEAudioNumber& counts, const tagQIXAEAudioExpectedNumber& thresholds, unsigned value);
// Percentages of the five counts; an empty counter reports 100, 0, 0, 0, 0.
void CalculateData(tagQIXAEAudioDataStatics& out, const tagQIXAEAudioNumber& counts);

// Six level classes over five thresholds (dB): class 0 below L0, class k for
// L(k-1) <= v < Lk, class 5 for v >= L4 or NaN.
struct CAudioLevelClasses {
    float percent[6] = {100, 0, 0, 0, 0, 0};
    float threshold[5] = {-50, -40, -30, -20, -10};
    uint32_t count[6] = {0, 0, 0, 0, 0, 0};

    static int ClassOf(const float threshold[5], float dB);
    void Add(float dB) { ++count[ClassOf(threshold, dB)]; }
    // Fills percent[] from the counts (100 and five zeros when empty).
    void Calculate();
};

// 63-bin histogram of one quantity (bins 0..62, values rounded to the bin).
class CAudioMetricsHistogram {
public:
    static constexpr int kBins = 63;
    static constexpr int kMinSamples = 1000;  // below this no percentile or mask
    static constexpr uint16_t kNoValue = 65535;

    CAudioMetricsHistogram();

    // v < 0 ignored; floor(v + 0.5) clamped into 0..62.
    void Add(float v);
    // Interval between successive time points, ms. first==true (f == 1) uses
    // the previous time point when there is one; otherwise it only remembers t.
    void AddInterval(SteadyTime t, bool continued);
    // Lateness against the previous value: bin 31 + round(dt_ms - previousValue).
    void AddDeviation(SteadyTime t, float value);
    // First bin where the running sum reaches ceil(0.95 count); 65535 below
    // 1000 samples.
    uint16_t Percentile95() const;
    // Bit i set when bin i is above round(k x 0.05 x peak); k is drawn
    // uniformly from 0..19 by the histogram's own generator. 0 below 1000 samples.
    uint64_t BitMask();
    // The same with a given k (0..19).
    uint64_t BitMaskWith(int k) const;
    // Median and 95th percentile of the distance from bin 20 (65535 each
    // below 1000 samples or when never reached).
    void CentrePercentiles(uint16_t& median, uint16_t& p95) const;
    void Reset();

    int32_t Count() const { return m_count; }
    uint32_t Bin(int i) const { return (i >= 0 && i < kBins) ? m_bins[i] : 0; }

private:
    void AddRounded(double r);

    SteadyTime m_resetTime;
    int32_t m_lowest = 0;
    int32_t m_highest = kBins - 1;
    uint32_t m_bins[kBins];
    int32_t m_count = 0;
    SteadyTime m_previousTime;
    bool m_hasPrevious = false;
    float m_previousValue = 0.0f;
    uint64_t m_rng;
};

// 20 slots of values scaled by 1e8 with their sum. Several rings may share
// one write index: Push writes at the given index.
class CAudioMetricsRing {
public:
    static constexpr int kSlots = 20;
    // Stores x x 1e8 at slot index (0..19, others ignored) and keeps the sum.
    void PushAt(int index, double x);
    // Unscaled values (flags, counts).
    void PushRawAt(int index, uint64_t v);
    uint64_t Sum() const { return m_sum; }
    // The 20-slot mean of a scaled ring: sum / 2e9.
    double Mean() const { return static_cast<double>(m_sum) / 2e9; }
    void Clear();

private:
    uint64_t m_slot[kSlots] = {};
    uint64_t m_sum = 0;
};

// Neural MOS values (>= 1.0) of the receive side; a 13th value empties the
// list, itself included. No allocation.
class CAudioQuomList {
public:
    static constexpr int kCapacity = 12;
    void Append(float mos);
    int Size() const { return m_size; }
    // Median (sorts in place); 0 when empty.
    float Median();
    // sqrt(sum((x - mean)^2) / n) / (mean + 1e-10); 0 when empty.
    double Dispersion() const;
    void Clear() { m_size = 0; }

private:
    float m_values[kCapacity] = {};
    int m_size = 0;
};

// round(-20 log10(x + 1e-15)) in 0..255 (255 = no signal). guard 1e-12 for
// the fields that use that form.
uint8_t Rms2Byte(float x, double guard = 1e-15);
// round(-20 log10(x + 1e-12)) in 0..254 (255 stays free for "no value").
uint8_t RmsPower2Byte(float x);
// 2x, rounded half away from zero, limited to -127..127.
int8_t ERLfloat2int8t(float x);
// 2x - 108, as ERLfloat2int8t.
int8_t ERLEfloat2int8t(float x);
// out[i] = in[i] / sum(in) (0 when the sum is 0); nothing for n = 0.
void normlize(const unsigned* in, float* out, unsigned n);

}  // namespace audio_metrics
