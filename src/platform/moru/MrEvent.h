#pragma once
// Jobs for task-thread event queues (moru/TaskThread.h).
//
// Threads:
//  1. A job is built on any thread and handed to CMrEventQueue::PostEvent or
//     SendEvent; from that call on only the queue touches it.
//  2. OnEventFire runs once on the queue's thread (inline on the sender's
//     thread for a send made on the queue's own thread); OnDestorySelf follows
//     on the same thread, right after it.
//
// Ownership: the queue owns a job from PostEvent/SendEvent on, also when it
// refuses it, and ends it with OnDestorySelf (delete by default, so a job
// comes from new unless its class overrides OnDestorySelf).
//
//   queue->PostEvent(new CMrInvokeEvent([this] { return _doWork(); }));
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

class CMrEventQueue;

// A job: the queue runs OnEventFire once on its thread, then frees the job
// through OnDestorySelf. origin: an opaque tag for the poster, never used.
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
