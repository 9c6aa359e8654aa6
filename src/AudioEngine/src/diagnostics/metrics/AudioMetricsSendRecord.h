#pragma once
// Builds the per-minute fields of the send-side quality record from the
// send-side accumulators and restarts them (the feeding threads take the
// restart at their next record).
//
// Threads: the status thread of the send-side read (one at a time; the
// store serialises its readers). No lock on the audio side.
//
//   audio_metrics::SendRecordSources src{capture, aec, encode, nr, timing, modes, channel, switches};
//   bool any = audio_metrics::FillSendPerMinute(src, tx);   // false: no AEC frame this minute
#include <cstdint>

#include "diagnostics/metrics/AudioMetricsAecPerMinute.h"
#include "diagnostics/metrics/AudioMetricsCaptureOnline.h"
#include "diagnostics/metrics/AudioMetricsChannelFigures.h"
#include "diagnostics/metrics/AudioMetricsEncodePerMinute.h"
#include "diagnostics/metrics/AudioMetricsNoiseRemovalPerMinute.h"
#include "diagnostics/metrics/AudioMetricsQualityRecords.h"
#include "diagnostics/metrics/AudioMetricsSendModesPerMinute.h"
#include "diagnostics/metrics/AudioMetricsSendTimingPerMinute.h"

namespace audio_metrics {

// Switch states of the whole-call figures that the send-side record reports.
struct SendRecordSwitches {
    uint8_t analog_agc = 0;
    uint8_t bypass_allow_list = 0;
    uint8_t bypass_status = 0;
    uint8_t bypass_mode = 0;
    uint8_t* last_reported_mode = nullptr;  // the reader's memory of the mode (255 at start)
};

struct SendRecordSources {
    CAudioMetricsCaptureOnline& capture;
    CAudioMetricsAecPerMinute& aec;
    CAudioMetricsEncodePerMinute& encode;
    CAudioMetricsNoiseRemovalPerMinute& noiseRemoval;
    CAudioMetricsSendTimingPerMinute& timing;
    CAudioMetricsSendModesPerMinute& modes;
    CAudioMetricsChannelFigures& channel;
    SendRecordSwitches switches;
};

// The sample arrays (offsets 64..224, 279..343, 401, 433, 528). Result: samples copied.
uint32_t FillSendSamples(CAudioMetricsCaptureOnline& capture, _tagQIXAEAudioTXMQEDataMetrics& tx);
// The per-minute fields; false (nothing written, nothing restarted) when the
// minute had no AEC frame.
bool FillSendPerMinute(SendRecordSources& src, _tagQIXAEAudioTXMQEDataMetrics& tx);

}  // namespace audio_metrics
