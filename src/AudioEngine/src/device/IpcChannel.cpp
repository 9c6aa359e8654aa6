/*
 * Moves packets between two processes by passing slot indices between a free and a filled list in
 * shared memory. send_raw takes a free slot, fills it in place and appends it to the filled list;
 * receive_raw does the reverse around its handler. The semaphores only wake a waiting side, while
 * the lists decide whether a slot is there, so both loops look again after each wait. One
 * recursive lock serialises open, close, send and receive, and stop works without it so that it
 * can end a wait.
 */
#include "device/IpcChannel.h"

#include <ctime>

#include <sys/mman.h>
#include <semaphore.h>

#include "foundation/AeTrace.h"

namespace ipc {
namespace {

// Monotonic time, so a change of the wall clock cannot stretch or cut a deadline.
int64_t NowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

constexpr uint32_t kStopCheckMs = 100;

}  // namespace

void unlink_channel(const std::string& name) {
    shm_unlink(("/" + name + kRegionSuffix).c_str());
    sem_unlink((name + kAvailableSemSuffix).c_str());
    sem_unlink((name + kFilledSemSuffix).c_str());
}

channel_base::channel_base(Role role, uint32_t slots, std::size_t slot_size)
    : m_role(role), m_slots(slots), m_slotSize(slot_size) {}

channel_base::~channel_base() {
    close();
}

bool channel_base::open(const std::string& name, std::string* reason) {
    std::lock_guard<std::recursive_mutex> guard(m_opLock);
    // A channel object serves once: close sets the stop flag and nothing clears it, so reopening
    // needs a new object.
    if (m_isOpen.load() || m_stop.load()) {
        if (reason) *reason = "channel already used";
        return false;
    }
    m_name = name;
    if (name.empty() || name.size() > 200 || name.find('/') != std::string::npos) {
        if (reason) *reason = "bad channel name";
        return false;
    }
    bool ok = m_available.Open(name + kAvailableSemSuffix, reason) && m_filled.Open(name + kFilledSemSuffix, reason) &&
              m_region.Open("/" + name + kRegionSuffix, RegionBytes(m_slots, m_slotSize), reason);
    if (ok) {
        m_ring.Attach(m_region.Data(), m_slots, m_slotSize);
        // The side that created the region writes the initial lists; a side that joins an existing
        // region only checks them, since initialising again would discard packets in flight.
        if (m_region.Created()) {
            m_ring.Initialize();
        } else if (!m_ring.Validate()) {
            if (reason) *reason = "region " + m_region.Name() + " holds bad list indices";
            ok = false;
        }
    }
    if (!ok) {
        // Only what this call created may go; an adopted name stays.
        bool created = m_region.Created();
        m_ring.Detach();
        m_region.Close();
        if (created) m_region.Unlink();
        m_available.Close();
        m_filled.Close();
        return false;
    }
    m_isOpen.store(true, std::memory_order_release);
    return true;
}

void channel_base::stop() {
    // Only the first call posts. The flag is set before the posts, so a woken thread finds it on
    // its next pass.
    if (m_stop.exchange(true)) return;
    m_filled.Post();
    m_available.Post();
}

void channel_base::close() {
    // Must come before the lock: a waiting send or receive holds m_opLock, and locking first would
    // sit out its whole timeout, or forever with kWaitForever.
    stop();
    std::lock_guard<std::recursive_mutex> guard(m_opLock);
    if (m_inHandler != nullptr) *m_inHandler = true;  // close from inside a handler
    m_isOpen.store(false, std::memory_order_release);
    m_ring.Detach();
    m_filled.Close();
    m_available.Close();
    m_region.Close();
    if (m_owner && !m_name.empty()) {
        m_filled.Unlink();
        m_available.Unlink();
        m_region.Unlink();
    }
}

void channel_base::MarkCorrupt(const char* where) {
    if (!m_corrupt.exchange(true)) {
        QIXAE_TRACE(0, "ipc::channel::" << where << ", corrupt region, the peer's lists are not trusted any more, name="
                                        << m_name.c_str());
    }
}

// One bounded wait towards the deadline; false once the deadline passed or
// the wait failed. Forever-waits go in steps so the stop flag is seen.
bool channel_base::WaitStep(named_semaphore& sem, uint32_t timeout, int64_t deadline_ms) {
    if (timeout == kWaitForever) {
        sem.Wait(kStopCheckMs);
        return true;
    }
    // The time left shrinks with each pass: with timeout 250 begun at 1000, a wake-up at 1100
    // leaves 150. Timeout 0 gives one look at the lists and no wait.
    int64_t left = deadline_ms - NowMs();
    if (left <= 0) return false;
    return sem.Wait(static_cast<uint32_t>(left));
}

bool channel_base::send_raw(FillFn fill, void* context, bool overwrite, uint32_t timeout) {
    std::lock_guard<std::recursive_mutex> guard(m_opLock);
    const int64_t deadline = timeout == kWaitForever ? 0 : NowMs() + timeout;
    for (;;) {
        if (m_stop.load(std::memory_order_acquire)) return false;
        if (m_role != kWriter || !m_isOpen.load(std::memory_order_acquire)) return false;
        int32_t node = -1;
        ring::Result r = ring::kEmpty;
        if (!m_corrupt.load(std::memory_order_acquire)) {
            r = m_ring.Take(ring::kFree, &node);
            // With no free slot, overwrite takes back a filled one, so a packet not yet received
            // is lost instead of the sender waiting.
            if (r == ring::kEmpty && overwrite) r = m_ring.Take(ring::kFilled, &node);
            if (r == ring::kCorrupt) MarkCorrupt("send");
        }
        if (r == ring::kOk) {
            if (fill != nullptr) fill(context, m_ring.Slot(node));
            if (m_ring.Append(ring::kFilled, node) == ring::kCorrupt) {
                MarkCorrupt("send");
                return false;
            }
            m_filled.Post();
            return true;
        }
        // A corrupt region also lands here, because r stays kEmpty: the call fails by timeout or
        // stop.
        if (!WaitStep(m_available, timeout, deadline)) return false;
    }
}

bool channel_base::receive_raw(HandleFn handle, void* context, uint32_t timeout) {
    std::lock_guard<std::recursive_mutex> guard(m_opLock);
    const int64_t deadline = timeout == kWaitForever ? 0 : NowMs() + timeout;
    for (;;) {
        if (m_role != kReader || !m_isOpen.load(std::memory_order_acquire)) return false;
        if (m_stop.load(std::memory_order_acquire)) return false;
        int32_t node = -1;
        ring::Result r = ring::kEmpty;
        if (!m_corrupt.load(std::memory_order_acquire)) {
            r = m_ring.Take(ring::kFilled, &node);
            if (r == ring::kCorrupt) MarkCorrupt("receive");
        }
        if (r == ring::kOk) {
            if (handle != nullptr) {
                // A handler may call close on this thread, as the lock is recursive. close then
                // sets this flag and detaches the ring, so the slot must not be appended
                // afterwards.
                bool closed = false;
                m_inHandler = &closed;
                handle(context, m_ring.Slot(node));
                m_inHandler = nullptr;
                if (closed) return true;
            }
            if (m_ring.Append(ring::kFree, node) == ring::kCorrupt) {
                MarkCorrupt("receive");
                // Still true, because the handler has already had the packet; only the slot's
                // return failed.
                return true;
            }
            m_available.Post();
            return true;
        }
        if (!WaitStep(m_filled, timeout, deadline)) return false;
    }
}

}  // namespace ipc
