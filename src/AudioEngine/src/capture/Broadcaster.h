#pragma once
// Hands a capture engine's raw audio to application listeners
// (IQixAeAudioDataExternalTransport) off the audio I/O thread: blocks go
// into a one-second byte ring, and once enough bytes gathered (at least
// 9600 bytes or 100 ms) the task thread "Broadcaster-proc" drains the ring
// and calls every listener with the spans.
//
// Threads:
//  1. AddData: the capture I/O thread (a ring copy, and per chunk one job
//     post, which allocates the job: only while listeners exist).
//  2. Start, Stop, AddListener, RemoveListener: control threads. While the
//     thread runs, list changes are sent to it and waited for (run inline
//     when called from a listener on that thread).
//  3. Listeners run on "Broadcaster-proc". GetListenerCount: any thread.
//
// Ownership: listeners and the format are not owned; the ring is.
//
//   Broadcaster b;
//   b.AddListener(tap);
//   b.Start(&format);           // format must outlive the started state
//   b.AddData(block, bytes);    // I/O thread
//   b.Stop();
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "capture/SimpleBuffer.h"
#include "channel/IQixAeAudioDataExternalTransport.h"

class ACmThread;

namespace ulmarin {

class Broadcaster {
public:
    Broadcaster();
    ~Broadcaster();
    Broadcaster(const Broadcaster&) = delete;
    Broadcaster& operator=(const Broadcaster&) = delete;

    void Start(const QixWaveFormat* format);
    void Stop();
    void AddData(const unsigned char* data, int length);
    void AddListener(IQixAeAudioDataExternalTransport* sink);
    // null removes every listener; else the first occurrence.
    void RemoveListener(IQixAeAudioDataExternalTransport* sink);
    uint32_t GetListenerCount() const { return m_listenerCount.load(std::memory_order_acquire); }
    void OnCall();
    void invoke(const unsigned char* data, int length);

    // Test view.
    uint32_t RingSize() const { return m_ring.Size(); }
    uint32_t Threshold() const { return m_threshold; }
    bool IsStarted() const { return m_started.load(); }

private:
    int CreateDispatcher();
    int DestroyDispatcher();
    void Deliver();
    void DoAdd(IQixAeAudioDataExternalTransport* sink);
    void DoRemove(IQixAeAudioDataExternalTransport* sink);
    template <class F>
    void Route(F fn);

    std::vector<IQixAeAudioDataExternalTransport*> m_listeners;
    std::atomic<uint32_t> m_listenerCount{0};
    std::recursive_mutex m_listenerLock;
    ACmThread* m_dispatcher = nullptr;
    std::atomic<bool> m_started{false};
    SimpleBuffer m_ring;
    const QixWaveFormat* m_format = nullptr;
    uint32_t m_pending = 0;
    uint32_t m_threshold = 9600;
    uint32_t m_deliveries = 0;
    uint32_t m_firstSpans = 0;
    uint32_t m_secondSpans = 0;
    std::recursive_mutex m_dispatcherLock;
};

}  // namespace ulmarin
