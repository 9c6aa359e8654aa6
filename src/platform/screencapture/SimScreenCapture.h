#pragma once
// Control side of the simulated system-audio capture: displays, answers,
// failures, the audio source and the delivery clock.
//
// Threads: every call may come from any thread outside the framework's own
// handlers (Deliver, FlushAnswers and Reset wait for the layer's queues, so
// calling them from a handler on one of those queues would wait for itself).
// Real-time delivery reads the source on a thread of each started stream
// ("qixsim-sck-gen"); Manual delivery reads it on Deliver's caller. Each
// buffer is allocated by the layer, as the system's are.
//
//   qixsim::sck::Reset();
//   qixsim::sck::SetDelivery(qixsim::sck::Delivery::Manual);
//   qixsim::sck::SetAudioSource(qixsim::MakeToneSource(440, 0.5f));
//   ... start a stream ...
//   qixsim::sck::Deliver(10);   // ten 1024-frame buffers, handlers run before it returns
#include <cstdint>

#include "coreaudio/SimAudioPorts.h"
#include "screencapture/ScreenCaptureKit.h"

namespace qixsim {
namespace sck {

// Back to defaults: available, macOS 14.0, one display (id 1, main), no
// failures, silence source, 1024-frame audio buffers, real-time delivery.
// Stops running streams.
void Reset();
void SetAvailable(bool available);
void SetOsVersion(int major, int minor);
void SetDisplays(const std::vector<CGDirectDisplayID>& ids, CGDirectDisplayID mainDisplay);
// The shareable-content query answers this error (code 0: success again).
void SetShareableContentError(long code, const std::string& description = "The user declined");

enum Answer {
    kAddScreenOutput,
    kAddAudioOutput,
    kStartCapture,
    kStopCapture,
    kRemoveScreenOutput,
    kRemoveAudioOutput,
    kAnswerCount
};
// The next count answers of that kind fail with code (-1 count: until cleared).
void FailAnswer(Answer which, long code, int count = 1);
void ClearFailures();

// Audio of the captured system: read as 48 kHz stereo; each sample buffer
// holds frames of channel 0 followed by frames of channel 1.
void SetAudioSource(SourcePtr source);
// Frames per audio buffer, 1..48000 (0: 1024).
void SetBufferFrames(uint32_t frames);

enum class Delivery { RealTime, Manual };
// RealTime: a thread of the stream delivers a buffer each frames / 48 kHz and
// a screen frame each 100 ms. Manual: nothing until Deliver.
void SetDelivery(Delivery mode);
// Manual: delivers count audio buffers (and the screen frames due within that
// audio) to every started stream and waits until their queues ran them.
// Returns the audio buffers delivered.
uint32_t Deliver(uint32_t count);
// Sends one invalid sample buffer of each type to the started streams.
void DeliverInvalidBuffer();
// Stops every started stream as the system would, telling its delegate.
void StopStreamsWithError(long code, const std::string& description = "The stream stopped");
size_t StartedStreams();
size_t LiveStreams();
// Waits for pending completion answers.
void FlushAnswers();

}  // namespace sck
}  // namespace qixsim
