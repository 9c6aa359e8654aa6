#include "PeerCapture.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace peer_road {

webrtc::AudioProcessing* CreatePeerCapture(PeerCaptureUnits units) {
    // Without this the library's AGC manager drives the gain (it wants an
    // analog volume) and the adaptive digital AGC named below does not run.
    webrtc::Config config;
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create(config);
    if (apm == nullptr) return nullptr;
    bool ok = apm->echo_cancellation()->enable_drift_compensation(false) == 0 &&
              apm->echo_cancellation()->Enable(true) == 0;
    if (units == PeerCaptureUnits::kWholeCaptureSide)
        ok = ok && apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh) == 0 &&
             apm->noise_suppression()->Enable(true) == 0 &&
             apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital) == 0 &&
             apm->gain_control()->Enable(true) == 0 && apm->high_pass_filter()->Enable(true) == 0;
    if (!ok) {
        delete apm;
        return nullptr;
    }
    return apm;
}

}  // namespace peer_road
