#pragma once
// Process-wide singletons, created on first use under one mutex and
// destroyed when the process cleans up (at exit, newest first).
//
// Threads:
//  1. Instance: any thread. The first call allocates and takes the singleton
//     mutex; later calls are one atomic load. Create a singleton that an
//     audio thread uses before that thread runs.
//  2. CleanupAll: once, at exit (or in a test with no other thread using
//     the objects); an Instance call after it builds a fresh object.
//
// Ownership: the singleton holder owns T; callers never delete what
// Instance returns. Registered clean-up objects belong to the clean-up list.
//
//   CFoo* foo = CMrSingletonT<CFoo>::Instance();
#include <atomic>
#include <new>

#include "moru/MrMutex.h"

CMrMutexThreadRecursive* MrGetSingletonMutex();

// Registered objects are destroyed by CleanupAll (run at exit).
class CMrCleanUpBase {
public:
    CMrCleanUpBase();
    virtual ~CMrCleanUpBase();
    CMrCleanUpBase(const CMrCleanUpBase&) = delete;
    CMrCleanUpBase& operator=(const CMrCleanUpBase&) = delete;

    virtual void CleanUp() { delete this; }
    // Destroys every registered object, newest first.
    static void CleanupAll();

private:
    CMrCleanUpBase* m_pNext = nullptr;
};

// CMrSingletonT<T>::Instance(): the one T of the process. T may keep its
// constructor private and befriend CMrSingletonT<T>.
template <class T>
class CMrSingletonT : public CMrCleanUpBase {
public:
    static T* Instance() {
        CMrSingletonT* h = s_holder.load(std::memory_order_acquire);
        if (h) return &h->m_Instance;
        CMrGuardT<CMrMutexThreadRecursive> g(*MrGetSingletonMutex());
        h = s_holder.load(std::memory_order_relaxed);
        if (!h) {
            h = new (std::nothrow) CMrSingletonT();
            if (!h) return nullptr;
            s_holder.store(h, std::memory_order_release);
        }
        return &h->m_Instance;
    }

protected:
    CMrSingletonT() = default;
    ~CMrSingletonT() override {
        CMrSingletonT* self = this;
        s_holder.compare_exchange_strong(self, nullptr);
    }

private:
    T m_Instance;
    static std::atomic<CMrSingletonT*> s_holder;
};

template <class T>
std::atomic<CMrSingletonT<T>*> CMrSingletonT<T>::s_holder{nullptr};
