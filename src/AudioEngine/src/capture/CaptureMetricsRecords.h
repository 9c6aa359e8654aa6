#pragma once
// The capture engine's metrics records as the engine's metrics intake files
// them: the capture-engine record (metrics type 1, 80 bytes) and the
// share-engine record (type 3, 36 bytes). The device status record (type 0)
// and the status answer are shared with playback (playback/PlatformCommon.h).
//
// Threads and ownership: plain records built on the sender's stack (any
// thread) and handed to the sink by pointer for the call only.
//
//   tagQIXAECaptureEngineMetrics m{};            // zero-filled
//   m.kind = kCaptureMetricsStart;
//   sink->OnMetricsDataChanged(kQixAeMetricsCaptureEngine, &m, kCaptureEngineMetricsSize);
#include <cstddef>
#include <cstdint>

#include "playback/PlatformCommon.h"

enum tagCaptureEngineMetricsKind : uint32_t {
    kCaptureMetricsOpen = 1,
    kCaptureMetricsStart = 2,
    kCaptureMetricsStop = 3,
    kCaptureMetricsCheck = 4,
    kCaptureMetricsOnData = 5,
    kCaptureMetricsStartTimeout = 6,
    kCaptureMetricsCallbackJitter = 7,
    kCaptureMetricsProcessingTime = 8,
    kCaptureMetricsCallback = 9,
    kCaptureMetricsNdkStatus = 10,
};

struct tagQIXAECaptureEngineMetrics {
    uint32_t kind;
    int32_t result;                 // kinds 1..3
    bool failed;                    // kinds 1..3
    int64_t value;                  // kinds 1..3
    bool checkFlag;                 // kind 4
    uint32_t chunksSinceReport;     // kind 5
    uint32_t callbackCount;         // kind 5
    uint32_t openValue;             // kind 1
    uint32_t firstFrameDelayMs;     // kind 2; 3600000 = none
    uint8_t firstDataByte;          // kind 9
    uint32_t sampleRate;            // kind 2, Hz
    int16_t deviceStartValue;       // kind 2
    int16_t nativeStartStatus;      // kind 10
    uint32_t maxCallbackJitterMs;   // kind 7, ms per 10 ms of data
    uint32_t callbackDataPerMinMs;  // kind 7
    uint32_t maxProcessCostMs;      // kind 8, ms per 10 ms of data
    uint32_t processCostPerMinMs;   // kind 8
    uint32_t openExtraValue;        // kind 1
};
constexpr int kCaptureEngineMetricsSize = 80;
static_assert(sizeof(tagQIXAECaptureEngineMetrics) == kCaptureEngineMetricsSize, "capture record is 80 bytes");
static_assert(offsetof(tagQIXAECaptureEngineMetrics, value) == 16, "layout");
static_assert(offsetof(tagQIXAECaptureEngineMetrics, firstDataByte) == 44, "layout");
static_assert(offsetof(tagQIXAECaptureEngineMetrics, deviceStartValue) == 52, "layout");
static_assert(offsetof(tagQIXAECaptureEngineMetrics, openExtraValue) == 72, "layout");

struct tagQIXAEShareEngineMetrics {
    uint32_t event;  // 1 open, 2 start, 3 stop, 4 sound-effect check, 5 counters, 6 open cost, 7 max level
    int32_t result;
    uint32_t flag;
    int32_t value;
    uint32_t status;
    uint32_t framesSinceReport;
    uint32_t callbackCount;
    uint32_t openCostMs;
    float maxLevel;
};
constexpr int kShareEngineMetricsSize = 36;
static_assert(sizeof(tagQIXAEShareEngineMetrics) == kShareEngineMetricsSize, "share record is 36 bytes");

constexpr int kDeviceStatusNotificationSize = static_cast<int>(sizeof(tagQIXAEDeviceStatusNotification));
constexpr uint32_t kCaptureNoTimeMs = 3600000;  // "none" of the first-frame delay and start ticks

using QixAECaptureEngineMetricsInfo = tagQIXAECaptureEngineMetrics;
using QixAEShareEngineMetricsInfo = tagQIXAEShareEngineMetrics;
