#pragma once
// Property-listener registry and the notification thread that calls them.
// Internal to this folder; every member may be called from any thread (its
// own lock), listeners run on its thread only.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "coreaudio/AudioHardware.h"

namespace qixsim {
namespace detail {

class SimNotifier {
public:
    SimNotifier() = default;
    ~SimNotifier();

    OSStatus Add(AudioObjectID object, const AudioObjectPropertyAddress& address,
                 AudioObjectPropertyListenerProc proc, void* client);
    // Waits for a running call of a removed registration unless called from it.
    OSStatus Remove(AudioObjectID object, const AudioObjectPropertyAddress& address,
                    AudioObjectPropertyListenerProc proc, void* client);
    // Drops every registration on the object (it went away).
    void RemoveObject(AudioObjectID object);
    void Notify(AudioObjectID object, const std::vector<AudioObjectPropertyAddress>& changed);
    void Flush();
    void Clear();
    // Stops and joins the notification thread (not from a listener); the next
    // notification starts a new one.
    void StopThread();
    void Shutdown();
    size_t Count(AudioObjectID object, const AudioObjectPropertyAddress& address);
    size_t Total();
    unsigned long ThreadId();

private:
    struct Registration {
        uint64_t id;
        AudioObjectID object;
        AudioObjectPropertyAddress address;
        AudioObjectPropertyListenerProc proc;
        void* client;
    };
    struct Delivery {
        uint64_t registration;
        AudioObjectID object;
        AudioObjectPropertyListenerProc proc;
        void* client;
        std::vector<AudioObjectPropertyAddress> addresses;
    };
    void Run();
    void StartLocked();  // under m_mutex
    void WaitNotCalling(std::unique_lock<std::mutex>& lock, const std::vector<uint64_t>& ids);
    bool OnOwnThread() const;

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::vector<Registration> m_registrations;
    std::deque<Delivery> m_queue;
    uint64_t m_nextId = 1;
    uint64_t m_calling = 0;
    uint64_t m_enqueued = 0;
    uint64_t m_finished = 0;
    std::thread m_thread;
    std::thread::id m_threadId;
    unsigned long m_nativeId = 0;
    bool m_stop = false;
    bool m_joining = false;  // StopThread is joining; notifications only queue
    bool m_shutdown = false;
};

}  // namespace detail
}  // namespace qixsim
