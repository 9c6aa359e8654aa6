#pragma once
// Jobs for task-thread event queues.
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

class CMrEventQueue;

// A job: the queue runs OnEventFire once on its thread, then frees the job
// through OnDestorySelf. Jobs are allocated with new unless a subclass
// overrides OnDestorySelf.
class ICmEvent {
public:
    explicit ICmEvent(void* origin = nullptr) : m_pOrigin(origin) {}
    ICmEvent(const ICmEvent&) = delete;
    ICmEvent& operator=(const ICmEvent&) = delete;

    // Slot order as callers know it: run, free, then the destructors.
    virtual int OnEventFire() = 0;
    virtual void OnDestorySelf() { delete this; }
    virtual ~ICmEvent() = default;

    void* GetOrigin() const { return m_pOrigin; }

private:
    friend class CMrEventQueue;
    void* m_pOrigin;
    // Queue links, so posting allocates nothing beyond the job itself.
    ICmEvent* m_pNextInQueue = nullptr;
    int m_nPriority = 0;
    void* m_pSendWaiter = nullptr;
};

// A job that runs one callable. A callable returning void gives 0.
//   queue->PostEvent(new CMrInvokeEvent([this] { return _doWork(); }));
template <class F = std::function<int()>>
class CMrInvokeEvent : public ICmEvent {
public:
    explicit CMrInvokeEvent(F fn) : ICmEvent(nullptr), m_fn(std::move(fn)) {}

    int OnEventFire() override {
        if constexpr (std::is_void<decltype(m_fn())>::value) {
            m_fn();
            return 0;
        } else {
            return static_cast<int>(m_fn());
        }
    }

private:
    F m_fn;
};
