#pragma once
// The playback-engine metrics record (metrics type 2), built on the sender's
// stack and handed to IQixAudioMetricsDataSink with sizeof as the length.
// Fields a kind does not use are 0.
//
// Threads and ownership: a plain value; senders on the playback I/O thread
// build it on the stack (no allocation).
//
//   tagQIXAEPlaybackEngineMetrics r{};
//   r.kind = kPlaybackMetricsCallbackDuration; r.callbackDataDurationMs = 10.0f;
//   int size = sizeof r; sink->OnMetricsDataChanged(kQixAeMetricsPlaybackEngine, &r, size);
#include <chrono>
#include <cstddef>
#include <cstdint>

enum tagQIXAEPlaybackMetricsKind : uint32_t {
    kPlaybackMetricsOpenResult = 1,
    kPlaybackMetricsStartResult = 2,
    kPlaybackMetricsStopResult = 3,
    kPlaybackMetricsCheckStatus = 4,
    kPlaybackMetricsDelivery = 5,        // per second
    kPlaybackMetricsCallbackJitter = 6,
    kPlaybackMetricsProcessingCost = 7,
    kPlaybackMetricsProcessingOverrun = 8,
    kPlaybackMetricsCallbackDuration = 9,
    kPlaybackMetricsProcessingFigures = 10,
    kPlaybackMetricsUnderrun = 11,
    kPlaybackMetricsBufferInfo = 12,
};

struct tagQIXAEPlaybackEngineMetrics {
    uint32_t kind;                  // 1..12
    int32_t result;                 // kinds 1..3
    bool failed;                    // kinds 1..3: result != 0
    int32_t status;                 // kinds 1..3: platform status
    bool checkFlag;                 // kind 4
    int32_t openExtra;              // kind 1
    uint32_t framesSinceReport;     // kind 5: 10 ms frames since the last kind-5 record
    uint32_t callbackCount;         // kind 5
    uint32_t openTimeMs;            // kind 1
    uint32_t startTimeMs;           // kind 2: first-frame delay, 3600000 = not measured
    uint32_t sampleRate;            // kind 2: Hz
    int16_t deviceStartValue;       // kind 2
    uint32_t maxCallbackJitter;     // kind 6: ms per 10 ms frame
    uint32_t callbackDataPerMinute; // kind 6: ms
    uint32_t maxProcessingCost;     // kind 7: ms per 10 ms frame
    uint32_t processingPerMinute;   // kind 7: ms
    int32_t underrunCount;          // kind 11
    uint32_t bufferValue1;          // kind 12
    uint32_t bufferValue2;          // kind 12
    float bufferFigure;             // kind 12
    bool overrunFlag;               // kind 8
    float overrunMs;                // kind 8
    float callbackDataDurationMs;   // kind 9
    std::chrono::steady_clock::time_point timeStamp;  // kinds 1, 2, 8, 9
    float processingFigure1;        // kind 10
    float processingFigure2;        // kind 10
};
static_assert(sizeof(tagQIXAEPlaybackEngineMetrics) == 112, "playback metrics record is 112 bytes");
static_assert(offsetof(tagQIXAEPlaybackEngineMetrics, deviceStartValue) == 44, "layout");
static_assert(offsetof(tagQIXAEPlaybackEngineMetrics, underrunCount) == 64, "layout");
static_assert(offsetof(tagQIXAEPlaybackEngineMetrics, overrunFlag) == 80, "layout");
static_assert(offsetof(tagQIXAEPlaybackEngineMetrics, timeStamp) == 96, "layout");
static_assert(offsetof(tagQIXAEPlaybackEngineMetrics, processingFigure1) == 104, "layout");
