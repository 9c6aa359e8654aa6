/*
 * Matches property changes against registered listeners and delivers them one at a time on a
 * single background thread. Notify copies what each matching registration needs into a queue and
 * starts the thread on demand; Run takes deliveries out in order and calls the listener with the
 * mutex released, so a listener may call back in here. One mutex guards the shared state: m_work
 * wakes the thread, m_done wakes callers waiting for a listener to return or for earlier
 * deliveries to finish.
 */
#include "coreaudio/SimNotifier.h"

#include "coreaudio/SimHalState.h"

#include <algorithm>
#include <pthread.h>

namespace qixsim {
namespace detail {
namespace {
// A wildcard on either side matches, so a change announced for a wildcard element also reaches
// listeners registered for one specific element.
bool fieldMatches(UInt32 registered, UInt32 changed, UInt32 wildcard) {
    return registered == changed || registered == wildcard || changed == wildcard;
}
bool addressMatches(const AudioObjectPropertyAddress& reg, const AudioObjectPropertyAddress& changed) {
    return fieldMatches(reg.mSelector, changed.mSelector, kAudioObjectPropertySelectorWildcard) &&
           fieldMatches(reg.mScope, changed.mScope, kAudioObjectPropertyScopeWildcard) &&
           fieldMatches(reg.mElement, changed.mElement, kAudioObjectPropertyElementWildcard);
}
// Removal: a wildcard field of the removal matches any registered value.
bool removalMatches(const AudioObjectPropertyAddress& removal, const AudioObjectPropertyAddress& reg) {
    return (removal.mSelector == kAudioObjectPropertySelectorWildcard || removal.mSelector == reg.mSelector) &&
           (removal.mScope == kAudioObjectPropertyScopeWildcard || removal.mScope == reg.mScope) &&
           (removal.mElement == kAudioObjectPropertyElementWildcard || removal.mElement == reg.mElement);
}
bool sameAddress(const AudioObjectPropertyAddress& a, const AudioObjectPropertyAddress& b) {
    return a.mSelector == b.mSelector && a.mScope == b.mScope && a.mElement == b.mElement;
}
}  // namespace

SimNotifier::~SimNotifier() { Shutdown(); }

bool SimNotifier::OnOwnThread() const { return std::this_thread::get_id() == m_threadId; }

OSStatus SimNotifier::Add(AudioObjectID object, const AudioObjectPropertyAddress& address,
                          AudioObjectPropertyListenerProc proc, void* client) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Fields are compared exactly, so a wildcard and a specific registration of the same listener
    // coexist, and a change that fits both calls it twice.
    for (const auto& r : m_registrations)
        if (r.object == object && r.proc == proc && r.client == client && sameAddress(r.address, address))
            return noErr;  // kept once
    m_registrations.push_back({m_nextId++, object, address, proc, client});
    return noErr;
}

// Ids start at 1 and are not reused, so m_calling == 0 means that no listener is running. With ids
// {4, 7} and m_calling 7 the caller sleeps until that call returns; with m_calling 9 it goes on at
// once. The wait releases the mutex, which Run needs to record the end of the call. A listener
// would be waiting for itself, hence the early return on the notification thread.
void SimNotifier::WaitNotCalling(std::unique_lock<std::mutex>& lock, const std::vector<uint64_t>& ids) {
    if (OnOwnThread() || ids.empty()) return;
    m_done.wait(lock, [&] { return m_calling == 0 || std::find(ids.begin(), ids.end(), m_calling) == ids.end(); });
}

OSStatus SimNotifier::Remove(AudioObjectID object, const AudioObjectPropertyAddress& address,
                             AudioObjectPropertyListenerProc proc, void* client) {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::vector<uint64_t> removed;
    // The ids are gathered inside the predicate because the elements past the returned iterator
    // have unspecified values.
    auto it = std::remove_if(m_registrations.begin(), m_registrations.end(), [&](const Registration& r) {
        bool hit = r.object == object && r.proc == proc && r.client == client && removalMatches(address, r.address);
        if (hit) removed.push_back(r.id);
        return hit;
    });
    m_registrations.erase(it, m_registrations.end());
    WaitNotCalling(lock, removed);
    return noErr;
}

void SimNotifier::RemoveObject(AudioObjectID object) {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::vector<uint64_t> removed;
    auto it = std::remove_if(m_registrations.begin(), m_registrations.end(), [&](const Registration& r) {
        if (r.object == object) removed.push_back(r.id);
        return r.object == object;
    });
    m_registrations.erase(it, m_registrations.end());
    WaitNotCalling(lock, removed);
}

void SimNotifier::Notify(AudioObjectID object, const std::vector<AudioObjectPropertyAddress>& changed) {
    if (changed.empty()) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_shutdown) return;
    bool queued = false;
    for (const auto& r : m_registrations) {
        if (r.object != object) continue;
        // A registration gets one delivery with all its matching addresses: two changes that both
        // fit give one call with a count of 2.
        Delivery d{r.id, object, r.proc, r.client, {}};
        for (const auto& a : changed)
            if (addressMatches(r.address, a)) d.addresses.push_back(a);
        if (d.addresses.empty()) continue;
        m_queue.push_back(std::move(d));
        ++m_enqueued;
        queued = true;
    }
    if (!queued) return;
    StartLocked();
    m_work.notify_one();
}

// Run takes m_mutex, held here by the caller, before it looks at the queue, so m_threadId is set
// before a listener can run and depend on OnOwnThread.
void SimNotifier::StartLocked() {
    if (m_thread.joinable() || m_joining || m_shutdown) return;
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
    m_threadId = m_thread.get_id();
}

void SimNotifier::StopThread() {
    std::thread t;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (OnOwnThread() || m_joining || !m_thread.joinable()) return;
        // Moving m_thread out below makes it non-joinable, so this flag is what keeps a Notify
        // during the join from starting a second thread.
        m_joining = true;
        m_stop = true;
        m_work.notify_all();
        m_done.notify_all();
        t = std::move(m_thread);
    }
    // Joined without the mutex, since Run must reacquire it to see m_stop. m_threadId is reset
    // only afterwards, so a listener still running is recognised until it returns.
    t.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_joining = false;
    m_threadId = std::thread::id();
    m_nativeId = 0;
    // Whatever was queued meanwhile goes to a new thread.
    if (!m_queue.empty()) {
        StartLocked();
        m_work.notify_one();
    }
}

void SimNotifier::Run() {
    LayerThreadMark mark;
    pthread_setname_np(pthread_self(), "qixsim-notify");
    std::unique_lock<std::mutex> lock(m_mutex);
    m_nativeId = static_cast<unsigned long>(pthread_self());
    for (;;) {
        m_work.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        // Stop wins over pending work; after StopThread, deliveries still queued are left for the
        // next thread.
        if (m_stop) break;
        Delivery d = std::move(m_queue.front());
        m_queue.pop_front();
        // The registration may have been removed after queueing, and its client may be gone by
        // now, so such a delivery is skipped.
        bool alive = std::any_of(m_registrations.begin(), m_registrations.end(),
                                 [&](const Registration& r) { return r.id == d.registration; });
        if (alive) {
            m_calling = d.registration;
            lock.unlock();
            d.proc(d.object, static_cast<UInt32>(d.addresses.size()), d.addresses.data(), d.client);
            lock.lock();
            m_calling = 0;
        }
        // Skipped deliveries count too, otherwise Flush would never reach its target.
        ++m_finished;
        m_done.notify_all();
    }
}

void SimNotifier::Flush() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (OnOwnThread()) return;
    // Fixing the target here means notifications queued later do not prolong the wait.
    uint64_t target = m_enqueued;
    m_done.wait(lock, [&] { return m_finished >= target || m_stop; });
}

void SimNotifier::Clear() {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::vector<uint64_t> removed;
    for (const auto& r : m_registrations) removed.push_back(r.id);
    m_registrations.clear();
    // Dropped deliveries count as finished. With 5 enqueued, 2 finished, 1 running and 2 queued
    // this gives 4, and the end of the running call makes it 5, which releases a waiting Flush.
    m_finished += m_queue.size();
    m_queue.clear();
    m_done.notify_all();
    WaitNotCalling(lock, removed);
}

void SimNotifier::Shutdown() {
    std::thread t;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Nothing resets this flag: later Notify calls return without queueing, and StartLocked
        // starts no further thread.
        m_shutdown = true;
        m_stop = true;
        m_registrations.clear();
        m_queue.clear();
        m_work.notify_all();
        m_done.notify_all();
        t = std::move(m_thread);
    }
    if (t.joinable()) {
        if (t.get_id() == std::this_thread::get_id()) t.detach();
        else t.join();
    }
}

size_t SimNotifier::Count(AudioObjectID object, const AudioObjectPropertyAddress& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_registrations.begin(), m_registrations.end(), [&](const Registration& r) {
        return r.object == object && sameAddress(r.address, address);
    }));
}

size_t SimNotifier::Total() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_registrations.size();
}

unsigned long SimNotifier::ThreadId() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nativeId;
}

}  // namespace detail
}  // namespace qixsim
