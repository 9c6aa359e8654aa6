#pragma once
// Reaps the child processes the engine starts and reports each one's exit.
//
// One thread ("vaz-reap", started by the first Watch) waits on a pidfd per
// child and collects exactly the children it was given (never waitpid(-1),
// which would take other children of the application).
//
// Rules:
//  1. Watch, Forget, IsRunning: any thread.
//  2. on_exit runs on the reaper thread, after the child was reaped, never
//     after Forget of its watch returned (Forget waits for a running
//     callback, unless called from inside it). A callback may call Watch
//     and Forget; a caller of Forget must not hold a lock that a callback
//     takes.
//  3. The reaper is a process-wide singleton; at exit it stops its thread.
//     Children still running then are left alone (not killed).
//
//   uint64_t w = ChildReaper::Instance().Watch(pid, [](pid_t p, int status) { ... });
//   ChildReaper::Instance().Forget(w);
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ChildReaper {
public:
    using ExitFn = std::function<void(pid_t pid, int status)>;

    static ChildReaper& Instance();

    // pid: a child of this process. Returns a watch id (never 0).
    uint64_t Watch(pid_t pid, ExitFn on_exit);
    // Drops the callback of a watch; the child is still reaped.
    void Forget(uint64_t watch);
    // true while the child of this watch has not been reaped.
    bool IsRunning(uint64_t watch) const;
    // Children watched and not yet reaped.
    std::size_t Pending() const;
    // Their process ids.
    std::vector<pid_t> PendingPids() const;

    ~ChildReaper();
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

private:
    ChildReaper();
    struct Entry {
        uint64_t id;
        pid_t pid;
        int pidfd;
        ExitFn on_exit;
    };
    void Run();
    void Wake();

    mutable std::mutex m_listLock;        // m_entries, m_reaping; never held while calling out
    std::recursive_mutex m_callbackLock;  // held while the reaper runs callbacks
    std::vector<Entry> m_entries;         // running children
    std::vector<Entry> m_reaping;         // reaped, callback not yet run
    uint64_t m_nextId = 1;
    int m_wakeFd = -1;
    bool m_stop = false;
    std::thread m_thread;
};
