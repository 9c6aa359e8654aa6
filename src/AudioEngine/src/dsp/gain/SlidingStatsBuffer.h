#pragma once
// Fixed-length history of per-frame values with optional running sum, running
// min/max and up to two sorted sub-windows over a range of lags, so that the
// mean of the largest few values of that range is read without sorting.
// Storage is allocated in Init / ConfigureWindow only; Push never allocates.
//
// Threads: an instance belongs to its AGC and runs on that AGC's thread; no
// lock. Init and ConfigureWindow allocate (set-up only); Push, Clear, Reset
// and the readers are real-time.
//
// Ownership: the instance owns its storage.
#include <cstdint>

template <typename T>
class SlidingStatsBuffer {
public:
    struct SortedWindow {
        int32_t startLag = -1;
        int32_t endLag = -1;
        int32_t count = -1;
        int32_t topCount = -1;
        int32_t reserved = 0;
        T* sorted = nullptr;
    };

    SlidingStatsBuffer() = default;
    ~SlidingStatsBuffer();
    SlidingStatsBuffer(const SlidingStatsBuffer&) = delete;
    SlidingStatsBuffer& operator=(const SlidingStatsBuffer&) = delete;

    bool Init(int capacity, bool trackMinMax, bool trackSum);
    // Window 0 (A) or 1 (B) over lags start..end; the mean of the topCount
    // largest values is read through TopMean.
    bool ConfigureWindow(int which, int startLag, int endLag, int topCount);
    bool Push(T value);
    void Reset();
    // Empties the ring and the sorted windows but keeps the windows configured.
    void Clear();

    // Mean of the top-count largest values of a sorted window (0 without one).
    double TopMean(int which) const;
    // Element at a lag back from the newest (lag 0 = newest); ring zeros count.
    T AtLag(int lag) const;

    T* data = nullptr;
    int32_t capacity = 0;
    int32_t head = -1;
    int32_t tail = -1;
    uint8_t full = 0;
    uint8_t trackMinMax = 0;
    uint8_t trackSum = 0;
    T sum = 0;
    T max = 0;
    T min = 0;
    SortedWindow window[2];

private:
    void UpdateWindow(SortedWindow& w);
    void RecomputeMin();
    void RecomputeMax();
};

extern template class SlidingStatsBuffer<float>;
extern template class SlidingStatsBuffer<int32_t>;
