#pragma once
// Mutexes of the utility library, and a scoped guard.
//
// Threads:
//  1. Lock, UnLock, TryLock: any thread; UnLock on the thread that locked.
//     Lock may wait, so an audio thread takes only locks that no other thread
//     holds for long (or TryLock and skip).
//  2. Destroy a mutex only when no thread holds or waits for it.
//
// Ownership: nothing is handed out. The guard unlocks only what it locked.
//
//   CMrMutexThreadRecursive m_lock;
//   { CMrGuardRecursive g(m_lock); ... }
#include <mutex>

class CMrMutexThreadBase {
public:
    virtual ~CMrMutexThreadBase() = default;
    virtual int Lock() = 0;     // 0 when taken
    virtual int UnLock() = 0;   // 0 when released
    virtual int TryLock() = 0;  // 0 when taken
};

// The lock operations over one standard mutex type.
template <class StdMutex>
class CMrMutexThreadT : public CMrMutexThreadBase {
public:
    int Lock() override {
        m_m.lock();
        return 0;
    }
    int UnLock() override {
        m_m.unlock();
        return 0;
    }
    int TryLock() override { return m_m.try_lock() ? 0 : -1; }

private:
    StdMutex m_m;
};

// The owner may lock it again; each Lock needs its UnLock.
class CMrMutexThreadRecursive : public CMrMutexThreadT<std::recursive_mutex> {};
class CMrMutexThread : public CMrMutexThreadT<std::mutex> {};

// Scoped guard; unlocks only what it locked.
template <class M>
class CMrGuardT {
public:
    explicit CMrGuardT(M& m) : m_m(&m), m_bLocked(m.Lock() == 0) {}
    ~CMrGuardT() { UnLock(); }
    void UnLock() {
        if (m_bLocked) {
            m_m->UnLock();
            m_bLocked = false;
        }
    }
    CMrGuardT(const CMrGuardT&) = delete;
    CMrGuardT& operator=(const CMrGuardT&) = delete;

private:
    M* m_m;
    bool m_bLocked;
};
using CMrGuardRecursive = CMrGuardT<CMrMutexThreadRecursive>;
