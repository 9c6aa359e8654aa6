#include "device/ChildReaper.h"

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "moru/MrSystem.h"

namespace {

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

constexpr int kPollWithoutPidFdMs = 50;

}  // namespace

ChildReaper& ChildReaper::Instance() {
    static ChildReaper reaper;
    return reaper;
}

ChildReaper::ChildReaper() { m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

ChildReaper::~ChildReaper() {
    {
        std::lock_guard<std::mutex> g(m_listLock);
        m_stop = true;
    }
    Wake();
    if (m_thread.joinable()) m_thread.join();
    for (Entry& e : m_entries) {
        if (e.pidfd >= 0) close(e.pidfd);
    }
    if (m_wakeFd >= 0) close(m_wakeFd);
}

void ChildReaper::Wake() {
    if (m_wakeFd >= 0) {
        uint64_t one = 1;
        ssize_t n = write(m_wakeFd, &one, sizeof one);
        (void)n;
    }
}

uint64_t ChildReaper::Watch(pid_t pid, ExitFn on_exit) {
    uint64_t id;
    {
        std::lock_guard<std::mutex> g(m_listLock);
        id = m_nextId++;
        m_entries.push_back(Entry{id, pid, OpenPidFd(pid), std::move(on_exit)});
        if (!m_thread.joinable() && !m_stop) m_thread = std::thread([this] { Run(); });
    }
    Wake();
    return id;
}

void ChildReaper::Forget(uint64_t watch) {
    {
        std::lock_guard<std::mutex> g(m_listLock);
        for (Entry& e : m_entries) {
            if (e.id == watch) e.on_exit = nullptr;
        }
        for (Entry& e : m_reaping) {
            if (e.id == watch) e.on_exit = nullptr;
        }
    }
    // A callback of this watch that is running now ends before we return.
    std::lock_guard<std::recursive_mutex> wait(m_callbackLock);
}

bool ChildReaper::IsRunning(uint64_t watch) const {
    std::lock_guard<std::mutex> g(m_listLock);
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.id == watch; });
}

std::size_t ChildReaper::Pending() const {
    std::lock_guard<std::mutex> g(m_listLock);
    return m_entries.size();
}

std::vector<pid_t> ChildReaper::PendingPids() const {
    std::lock_guard<std::mutex> g(m_listLock);
    std::vector<pid_t> out;
    for (const Entry& e : m_entries) out.push_back(e.pid);
    return out;
}

void ChildReaper::Run() {
    tav_set_thread_name("vaz-reap");
    std::vector<pollfd> fds;
    for (;;) {
        bool without_pidfd = false;
        fds.clear();
        fds.push_back(pollfd{m_wakeFd, POLLIN, 0});
        {
            std::lock_guard<std::mutex> g(m_listLock);
            if (m_stop) return;
            for (const Entry& e : m_entries) {
                if (e.pidfd >= 0) fds.push_back(pollfd{e.pidfd, POLLIN, 0});
                else without_pidfd = true;
            }
        }
        int n = poll(fds.data(), fds.size(), without_pidfd ? kPollWithoutPidFdMs : -1);
        if (n < 0 && errno != EINTR) return;
        if (fds[0].revents & POLLIN) {
            uint64_t v;
            ssize_t r = read(m_wakeFd, &v, sizeof v);
            (void)r;
        }
        // Reap whatever exited (a readable pidfd means exited), then run the
        // callbacks; Forget clears a callback up to the moment it is taken.
        std::lock_guard<std::recursive_mutex> cb(m_callbackLock);
        {
            std::lock_guard<std::mutex> g(m_listLock);
            for (auto it = m_entries.begin(); it != m_entries.end();) {
                int status = 0;
                pid_t r = waitpid(it->pid, &status, WNOHANG);
                if (r == it->pid || (r < 0 && errno == ECHILD)) {
                    if (it->pidfd >= 0) close(it->pidfd);
                    it->pidfd = status;  // carries the exit status from here on
                    m_reaping.push_back(std::move(*it));
                    it = m_entries.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (;;) {
            ExitFn fn;
            pid_t pid;
            int status;
            {
                std::lock_guard<std::mutex> g(m_listLock);
                if (m_reaping.empty()) break;
                fn = std::move(m_reaping.front().on_exit);
                pid = m_reaping.front().pid;
                status = m_reaping.front().pidfd;
                m_reaping.erase(m_reaping.begin());
            }
            if (fn) fn(pid, status);
        }
    }
}
