#pragma once
// One direction (capture or playback) of the engine's device part: the
// members, events, result codes and trace texts in which the two directions
// differ, so that a flow they share (restart status, callback-gap metrics,
// watchdog reports, device-error restarts) is written once.
//
// Threads and ownership: "a-engine" and the watchdog's tick; the record only
// refers to the engine's own members and to static texts, and lives no
// longer than the call that asked CQixAudioEngineImpl::Direction for it.
//
//   const DeviceDirection d = Direction(true);
//   if (d.started) UpdateRestartStatus(d);
#include <atomic>
#include <cstdint>

#include "diagnostics/metrics/AudioMetrics.h"
#include "engine/QixAudioEngineImpl.h"

// The trace texts of one direction, used exactly as they stand.
struct DeviceDirectionTexts {
    const char* restartStatus;         // UpdateCaptureRestartStatus / UpdatePlaybackRestartStatus
    const char* noCallbackDuration;    // callback-gap metrics: no callback yet
    const char* callbackDropDuration;  // callback-gap metrics: callbacks stopped
    const char* startTimeout;          // watchdog: asynchronous start not reported
    const char* notStarted;            // watchdog: ninth tick without the start
    const char* startTimeoutError;     // the error text of that ninth tick
    const char* noDataTimeout;         // watchdog: the data count stood still
    const char* dataAvailable;         // watchdog: the data count moves again
    const char* restartJob;            // device-error restart job
    const char* readyToRestart;        // device-error restart posted
};

struct CQixAudioEngineImpl::DeviceDirection {
    using Metrics2 = void (CAudioMetrics::*)(int, int);
    using Metrics3 = void (CAudioMetrics::*)(int, int, long);
    using MetricsStatus = void (CAudioMetrics::*)(int);
    using EngineStep = int (CQixAudioEngineImpl::*)();

    bool capture;
    QixAEdeviceID& device;  // the selected device of the direction
    bool& started;
    std::atomic<int32_t>& status;
    std::atomic<int32_t>& watchdogCount;
    std::atomic<int32_t>& lastDataCount;
    std::atomic<bool>& noDataCheck;
    uint64_t& noCallbackSince;    // tick (ms); 0: no open gap
    uint64_t& callbackLostSince;  // tick (ms); 0: no open gap
    int64_t& lastRestartError;    // raw error; 0: none recorded
    QixAEdeviceID& lastRestartDevice;
    EngineStep start;  // _startCaptureEngine / _startPlaybackEngine
    EngineStep stop;   // _stopCaptureEngine / _stopPlaybackEngine
    Metrics2 lostDuration;
    Metrics3 restarted;
    MetricsStatus restartStatus;
    tav::TavMediaEngineEventType startTimeoutEvent;
    tav::TavMediaEngineEventType noDataTimeoutEvent;
    tav::TavMediaEngineEventType dataAvailableEvent;
    int startTimeoutCode;
    const DeviceDirectionTexts& text;
};
