/*
 * Blocks threads on one flag, guarded by m_lock and announced through m_cv. Signal sets the flag,
 * and a successful Wait clears it unless the event is manual-reset.
 */
#include "moru/MrEventThread.h"

#include <chrono>

CMrEventThread::CMrEventThread(bool manualReset, bool initialSignaled, const char* /*name*/)
    : m_bManualReset(manualReset), m_bSignaled(initialSignaled) {}

int CMrEventThread::Signal() {
    std::lock_guard<std::mutex> g(m_lock);
    m_bSignaled = true;
    if (m_bManualReset) m_cv.notify_all();
    else m_cv.notify_one();
    return 0;
}

int CMrEventThread::Reset() {
    std::lock_guard<std::mutex> g(m_lock);
    m_bSignaled = false;
    return 0;
}

int CMrEventThread::Wait(const CMrTimeValue* timeout) {
    std::unique_lock<std::mutex> lk(m_lock);
    // Runs with the lock held, so two auto-reset waiters cannot both take one signal.
    auto consume = [&] {
        if (!m_bManualReset) m_bSignaled = false;
        return 0;
    };
    if (!timeout) {
        m_cv.wait(lk, [&] { return m_bSignaled; });
        return consume();
    }
    const uint64_t limitUs = timeout->GetTotalInUsec();
    if (get_mock_time() != ~0ULL) {
        // Mock clock: poll it, so tests that advance it release the wait.
        const uint64_t start = get_mock_time();
        while (!m_bSignaled) {
            uint64_t now = get_mock_time();
            if (now == ~0ULL || now - start >= limitUs) break;
            // Advancing the mock clock does not notify m_cv, so the wait wakes every real
            // millisecond to look again. A zero limit breaks out before reaching this.
            m_cv.wait_for(lk, std::chrono::milliseconds(1));
        }
        if (!m_bSignaled) return MR_EVENT_TIMEOUT;
        return consume();
    }
    if (!m_cv.wait_for(lk, std::chrono::microseconds(limitUs), [&] { return m_bSignaled; })) return MR_EVENT_TIMEOUT;
    return consume();
}

int CMrEventThread::WaitMs(uint32_t ms) {
    // 1500 ms becomes 1 s and 500000 us.
    CMrTimeValue tv(static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000));
    return Wait(&tv);
}
