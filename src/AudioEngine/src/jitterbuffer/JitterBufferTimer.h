#pragma once
// The statistics timer of the buffer. Until the utility library's timer
// service is available here, this private stand-in only records whether the
// timer is scheduled; its owner (or a test) fires OnTimer by hand.
#include <atomic>

namespace audio_jitter_buffer {
namespace detail {

class LocalTimer;

class LocalTimerSink {
public:
    virtual void OnTimer(LocalTimer* timer) = 0;

protected:
    ~LocalTimerSink() = default;
};

class LocalTimer {
public:
    int Schedule(LocalTimerSink* sink, double intervalSeconds, unsigned repeat) {
        m_sink = sink;
        m_interval = intervalSeconds;
        m_repeat = repeat;
        m_scheduled.store(true);
        return 0;
    }
    int Cancel() {
        m_scheduled.store(false);
        return 0;
    }
    bool IsScheduled() const { return m_scheduled.load(); }
    double Interval() const { return m_interval; }

private:
    LocalTimerSink* m_sink = nullptr;
    double m_interval = 0.0;
    unsigned m_repeat = 0;
    std::atomic<bool> m_scheduled{false};
};

}  // namespace detail

using JitterBufferTimer = detail::LocalTimer;
using JitterBufferTimerSink = detail::LocalTimerSink;

}  // namespace audio_jitter_buffer
