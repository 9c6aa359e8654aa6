#include "codecchannel/PlaybackUnderrunMonitor.h"

#include <stdexcept>

#include "foundation/AeTrace.h"
#include "stovara/json.h"

bool CQixAePlaybackUnderrunMonitor::UpdateDelta(uint32_t total, uint16_t frameCounter) {
    if (m_lastFrame == 0xFFFF) {
        m_baseline = total;
        m_lastFrame = frameCounter;
        m_delta.store(0, std::memory_order_relaxed);
        // The next call with this counter finds zero elapsed: a no-op unless
        // the window is 0 (that branch stores and traces on every call) or
        // above the bound (the next call clamps it).
        const uint32_t window = m_windowMs.load(std::memory_order_relaxed);
        return window != 0 && window <= kMaxWindowMs;
    }
    uint32_t elapsed = frameCounter >= m_lastFrame ? static_cast<uint32_t>(frameCounter - m_lastFrame)
                                                   : static_cast<uint32_t>(frameCounter + 500 - m_lastFrame);
    uint32_t window = m_windowMs.load(std::memory_order_relaxed);
    if (window == 0) {
        m_delta.store(0, std::memory_order_relaxed);
        QIXAE_TRACE(1, "CQixAePlaybackChannel::UpdateAndGetPlaybackUnderrunDelta, m_uUpdatePlaybackUnderrunWindowSize is 0");
        return false;
    }
    if (window > kMaxWindowMs) {
        window = kMaxWindowMs;
        m_windowMs.store(window, std::memory_order_relaxed);
    }
    // Below the window, and after a completed one (elapsed restarts at 0), a
    // repeat with this counter returns here again.
    if (elapsed * 10 < window) return true;
    const uint32_t delta = total >= m_baseline ? total - m_baseline : total;
    m_delta.store(delta, std::memory_order_relaxed);
    if (delta > m_windowMax.load(std::memory_order_relaxed)) m_windowMax.store(delta, std::memory_order_relaxed);
    if (delta > m_underrunThd.load(std::memory_order_relaxed)) m_windowsOver.fetch_add(1, std::memory_order_relaxed);
    m_baseline = total;
    m_lastFrame = frameCounter;
    return true;
}

namespace {

// A present, non-null key: its value as text (a string's text; any other kind
// the empty text), converted like std::stoi; 0..10000 is stored.
void ReadSetting(const json::Value& obj, const char* key, std::atomic<uint32_t>& into) {
    if (!obj.HasKey(key)) return;
    const json::Value& v = obj[key];
    if (v.IsNull()) return;
    const std::string text = v.GetType() == json::StringVal ? v.ToString() : std::string();
    const int n = std::stoi(text);  // throws on no leading number or out of range
    if (n >= 0 && n <= static_cast<int>(CQixAePlaybackUnderrunMonitor::kMaxSetting)) {
        into.store(static_cast<uint32_t>(n), std::memory_order_relaxed);
    }
}

}  // namespace

bool CQixAePlaybackUnderrunMonitor::ApplyThresholdConfig(const std::string& text) {
    const json::Value root = json::Deserialize(text);
    if (root.GetType() != json::ObjectVal) {
        QIXAE_TRACE(0, "Invalid JSON format for " << text.c_str());
        return false;
    }
    try {
        ReadSetting(root, "window_size", m_windowMs);
        ReadSetting(root, "overtime_ms", m_overtimeMs);
        if (root.HasKey("mac") && root["mac"].GetType() == json::ObjectVal) {
            const json::Value& mac = root["mac"];
            ReadSetting(mac, "underrun_thd", m_underrunThd);
            ReadSetting(mac, "overtime_thd", m_overtimeThd);
            ReadSetting(mac, "overtime_ms", m_overtimeMs);
        }
    } catch (const std::exception& e) {
        QIXAE_TRACE(0, "CQixAePlaybackChannel::UpdateAudioPlaybackUnderrunThreshold, "
                           << "AudioPlaybackUnderrunThreshold" << " config parse failed, exception = " << e.what());
        BumpStamp();
        return false;
    }
    BumpStamp();
    QIXAE_TRACE(2, "CQixAePlaybackChannel::UpdateAudioPlaybackUnderrunThreshold, window_size = "
                       << WindowSizeMs() << ", underrun_thd = " << UnderrunThreshold()
                       << ", overtime_ms = " << OvertimeMs() << ", overtime_thd = " << OvertimeThreshold());
    return true;
}
