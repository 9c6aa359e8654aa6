#pragma once
// A recursive lock for the lists the capture I/O thread walks: the audio
// thread holds it for one chunk, control threads for a pointer swap, so no
// side waits long and no side enters the kernel (no mutex on the I/O path).
//
// Threads:
//  1. Lock/UnLock: any thread; the owner may lock again (receivers may call
//     back into the engine from OnCaptureData). UnLock on the owning thread.
//  2. Control threads spin with a yield; the audio thread spins without one
//     (it only ever waits for a swap of a few instructions).
//
// Ownership: a value member; nothing allocated.
//
//   CaptureSpinLock lock;
//   { CaptureSpinGuard g(lock); ... }
#include <atomic>
#include <cstdint>
#include <thread>

namespace ulmarin {

class CaptureSpinLock {
public:
    void Lock() {
        const std::thread::id self = std::this_thread::get_id();
        if (m_owner.load(std::memory_order_acquire) == self) {
            ++m_depth;
            return;
        }
        while (m_flag.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
        m_owner.store(self, std::memory_order_release);
        m_depth = 1;
    }
    void UnLock() {
        if (--m_depth == 0) {
            m_owner.store(std::thread::id(), std::memory_order_release);
            m_flag.clear(std::memory_order_release);
        }
    }

private:
    std::atomic_flag m_flag = ATOMIC_FLAG_INIT;
    std::atomic<std::thread::id> m_owner{};
    uint32_t m_depth = 0;  // touched by the owner only
};

class CaptureSpinGuard {
public:
    explicit CaptureSpinGuard(CaptureSpinLock& l) : m_l(l) { m_l.Lock(); }
    ~CaptureSpinGuard() { m_l.UnLock(); }
    CaptureSpinGuard(const CaptureSpinGuard&) = delete;
    CaptureSpinGuard& operator=(const CaptureSpinGuard&) = delete;

private:
    CaptureSpinLock& m_l;
};

}  // namespace ulmarin
