#pragma once
// Chooses a parameter value by a feedback type, changing it at most once per
// minimum interval (60 s) and freezing it for a hold time (300 s) after too
// many changes.
//
// Threads: its owner serialises every call. SetValue and Fetch allocate (a map
// node, the history of recent changes): not for the audio path. Times are ms.
//
//   DynamicParameterFetcher<Params, Feedback> f;
//   f.SetValue(kFeedbackLowDelay, 30);
//   bool changed; int v = f.Fetch(kFeedbackLowDelay, nowMs, changed);
#include <cstdint>
#include <deque>
#include <map>

namespace audio_jitter_buffer {

template <typename Parameters, typename Feedback>
class DynamicParameterFetcher {
public:
    DynamicParameterFetcher() = default;
    virtual ~DynamicParameterFetcher() = default;

    void SetValue(Feedback type, int value) { m_values[type] = value; }
    void SetCurrentValue(int value) { m_nCurrentValue = value; }

    // Returns the value to use for this feedback at time now (ms); changed
    // tells whether it differs from the previous one.
    int Fetch(Feedback type, uint32_t now, bool& changed) {
        changed = false;
        int out = m_nCurrentValue;
        if (now - m_ulLastChangeTime < m_ulMinChangeInterval) return out;
        if (m_bHolding) {
            if (now - m_ulLastChangeTime > m_ulHoldDuration) {
                m_bHolding = false;
                m_ulLastChangeTime = 0;
            } else {
                return out;
            }
        }
        auto it = m_values.find(type);
        if (it != m_values.end() && it->second != m_nCurrentValue) {
            m_nCurrentValue = it->second;
            out = m_nCurrentValue;
            m_ulLastChangeTime = now;
            changed = true;
        }
        Record(changed);
        return out;
    }

    int GetCurrentValue() const { return m_nCurrentValue; }
    bool IsHolding() const { return m_bHolding; }
    int GetChangeCount() const { return m_nChangeCount; }

private:
    void Record(bool changed) {
        if (changed) ++m_nChangeCount;
        m_recentChanges.push_back(changed);
        if (m_recentChanges.size() >= 10) {
            if (m_recentChanges.front()) --m_nChangeCount;
            m_recentChanges.pop_front();
        }
        if (m_nChangeCount >= m_nChangeThreshold) {
            m_bHolding = true;
            m_nChangeCount = 0;
            m_recentChanges.clear();
        }
    }

    uint32_t m_ulMinChangeInterval = 60000;
    uint32_t m_ulLastChangeTime = 0;
    uint32_t m_ulHoldDuration = 300000;
    int m_nChangeCount = 0;
    int m_nChangeThreshold = 4;
    bool m_bHolding = false;
    int m_nCurrentValue = 0;
    std::map<Feedback, int> m_values;
    std::deque<bool> m_recentChanges;
};

}  // namespace audio_jitter_buffer
