#pragma once
// Playback-underrun bookkeeping of one receive channel: per window of
// play-out time, how many device underruns happened, the largest such delta
// and how many windows went over the underrun threshold. The receive speech
// enhancement's load check reads and resets these figures.
//
// Rules:
//  1. UpdateDelta: the engine's metrics path. ApplyThresholdConfig: the
//     configuration library's thread. The readers, resets and SetPullCounter:
//     the render thread. Every figure is a relaxed atomic; nothing locks.
//     AttachChangeStamp: the engine's table holder, while nothing pulls.
//  2. ApplyThresholdConfig allocates (JSON parsing): never on the render
//     thread.
//
//   CQixAePlaybackUnderrunMonitor m;
//   m.ApplyThresholdConfig(R"({"window_size":"3000","mac":{"underrun_thd":"8"}})");
//   m.UpdateDelta(deviceUnderruns, pullCounter);   // pullCounter 0..499
//   if (m.Delta() > m.UnderrunThreshold()) ...
#include <atomic>
#include <cstdint>
#include <string>

// One cache line: the engine reports the device's underruns to every receive
// channel each 10 ms, idle ones included, and each report reads only this.
class alignas(64) CQixAePlaybackUnderrunMonitor {
public:
    static constexpr uint32_t kMaxWindowMs = 5000;
    static constexpr uint32_t kMaxSetting = 10000;

    // total: the device's underrun count; frameCounter: the channel's pull
    // counter (modulo 500, one step per 10 ms pull). True when a repeat with
    // the same pull counter and settings would change nothing (the window is
    // set): the engine then skips the channel until its change stamp moves.
    bool UpdateDelta(uint32_t total, uint16_t frameCounter);
    // Parses the JSON threshold text (values as texts, 0..10000). False when
    // it was not an object or a value could not be converted (settings read
    // before the failure stay).
    bool ApplyThresholdConfig(const std::string& text);

    // The channel's pull counter (0..499, one step a pull), held only here,
    // beside the figures UpdateDelta reads with it.
    void SetPullCounter(uint16_t counter) {
        m_pullCounter.store(counter, std::memory_order_relaxed);
        BumpStamp();
    }
    // An engine-owned word, bumped after each pull and each settings change:
    // the engine's per-frame report reads its dense table of these instead of
    // every channel's line. Null: nothing is bumped.
    void AttachChangeStamp(std::atomic<uint32_t>* stamp) { m_stamp.store(stamp, std::memory_order_relaxed); }
    uint16_t PullCounter() const { return m_pullCounter.load(std::memory_order_relaxed); }

    uint32_t WindowSizeMs() const { return m_windowMs.load(std::memory_order_relaxed); }
    uint32_t OvertimeMs() const { return m_overtimeMs.load(std::memory_order_relaxed); }
    uint32_t UnderrunThreshold() const { return m_underrunThd.load(std::memory_order_relaxed); }
    uint32_t OvertimeThreshold() const { return m_overtimeThd.load(std::memory_order_relaxed); }
    uint32_t Delta() const { return m_delta.load(std::memory_order_relaxed); }
    uint32_t WindowMax() const { return m_windowMax.load(std::memory_order_relaxed); }
    uint32_t WindowsOverThreshold() const { return m_windowsOver.load(std::memory_order_relaxed); }
    void ResetDelta() { m_delta.store(0, std::memory_order_relaxed); }
    void ResetReport() {
        m_windowMax.store(0, std::memory_order_relaxed);
        m_windowsOver.store(0, std::memory_order_relaxed);
    }

private:
    void BumpStamp() {
        if (std::atomic<uint32_t>* s = m_stamp.load(std::memory_order_relaxed)) s->fetch_add(1, std::memory_order_release);
    }

    std::atomic<uint32_t> m_windowMs{2000};
    std::atomic<uint32_t> m_overtimeMs{10};
    std::atomic<uint32_t> m_underrunThd{5};
    std::atomic<uint32_t> m_overtimeThd{2};
    uint32_t m_baseline = 0;
    uint16_t m_lastFrame = 0xFFFF;
    std::atomic<uint32_t> m_delta{0};
    std::atomic<uint32_t> m_windowMax{0};
    std::atomic<uint32_t> m_windowsOver{0};
    std::atomic<uint16_t> m_pullCounter{0};
    std::atomic<std::atomic<uint32_t>*> m_stamp{nullptr};
};
static_assert(sizeof(CQixAePlaybackUnderrunMonitor) == 64, "the report reads one line");
