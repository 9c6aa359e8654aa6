#pragma once
// The capture platform's data sink: the capture engine receives each device
// callback's interleaved samples through it.
//
// Threads:
//  1. OnData and OnCaptureRestarted: the platform's audio I/O thread only.
//
// Ownership: data belongs to the platform; the sink may change it in place
// and must not keep the pointer after OnData returns.
//
//   sink->OnData(buffer, frames * channels * 4);   // float32 interleaved
class IQixAeAudioDataSink {
public:
    virtual ~IQixAeAudioDataSink() = default;
    // data: bytes of interleaved samples in the engine's capture format.
    virtual void OnData(unsigned char* data, int bytes) = 0;
    virtual void OnCaptureRestarted() = 0;
};
