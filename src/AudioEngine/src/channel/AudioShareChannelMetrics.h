#pragma once
// The share engine's metrics record, sent to the engine's metrics sink with
// type kQixAeMetricsShareEngine (3) and size 36. The share channel sends kind
// 2 (start-share result) at Stop when no level report showed signal, and kind
// 7 (RMS) for each encoded frame. A record leaves the process as bytes, so
// its layout is fixed and the record is zeroed (padding included) before its
// fields are set.
//
// Threads: built on the caller's thread (control thread at Stop, sharing
// capture thread per frame); no allocation.
//
//   QixAEShareEngineMetrics m;
//   InitShareEngineMetrics(m, kShareMetricsRms);
//   m.rms = -20.0f;
//   int size = sizeof m;
//   sink->OnMetricsDataChanged(kQixAeMetricsShareEngine, &m, size);
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ulmarin {

enum QixAEShareMetricsKind : uint32_t {
    kShareMetricsOpenDeviceResult = 1,
    kShareMetricsStartShareResult = 2,
    kShareMetricsCallSummary = 3,
    kShareMetricsCheckStatus = 4,
    kShareMetricsCurrentValues = 5,
    kShareMetricsReservedCost = 6,
    kShareMetricsRms = 7,
};

struct QixAEShareEngineMetrics {
    uint32_t kind;
    uint32_t value;               // result of kinds 1 and 2
    uint8_t second_value_valid;   // kind 1: whether second_value means anything
    uint32_t second_value;        // kinds 1 and 2
    uint32_t status;              // kind 4
    uint32_t current_values[2];   // kind 5
    uint32_t reserved_cost;       // kind 6
    float rms;                    // kind 7, dB
};

static_assert(sizeof(QixAEShareEngineMetrics) == 36, "the sink accepts 36 bytes only");
static_assert(offsetof(QixAEShareEngineMetrics, second_value_valid) == 8, "layout");
static_assert(offsetof(QixAEShareEngineMetrics, second_value) == 12, "layout");
static_assert(offsetof(QixAEShareEngineMetrics, current_values) == 20, "layout");
static_assert(offsetof(QixAEShareEngineMetrics, rms) == 32, "layout");

// Zeroes the record in place (padding bytes too) and sets its kind.
inline void InitShareEngineMetrics(QixAEShareEngineMetrics& m, uint32_t kind) {
    std::memset(static_cast<void*>(&m), 0, sizeof m);
    m.kind = kind;
}

}  // namespace ulmarin
