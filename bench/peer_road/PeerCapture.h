#pragma once
// The peer's capture side, built from webrtc-audio-processing 0.3: what the
// peer road runs on each 10 ms microphone frame, or its echo canceller alone
// (the unit that compares with one echo canceller of ours).
//
// Threads: any; the instance is used by one thread at a time.
// Ownership: the caller deletes what CreatePeerCapture returns.
//
//   webrtc::AudioProcessing* apm = CreatePeerCapture(PeerCaptureUnits::kEchoCancellerOnly);
//   apm->ProcessReverseStream(far, cfg, cfg, farCopy);
//   apm->set_stream_delay_ms(40);  apm->ProcessStream(mic, cfg, cfg, out);
namespace webrtc {
class AudioProcessing;
}

namespace peer_road {

enum class PeerCaptureUnits {
    kEchoCancellerOnly,  // the echo canceller fed the far end, nothing else
    kWholeCaptureSide,   // echo canceller, noise suppressor kHigh, adaptive digital AGC, high-pass
};

// Null when the library refused a setting.
webrtc::AudioProcessing* CreatePeerCapture(PeerCaptureUnits units);

}  // namespace peer_road
