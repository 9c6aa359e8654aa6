#pragma once
// Base through which the playback platform and its output unit report open
// and start results (metrics type 2, kinds 1 and 2) and device errors
// (type 0) to the engine's metrics sink. One call builds one record.
//
// Rules:
//  1. Reports and SetMetricsDataSink come from the threads that drive the
//     platform (the playback control thread above all), never the I/O thread.
//  2. The sink is called with the manager's recursive lock held; nothing is
//     built without a sink.
// Ownership: the sink is not owned.
//
//   mgr.SetMetricsDataSink(sink);
//   mgr.UpdateOpenDevMetrics(0, 0, 3600000, 0);   // ms: 0..3600000
#include <cstdint>

#include "foundation/IQixAudioMetricsDataSink.h"
#include "foundation/QixAEdeviceID.h"
#include "moru/MrMutex.h"

class PlaybackMetricManager {
public:
    enum Type { kStart = 0, kOpenDevice = 1 };

    PlaybackMetricManager() = default;
    virtual ~PlaybackMetricManager() = default;
    virtual void SetMetricsDataSink(IQixAudioMetricsDataSink* sink);
    // startMs: ms (every caller passes 3600000).
    virtual void UpdateStartMetrics(int result, long status, unsigned int startMs);
    virtual void UpdateOpenDevMetrics(int result, long status, unsigned int openMs, int extra);
    virtual void SendPlaybackErrorNotification(const QixAEdeviceID* device, int result, long status, long value,
                                               int extra);

    void FillInfoAndUpdate(int type, int result, long status, unsigned int ms, int extra);
    void SetMetricCallId(uint32_t id) { m_uMetricCallId = id; }
    uint32_t MetricCallId() const { return m_uMetricCallId; }

private:
    IQixAudioMetricsDataSink* m_pMetricsSink = nullptr;
    CMrMutexThreadRecursive m_metricsLock;
    uint32_t m_uMetricCallId = 0xFFFFFFFFu;
};
