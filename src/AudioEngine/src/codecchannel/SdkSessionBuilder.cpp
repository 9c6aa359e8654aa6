/*
 * Runs one build at a time on a thread that sleeps on a semaphore between requests. A single
 * atomic state guards the hand-over: Request moves it from idle to pending, Loop stores done after
 * the build, and Take moves it back to idle. The owner's plain request fields need no lock because
 * the release and acquire on that state publish them in both directions.
 */
#include "codecchannel/SdkSessionBuilder.h"

#include <cerrno>

SdkSessionBuilder::SdkSessionBuilder(std::function<void()> build) : m_build(std::move(build)) {
    sem_init(&m_wake, 0, 0);
    m_thread = std::thread([this] { Loop(); });
}

// Stop is stored before the post, so the woken loop sees it and returns without starting a request
// it has not begun. The join must come before sem_destroy, as the loop waits on that semaphore.
SdkSessionBuilder::~SdkSessionBuilder() {
    m_stop.store(true, std::memory_order_release);
    m_hold.store(false, std::memory_order_release);
    sem_post(&m_wake);
    m_thread.join();
    sem_destroy(&m_wake);
}

bool SdkSessionBuilder::Request() {
    int expected = kIdle;
    if (!m_state.compare_exchange_strong(expected, kPending, std::memory_order_acq_rel)) return false;
    if (m_inline.load(std::memory_order_relaxed)) {
        m_build();
        m_builds.fetch_add(1, std::memory_order_release);
        m_state.store(kDone, std::memory_order_release);
        return true;
    }
    sem_post(&m_wake);
    return true;
}

bool SdkSessionBuilder::Take() {
    int expected = kDone;
    return m_state.compare_exchange_strong(expected, kIdle, std::memory_order_acq_rel);
}

bool SdkSessionBuilder::WaitBuiltForTest(std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (Pending()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void SdkSessionBuilder::Loop() {
    for (;;) {
        while (sem_wait(&m_wake) != 0 && errno == EINTR) {
        }
        if (m_stop.load(std::memory_order_acquire)) return;
        while (m_hold.load(std::memory_order_acquire) && !m_stop.load(std::memory_order_acquire))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (m_state.load(std::memory_order_acquire) != kPending) continue;
        m_build();
        m_builds.fetch_add(1, std::memory_order_release);
        m_offThread.fetch_add(1, std::memory_order_release);
        m_state.store(kDone, std::memory_order_release);
    }
}
