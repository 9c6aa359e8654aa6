#pragma once
// Base through which capture platforms and the Core Audio input channel
// report device open and start results, start time-outs and device errors to
// the engine's metrics intake, as capture-engine records (type 1), share
// records (type 3, when the report concerns a sharing capture) or device
// status records (type 0).
//
// Threads:
//  1. Every operation: any thread (control thread for open/start/stop, the
//     I/O thread for render failures). Deliveries and sink changes are
//     serialised by the class's mutex; a sink change waits for a delivery.
//  2. Not for the steady-state audio path: a delivery takes the mutex.
//
// Ownership: the sink is not owned. Records are built on the stack.
//
//   mgr.SetMetricsDataSink(sink);
//   mgr.UpdateStartMetrics(TAV_E_CAPTURE_UNIT_START_FAILED, osStatus, false, 3600000);
#include <cstdint>
#include <mutex>

#include "foundation/QixAEdeviceID.h"

class IQixAudioMetricsDataSink;

class CaptureMetricManager {
public:
    enum Type { kTypeStart = 0, kTypeOpen = 1 };

    CaptureMetricManager() = default;
    virtual ~CaptureMetricManager();
    CaptureMetricManager(const CaptureMetricManager&) = delete;
    CaptureMetricManager& operator=(const CaptureMetricManager&) = delete;

    virtual void SetMetricsDataSink(IQixAudioMetricsDataSink* sink);
    // time: ms (3600000 = none); share: deliver the 36-byte share record.
    virtual void UpdateStartMetrics(int code, long value, bool share, unsigned int time);
    virtual void UpdateOpenDevMetrics(int code, long value, bool share, unsigned int time, int extra);
    // device: null gives the default device record; detail 1001 marks a
    // sharing capture, 999 asks the engine to restart the device.
    virtual int SendCaptureErrorNotification(const QixAEdeviceID* device, int code, long value, long detail,
                                             int extra);
    virtual void SendCaptureTimeoutStatisticsFlagSync();

    void FillInfoAndUpdate(int type, int code, long value, bool share, unsigned int time, int extra);

private:
    std::recursive_mutex m_lock;
    IQixAudioMetricsDataSink* m_pSink = nullptr;
};
