#pragma once
// The engine's metrics intake: device engines, channels and processing
// chains hand it one typed record at a time (a per-frame figure set, a
// status notification, a timing record).
//
// Rules:
//  1. Callers fill the record on their own thread and pass its address and
//     exact size; the sink copies what it keeps before it returns, so the
//     record may live on the caller's stack.
//  2. Per-frame senders (record chain, playback chain, record channel) call
//     it from the device I/O threads: an implementation must not allocate,
//     block or trace on those types.
//  3. Callers ignore the result unless their own contract says otherwise.
//
//   UlmarinAEBeforeCaptureDagcMetricsOnline rec{...};
//   int size = sizeof(rec);
//   sink->OnMetricsDataChanged(kQixAeMetricsBeforeCaptureDagcOnline, &rec, size);
#include <cstdint>

// The record types, 0..25; each type carries exactly one record layout.
enum QIXAEMetricsType : int32_t {
    kQixAeMetricsDeviceStatus = 0,           // device or engine status notification
    kQixAeMetricsCaptureEngine = 1,          // capture engine record
    kQixAeMetricsPlaybackEngine = 2,         // playback engine / playback channel timing
    kQixAeMetricsShareEngine = 3,            // share engine record (36 bytes)
    kQixAeMetricsJitterBuffer = 4,
    kQixAeMetricsSendChannel = 5,
    kQixAeMetricsAecInfo = 6,
    kQixAeMetricsAecOnline = 7,              // UlmarinAEAECMetricsOnline (96 bytes)
    kQixAeMetricsCaptureAgcOnline = 8,       // UlmarinAECaptureAGCMetricsOnline (28 bytes)
    kQixAeMetricsPlaybackAgcOnline = 9,      // UlmarinAEPlaybackAGCMetricsOnline (56 bytes)
    kQixAeMetricsBeforeEncodeOnline = 10,
    kQixAeMetricsBnrPerMinOnline = 11,
    kQixAeMetricsBeforeBnrSamples = 12,
    kQixAeMetricsReceiveChannel = 13,
    kQixAeMetricsBnrOnline = 14,
    kQixAeMetricsRemoteTrack = 15,
    kQixAeMetricsMultiChannelPreprocess = 16,
    kQixAeMetricsHardware = 17,
    kQixAeMetricsReserved18 = 18,
    kQixAeMetricsBeforeEncodeSubBlocks = 19,
    kQixAeMetricsAfterEncodeOnline = 20,
    kQixAeMetricsCaptureNodeOnline = 21,     // two steady-clock time points (16 bytes)
    kQixAeMetricsAfterPacketSendOnline = 22,
    kQixAeMetricsMultiMicOnline = 23,
    kQixAeMetricsReceiveEnergy = 24,
    kQixAeMetricsBeforeCaptureDagcOnline = 25,  // UlmarinAEBeforeCaptureDagcMetricsOnline (12 bytes)
};

class IQixAudioMetricsDataSink {
public:
    virtual ~IQixAudioMetricsDataSink() = default;
    // data: the record, size bytes. Result: 0 or a TAV_E_* code.
    virtual int OnMetricsDataChanged(QIXAEMetricsType type, const void* data, const int& size) = 0;
};
