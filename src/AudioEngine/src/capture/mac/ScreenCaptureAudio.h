#pragma once
// System-audio capture for screen sharing: a stream on the main display (the
// engine's own process is not excluded) whose audio sample buffers (planar
// two-channel float) are interleaved into a large ring on the sample queue
// "tav.AudioCapturer" and drained every 5 ms on the session's own serial pump
// queue "tav.AudioPump" into the
// data source's WriteRecordedAudioData (at most 512 floats per tick; the
// first five ticks deliver 2048 bytes of silence while the stream starts).
// Failures of the stream (outputs, start, stop) go to the data source's
// OnMetricsDataChanged.
//
// Threads:
//  1. The facade, StartAudio and StopAudio: the thread that starts and stops
//     the system-audio capture platform; start and stop must not overlap
//     (the facade's session is process-wide).
//  2. Completion handlers (permission, start, stop): the framework's threads.
//  3. Intake (ring writer): the sample queue; pump (ring reader and every
//     delivery): the pump queue. Neither allocates or locks; the ring is
//     single-writer/single-reader over atomic counters.
//  4. StopAudio returns only after a pump tick still running has finished,
//     so the data source may be detached and destroyed right after it.
//  5. Every StartAudio takes a new start number; completion handlers carry
//     the number they were issued for. A permission answer after StopAudio
//     (or after a newer start) starts no stream, and the answer of an older
//     stop leaves a newer start's state, flags and delegate alone.
//
// Ownership: the facade holds the process-wide session; pending completion
// handlers and the timer keep it alive until they have run or been
// cancelled. The data source is not owned.
//
//   QixAeScreenCaptureAudioInterface sck;
//   sck.SCKAudioengine_Init(); sck.SCKAudioengine_SetCallId(id);
//   sck.SCKAudioengine_SetDataStorePtr(platform); sck.SCKAudioengine_StartCaptureScreenAduio();
//   ... sck.SCKAudioengine_StopCaptureScreenAduio(); sck.SCKAudioengine_SetDataStorePtr(nullptr);
//   sck.SCKAudioengine_UnInit();
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "playback/PlatformCommon.h"
#include "screencapture/ScreenCaptureKit.h"

// Failure kinds of the system-audio stream.
enum eMetricsErrorType : int {
    kMetricsErrorAddScreenOutput = 0,
    kMetricsErrorAddAudioOutput = 1,
    kMetricsErrorStartCapture = 2,
    kMetricsErrorRemoveScreenOutput = 3,
    kMetricsErrorRemoveAudioOutput = 4,
    kMetricsErrorStopCapture = 5,
};

// The data source face of the system-audio session: blocks of interleaved
// two-channel float (WriteRecordedAudioData, pump queue) and failure reports
// (framework threads; code is the framework error's code truncated to 32 bits).
class CAUSystemAudioCommandHandle : public CAUCommandHandle {
public:
    virtual int OnMetricsDataChanged(eMetricsErrorType kind, unsigned int code) {
        (void)kind;
        (void)code;
        return 0;
    }
};

// Ring of float samples: one writer, one reader, no lock.
class AudioDataStoreBuf {
public:
    static constexpr uint32_t kDefaultCapacity = 5760000;  // 60 s of 48 kHz stereo
    explicit AudioDataStoreBuf(uint32_t capacity = kDefaultCapacity);
    void Reset();  // not concurrently with Write/Read
    bool IsValid() const;
    // 0 written; 1 no room (nothing written); -1 bad argument.
    int Write(const float* data, uint32_t n);
    // n in: room, out: floats read. 0; -99 empty; -1 bad argument.
    int Read(float* out, uint32_t& n);
    uint32_t Count() const { return m_count.load(std::memory_order_acquire); }
    uint32_t Capacity() const { return m_capacity; }

private:
    std::vector<float> m_storage;  // capacity + 1
    uint32_t m_capacity;
    uint32_t m_write = 0;  // writer only
    uint32_t m_read = 0;   // reader only
    uint32_t m_third = 0;
    std::atomic<uint32_t> m_count{0};
};

class ScreenCaptureAudio;

// The stream's delegate and output: forwards audio buffers and stop errors.
class QixAeSCKAudioStreamCallback : public SCStreamOutput, public SCStreamDelegate {
public:
    // Not retained: the session clears it and flushes the sample queue
    // before it goes away.
    void setDelegate(ScreenCaptureAudio* d) { m_delegate.store(d, std::memory_order_release); }
    ScreenCaptureAudio* delegate() const { return m_delegate.load(std::memory_order_acquire); }
    void stream_didOutputSampleBuffer_ofType(SCStream* stream, CMSampleBufferRef sampleBuffer, int64_t type) override;
    void stream_didStopWithError(SCStream* stream, NSErrorPtr error) override;

private:
    std::atomic<ScreenCaptureAudio*> m_delegate{nullptr};
};

class ScreenCaptureAudio : public std::enable_shared_from_this<ScreenCaptureAudio> {
public:
    static std::shared_ptr<ScreenCaptureAudio> init();
    ~ScreenCaptureAudio();

    dispatch_queue_t audioFrameOutputQueue();
    std::shared_ptr<QixAeSCKAudioStreamCallback> GetStreamCallback();
    void StartAudio();
    void StopAudio();
    void SetDataBufPtr(CAUSystemAudioCommandHandle* source);
    void SetCallId(unsigned int id) { m_uCallid = id; }
    void processAudio();
    // Runs on the permission answer; does nothing unless startNumber is still
    // the current start and capture is wanted.
    void startCapture(uint32_t startNumber);
    // The stop answer of stream, issued while startNumber was current.
    void onCaptureStopped(const SCStreamPtr& stream, uint32_t startNumber);
    void getAudioData(CMSampleBufferRef buffer);
    void handleAudioStreamCallbackStopError(NSErrorPtr error);
    // x * 32767.5 clamped to [-32768, 32767], truncated toward zero.
    static void Convert_Float32_Int16(const float* in, int16_t* out, unsigned int n);

    // 0 idle, 1 starting, 2 capturing, 4 stopping, 255 failed.
    int state() const { return m_state.load(); }
    bool PermissionDenied() const { return m_bPermissionDenied.load(); }
    uint32_t TotalCapturedBytes() const { return m_uTotalCapturedBytes.load(); }
    uint32_t TotalCapturedTimes() const { return m_uTotalCapturedTimes.load(); }
    AudioDataStoreBuf* Ring() { return m_pDataStoreBuf.get(); }
    const SCStreamPtr& stream() const { return m_stream; }
    const SCStreamConfigurationPtr& streamConfig() const { return m_streamConfig; }

private:
    ScreenCaptureAudio();
    void checkPermission(std::function<void()> completion);
    bool IsCurrentStart(uint32_t startNumber) const;
    void Report(eMetricsErrorType kind, long code);
    SCContentFilterPtr contentFilterForCapConfig();
    SCStreamConfigurationPtr streamConfiguration4AudioCapture();

    std::atomic<bool> m_bPermissionDenied{false};
    std::unique_ptr<AudioDataStoreBuf> m_pDataStoreBuf;
    std::atomic<CAUSystemAudioCommandHandle*> m_pSckDataSrc{nullptr};
    std::mutex m_reportLock;  // a failure report never races a detach
    float m_floatData4Sharing[512] = {};
    float m_floatData4Delay[512] = {};
    std::vector<float> m_scratch;  // interleaving room of the intake
    std::atomic<uint32_t> m_uTotalCapturedBytes{0};
    std::atomic<uint32_t> m_uTotalCapturedTimes{0};
    std::atomic<uint32_t> m_uCallid{0xFFFFFFFFu};
    std::atomic<uint32_t> m_uDelayCnt{0};
    std::atomic<bool> m_bStopDelay{false};
    std::atomic<bool> m_bAudioFlag{false};
    std::atomic<uint32_t> m_startNumber{0};
    std::atomic<int> m_state{0};
    // Orders a stream start after its last check against StopAudio's look at
    // the stream (taken by the permission answer and by StopAudio only).
    std::mutex m_runLock;

    std::mutex m_objects;  // guards the stream objects below (control and completion threads)
    SCShareableContentPtr m_shareableContent;
    SCStreamPtr m_stream;
    SCStreamConfigurationPtr m_streamConfig;
    dispatch_queue_t m_audioFrameOutputQueue = nullptr;
    std::shared_ptr<QixAeSCKAudioStreamCallback> m_streamCallback;
    dispatch_queue_t m_queue = nullptr;  // the pump's own serial queue
    dispatch_source_t m_timer = nullptr;
};

// Drives the one process-wide session; every operation returns 0.
class QixAeScreenCaptureAudioInterface {
public:
    QixAeScreenCaptureAudioInterface() = default;
    ~QixAeScreenCaptureAudioInterface();
    int SCKAudioengine_Init();
    int SCKAudioengine_UnInit();
    int SCKAudioengine_StartCaptureScreenAduio();
    int SCKAudioengine_StopCaptureScreenAduio();
    int SCKAudioengine_SetDataStorePtr(CAUSystemAudioCommandHandle* source);
    int SCKAudioengine_SetCallId(unsigned int id);
    // Test view: the process-wide session (may be null).
    static std::shared_ptr<ScreenCaptureAudio> Session();
};
