#pragma once
// Mutexes of the utility library.
#include <mutex>

class CMrMutexThreadBase {
public:
    virtual ~CMrMutexThreadBase() = default;
    virtual int Lock() = 0;     // 0 when taken
    virtual int UnLock() = 0;   // 0 when released
    virtual int TryLock() = 0;  // 0 when taken
};

class CMrMutexThreadRecursive : public CMrMutexThreadBase {
public:
    int Lock() override { m_m.lock(); return 0; }
    int UnLock() override { m_m.unlock(); return 0; }
    int TryLock() override { return m_m.try_lock() ? 0 : -1; }

private:
    std::recursive_mutex m_m;
};

class CMrMutexThread : public CMrMutexThreadBase {
public:
    int Lock() override { m_m.lock(); return 0; }
    int UnLock() override { m_m.unlock(); return 0; }
    int TryLock() override { return m_m.try_lock() ? 0 : -1; }

private:
    std::mutex m_m;
};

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
