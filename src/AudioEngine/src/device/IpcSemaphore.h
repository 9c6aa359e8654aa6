#pragma once
// A named POSIX semaphore shared with the driver host, owner-only.
//
// Rules:
//  1. Open, Close and Unlink run on the thread that owns the channel; Post
//     and Wait may run on any thread while the semaphore is open.
//  2. Open creates the semaphore (mode 0600, initial value 1) with O_EXCL; a
//     semaphore that exists already is adopted only when it belongs to this
//     user and nobody else may read or write it (checked on its file in
//     /dev/shm).
//  3. Wait never spins: a timed wait sleeps on CLOCK_MONOTONIC
//     (sem_clockwait); kWaitForever blocks, retrying after signals.
//
//   ipc::named_semaphore s;
//   if (s.Open("orvh_cmd_1_evt_avl")) { s.Post(); s.Wait(100); }
#include <cstdint>
#include <string>

#include <semaphore.h>

namespace ipc {

class named_semaphore {
public:
    named_semaphore() = default;
    ~named_semaphore() { Close(); }
    named_semaphore(const named_semaphore&) = delete;
    named_semaphore& operator=(const named_semaphore&) = delete;

    // name: without leading "/", at most 250 characters. Closes an earlier
    // handle first. false (with *reason set) when it cannot be opened or is
    // not safe to adopt.
    bool Open(const std::string& name, std::string* reason = nullptr);
    void Close();
    // Removes the name from the system (the handle stays usable until Close).
    void Unlink();
    bool IsOpen() const { return m_sem != SEM_FAILED; }
    const std::string& Name() const { return m_name; }

    bool Post();
    // timeout_ms: 0..0xFFFFFFFE, or kWaitForever. true when the semaphore
    // was taken, false on timeout or error.
    bool Wait(uint32_t timeout_ms);
    // Takes the semaphore when it is available, without waiting.
    bool TryWait();

private:
    sem_t* m_sem = SEM_FAILED;
    std::string m_name;
};

}  // namespace ipc
