#pragma once
// Audio bandwidth estimate of the send side: from a spectrum accumulated
// over a minute of capture frames, the frequency where the mean level first
// falls to -60 dB (46.875 Hz per bin, bins spanning 0..24 kHz).
//
// Threads: any; pure function, no allocation.
//
//   uint32_t hz = audio_metrics::CalculateBandwidth(sum, frames, 512, 16000);
#include <cstdint>

namespace audio_metrics {

constexpr uint32_t kNoBandwidth = 0xFFFFFFFFu;

// spectrum: `bins` summed powers over `frames` frames; rate: capture sample
// rate, Hz (>= 8000). Result in Hz, or kNoBandwidth for bad arguments. Bins
// beyond `bins` are never read, whatever the rate.
uint32_t CalculateBandwidth(const float* spectrum, int frames, int bins, unsigned rate);

}  // namespace audio_metrics
