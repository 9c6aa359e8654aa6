/*
 * Moves captured bytes from the I/O thread to registered listeners through a ring buffer and a
 * worker thread. Incoming blocks are copied and counted, and when the count reaches a threshold a
 * job is posted that drains the ring and calls the listeners. While the worker exists, list
 * changes run on it as well, so they can't overlap a delivery. One recursive lock guards the
 * worker's pointer; the I/O side only tries that lock, while control calls wait for it. The format
 * has to be set by starting before data is accepted.
 */
#include "capture/Broadcaster.h"

#include <algorithm>

#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrEvent.h"
#include "moru/TaskThread.h"

namespace ulmarin {

Broadcaster::Broadcaster() = default;

Broadcaster::~Broadcaster() {
    if (m_started) Stop();
    // With the worker gone, the list is cleared inline on this thread. The ring is released last,
    // after its reader has ended.
    RemoveListener(nullptr);
    m_ring.Unit();
}

void Broadcaster::Start(const QixWaveFormat* format) {
    if (m_started || format == nullptr) return;
    m_pending = 0;
    m_format = format;
    // The ring is replaced only when it is smaller than one second of the new format, so a restart
    // with a lower byte rate keeps the larger one.
    if (m_ring.Size() < format->nAvgBytesPerSec) {
        m_ring.Unit();
        m_ring.Init(static_cast<int>(format->nAvgBytesPerSec));
    }
    // 48 kHz stereo 16-bit is 192000 bytes per second, giving 19200; 16 kHz mono gives 3200, so
    // the initial 9600 stands. The old value takes part in the max, so the threshold never shrinks
    // across restarts.
    m_threshold = std::max(format->nAvgBytesPerSec / 10, m_threshold);
    CreateDispatcher();
    // Set last because AddData tests this flag first: the ring, format and threshold must be ready
    // before a block gets in.
    m_started = true;
    QIXAE_TRACE(2, "Broadcaster::Start(), buffer size is " << m_ring.Size() << ", " << "this" << "="
                                                            << static_cast<const void*>(this));
}

void Broadcaster::Stop() {
    if (m_started) {
        DestroyDispatcher();
        m_started = false;
    }
    QIXAE_TRACE(2, "Broadcaster::Stop()" << ", " << "this" << "=" << static_cast<const void*>(this));
}

int Broadcaster::CreateDispatcher() {
    std::lock_guard<std::recursive_mutex> g(m_dispatcherLock);
    if (m_dispatcher != nullptr) {
        QIXAE_TRACE(2, "Broadcaster::CreateDispatcher(), already exist, dispatcher_ = " << static_cast<const void*>(m_dispatcher));
        return static_cast<int>(TAV_E_POINTER);
    }
    ACmThread* t = nullptr;
    if (CreateUserTaskThread("Broadcaster-proc", &t, 1, 1, -1, -1) != 0 || t == nullptr) {
        QIXAE_TRACE(0, "Broadcaster::CreateDispatcher(), CreateUserTaskThread() fail.");
        return static_cast<int>(TAV_E_AUDIO_FAIL);
    }
    m_dispatcher = t;
    QIXAE_TRACE(2, "Broadcaster::CreateDispatcher(), CreateUserTaskThread() success, dispatcher_ = " << static_cast<const void*>(t));
    return 0;
}

// The order is stop, join, then destroy, so the thread object isn't destroyed while its thread may
// still run. If the join fails, the pointer is kept and the object stays alive. The lock is held
// throughout, which makes OnCall skip its post meanwhile.
int Broadcaster::DestroyDispatcher() {
    std::lock_guard<std::recursive_mutex> g(m_dispatcherLock);
    if (m_dispatcher == nullptr) {
        QIXAE_TRACE(2, "Broadcaster::DestroyDispatcher(), dispatcher_ == nullptr.");
        return static_cast<int>(TAV_E_POINTER);
    }
    ACmThread* t = m_dispatcher;
    t->Stop();
    QIXAE_TRACE(2, "Broadcaster::DestroyDispatcher(), dispatcher_(" << static_cast<const void*>(t) << ")->Stop() success.");
    if (t->Join() != 0) {
        QIXAE_TRACE(0, "Broadcaster::DestroyDispatcher(), dispatcher_(" << static_cast<const void*>(t) << ")->Join() fail.");
        return static_cast<int>(TAV_E_AUDIO_FAIL);
    }
    QIXAE_TRACE(2, "Broadcaster::DestroyDispatcher(), dispatcher_(" << static_cast<const void*>(t) << ")->Join() success.");
    t->Destory(0);
    QIXAE_TRACE(2, "Broadcaster::DestroyDispatcher(), dispatcher_(" << static_cast<const void*>(t) << ")->Detroy() success.");
    m_dispatcher = nullptr;
    return 0;
}

void Broadcaster::AddData(const unsigned char* data, int length) {
    // Without listeners the block is dropped before the ring, so a listener added later doesn't
    // receive audio from before it joined through this path.
    if (!m_started || GetListenerCount() == 0 || data == nullptr || length < 1) return;
    m_ring.Put(data, static_cast<unsigned int>(length));
    m_pending += static_cast<uint32_t>(length);
    // Counts bytes since the last wake-up, not the ring's fill. With a threshold of 19200 and
    // 1920-byte blocks, every tenth block posts a job. The count restarts even if OnCall could not
    // post, so the next attempt comes a full threshold later.
    if (m_pending >= m_threshold) {
        OnCall();
        m_pending = 0;
    }
}

void Broadcaster::OnCall() {
    // I/O thread: never wait for a thread being created or destroyed; the
    // ring keeps the bytes for the next wake-up.
    std::unique_lock<std::recursive_mutex> g(m_dispatcherLock, std::try_to_lock);
    if (!g.owns_lock() || m_dispatcher == nullptr) return;
    m_dispatcher->GetEventQueue()->PostEvent(new CMrInvokeEvent<>([this] {
                                                 Deliver();
                                                 return 0;
                                             }),
                                             CM_EVENT_PRIORITY_NORMAL);
}

// Data that wraps past the end of the ring comes back as two spans. They are delivered first span
// first to keep byte order, so one wake-up can call each listener twice with differing lengths.
void Broadcaster::Deliver() {
    unsigned char *d1 = nullptr, *d2 = nullptr;
    unsigned int l1 = 0, l2 = 0;
    if (m_ring.Get(d1, l1, d2, l2) != 0) return;
    if (l1 > 0) {
        if (m_firstSpans % 100 == 0) {
            QIXAE_TRACE(2, "Broadcaster::OnCall(), data1 = " << static_cast<const void*>(d1) << ", length1 = " << l1);
        }
        ++m_firstSpans;
        invoke(d1, static_cast<int>(l1));
    }
    if (l2 > 0) {
        if (m_secondSpans % 100 == 0) {
            QIXAE_TRACE(2, "Broadcaster::OnCall(), data2 = " << static_cast<const void*>(d2) << ", length2 = " << l2);
        }
        ++m_secondSpans;
        invoke(d2, static_cast<int>(l2));
    }
}

void Broadcaster::invoke(const unsigned char* data, int length) {
    // Indexes and re-reads the size on each pass because a listener may add or remove listeners
    // from inside its callback, which would invalidate iterators.
    for (size_t i = 0; i < m_listeners.size(); ++i) {
        IQixAeAudioDataExternalTransport* l = m_listeners[i];
        if (l != nullptr) l->OnAudioData(data, static_cast<unsigned>(length), m_format, 0);
        if (m_deliveries % 1000 == 0) {
            QIXAE_TRACE(2, "Broadcaster::invoke(). count = " << m_listeners.size() << ", current sink pointer = "
                                                             << static_cast<const void*>(l) << ", data = "
                                                             << static_cast<const void*>(data) << ", length = " << length
                                                             << ", " << "this" << "=" << static_cast<const void*>(this));
        }
        // Counts listener calls, not spans: with two listeners the trace appears every 500 spans.
        ++m_deliveries;
    }
}

// Runs a list change where it can't collide with invoke, which reads the list without a lock: on
// the worker if there is one, else inline under the listener lock. Holding the dispatcher lock
// across the send keeps the worker from being destroyed between the check and the call.
template <class F>
void Broadcaster::Route(F fn) {
    std::lock_guard<std::recursive_mutex> g(m_dispatcherLock);
    if (m_dispatcher != nullptr) {
        m_dispatcher->GetEventQueue()->SendEvent(new CMrInvokeEvent<>([fn] {
            fn();
            return 0;
        }));
        return;
    }
    std::lock_guard<std::recursive_mutex> l(m_listenerLock);
    fn();
}

// Duplicates are not filtered: a sink added twice is called twice per span and needs two removals.
void Broadcaster::DoAdd(IQixAeAudioDataExternalTransport* sink) {
    m_listeners.push_back(sink);
    m_listenerCount.store(static_cast<uint32_t>(m_listeners.size()), std::memory_order_release);
    QIXAE_TRACE(2, "Broadcaster::AddListener(), sink = " << static_cast<const void*>(sink) << " end!");
}

void Broadcaster::DoRemove(IQixAeAudioDataExternalTransport* sink) {
    if (sink == nullptr) {
        m_listeners.clear();
    } else {
        auto it = std::find(m_listeners.begin(), m_listeners.end(), sink);
        if (it != m_listeners.end()) {
            m_listeners.erase(it);
            QIXAE_TRACE(2, "Broadcaster::RemoveListener(), sink = " << static_cast<const void*>(sink) << " has been removed.");
        }
    }
    // Publishes the new size so that AddData can test for listeners on the I/O thread without
    // touching the vector. An unknown sink leaves the size as it was.
    m_listenerCount.store(static_cast<uint32_t>(m_listeners.size()), std::memory_order_release);
    QIXAE_TRACE(2, "Broadcaster::RemoveListener(), sink = " << static_cast<const void*>(sink) << " end!");
}

void Broadcaster::AddListener(IQixAeAudioDataExternalTransport* sink) {
    QIXAE_TRACE(2, "Broadcaster::AddListener(), sink = " << static_cast<const void*>(sink) << ", " << "this" << "="
                                                         << static_cast<const void*>(this));
    Route([this, sink] { DoAdd(sink); });
}

void Broadcaster::RemoveListener(IQixAeAudioDataExternalTransport* sink) {
    QIXAE_TRACE(2, "Broadcaster::RemoveListener(), sink = " << static_cast<const void*>(sink));
    // With the worker running, the removal executes on the thread that makes the callbacks. When
    // this returns to a control thread, no call into a sink that was added once is still in
    // progress.
    Route([this, sink] { DoRemove(sink); });
}

}  // namespace ulmarin
