#pragma once
// Builds the receive-side quality record from the playback online figures,
// the receive-side per-minute accumulators, the playback-channel figures and
// the MOS list, and restarts them.
//
// Threads: the status thread of the receive-side read; the store holds its
// receive-side reader lock around the call. Nothing is locked on the audio side.
//
//   audio_metrics::FillReceiveRecord(playback, perMinute, channel, rx);
#include "diagnostics/metrics/AudioMetricsChannelFigures.h"
#include "diagnostics/metrics/AudioMetricsPlaybackOnline.h"
#include "diagnostics/metrics/AudioMetricsQualityRecords.h"
#include "diagnostics/metrics/AudioMetricsReceivePerMinute.h"

namespace audio_metrics {

void FillReceiveRecord(CAudioMetricsPlaybackOnline& playback, CAudioMetricsReceivePerMinute& perMinute,
                       CAudioMetricsChannelFigures& channel, _tagQIXAEAudioRXMQEDataMetrics& rx);

}  // namespace audio_metrics
