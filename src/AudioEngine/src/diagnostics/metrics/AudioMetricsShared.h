#pragma once
// Lock-free plumbing shared by the parts of the metrics store (CAudioMetrics):
// a relaxed single-writer field, the speech-run accumulator, the restart
// flag a reader raises for a feeding thread, and the bounded sample arrays
// that the 2 s publications append to and the quality-record readers empty.
//
// Threads:
//  1. A MetricsField / CMetricsSpeechRun has one writing thread (a capture,
//     playback or encoder thread); any thread may read it. Reads may combine
//     values of two neighbouring frames; nothing tears.
//  2. CMetricsRestartFlag: any reader raises it; the feeding thread takes it
//     at its next frame and restarts its own accumulators.
//  3. CMetricsSampleArrays: one appending thread, one draining thread at a
//     time (the readers serialise among themselves). Neither blocks.
//
// Ownership: plain members of the store; nothing is handed out.
//
//   audio_metrics::MetricsField<uint32_t> frames;
//   frames.Add(1);                       // writer thread only
//   uint32_t n = frames.Get();           // any thread
#include <atomic>
#include <cstdint>

namespace audio_metrics {

// A value with one writer and any number of readers (relaxed atomics).
template <class T>
class MetricsField {
public:
    MetricsField() : m_v(T()) {}
    explicit MetricsField(T v) : m_v(v) {}
    MetricsField(const MetricsField&) = delete;
    MetricsField& operator=(const MetricsField&) = delete;

    T Get() const { return m_v.load(std::memory_order_relaxed); }
    void Set(T v) { m_v.store(v, std::memory_order_relaxed); }
    // Writer only: read-modify-write without an atomic RMW.
    void Add(T d) { Set(static_cast<T>(Get() + d)); }
    void Max(T v) {
        if (v > Get()) Set(v);
    }

private:
    std::atomic<T> m_v;
};

// A reader asks the feeding thread to restart; the feeder takes the request.
class CMetricsRestartFlag {
public:
    void Raise() { m_flag.store(true, std::memory_order_release); }
    bool Take() {
        if (!m_flag.load(std::memory_order_relaxed)) return false;
        return m_flag.exchange(false, std::memory_order_acq_rel);
    }
    bool Pending() const { return m_flag.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_flag{false};
};

// Consecutive frames whose condition holds, with two sums. A run of more
// than 8 frames joins the totals when it ends; a reader adds a run still in
// progress of 9 frames or more to the totals it reports.
class CMetricsSpeechRun {
public:
    static constexpr uint32_t kMinFrames = 9;

    void Step(bool holds, double a, double b = 0.0);
    void Restart();
    // The totals with the run in progress taken in when it is long enough.
    uint32_t TotalFrames() const;
    double TotalSum(int which) const;  // which: 0 or 1
    uint32_t CurrentFrames() const { return m_run.Get(); }

private:
    MetricsField<uint32_t> m_run;
    MetricsField<double> m_runSum[2];
    MetricsField<uint32_t> m_total;
    MetricsField<double> m_totalSum[2];
};

inline void CMetricsSpeechRun::Step(bool holds, double a, double b) {
    if (holds) {
        m_run.Add(1);
        m_runSum[0].Add(a);
        m_runSum[1].Add(b);
        return;
    }
    if (m_run.Get() >= kMinFrames) {
        m_total.Add(m_run.Get());
        m_totalSum[0].Add(m_runSum[0].Get());
        m_totalSum[1].Add(m_runSum[1].Get());
    }
    m_run.Set(0);
    m_runSum[0].Set(0);
    m_runSum[1].Set(0);
}

inline void CMetricsSpeechRun::Restart() {
    m_run.Set(0);
    m_total.Set(0);
    for (int i = 0; i < 2; ++i) {
        m_runSum[i].Set(0);
        m_totalSum[i].Set(0);
    }
}

inline uint32_t CMetricsSpeechRun::TotalFrames() const {
    uint32_t run = m_run.Get();
    return m_total.Get() + (run >= kMinFrames ? run : 0);
}

inline double CMetricsSpeechRun::TotalSum(int which) const {
    int w = which == 1 ? 1 : 0;
    return m_totalSum[w].Get() + (m_run.Get() >= kMinFrames ? m_runSum[w].Get() : 0.0);
}

// N byte arrays of 32 slots filled together, one slot per 2 s sample.
template <int N>
class CMetricsSampleArrays {
public:
    static constexpr uint32_t kSlots = 32;

    // Appender: one byte per array. False (dropped) when 32 are held.
    bool Append(const uint8_t (&bytes)[N]);
    // Drainer: copies the filled slots of array i to out[i] (kSlots bytes
    // each) and empties the arrays. Result: the number of slots copied.
    uint32_t Drain(uint8_t (*out)[kSlots]);
    uint32_t Held() const { return m_fill.load(std::memory_order_acquire); }

private:
    std::atomic<uint8_t> m_bytes[N][kSlots] = {};
    std::atomic<uint32_t> m_fill{0};
};

template <int N>
bool CMetricsSampleArrays<N>::Append(const uint8_t (&bytes)[N]) {
    // Two tries: a drain between our load and our publish restarts at 0.
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint32_t f = m_fill.load(std::memory_order_acquire);
        if (f >= kSlots) return false;
        for (int i = 0; i < N; ++i) m_bytes[i][f].store(bytes[i], std::memory_order_relaxed);
        if (m_fill.compare_exchange_strong(f, f + 1, std::memory_order_acq_rel)) return true;
    }
    return false;
}

template <int N>
uint32_t CMetricsSampleArrays<N>::Drain(uint8_t (*out)[kSlots]) {
    for (;;) {
        uint32_t n = m_fill.load(std::memory_order_acquire);
        if (n > kSlots) n = kSlots;
        for (int i = 0; i < N; ++i) {
            for (uint32_t k = 0; k < n; ++k) out[i][k] = m_bytes[i][k].load(std::memory_order_relaxed);
        }
        uint32_t expected = n;
        if (n == 0 || m_fill.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return n;
    }
}

}  // namespace audio_metrics
