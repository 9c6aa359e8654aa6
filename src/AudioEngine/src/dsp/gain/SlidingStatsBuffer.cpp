/*
 * Keeps a ring of recent values and adjusts its statistics on each Push instead of recomputing
 * them. Push writes the ring first, then updates min, max and sum from the value that was
 * overwritten, and last lets UpdateWindow read the ring by lag to swap one element in each sorted
 * window. Unused slots hold zeros and count as values, so ring, windows and totals have to start
 * from zero together.
 */
#include "dsp/gain/SlidingStatsBuffer.h"

#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

namespace {
// Drift-free sum update: each term is quantised to 1e-9 in 64-bit integers.
inline float SumUpdate(float sum, float add, float sub) {
    // The scaled values must fit in 64 bits, so magnitudes have to stay below about 9.2e9. The
    // cast cuts off anything finer than 1e-9.
    const double k = 1e9;
    int64_t s = static_cast<int64_t>(static_cast<double>(sum) * k);
    int64_t a = static_cast<int64_t>(static_cast<double>(add) * k);
    int64_t b = static_cast<int64_t>(static_cast<double>(sub) * k);
    return static_cast<float>(static_cast<double>(s + a - b) / k);
}
inline int32_t SumUpdate(int32_t sum, int32_t add, int32_t sub) {
    const double k = 1e9;
    int64_t s = static_cast<int64_t>(static_cast<double>(sum) * k);
    int64_t a = static_cast<int64_t>(static_cast<double>(add) * k);
    int64_t b = static_cast<int64_t>(static_cast<double>(sub) * k);
    return static_cast<int32_t>(static_cast<double>(s + a - b) / k);
}
inline bool Matches(float a, float b) { return std::fabs(a - b) <= 1e-6f; }
inline bool Matches(int32_t a, int32_t b) { return a == b; }
}  // namespace

template <typename T>
SlidingStatsBuffer<T>::~SlidingStatsBuffer() {
    delete[] data;
    delete[] window[0].sorted;
    delete[] window[1].sorted;
}

template <typename T>
bool SlidingStatsBuffer<T>::Init(int n, bool minMax, bool withSum) {
    delete[] data;
    data = nullptr;
    capacity = 0;
    if (n > 0) {
        data = new (std::nothrow) T[n]();
        // When the allocation fails, capacity stays 0 and data stays null, which Push reports as
        // false.
        if (data) capacity = n;
    }
    head = tail = -1;
    full = 0;
    trackMinMax = minMax ? 1 : 0;
    trackSum = withSum ? 1 : 0;
    // Zero is the true minimum, maximum and sum of a zero-filled ring. With positive values only,
    // min therefore stays 0 until the last unused slot has been overwritten.
    sum = max = min = 0;
    for (auto& w : window) {
        delete[] w.sorted;
        w = SortedWindow();
    }
    return true;
}

template <typename T>
bool SlidingStatsBuffer<T>::ConfigureWindow(int which, int startLag, int endLag, int topCount) {
    if (which < 0 || which > 1 || !data || startLag < 0 || endLag < startLag || endLag >= capacity ||
        topCount <= 0 || topCount > endLag - startLag + 1)
        return false;
    SortedWindow& w = window[which];
    delete[] w.sorted;
    // Back to the defaults before allocating: if that fails, count is -1 and Push passes over the
    // window.
    w = SortedWindow();
    int c = endLag - startLag + 1;
    // The zeros agree with an empty ring, so configure a window before pushing values;
    // UpdateWindow can only swap out a value it finds here.
    w.sorted = new (std::nothrow) T[c]();
    if (!w.sorted) return false;
    w.startLag = startLag;
    w.endLag = endLag;
    w.count = c;
    w.topCount = topCount;
    return true;
}

template <typename T>
void SlidingStatsBuffer<T>::RecomputeMin() {
    T m = data[0];
    for (int i = 1; i < capacity; ++i)
        if (data[i] < m) m = data[i];
    min = m;
}

template <typename T>
void SlidingStatsBuffer<T>::RecomputeMax() {
    T m = data[0];
    for (int i = 1; i < capacity; ++i)
        if (data[i] > m) m = data[i];
    max = m;
}

template <typename T>
bool SlidingStatsBuffer<T>::Push(T v) {
    if (data) {
        if (head == -1 && tail == -1) {
            head = tail = 0;
            data[0] = v;
            if (trackMinMax) {
                if (v < min) min = v;
                if (v > max) max = v;
            }
            if (trackSum) sum = v;
        } else {
            tail = tail + 1;
            if (tail >= capacity) tail = 0;
            T old = data[tail];
            data[tail] = v;
            if (trackMinMax) {
                // A full scan is needed only when the overwritten value was the extreme and the
                // new value does not go beyond it.
                if (v < min)
                    min = v;
                else if (min == old)
                    RecomputeMin();
                if (v > max)
                    max = v;
                else if (max == old)
                    RecomputeMax();
            }
            if (trackSum) sum = SumUpdate(sum, v, old);
            if (head == tail) {
                head = head + 1;
                if (head >= capacity) head = 0;
            }
            if (tail >= capacity - 1 && !full) full = 1;
        }
    }
    if (data) {
        for (auto& w : window)
            if (w.count > 0 && w.sorted) UpdateWindow(w);
    }
    return data != nullptr;
}

template <typename T>
void SlidingStatsBuffer<T>::UpdateWindow(SortedWindow& w) {
    const int n = capacity;
    const int c = w.count;
    T* s = w.sorted;
    // The value that has just moved beyond the end lag.
    T leaving = data[(((tail + n - w.endLag - 1) % n) + n) % n];
    int j = -1;
    for (int i = 0; i < c; ++i) {
        if (Matches(s[i], leaving)) {
            j = i;
            break;
        }
    }
    T entering = data[(((tail + n - w.startLag) % n) + n) % n];
    // p becomes the last slot whose value is not above the entering one, or -1 when all are
    // larger.
    int p = c - 1;
    for (int i = 0; i < c; ++i) {
        if (s[i] > entering) {
            p = i - 1;
            break;
        }
    }
    // With no slot to give up, nothing is inserted, which keeps the window at count elements.
    if (j == -1) return;
    // Only elements between the two slots move. With [1, 3, 5, 7], 3 leaving and 6 entering, j is
    // 1 and p is 2, giving [1, 5, 6, 7]. With 5 leaving and 2 entering, j is 2 and p ends as 1,
    // giving [1, 2, 3, 7].
    if (p > j) {
        for (int i = j; i < p; ++i) s[i] = s[i + 1];
        s[p] = entering;
    } else if (p == j) {
        s[p] = entering;
    } else {
        p = p + 1;
        for (int i = j; i > p; --i) s[i] = s[i - 1];
        s[p] = entering;
    }
}

template <typename T>
void SlidingStatsBuffer<T>::Reset() {
    if (data) std::memset(data, 0, sizeof(T) * capacity);
    for (auto& w : window) {
        if (w.sorted && w.count > 0) std::memset(w.sorted, 0, sizeof(T) * w.count);
        // The clearing above needs count, so it is overwritten last. The memory stays allocated,
        // but Push skips the window until ConfigureWindow sets it up again.
        w.startLag = w.endLag = w.count = w.topCount = -1;
    }
    head = tail = -1;
    full = 0;
    sum = max = min = 0;
}

template <typename T>
void SlidingStatsBuffer<T>::Clear() {
    if (data) std::memset(data, 0, sizeof(T) * capacity);
    for (auto& w : window)
        if (w.sorted && w.count > 0) std::memset(w.sorted, 0, sizeof(T) * w.count);
    head = tail = -1;
    full = 0;
    sum = max = min = 0;
}

template <typename T>
double SlidingStatsBuffer<T>::TopMean(int which) const {
    const SortedWindow& w = window[which];
    if (w.count <= 0 || !w.sorted || w.topCount <= 0) return 0.0;
    double acc = 0.0;
    // The array is ascending, so the largest values are at the end: count 5 and topCount 2 average
    // elements 3 and 4.
    for (int i = w.count - w.topCount; i < w.count; ++i) acc += w.sorted[i];
    return acc / w.topCount;
}

template <typename T>
T SlidingStatsBuffer<T>::AtLag(int lag) const {
    if (!data || capacity <= 0) return 0;
    int t = tail < 0 ? 0 : tail;
    // The second modulo corrects negative remainders: with capacity 10, tail 1 and lag 3, -2
    // becomes 8.
    return data[(((t - lag) % capacity) + capacity) % capacity];
}

template class SlidingStatsBuffer<float>;
template class SlidingStatsBuffer<int32_t>;
